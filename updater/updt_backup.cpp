// The backup directory of the old flash, its manifest, verified restores of
// partitions from it, and the restore that finishes an interrupted run.
#include "updt_backup.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flash.h"
#include "updt_msys.h"
#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_rewrite.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

namespace updt {

// Values of the manifest's first line; ReadManifest refuses any other flash kind.
const char kFlashRedBoot[] = "redboot";
const char kFlashDoc[] = "doc";
// Recovery value for a manifest whose only image is the FIS directory partition;
// CheckRedBootLayout holds such a manifest to exactly that one line.
const char kRecoveryOnly[] = "directory";
// The other recovery value ReadManifest accepts. It keeps the one-line-per-partition check in
// force, but like kRecoveryOnly it skips comparing the directory image with the saved directory.
const char kRecoveryDone[] = "done";

namespace {

// Number of attempts RestorePartition makes; a try counts as failed whether the erase, the dd or
// the read-back failed.
const int kTries = 3;
// Buffer size, 64 KiB, for digests and comparisons, so no image or device is held whole while it
// is streamed.
const size_t kChunk = 65536;

std::string ManifestPath() { return BackupDir() + "/" + SZF_UPDT_BACKUP_MANIFEST; }

// Base 0 reads the manifest's 0x-prefixed numbers as written, so "0x00020000" gives 131072. A
// sign, trailing text or a value above UINT32_MAX is refused.
bool ParseU32(const std::string& text, uint32_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// "/dev/mtd" and one or two digits: the manifest is read back from disk and
// its device names reach dd.
bool IsFlashDevice(const std::string& dev) {
    // The size bounds admit exactly one or two characters after "/dev/mtd", and all of them must
    // be digits. "/dev/mtd3" and "/dev/mtd12" pass; "/dev/mtd" and "/dev/mtd123" do not.
    if (dev.compare(0, 8, "/dev/mtd") != 0 || dev.size() < 9 || dev.size() > 10) return false;
    return dev.find_first_not_of("0123456789", 8) == std::string::npos;
}

bool IsDigest(const std::string& text) {
    // This is exactly the form HexOf writes for SHA-256: 64 lowercase hex digits. An uppercase
    // digest is refused.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A name as the directory holds it: its image file is "mtd_" + name in the
// backup directory, so it must name nothing else there.
bool IsPartitionName(const std::string& name) {
    // Spaces are allowed, as names such as "RedBoot Config" need them. Control characters, DEL and
    // the slash are not, and 15 bytes is the limit.
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/') return false;
    return true;
}

// Empty fields are kept, and n tabs give n + 1 fields: "a\t\tb" gives "a", "" and "b", and a line
// with no tab gives one field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return f;
        pos = tab + 1;
    }
}

// Fixed eight-digit uppercase form, the one WriteManifest also uses: 131072 gives "0x00020000".
std::string Hex32(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Two lowercase digits per byte, high nibble first, so a SHA-256 value passes IsDigest.
std::string HexOf(const unsigned char* md, unsigned int len) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

}  // namespace

// An empty result marks failure; it never equals a manifest digest, which IsDigest holds to 64
// characters.
std::string BytesDigest(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
    return HexOf(md, len);
}

namespace {

// Feeds everything a descriptor yields to SHA-256.
std::string DigestOf(int fd, bool device) {
    struct CtxFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
    std::vector<char> buf(kChunk);
    for (;;) {
        ssize_t n = ReadFull(fd, buf.data(), buf.size(), device);
        // A read error anywhere discards what was hashed so far and yields an empty string.
        if (n < 0) return "";
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n)) != 1) return "";
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return "";
    return HexOf(md, len);
}

bool IsDirectory(const std::string& physical) {
    struct stat st;
    // stat follows a symbolic link, so a link to a directory counts as a directory.
    return stat(physical.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Loops until count bytes are read or the data ends, retrying on EINTR. A short count means the
// end was reached: asking 65536 of a 1000-byte file gives 1000, then 0 on the next call. On an
// error, the bytes already read are not reported and -1 is returned.
ssize_t ReadFull(int fd, char* buf, size_t count, bool device) {
    size_t got = 0;
    while (got < count) {
        ssize_t r = device ? vexo::plat::flash::Read(fd, buf + got, count - got) : read(fd, buf + got, count - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// Logical path under the work directory, mapped through vexo::Path; the manifest, the saved
// directory and the images all live below it.
std::string BackupDir() { return vexo::Path(std::string(gszWorkDir) + "/" + SZD_UPDT_BACKUP); }

// The "mtd_" prefix keeps image files apart from the manifest and the "directory" file in the same
// folder.
std::string BackupImagePath(const std::string& name) { return BackupDir() + "/mtd_" + name; }

// Used on the backup directory so that a rename or unlink made in it reaches the disk; UniqueFd
// closes the descriptor.
bool SyncPath(const std::string& path) {
    vexo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && fsync(fd.get()) == 0;
}

std::string DirectoryPath() { return BackupDir() + "/directory"; }

// The name field need not end in a NUL; strnlen stops at the field's size.
std::string EntryName(const VEXOFISENTRY& e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

std::string FileDigest(const std::string& physical) {
    // O_NOFOLLOW makes a symbolic link at the path fail to open, which gives an empty digest.
    vexo::UniqueFd fd(open(physical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd.get() < 0 ? "" : DigestOf(fd.get(), false);
}

std::string DeviceDigest(const char* device) {
    vexo::UniqueFd fd(vexo::plat::flash::Open(device, O_RDONLY));
    return fd.get() < 0 ? "" : DigestOf(fd.get(), true);
}

bool ReadManifest(Manifest* m, std::string* why) {
    std::ifstream in(ManifestPath());
    if (!in) {
        *why = "the manifest cannot be read";
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 6, "flash=") != 0 ||
        (line.substr(6) != kFlashRedBoot && line.substr(6) != kFlashDoc)) {
        *why = "the manifest does not begin with a known flash kind";
        return false;
    }
    // The fields are cleared before filling, so a reused Manifest keeps nothing from an earlier
    // read.
    m->flash = line.substr(6);
    m->directory.clear();
    m->recovery.clear();
    m->images.clear();
    // number counts the flash line as 1, so it matches the line numbers given in the reasons.
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (number == 2 && m->flash == kFlashRedBoot) {
            if (line.compare(0, 10, "directory=") != 0 || !IsDigest(line.substr(10))) {
                *why = "the manifest has no well-formed digest of the saved FIS directory";
                return false;
            }
            m->directory = line.substr(10);
            continue;
        }
        // A third line that does not start with "recovery=" is read as an image line instead.
        if (number == 3 && m->flash == kFlashRedBoot && line.compare(0, 9, "recovery=") == 0) {
            m->recovery = line.substr(9);
            if (m->recovery != kRecoveryOnly && m->recovery != kRecoveryDone) {
                *why = "the manifest names an unknown recovery [" + m->recovery + "]";
                return false;
            }
            continue;
        }
        const std::vector<std::string> f = SplitTabs(line);
        BackupImage img;
        // Fewer than five fields, a bad device or a bad number gives the image-shape reason. Only
        // then are the exact count of six fields and the digest checked, so a line with its digest
        // missing gets the digest reason.
        if (f.size() < 5 || !IsFlashDevice(f[0]) || !ParseU32(f[1], &img.offset) || !ParseU32(f[2], &img.size) ||
            !ParseU32(f[3], &img.datalen)) {
            *why = "line " + std::to_string(number) + " of the manifest does not read as an image";
            return false;
        }
        if (f.size() != 6 || !IsDigest(f[5])) {
            *why = "line " + std::to_string(number) + " of the manifest has no well-formed digest";
            return false;
        }
        // Names and devices are not checked for duplicates here; CheckNames does that.
        img.device = f[0];
        img.name = f[4];
        img.digest = f[5];
        m->images.push_back(img);
    }
    // This is also reached when the file holds nothing but the flash line.
    if (m->flash == kFlashRedBoot && m->directory.empty()) {
        *why = "the manifest has no well-formed digest of the saved FIS directory";
        return false;
    }
    if (m->images.empty()) {
        *why = "the manifest names no image";
        return false;
    }
    return true;
}

bool HasManifest() {
    struct stat st;
    // lstat is used, so a manifest that is a symbolic link, even a dangling one, still counts as
    // present.
    return lstat(ManifestPath().c_str(), &st) == 0;
}

bool WriteManifest(const Manifest& m) {
    // The file is written through RewriteFile with kDotTmp and mode 0600, and the backup directory
    // is synced only after Commit reports kOk.
    vexo::RewriteFile rw(ManifestPath(), vexo::RewriteFile::kDotTmp, 0600);
    if (!rw.Open()) return false;
    rw.Printf("flash=%s\n", m.flash.c_str());
    // The line order matches what ReadManifest expects: the directory and recovery lines exist
    // only for redboot, and the numbers use the 0x form that ParseU32 reads back.
    if (m.flash == kFlashRedBoot) rw.Printf("directory=%s\n", m.directory.c_str());
    if (m.flash == kFlashRedBoot && !m.recovery.empty()) rw.Printf("recovery=%s\n", m.recovery.c_str());
    for (const BackupImage& img : m.images)
        rw.Printf("%s\t0x%08X\t0x%08X\t0x%08X\t%s\t%s\n", img.device.c_str(), img.offset, img.size, img.datalen,
                  img.name.c_str(), img.digest.c_str());
    return rw.Commit() == vexo::RewriteFile::kOk && SyncPath(BackupDir());
}

std::string EncodeDirectory(const VEXOFISENTRY* entries, int count) {
    // count entries of VEXO_FIS_ENTRY_SIZE bytes each, serialized in the flash layout; a count of
    // 0 gives an empty string.
    std::string raw(size_t(count) * VEXO_FIS_ENTRY_SIZE, '\0');
    for (int i = 0; i < count; ++i)
        VEXOMTDFISEntryToFlash(&entries[i], reinterpret_cast<unsigned char*>(&raw[size_t(i) * VEXO_FIS_ENTRY_SIZE]));
    return raw;
}

bool SaveDirectory(const std::string& raw, std::string* digest) {
    // Synced here; the manifest written after it syncs the directory.
    vexo::RewriteFile rw(DirectoryPath(), vexo::RewriteFile::kDotTmp, 0600);
    if (!rw.Open() || !rw.Write(raw.data(), raw.size()) || rw.Commit() != vexo::RewriteFile::kOk) return false;
    // The digest is of what the file holds, read back.
    *digest = FileDigest(DirectoryPath());
    return !digest->empty();
}

bool RetireBackup(const char* fn, const char* flashHolds) {
    // The manifest is the marker: once it is gone for good, no run restores
    // the backup, whatever else of it is left.
    int err = 0;
    // A manifest that is already missing counts as removed.
    if (unlink(ManifestPath().c_str()) != 0 && errno != ENOENT) err = errno;
    // The directory is synced so that the unlink lasts. When SyncPath fails with errno left at 0,
    // the failure is still recorded, as EIO.
    if (!err && IsDirectory(BackupDir()) && !SyncPath(BackupDir())) err = errno ? errno : EIO;
    if (!err) return true;
    // A manifest that stays would make a later run restore the backup over the flash, so both the
    // system log and the upgrade log tell the user to remove it by hand.
    vexo::Log(LOG_ERR, "%s(%d): %s cannot be removed, errno = %d; the flash holds %s: remove %s before another upgrade",
              fn, __LINE__, ManifestPath().c_str(), err, flashHolds, BackupDir().c_str());
    UPDTLog((std::string("The flash holds ") + flashHolds + ", but the backup b@ckup cannot be removed: remove " +
             "b@ckup before another upgrade.")
                .c_str());
    return false;
}

bool RemoveBackup(const char* fn, const char* flashHolds) {
    // Retiring first means that a failing rm leaves a directory without a manifest, which the next
    // Restore takes for an incomplete backup and removes.
    if (!RetireBackup(fn, flashHolds)) return false;
    const std::string cmd =
        vexo::ShellWord(vexo::Path("/bin/rm")) + " -rf " + vexo::ShellWord(BackupDir());
    vexo::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    // A failed rm is only logged; the result is still true because the manifest is already gone.
    if (UPDTExecute(cmd.c_str()) != 0 || IsDirectory(BackupDir()))
        vexo::Log(LOG_ERR, "%s(%d): %s is left without its manifest; the next run replaces it", fn, __LINE__,
                  BackupDir().c_str());
    return true;
}

// Compares up to limit bytes of the file with the device. It returns 0 when they are equal or the
// file ends first; 1 at the first difference or when the device yields fewer bytes than the file;
// and -1 when either cannot be opened or read.
int CompareDeviceWithFile(const char* fn, const char* device, const std::string& file, uint64_t limit) {
    vexo::UniqueFd in(open(vexo::Path(file).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open %s, errno = %d", fn, __LINE__, file.c_str(), errno);
        return -1;
    }
    vexo::UniqueFd dev(vexo::plat::flash::Open(device, O_RDONLY));
    if (dev.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open %s, errno = %d", fn, __LINE__, device, errno);
        return -1;
    }
    std::vector<char> a(kChunk), b(kChunk);
    uint64_t done = 0;
    while (done < limit) {
        const size_t want = size_t(std::min<uint64_t>(kChunk, limit - done));
        // Each round reads up to kChunk bytes from the file, then asks the device for exactly as
        // many.
        ssize_t n = ReadFull(in.get(), a.data(), want, false);
        if (n < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s, errno = %d", fn, __LINE__, file.c_str(), errno);
            return -1;
        }
        if (n == 0) break;
        ssize_t m = ReadFull(dev.get(), b.data(), size_t(n), true);
        if (m < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s, errno = %d", fn, __LINE__, device, errno);
            return -1;
        }
        if (m != n || memcmp(a.data(), b.data(), size_t(n)) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s differs from %s near offset 0x%llX", fn, __LINE__, device, file.c_str(),
                      (unsigned long long)done);
            return 1;
        }
        done += uint64_t(n);
    }
    return 0;
}

// With whole false, only bytes.size() bytes of the device are read. With whole true, the device is
// read to its end, so it must hold exactly the reference: a 0x20000-byte partition against 0x1000
// written bytes fails on the first 64 KiB read.
int CompareDeviceWithBytes(const char* fn, const char* device, const std::string& bytes, bool whole) {
    vexo::UniqueFd dev(vexo::plat::flash::Open(device, O_RDONLY));
    if (dev.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open %s, errno = %d", fn, __LINE__, device, errno);
        return -1;
    }
    std::vector<char> b(kChunk);
    uint64_t done = 0;
    for (;;) {
        const size_t want = whole ? kChunk : size_t(std::min<uint64_t>(kChunk, bytes.size() - done));
        if (want == 0) break;
        ssize_t n = ReadFull(dev.get(), b.data(), want, true);
        if (n < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s, errno = %d", fn, __LINE__, device, errno);
            return -1;
        }
        if (n == 0) break;
        // A chunk that runs past the reference counts as a difference before memcmp is reached.
        if (uint64_t(n) > bytes.size() - done || memcmp(b.data(), bytes.data() + done, size_t(n)) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s differs from what was written near offset 0x%llX", fn, __LINE__, device,
                      (unsigned long long)done);
            return 1;
        }
        done += uint64_t(n);
    }
    // A window that ends before the reference never equals it.
    if (done != bytes.size()) {
        vexo::Log(LOG_ERR, "%s(%d): %s holds %llu bytes, %llu were written", fn, __LINE__, device,
                  (unsigned long long)done, (unsigned long long)bytes.size());
        return 1;
    }
    return 0;
}

// Each try optionally erases the partition, feeds bytes to dd on its standard input, and reads the
// device back. The first try that passes the read-back returns 0; after kTries failures the result
// is -1.
int RestorePartition(const char* fn, const char* device, const std::string& bytes, bool erase, unsigned bs,
                     const std::string& label, bool whole) {
    vexo::RunOptions o;
    o.argv = {"/bin/dd", "of=" + vexo::Path(device), "bs=" + std::to_string(bs)};
    o.input = &bytes;
    o.newSession = false;
    // The same command as one quoted string, used only in log lines; the run itself uses the argv
    // above.
    const std::string line = vexo::ShellWord(vexo::Path("/bin/dd")) + " of=" + vexo::ShellWord(vexo::Path(device)) +
                             " bs=" + std::to_string(bs);
    for (int t = 0; t < kTries; ++t) {
        if (erase) {
            vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s)...", "updater", __LINE__, fn, device);
            // A failed erase skips the write for this try, and the try counts as failed.
            if (VEXOMTDErasePartition(device) != 0) {
                vexo::Log(LOG_ERR, "%s: VEXOMTDErasePartition() fail", fn);
                continue;
            }
        }
        vexo::Log(LOG_ERR, "%s(%d): command=[%s] < [%s] (%zu bytes, checked)", fn, __LINE__, line.c_str(),
                  label.c_str(), bytes.size());
        const int rc = vexo::Run(o);
        if (rc != 0) {
            vexo::Log(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", fn, __LINE__, line.c_str(), rc);
            continue;
        }
        if (CompareDeviceWithBytes(fn, device, bytes, whole) == 0) return 0;
    }
    vexo::Log(LOG_ERR, "%s(%d): restoring %s from %s failed %d times", fn, __LINE__, device, label.c_str(), kTries);
    return -1;
}

int64_t HeldBytes(const std::string& bytes) {
    // Erased flash reads as 0xFF, so trailing 0xFF bytes are not counted: "AB" followed by two
    // 0xFF bytes gives 2, and an all-0xFF or empty string gives 0.
    const size_t last = bytes.find_last_not_of('\xFF');
    return last == std::string::npos ? 0 : int64_t(last + 1);
}

bool LiveWindow(const char* device, uint32_t* offset, uint32_t* size) {
    vexo::UniqueFd fd(vexo::plat::flash::Open(device, O_RDONLY));
    // Returns false when the device cannot be opened or its window cannot be queried.
    return fd.get() >= 0 && vexo::plat::flash::GetWindow(fd.get(), offset, size) == 0;
}

const BackupImage* FindImage(const Manifest& m, const std::string& name) {
    // The boot loader spells some entries its own way ("FIS directory").
    for (const BackupImage& img : m.images)
        if (strcasecmp(img.name.c_str(), name.c_str()) == 0) return &img;
    return nullptr;
}

std::string DirectoryName() {
    // The table ends at the first entry without a name or at UPDT_MAX_PARTITION; when no entry
    // matches, the usual spelling is returned.
    for (int i = 0; i < UPDT_MAX_PARTITION && gDeviceMap[i].name; ++i)
        if (strcmp(gDeviceMap[i].device, gszDevMtdPartition) == 0) return gDeviceMap[i].name;
    return "FIS Directory";
}

namespace {

const char kFn[] = "UPDTRestoreInterruptedUpgrade";

// The ranges are half-open: a window ending at 0x20000 does not overlap one that starts at
// 0x20000.
bool Overlap(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) { return a < b + blen && b < a + alen; }

// The device the edition gives a partition name (as the backup step found it).
const char* EditionDevice(const std::string& name) {
    // Case-insensitive lookup in the same table; returns nullptr for a name the edition does not
    // have.
    for (int i = 0; i < UPDT_MAX_PARTITION && gDeviceMap[i].name; ++i)
        if (strcasecmp(gDeviceMap[i].name, name.c_str()) == 0) return gDeviceMap[i].device;
    return nullptr;
}

// The partitions no restore may move: the boot loader, its configuration and
// the FIS directory.
bool IsFixedWindow(const std::string& name) {
    for (const char* f : {"RedBoot", "RedBoot Config", "FIS Directory"})
        if (strcasecmp(f, name.c_str()) == 0) return true;
    return false;
}

// The boot loader's start never moves, but a package may grow it (it takes
// blocks from a donor): its size is its own line's.
bool IsBootLoader(const std::string& name) { return strcasecmp(name.c_str(), "RedBoot") == 0; }

// Names appear once, in any case; devices once.
std::string CheckNames(const std::vector<BackupImage>& images) {
    // Names are compared case-insensitively and devices as exact strings; an empty result means
    // the list passes.
    std::set<std::string> devices;
    for (size_t i = 0; i < images.size(); ++i) {
        const BackupImage& img = images[i];
        if (!IsPartitionName(img.name)) return "the manifest names an image that is not a partition name";
        for (size_t j = 0; j < i; ++j)
            if (strcasecmp(images[j].name.c_str(), img.name.c_str()) == 0)
                return "the manifest names [" + img.name + "] twice";
        if (!devices.insert(img.device).second) return "the manifest names " + img.device + " twice";
    }
    return "";
}

// The board as its MTD devices stand now: the window of every partition of
// the edition, and the span they cover (the flash, as far as a restore may
// reach).
struct LiveBoard {
    struct Part {
        std::string name;
        uint32_t offset, size;
    };
    std::vector<Part> parts;
    uint64_t low = UINT64_MAX, high = 0;
    const Part* Find(const std::string& name) const {
        for (const Part& p : parts)
            if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
        return nullptr;
    }
};

std::string ReadLiveBoard(LiveBoard* board) {
    for (int i = 0; i < UPDT_MAX_PARTITION && gDeviceMap[i].name; ++i) {
        uint32_t offset = 0, size = 0;
        // A window that cannot be read, or whose size is 0, fails the whole board.
        if (!LiveWindow(gDeviceMap[i].device, &offset, &size) || size == 0)
            return std::string("the window of ") + gDeviceMap[i].device + " cannot be read";
        board->parts.push_back({gDeviceMap[i].name, offset, size});
        board->low = std::min<uint64_t>(board->low, offset);
        // The span includes any gap between partitions: windows (0, 0x40000) and (0x80000,
        // 0x40000) give low 0 and high 0xC0000.
        board->high = std::max<uint64_t>(board->high, uint64_t(offset) + size);
    }
    if (board->parts.empty()) return "the board has no partition table";
    return "";
}

std::string Window(uint32_t offset, uint32_t size) { return "(" + Hex32(offset) + ", " + Hex32(size) + ")"; }

// Entries of a FIS directory: the whole file of the saved list, or an
// image's entries up to the first erased one. false when the bytes do not
// end on a whole entry.
bool ParseEntries(const std::string& raw, bool image, std::vector<VEXOFISENTRY>* out) {
    out->clear();
    // In image mode, an entry whose first byte is 0xFF is erased and ends the list, even before
    // any entry, which gives true with nothing read. In file mode, a trailing partial entry or an
    // empty string gives false.
    for (size_t off = 0; off < raw.size(); off += VEXO_FIS_ENTRY_SIZE) {
        if (image && static_cast<unsigned char>(raw[off]) == 0xFF) return true;
        if (raw.size() - off < VEXO_FIS_ENTRY_SIZE) return false;
        VEXOFISENTRY e;
        VEXOMTDFISEntryFromFlash(reinterpret_cast<const unsigned char*>(&raw[off]), &e);
        out->push_back(e);
    }
    return !out->empty();
}

// A FIS directory the backup would put back: only partitions of this board,
// each once, no two sharing a byte, the fixed ones where the board has them.
std::string CheckEntries(const std::vector<VEXOFISENTRY>& dir, const LiveBoard& board, const std::string& what) {
    // Each name is checked against the board, then against the earlier entries for duplicates and
    // overlapping windows.
    for (size_t i = 0; i < dir.size(); ++i) {
        const std::string name = EntryName(dir[i]);
        if (!board.Find(name)) return what + " holds [" + name + "], which is no partition of this board";
        for (size_t j = 0; j < i; ++j) {
            const std::string other = EntryName(dir[j]);
            if (strcasecmp(other.c_str(), name.c_str()) == 0) return what + " holds [" + name + "] twice";
            if (Overlap(dir[i].flash_base, dir[i].size, dir[j].flash_base, dir[j].size))
                return "in " + what + " the entries [" + other + "] and [" + name + "] overlap";
        }
    }
    // Each fixed partition of the board must then appear at the board's offset; only the boot
    // loader may differ in size.
    for (const LiveBoard::Part& p : board.parts) {
        if (!IsFixedWindow(p.name)) continue;
        const VEXOFISENTRY* e = nullptr;
        for (const VEXOFISENTRY& d : dir)
            if (strcasecmp(EntryName(d).c_str(), p.name.c_str()) == 0) e = &d;
        if (!e) return what + " has no entry [" + p.name + "]";
        if (e->flash_base != p.offset || (e->size != p.size && !IsBootLoader(p.name)))
            return what + " puts the fixed partition [" + p.name + "] at " + Window(e->flash_base, e->size) +
                   ", the board has it at " + Window(p.offset, p.size);
    }
    return "";
}

// The manifest against the board and the FIS directory the backup was made
// from; the saved directory and the live board are kept for the image check.
std::string CheckRedBootLayout(const Manifest& m, std::string* savedDirectory, LiveBoard* live) {
    // The backup is refused at once when the board's flash kind is not the one the manifest
    // records.
    if (BlVEXOMTDIsMSysFlash()) return "the backup is of RedBoot flash, this board has disk-on-chip flash";
    struct stat st;
    const std::string dirPath = DirectoryPath();
    if (lstat(dirPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the saved FIS directory is missing";
    std::string& raw = *savedDirectory;
    raw.clear();
    // The digest is taken of the file as read now, so any change to it since SaveDirectory refuses
    // the backup.
    if (!vexo::AppendFile(dirPath, &raw)) return "the saved FIS directory cannot be read";
    if (BytesDigest(raw) != m.directory) return "the saved FIS directory does not match its digest";
    std::vector<VEXOFISENTRY> dir;
    if (raw.size() % VEXO_FIS_ENTRY_SIZE != 0 || !ParseEntries(raw, false, &dir))
        return "the saved FIS directory is not a whole number of entries";

    LiveBoard& board = *live;
    std::string why = ReadLiveBoard(&board);
    if (!why.empty()) return why;
    VEXOMTDINFO info;
    // The erase block size of the directory partition's device is applied to every window.
    if (VEXOMTDGetDeviceInfo(gszDevMtdPartition, &info, sizeof info) != 0 || info.erasesize == 0)
        return std::string("the erase block size of ") + gszDevMtdPartition + " cannot be read";
    const uint64_t ebs = info.erasesize;

    // Each image must match the single entry of its name in the saved directory, use the device
    // the edition gives that name, cover whole erase blocks, and lie inside the live span. With
    // 0x20000-byte blocks, window (0x60000, 0x40000) passes and (0x61000, 0x40000) does not.
    for (const BackupImage& img : m.images) {
        const VEXOFISENTRY* entry = nullptr;
        for (const VEXOFISENTRY& e : dir)
            if (strcasecmp(EntryName(e).c_str(), img.name.c_str()) == 0) {
                if (entry) return "the saved FIS directory holds [" + img.name + "] twice";
                entry = &e;
            }
        if (!entry) return "the saved FIS directory has no entry [" + img.name + "]";
        const char* dev = EditionDevice(img.name);
        if (!dev || img.device != dev)
            return img.device + " is not the device of [" + img.name + "]";
        if (img.offset != entry->flash_base || img.size != entry->size || img.datalen != entry->data_length)
            return "the window of [" + img.name + "] (" + Hex32(img.offset) + ", " + Hex32(img.size) + ", " +
                   Hex32(img.datalen) + ") is not the one the saved FIS directory gives";
        const uint64_t end = uint64_t(img.offset) + img.size;
        if (img.size == 0 || img.offset % ebs != 0 || img.size % ebs != 0)
            return "the window of [" + img.name + "] is not whole erase blocks";
        if (img.offset < board.low || end > board.high)
            return "the window of [" + img.name + "] " + Window(img.offset, img.size) + " lies outside the flash";
        const LiveBoard::Part* live = board.Find(img.name);
        if (IsFixedWindow(img.name) &&
            (!live || live->offset != img.offset || (live->size != img.size && !IsBootLoader(img.name))))
            return "the window of [" + img.name + "] " + Window(img.offset, img.size) +
                   " is not where the board has it";
    }
    // No window over a fixed partition of the board, no two sharing a byte.
    // The boot loader reaches as far as its own line says.
    for (size_t i = 0; i < m.images.size(); ++i) {
        const BackupImage& a = m.images[i];
        for (const LiveBoard::Part& p : board.parts) {
            if (!IsFixedWindow(p.name) || strcasecmp(p.name.c_str(), a.name.c_str()) == 0) continue;
            // When the manifest has a line for the boot loader, that line's size is used for the
            // overlap, otherwise the board's.
            const BackupImage* own = IsBootLoader(p.name) ? FindImage(m, p.name) : nullptr;
            if (Overlap(a.offset, a.size, p.offset, own ? own->size : p.size))
                return "the window of [" + a.name + "] overlaps the fixed partition [" + p.name + "]";
        }
        for (size_t j = 0; j < i; ++j) {
            const BackupImage& b = m.images[j];
            if (Overlap(a.offset, a.size, b.offset, b.size))
                return "the windows of [" + a.name + "] and [" + b.name + "] overlap";
        }
    }
    // One line for each partition of the board; the recovery's own manifest
    // holds the directory and nothing else.
    if (m.recovery == kRecoveryOnly) {
        // The recovery manifest must hold exactly one line, and it must be for the directory
        // partition's device.
        if (m.images.size() != 1 || m.images[0].device != gszDevMtdPartition)
            return "the directory recovery's manifest holds more than the FIS directory";
    } else {
        // With names already unique, a line for every board partition plus an equal count means
        // lines and partitions correspond one to one.
        for (const LiveBoard::Part& p : board.parts)
            if (!FindImage(m, p.name)) return "the manifest has no line for [" + p.name + "]";
        if (m.images.size() != board.parts.size()) return "the manifest holds lines for partitions this board lacks";
    }
    // The saved directory then goes through the same entry checks that CheckDirectoryImage applies
    // to the image.
    return CheckEntries(dir, board, "the saved FIS directory");
}

// The saved image of the directory partition, checked like the manifest
// before it may reach the flash.
std::string CheckDirectoryImage(const Manifest& m, const std::string& savedDirectory, const LiveBoard& board) {
    // The line is found by device, not by name. Its bytes are the ones CheckImages loaded, so this
    // check must run after CheckImages.
    const BackupImage* img = nullptr;
    for (const BackupImage& i : m.images)
        if (i.device == gszDevMtdPartition) img = &i;
    if (!img) return "the manifest has no line for the FIS directory";
    std::vector<VEXOFISENTRY> entries;
    if (!ParseEntries(img->bytes, true, &entries))
        return "the saved image of the FIS directory is not a whole number of entries";
    const std::string why = CheckEntries(entries, board, "the saved image of the FIS directory");
    if (!why.empty()) return why;
    // Without a recovery value, the image's leading entries must equal the saved directory byte
    // for byte; whatever follows them, such as erased space, is not compared.
    if (m.recovery.empty() && img->bytes.compare(0, entries.size() * VEXO_FIS_ENTRY_SIZE, savedDirectory) != 0)
        return "the saved image of the FIS directory differs from the saved FIS directory";
    return "";
}

// The manifest against the disk-on-chip driver's table.
std::string CheckDocLayout(const Manifest& m) {
    if (!BlVEXOMTDIsMSysFlash()) return "the backup is of disk-on-chip flash, this board has RedBoot flash";
    if (m.images.size() != UPDT_MSYS_PARTITIONS) return "the backup does not hold the eight partitions of the chip";
    VEXOFISENTRY now[UPDT_MSYS_PARTITIONS];
    if (UPDTMSysGetPartitionInfo(now) < 0) return "the partition table of the chip cannot be read";
    uint64_t units = 0, chipUnits = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        const BackupImage& img = m.images[size_t(i)];
        const std::string name = EntryName(now[i]);
        if (strcasecmp(img.name.c_str(), name.c_str()) != 0 || img.device != "/dev/mtd" + std::to_string(i))
            return "line " + std::to_string(i + 2) + " of the manifest is not /dev/mtd" + std::to_string(i) +
                   " [" + name + "]";
        if (img.size == 0 || img.size % UPDT_MSYS_UNIT != 0)
            return "the size of [" + img.name + "] is not whole units";
        // Manifest sizes must be whole units, while chip sizes are rounded up: a partition of 2.5
        // units counts as 3.
        units += img.size / UPDT_MSYS_UNIT;
        chipUnits += (uint64_t(now[i].size) + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT;
    }
    // A re-partition moves units between partitions; the chip keeps them all.
    if (units != chipUnits || units > UPDT_MSYS_UNITS)
        return "the sizes add up to " + std::to_string(units) + " units, the chip holds " +
               std::to_string(chipUnits);
    return "";
}

// Every image whole: a regular file of its window's size with its digest,
// read once; those bytes are what a restore writes.
std::string CheckImages(Manifest& m) {
    for (BackupImage& img : m.images) {
        const std::string path = BackupImagePath(img.name);
        img.bytes.clear();
        vexo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st;
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return "the image of [" + img.name + "] is missing";
        if (uint64_t(st.st_size) != img.size)
            return "the image of [" + img.name + "] holds " + std::to_string(st.st_size) + " bytes, not " +
                   std::to_string(img.size);
        img.bytes.resize(img.size);
        if (ReadFull(fd.get(), &img.bytes[0], img.bytes.size(), false) != ssize_t(img.size))
            return "the image of [" + img.name + "] cannot be read whole";
        if (BytesDigest(img.bytes) != img.digest) return "the image of [" + img.name + "] does not match its digest";
    }
    return "";
}

int RestoreDoc(const std::vector<BackupImage>& images) {
    VEXOFISENTRY now[UPDT_MSYS_PARTITIONS];
    if (UPDTMSysGetPartitionInfo(now) < 0) return -1;
    uint32_t units[UPDT_MSYS_PARTITIONS];
    bool same = true;
    // The chip is reformatted only when some partition's size differs from the backup's, and the
    // unit counts come from the backup.
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        units[i] = images[size_t(i)].size / UPDT_MSYS_UNIT;
        same &= now[i].size == images[size_t(i)].size;
    }
    if (!same && UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS) != 0) return -1;
    for (const BackupImage& img : images) {
        // A partition that already holds its image is skipped, so a rerun after a cut rewrites
        // only what still differs. Disk-on-chip partitions are written without an erase, in blocks
        // of one unit.
        if (CompareDeviceWithBytes(kFn, img.device.c_str(), img.bytes, true) == 0) continue;
        if (RestorePartition(kFn, img.device.c_str(), img.bytes, false, UPDT_MSYS_UNIT, "mtd_" + img.name) != 0)
            return -1;
    }
    return 0;
}

int RestoreRedBoot(const std::vector<BackupImage>& images) {
    if (UPDTUnlockAllPartition() != 0) {
        vexo::Log(LOG_ERR, "%s: UPDTUnlockAllPartition() fail", kFn);
        return -1;
    }
    const BackupImage* directory = nullptr;
    // The boot loader first, wherever the directory lists it. Its window moves
    // back first, so that a grown one frees the blocks it took before its
    // neighbour moves back into them; and it is written first: the
    // neighbour's old first block may hold the grown one's last, and a cut
    // while that block is rewritten would leave a board that cannot start.
    std::vector<const BackupImage*> order;
    for (const BackupImage& img : images) {
        // The directory is found by device rather than by name and is kept out of the order so
        // that it is handled last.
        if (img.device == gszDevMtdPartition) directory = &img;
        else if (IsBootLoader(img.name)) order.insert(order.begin(), &img);
        else order.push_back(&img);
    }
    // Every window back where the backup found it, before any byte is written.
    for (const BackupImage* img : order) {
        if (VEXOMTDModifyPartitionSize(img->device.c_str(), img->offset, img->size) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", kFn);
            return -1;
        }
    }
    for (const BackupImage* img : order) {
        // Partitions that already match are skipped; the others are unlocked, erased and written
        // in 128 KiB blocks.
        if (CompareDeviceWithBytes(kFn, img->device.c_str(), img->bytes, true) == 0) continue;
        if (VEXOMTDUnlockPartition(img->device.c_str()) != 0 ||
            RestorePartition(kFn, img->device.c_str(), img->bytes, true, 131072, "mtd_" + img->name) != 0)
            return -1;
    }
    // The directory last: until it is back, the old one is in the backup.
    if (directory) {
        if (CompareDeviceWithBytes(kFn, directory->device.c_str(), directory->bytes, true) != 0) {
            if (VEXOMTDUnlockPartition(directory->device.c_str()) != 0) return -1;
            int rc = RestorePartition(kFn, directory->device.c_str(), directory->bytes, true, 131072,
                                      "mtd_" + directory->name);
            // The directory is locked again whether or not the write succeeded.
            VEXOMTDLockPartition(directory->device.c_str());
            if (rc != 0) return -1;
        }
    }
    return 0;
}

// Distinct from -1 so that the C entry point knows the reason has already been logged.
const int kRefused = -2;

// Returns 0 when there is no backup, when an incomplete one was removed, or when the flash was
// restored and the backup removed. Returns kRefused when the backup fails its checks or cannot be
// retired after the restore, and -1 otherwise.
int Restore() {
    if (!IsDirectory(BackupDir())) return 0;
    if (!HasManifest()) {
        // Cut short while the old flash was being copied: nothing was erased yet.
        vexo::Log(LOG_ERR, "%s(%d): removing the incomplete backup %s", kFn, __LINE__, BackupDir().c_str());
        return RemoveBackup(kFn, "the firmware it held before") ? 0 : -1;
    }
    Manifest m;
    // The checked manifest carries the image bytes that the restore writes, so no file is read
    // again after the checks.
    const std::string why = CheckSavedBackup(&m);
    if (!why.empty()) {
        LogRefusal(kFn, why);
        return kRefused;
    }
    vexo::Log(LOG_ERR, "%s(%d): an interrupted upgrade left %s; restoring the flash from it", kFn, __LINE__,
              BackupDir().c_str());
    UPDTLog("An interrupted upgrade left a backup of the old flash; restoring it.");
    // The flash kind in the manifest selects the restore; the layout check has already matched
    // that kind to the board.
    if ((m.flash == kFlashDoc ? RestoreDoc(m.images) : RestoreRedBoot(m.images)) != 0) return -1;
    vexo::Log(LOG_ERR, "%s(%d): the old flash is restored from %s", kFn, __LINE__, BackupDir().c_str());
    UPDTLog("The old flash is restored from the backup of the interrupted upgrade.");
    // A manifest left behind would have the next run restore it again.
    return RemoveBackup(kFn, "the old firmware, restored") ? 0 : kRefused;
}

}  // namespace

std::string CheckBackup(Manifest& m) {
    // Each step runs only when the ones before it passed, so the first reason found is returned.
    // savedDirectory and board are filled only on the RedBoot path, and they feed the directory
    // image check.
    std::string why = CheckNames(m.images);
    std::string savedDirectory;
    LiveBoard board;
    if (why.empty()) why = m.flash == kFlashDoc ? CheckDocLayout(m) : CheckRedBootLayout(m, &savedDirectory, &board);
    if (why.empty()) why = CheckImages(m);
    if (why.empty() && m.flash == kFlashRedBoot) why = CheckDirectoryImage(m, savedDirectory, board);
    return why;
}

std::string CheckSavedBackup(Manifest* manifest) {
    if (!HasManifest()) return "the backup has no manifest";
    Manifest local;
    // A caller that passes nullptr gets only the verdict; any other caller gets the manifest back
    // with its image bytes loaded.
    Manifest& m = manifest ? *manifest : local;
    std::string why;
    if (!ReadManifest(&m, &why)) return why;
    return CheckBackup(m);
}

void LogRefusal(const char* fn, const std::string& why) {
    // The system log gets the backup's real path; the upgrade log, meant for the user, names it
    // b@ckup.
    vexo::Log(LOG_ERR, "%s(%d): %s is refused, nothing was written and it is kept: %s", fn, __LINE__,
              BackupDir().c_str(), why.c_str());
    UPDTLog(("The backup of the old flash is refused (" + why +
             "); nothing was written. Check the flash, then remove b@ckup.")
                .c_str());
}

}  // namespace updt

extern "C" int UPDTRestoreInterruptedUpgrade(void) {
    try {
        // Any exception out of Restore is logged as lack of memory and then reported like a failed
        // restore.
        const int rc = updt::Restore();
        if (rc == 0) return 0;
        // Any other nonzero result falls through to the failure messages below.
        if (rc == updt::kRefused) return -1;  // said once, with the reason
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", updt::kFn, __LINE__);
    }
    vexo::Log(LOG_ERR, "%s(%d): restoring the flash failed, %s is kept", updt::kFn, __LINE__,
              updt::BackupDir().c_str());
    UPDTLog("Restoring the old flash from the backup failed; the backup is kept.");
    return -1;
}
