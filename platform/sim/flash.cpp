// Simulated flash: one chip image per flash, each /dev/mtdN a window into it,
// state under <simdir>/flash/ (rules in flash.h).
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "flash.h"
#include "impl.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace flash {

using plat::flash::GetBE32;
using plat::flash::PutBE32;

namespace {

// Bytes written to each device by this process, for the power cut.
std::map<int, uint64_t> gWrittenHere;
// Declared ahead so the hook object below can take its address; ResetCaches clears both
// per-process caches.
void ResetCaches();
ResetHook gReset(&ResetCaches);

// Remembers the last directory it created in a static, so mkdir runs again only when SimDir
// changes; an mkdir failure such as EEXIST is ignored.
std::string FlashDir() {
    static std::string made;
    std::string dir = SimDir() + "/flash";
    if (dir != made) {
        mkdir(dir.c_str(), 0700);
        made = dir;
    }
    return dir;
}

// key=value state file.
struct State {
    // Path the state was loaded from, and the path Save rewrites; it is set even when Load fails,
    // so a later Save creates the file.
    std::string file;
    std::map<std::string, std::string> kv;
    // Set only after a successful Load.
    bool loaded = false;

    bool Load(const std::string& path);
    bool Has(const std::string& key) const { return kv.count(key) != 0; }
    // strtoull with base 0 reads both decimal and 0x forms, so "0x20000" and "131072" give the
    // same number; a missing key gives def.
    uint64_t Num(const std::string& key, uint64_t def = 0) const {
        auto it = kv.find(key);
        return it == kv.end() ? def : strtoull(it->second.c_str(), nullptr, 0);
    }
    // Hex values are written as "0x%llX", e.g. 131072 becomes "0x20000", which Num reads back
    // through base 0.
    void SetNum(const std::string& key, uint64_t v, bool hex = false) {
        char buf[32];
        snprintf(buf, sizeof buf, hex ? "0x%llX" : "%llu", static_cast<unsigned long long>(v));
        kv[key] = buf;
    }
    bool Save() const;
};

// Parsed state files, reused while the file is the same one unchanged (reads
// and writes of a device consult its state on every call).
struct CachedState {
    // Identity and size of the file plus its mtime to the nanosecond; any difference forces Load
    // to parse the file again.
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    std::map<std::string, std::string> kv;
};
// Keyed by state file path.
std::map<std::string, CachedState> gStateCache;

// The cache entry is dropped first, so the next Load parses the rewritten file instead of the old
// copy; pairs are written in the map's key order, and the result is true only when Commit reports
// kOk.
bool State::Save() const {
    gStateCache.erase(file);
    RewriteFile rw(file, RewriteFile::kUnique, 0600);
    if (!rw.Open()) return false;
    for (const auto& p : kv) rw.Printf("%s=%s\n", p.first.c_str(), p.second.c_str());
    return rw.Commit() == RewriteFile::kOk;
}

// A stat failure returns false with kv untouched; kv is never cleared, so parsed pairs are added
// to whatever it already holds.
bool State::Load(const std::string& path) {
    file = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    auto it = gStateCache.find(path);
    // Reuse needs the same device, inode, size and mtime.
    if (it != gStateCache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
        kv = it->second.kv;
        loaded = true;
        return true;
    }
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    // Lines without '=' are skipped, a value may itself contain '=' because the split is at the
    // first one, and a repeated key keeps its last value.
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    gStateCache[path] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, kv};
    loaded = true;
    return true;
}

// False when mtdN has no state file, which callers take to mean the fd is not a simulated flash
// device.
bool LoadDevice(int dev, State* st) { return st->Load(FlashDir() + "/mtd" + std::to_string(dev)); }
// The result is ignored: with no board file kv stays empty and every Num returns its default.
void LoadBoard(State* st) { st->Load(FlashDir() + "/board"); }

// Device number of an open flash node, or -1 when fd is not one.
int DeviceOf(int fd) {
    // An empty path from FdPath means the fd has no usable path.
    const std::string path = FdPath(fd);
    if (path.empty()) return -1;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return -1;
    std::string base = path.substr(slash + 1);
    // The base name must be "mtd" followed by one or more digits only: "mtd3" passes, "mtd" and
    // "mtdblock3" do not.
    if (base.size() < 4 || base.compare(0, 3, "mtd") != 0 ||
        base.find_first_not_of("0123456789", 3) != std::string::npos)
        return -1;
    // The resolved device directory of the current root, resolved once.
    static std::string logicalDev, physicalDev;
    // realpath runs only when the current root's /dev path changes.
    const std::string devDir = Path("/dev");
    if (devDir != logicalDev) {
        char resolved[PATH_MAX];
        if (!realpath(devDir.c_str(), resolved)) return -1;
        logicalDev = devDir;
        physicalDev = resolved;
    }
    // The node must sit directly in the resolved dev directory: with "/tmp/x/dev" (10 characters),
    // "/tmp/x/dev/mtd2" has its last slash at index 10 and gives 2, while "/tmp/x/dev/sub/mtd2" is
    // rejected.
    if (path.compare(0, slash, physicalDev) != 0 || slash != physicalDev.size()) return -1;
    return atoi(base.c_str() + 3);
}

// Most calls run with no fault armed; one stat spares the lookups then.
bool AnyFault() {
    // A missing or empty faults file means no fault is armed.
    struct stat st;
    return stat((SimDir() + "/faults").c_str(), &st) == 0 && st.st_size > 0;
}

// Fault names are "flash.mtdN.op", e.g. "flash.mtd2.erase"; Write passes its one AnyFault result
// as armed so the file is not checked again.
bool DeviceFault(int dev, const char* op, bool armed = true) {
    return armed && AnyFault() && Fault(("flash.mtd" + std::to_string(dev) + "." + op).c_str());
}

// Does not consult AnyFault itself and relies on armed; a negative value counts as no fault, and
// *value is left alone on false.
bool DeviceFaultValue(int dev, const char* op, uint64_t* value, bool armed) {
    if (!armed) return false;
    long long v = 0;
    if (!FaultValue(("flash.mtd" + std::to_string(dev) + "." + op).c_str(), &v) || v < 0)
        return false;
    *value = uint64_t(v);
    return true;
}

// Counters: fixed-width lines rewritten in place (statistics only).
void Count(int dev, const char* which, uint64_t bytes) {
    static const char* const kKeys[] = {"read", "written", "erased"};
    std::string path = FlashDir() + "/mtd" + std::to_string(dev) + ".count";
    // Any open failure skips the count, since the counters are statistics only.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return;
    char text[128] = "";
    ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
    // A failed pread leaves an empty text, so every counter starts from zero.
    text[n > 0 ? n : 0] = '\0';
    unsigned long long v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const char* p = strstr(text, (std::string(kKeys[i]) + "=").c_str());
        if (p) v[i] = strtoull(strchr(p, '=') + 1, nullptr, 10);
        // Only the counter named by which is increased, by bytes.
        if (strcmp(kKeys[i], which) == 0) v[i] += bytes;
    }
    // Zero padding to 20 digits keeps the text at 83 bytes every time (26 + 29 + 28), so writing
    // it at offset 0 fully replaces the old text without truncating.
    int len = snprintf(text, sizeof text, "read=%020llu\nwritten=%020llu\nerased=%020llu\n",
                       v[0], v[1], v[2]);
    // A short or failed write is deliberately ignored.
    if (pwrite(fd.get(), text, size_t(len), 0) != len) {}
}

// Reads [pos, pos + len) of a file; bytes past its end read as erased flash.
bool ReadBytes(int fd, uint64_t pos, unsigned char* buf, size_t len) {
    // No bytes, no buffer: a cut at a write's first byte passes an empty
    // vector, whose data() may be null.
    if (len == 0) return true;
    // Prefilled with 0xFF, so when pread reaches end of file the rest stays erased: reading 8 KiB
    // from a 4 KiB file gives the file's bytes, then 4096 bytes of 0xFF.
    memset(buf, 0xFF, len);
    size_t done = 0;
    while (done < len) {
        ssize_t r = pread(fd, buf + done, len - done, off_t(pos + done));
        if (r < 0) {
            // An interrupted pread is retried; any other error fails the whole read.
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return true;
}

// Loops until every byte is written, retrying on EINTR; pwrite past end of file grows the image.
bool WriteBytes(int fd, uint64_t pos, const unsigned char* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t w = pwrite(fd, buf + done, len - done, off_t(pos + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// Sets errno and returns -1, matching the system call convention that callers return directly.
int Fail(int err) {
    errno = err;
    return -1;
}

// The chip image, opened per call: a flash laid out anew is a new file.
UniqueFd OpenChip(int flags) { return UniqueFd(open((FlashDir() + "/chip").c_str(), flags | O_CLOEXEC)); }

// A device's window: where it starts in the chip image, and the image's size.
struct Window {
    // Offset of the device's first byte inside the chip image.
    uint64_t start = 0;
    // Length of the device window in bytes.
    uint64_t size = 0;
    // Size of the whole chip image, from the board's flashsize.
    uint64_t chip = 0;
};

// The device offset is a flash address, so the board's flashbase is subtracted: base 0x50000000
// and offset 0x50020000 give start 0x20000; an offset below base fails, and missing keys read as
// 0.
bool WindowOf(const State& st, Window* w) {
    State board;
    LoadBoard(&board);
    const uint64_t base = board.Num("flashbase"), offset = st.Num("offset");
    if (offset < base) return false;
    w->start = offset - base;
    w->size = st.Num("size");
    w->chip = board.Num("flashsize");
    return true;
}

// Bit 0 of the board's flashtype selects DiskOnChip; a missing key means NOR.
bool DiskOnChip() {
    State board;
    LoadBoard(&board);
    return board.Num("flashtype") & 1;
}

bool ChipRead(uint64_t at, unsigned char* buf, size_t len) {
    UniqueFd chip(OpenChip(O_RDONLY));
    return chip.get() >= 0 && ReadBytes(chip.get(), at, buf, len);
}

// Writes 0xFF in chunks of at most 1 MiB, sized to the request so small erases allocate little: 3
// MiB + 5 bytes takes three 1 MiB writes, then 5 bytes; a zero length succeeds without writing.
bool ChipErase(uint64_t at, uint64_t len) {
    UniqueFd chip(OpenChip(O_WRONLY));
    if (chip.get() < 0) return false;
    const std::vector<unsigned char> ff(std::min<uint64_t>(len, 1 << 20), 0xFF);
    for (uint64_t done = 0; done < len;) {
        const size_t n = size_t(std::min<uint64_t>(ff.size(), len - done));
        if (!WriteBytes(chip.get(), at + done, ff.data(), n)) return false;
        done += n;
    }
    return true;
}

// The node's access mode allows this transfer (as the kernel checks it).
bool OpenedFor(int fd, bool write) {
    // If fcntl fails, its own errno is left for the caller.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int mode = flags & O_ACCMODE;
    // Reading a write-only node or writing a read-only one gives EBADF; O_RDWR allows both.
    if (write ? mode == O_RDONLY : mode == O_WRONLY) {
        errno = EBADF;
        return false;
    }
    return true;
}

// With erasesize 0x10000 and size 0x40000, start 0x10000 and length 0x20000 pass; a zero length
// fails, and so does start 0x30000 with length 0x20000, which ends at 0x50000; erasesize 0 rejects
// everything.
bool Aligned(const State& st, uint32_t start, uint32_t length) {
    uint64_t es = st.Num("erasesize");
    return es != 0 && start % es == 0 && length % es == 0 && length != 0 &&
           uint64_t(start) + length <= st.Num("size");
}

int GetInfo(int dev, const State& st, void* arg) {
    if (DeviceFault(dev, "getinfo")) return Fail(EIO);
    auto* mi = static_cast<mtd_info_user*>(arg);
    memset(mi, 0, sizeof *mi);
    // The type defaults to MTD_NORFLASH when the state has none; size and erasesize are cut to 32
    // bits to fit the struct.
    mi->type = uint8_t(st.Num("type", MTD_NORFLASH));
    mi->flags = MTD_CAP_NORFLASH;
    mi->size = uint32_t(st.Num("size"));
    mi->erasesize = uint32_t(st.Num("erasesize"));
    mi->writesize = 1;
    return 0;
}

// Checks run in order: fault, then the lock (EROFS), then alignment (EINVAL); the locked flag
// covers the whole device, whatever range is given.
int Erase(int dev, const State& st, const erase_info_user& ei) {
    if (DeviceFault(dev, "erase")) return Fail(EIO);
    if (st.Num("locked")) return Fail(EROFS);
    if (!Aligned(st, ei.start, ei.length)) return Fail(EINVAL);
    Window w;
    if (!WindowOf(st, &w) || !ChipErase(w.start + ei.start, ei.length)) return Fail(EIO);
    Count(dev, "erased", ei.length);
    return 0;
}

// The range is only validated: the flag is device-wide, so locking any aligned range locks the
// whole device and any unlock clears it; it is saved so other processes see it.
int Lock(int dev, State& st, const erase_info_user& ei, bool lock) {
    if (DeviceFault(dev, lock ? "lock" : "unlock")) return Fail(EIO);
    if (!Aligned(st, ei.start, ei.length)) return Fail(EINVAL);
    st.SetNum("locked", lock ? 1 : 0);
    return st.Save() ? 0 : Fail(EIO);
}

// Half-open ranges: a range that ends where the other begins does not overlap it, e.g. 0 plus
// 0x10000 against 0x10000.
bool Overlap(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
    return a < b + blen && b < a + alen;
}

// Moves the window only: the chip's bytes stay where they are.
int SetPartitionSize(int dev, State& st, const unsigned char* rec) {
    if (DeviceFault(dev, "setsize")) return Fail(EIO);
    uint32_t offset = 0, size = 0;
    plat::flash::DecodeSizeRequest(rec, &offset, &size);
    State board;
    LoadBoard(&board);
    const uint64_t base = board.Num("flashbase", 0);
    // With no flashsize on the board, end becomes base + (2^32 - base), i.e. 2^32.
    const uint64_t end = base + board.Num("flashsize", (uint64_t(1) << 32) - base);
    const uint64_t es = st.Num("erasesize");
    // The size must be a nonzero multiple of erasesize and the offset a flash address at or above
    // base, aligned relative to base: base 0x50000000 with erasesize 0x20000 accepts 0x50040000.
    if (size == 0 || es == 0 || size % es != 0 || offset < base || (offset - base) % es != 0 ||
        uint64_t(offset) + size > end)
        return Fail(EINVAL);
    // Only devices 0 to 63 whose state has a nonzero "fixed" key are checked; overlapping any of
    // them gives EINVAL.
    for (int other = 0; other < 64; ++other) {
        State o;
        if (other == dev || !LoadDevice(other, &o) || !o.Num("fixed")) continue;
        if (Overlap(offset, size, o.Num("offset"), o.Num("size"))) return Fail(EINVAL);
    }
    st.SetNum("offset", offset, true);
    st.SetNum("size", size, true);
    return st.Save() ? 0 : Fail(EIO);
}

// Scans the window as a table of fixed-size entries from its start, stops at the first entry whose
// first byte is 0xFF, and updates every entry whose name (up to 16 bytes) equals the request's;
// ENOENT when none match.
int SetFISEntry(int dev, const State& st, const unsigned char* rec) {
    if (DeviceFault(dev, "fisentry")) return Fail(EIO);
    VEXOFISREQUEST r;
    plat::flash::DecodeFISRequest(rec, &r);
    Window w;
    UniqueFd chip(OpenChip(O_RDWR));
    if (!WindowOf(st, &w) || chip.get() < 0) return Fail(EIO);
    const size_t nameLen = strnlen(r.name, sizeof r.name);
    int matched = 0;
    unsigned char e[VEXO_FIS_ENTRY_SIZE];
    // The bound keeps a partial entry at the window's end from being read.
    for (uint64_t pos = 0; pos + sizeof e <= w.size; pos += sizeof e) {
        if (!ReadBytes(chip.get(), w.start + pos, e, sizeof e)) return Fail(EIO);
        if (e[0] == 0xFF) break;
        if (strnlen(reinterpret_cast<char*>(e), 16) != nameLen || memcmp(e, r.name, nameLen) != 0)
            continue;
        // Big-endian fields at 16, 24 and 32 are overwritten in place; the name and the other
        // bytes are kept.
        PutBE32(e + 16, r.flash_base);
        PutBE32(e + 24, r.size);
        PutBE32(e + 32, r.data_length);
        if (!WriteBytes(chip.get(), w.start + pos, e, sizeof e)) return Fail(EIO);
        ++matched;
    }
    return matched ? 0 : Fail(ENOENT);
}

uint32_t DocUnits() {
    State board;
    LoadBoard(&board);
    // The board's docunits, or kDocUnits when it has none.
    return uint32_t(board.Num("docunits", plat::flash::kDocUnits));
}

int DocGetPartitions(int dev, unsigned char* rec) {
    if (DeviceFault(dev, "docinfo")) return Fail(EIO);
    // Fills 8 bytes per partition, big-endian size then datalen; a partition with no state file
    // reports zeros. Here dev only names the fault.
    for (int i = 0; i < plat::flash::kDocPartitions; ++i) {
        State s;
        LoadDevice(i, &s);
        PutBE32(rec + 8 * i, uint32_t(s.Num("size")));
        PutBE32(rec + 8 * i + 4, uint32_t(s.Num("datalen")));
    }
    return 0;
}

// Lays the eight windows out again from the flash's start with the given
// sizes in bytes (format keeps the sizes and forgets the data lengths).
int DocRelayout(const uint64_t* sizes, bool format) {
    State board;
    LoadBoard(&board);
    // Windows are laid end to end from flashbase: base 0 with sizes 0x10000 and 0x20000 gives
    // offsets 0, 0x10000 and then 0x30000.
    uint64_t offset = board.Num("flashbase");
    for (int i = 0; i < plat::flash::kDocPartitions; ++i) {
        State s;
        // The load result is ignored: a missing state file starts empty and Save creates it.
        LoadDevice(i, &s);
        uint64_t size = sizes ? sizes[i] : s.Num("size");
        s.SetNum("offset", offset, true);
        s.SetNum("size", size, true);
        // Without format the data length is clamped to the new size.
        s.SetNum("datalen", format ? 0 : std::min(s.Num("datalen"), size), true);
        if (!s.kv.count("erasesize")) s.SetNum("erasesize", plat::flash::kDocUnit, true);
        // Stops at the first save that fails; partitions already saved keep their new layout.
        if (!s.Save()) return Fail(EIO);
        offset += size;
    }
    return 0;
}

// The unit count arrives as the ioctl argument's value rather than through a pointer, which is why
// Ioctl lets a null arg through for it.
int DocFormat(int dev, uintptr_t units) {
    if (DeviceFault(dev, "docformat")) return Fail(EIO);
    // Units must lie in 1..DocUnits; they are only validated, since the whole image is erased and
    // the current sizes are kept.
    if (units == 0 || units > DocUnits()) return Fail(EINVAL);
    State board;
    LoadBoard(&board);
    if (!ChipErase(0, board.Num("flashsize"))) return Fail(EIO);
    return DocRelayout(nullptr, true);
}

int DocPartition(int dev, const unsigned char* rec) {
    if (DeviceFault(dev, "docpartition")) return Fail(EIO);
    uint64_t total = 0, sizes[plat::flash::kDocPartitions];
    for (int i = 0; i < plat::flash::kDocPartitions; ++i) {
        // rec holds one big-endian unit count per partition; total is summed in 64 bits, so 32-bit
        // counts cannot overflow it.
        uint32_t units = GetBE32(rec + 4 * i);
        total += units;
        sizes[i] = uint64_t(units) * plat::flash::kDocUnit;
    }
    // Checked before anything is written, so a rejected layout changes nothing.
    if (total > DocUnits()) return Fail(EINVAL);
    return DocRelayout(sizes, false);
}

// Clears the per-process power-cut byte counts and the parsed-state cache.
void ResetCaches() {
    gWrittenHere.clear();
    gStateCache.clear();
}

}  // namespace

bool IsDevice(int fd) {
    const int dev = DeviceOf(fd);
    State st;
    // True only for an mtdN node in the dev directory that also has a state file.
    return dev >= 0 && LoadDevice(dev, &st);
}

ssize_t Read(int fd, void* buf, size_t count) {
    const int dev = DeviceOf(fd);
    State st;
    // Anything that is not a simulated device goes to the real read.
    if (dev < 0 || !LoadDevice(dev, &st)) return read(fd, buf, count);
    if (!OpenedFor(fd, false)) return -1;
    if (DeviceFault(dev, "read")) return Fail(EIO);
    // The node's own file position serves as the offset in the window, and is moved forward by
    // lseek afterwards.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    Window w;
    if (!WindowOf(st, &w)) return Fail(EIO);
    // At or past the window's end, or for zero bytes, the read returns 0 as end of file.
    if (uint64_t(pos) >= w.size || count == 0) return 0;
    // Clamped to the window: size 0x1000, position 0xF00 and count 0x200 give 0x100 bytes.
    size_t n = size_t(std::min<uint64_t>(count, w.size - uint64_t(pos)));
    if (!ChipRead(w.start + uint64_t(pos), static_cast<unsigned char*>(buf), n)) return Fail(EIO);
    lseek(fd, pos + off_t(n), SEEK_SET);
    Count(dev, "read", n);
    return ssize_t(n);
}

ssize_t Write(int fd, const void* buf, size_t count) {
    const int dev = DeviceOf(fd);
    State st;
    if (dev < 0 || !LoadDevice(dev, &st)) return write(fd, buf, count);
    if (!OpenedFor(fd, true)) return -1;
    // The lock is checked before any fault, so a locked device gives EROFS even with faults armed.
    if (st.Num("locked")) return Fail(EROFS);
    // One stat serves every fault check in this call.
    const bool armed = AnyFault();
    if (armed && Fault("flash.pause")) Pause();
    if (DeviceFault(dev, "write", armed)) return Fail(EIO);
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    Window w;
    if (!WindowOf(st, &w)) return Fail(EIO);
    // A zero-length write returns 0 before the end-of-window check, even at the window's end.
    if (count == 0) return 0;
    if (uint64_t(pos) >= w.size) return Fail(ENOSPC);
    size_t n = size_t(std::min<uint64_t>(count, w.size - uint64_t(pos)));
    const uint64_t at = w.start + uint64_t(pos);
    // Fails when the window reaches past the chip image.
    if (at + n > w.chip) return Fail(EIO);  // a window past the chip's end
    uint64_t mark = 0;
    // "short" gives a device offset where writing stops: position 0x100, mark 0x180 and 0x200
    // bytes write 0x80; a mark at or before the position gives EIO.
    if (DeviceFaultValue(dev, "short", &mark, armed)) {
        if (mark <= uint64_t(pos)) return Fail(EIO);
        n = size_t(std::min<uint64_t>(n, mark - uint64_t(pos)));
    }
    bool cut = false;
    // "powercut" counts bytes this process has written to the device: with 0x300 done and mark
    // 0x380, a 0x100-byte write keeps 0x80 and cuts; if done already reaches mark, nothing is
    // written.
    if (DeviceFaultValue(dev, "powercut", &mark, armed)) {
        uint64_t done = gWrittenHere[dev];
        if (done + n >= mark) {
            n = size_t(mark > done ? mark - done : 0);
            cut = true;
        }
    }
    UniqueFd chip(OpenChip(O_RDWR));
    if (chip.get() < 0) return Fail(EIO);
    const auto* in = static_cast<const unsigned char*>(buf);
    std::vector<unsigned char> cell(in, in + n);
    // NOR programming ANDs with the old contents, so writing 0xFF over 0x0F leaves 0x0F;
    // DiskOnChip writes replace the bytes.
    if (!DiskOnChip()) {
        // NOR programming only clears bits.
        std::vector<unsigned char> old(n);
        if (!ReadBytes(chip.get(), at, old.data(), n)) return Fail(EIO);
        for (size_t i = 0; i < n; ++i) cell[i] &= old[i];
    }
    // A bit flip counts only the writes over its byte.
    long long flipAt = -1;
    uint64_t flip = 0;
    const std::string flipName = "flash.mtd" + std::to_string(dev) + ".bitflip";
    // Both the offset FaultArmed reports and the bitflip value must fall inside [pos, pos + n);
    // then bit 0 of that byte is inverted.
    if (armed && FaultArmed(flipName.c_str(), &flipAt) && flipAt >= pos && uint64_t(flipAt) < uint64_t(pos) + n &&
        DeviceFaultValue(dev, "bitflip", &flip, armed) && flip >= uint64_t(pos) && flip < uint64_t(pos) + n)
        cell[flip - uint64_t(pos)] ^= 0x01;
    if (!WriteBytes(chip.get(), at, cell.data(), n)) return Fail(EIO);
    // The position moves by the bytes actually written, which may be fewer than count.
    lseek(fd, pos + off_t(n), SEEK_SET);
    gWrittenHere[dev] += n;
    Count(dev, "written", n);
    // PowerCut runs only after the partial bytes are stored and counted.
    if (cut) PowerCut();
    return ssize_t(n);
}

int Ioctl(int fd, unsigned long request, void* arg) {
    const int dev = DeviceOf(fd);
    State st;
    // Unlike Read and Write, a non-device gets ENOTTY instead of the real call.
    if (dev < 0 || !LoadDevice(dev, &st)) return Fail(ENOTTY);
    // Every request except kDocFormat needs a non-null arg; kDocFormat carries its unit count as
    // an integer.
    if (!arg && request != plat::flash::kDocFormat) return Fail(EFAULT);
    switch (request) {
    case MEMGETINFO:
        return GetInfo(dev, st, arg);
    case MEMERASE:
        return Erase(dev, st, *static_cast<erase_info_user*>(arg));
    case MEMLOCK:
        return Lock(dev, st, *static_cast<erase_info_user*>(arg), true);
    case MEMUNLOCK:
        return Lock(dev, st, *static_cast<erase_info_user*>(arg), false);
    case plat::flash::kSetPartitionSize:
        return SetPartitionSize(dev, st, static_cast<unsigned char*>(arg));
    case plat::flash::kSetFISEntry:
        return SetFISEntry(dev, st, static_cast<unsigned char*>(arg));
    case plat::flash::kDocGetPartitions:
        return DocGetPartitions(dev, static_cast<unsigned char*>(arg));
    case plat::flash::kDocFormat:
        return DocFormat(dev, reinterpret_cast<uintptr_t>(arg));
    case plat::flash::kDocPartition:
        return DocPartition(dev, static_cast<unsigned char*>(arg));
    default:
        return Fail(ENOTTY);
    }
}

// Reports the stored flash address and size, cut to 32 bits; it shares the "getinfo" fault with
// MEMGETINFO.
int GetWindow(int fd, uint32_t* offset, uint32_t* size) {
    const int dev = DeviceOf(fd);
    State st;
    if (dev < 0 || !LoadDevice(dev, &st)) return Fail(ENOTTY);
    if (DeviceFault(dev, "getinfo")) return Fail(EIO);
    *offset = uint32_t(st.Num("offset"));
    *size = uint32_t(st.Num("size"));
    return 0;
}

long Syscall(long number, long arg) {
    State board;
    LoadBoard(&board);
    if (number == plat::flash::kSysFlashType) {
        // These faults are checked directly, without AnyFault.
        if (Fault("flash.flashtype")) return Fail(EIO);
        if (!board.Has("flashtype")) return Fail(ENOSYS);
        *reinterpret_cast<uint32_t*>(uintptr_t(arg)) = uint32_t(board.Num("flashtype"));
        return 0;
    }
    if (number == plat::flash::kSysDriverBuffer) {
        if (Fault("flash.buffer")) return Fail(ENOMEM);
        // Only boards with a nonzero buffercall accept it; the result records whether arg was
        // nonzero.
        if (!board.Num("buffercall")) return Fail(ENOSYS);
        board.SetNum("buffer", arg ? 1 : 0);
        return board.Save() ? 0 : Fail(EIO);
    }
    return Fail(ENOSYS);
}

}  // namespace flash
}  // namespace sim
}  // namespace plat
}  // namespace vexo
