// Simulated disks: nodes <root>/dev/<name>, state in <simdir>/disk/<name>
// (rules in disk.h).
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "disk.h"
#include "impl.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace disk {

namespace {

// mkdir runs on every call and its result is ignored.
std::string Dir() {
    const std::string dir = SimDir() + "/disk";
    mkdir(dir.c_str(), 0700);
    return dir;
}

using State = std::map<std::string, long>;

// Values are read as base-10 longs, and text that is not a number reads as 0. Lines without '='
// are skipped, and a missing file gives an empty state.
State Load(const std::string& name) {
    State kv;
    std::ifstream in(Dir() + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return kv;
}

// The whole file is written again. False when the open or the commit fails.
bool Save(const std::string& name, const State& kv) {
    RewriteFile rw(Dir() + "/" + name, RewriteFile::kUnique, 0600);
    if (!rw.Open()) return false;
    for (const auto& p : kv) rw.Printf("%s=%ld\n", p.first.c_str(), p.second);
    return rw.Commit() == RewriteFile::kOk;
}

long Get(const State& kv, const char* key, long fallback) {
    auto it = kv.find(key);
    return it == kv.end() ? fallback : it->second;
}

// Append failures are ignored. The callers record before their fault checks, so a failing call
// still leaves its line.
void Record(const std::string& name, const std::string& line) {
    std::ofstream(Dir() + "/" + name + ".log", std::ios::app) << line << '\n';
}

// The bytes E3 05 give "e3 05": lower-case hex with single spaces between them.
std::string Hex(const unsigned char* p, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        out += b;
    }
    return out;
}

// Name of the disk behind an open node; empty when fd is not open.
std::string NameOf(int fd) { return BaseName(FdPath(fd)); }

int Fail(int err) {
    errno = err;
    return -1;
}

// For the disk sda and the op cmd this checks "disk.sda.cmd".
bool DiskFault(const std::string& name, const std::string& op) {
    return Fault(("disk." + name + "." + op).c_str());
}

// True only when 512 whole bytes are read; a short or missing file fails.
bool ReadSmart(const std::string& name, unsigned char out[512]) {
    std::ifstream in(Dir() + "/" + name + ".smart", std::ios::binary);
    return in.read(reinterpret_cast<char*>(out), 512).gcount() == 512;
}

}  // namespace

int Open(const char* device, int flags) {
    if (!device) return Fail(EINVAL);
    const std::string name = BaseName(device);
    if (name.empty()) return Fail(ENOENT);
    if (DiskFault(name, "open")) return Fail(EIO);
    return open(Path(device).c_str(), flags | O_CLOEXEC);
}

// A disk with no state reads as a block device with major 8.
int Examine(int fd, bool* isBlock, unsigned* major) {
    const std::string name = NameOf(fd);
    if (name.empty()) return Fail(EBADF);
    if (DiskFault(name, "stat")) return Fail(EIO);
    const State kv = Load(name);
    *isBlock = Get(kv, "block", 1) != 0;
    *major = unsigned(Get(kv, "major", 8));
    return 0;
}

int DriveCmd(int fd, unsigned char* args) {
    const std::string name = NameOf(fd);
    if (name.empty() || !args) return Fail(EBADF);
    // The command is four bytes; any data follows at args + 4.
    Record(name, "cmd " + Hex(args, 4));
    char op[8];
    // Command 0xE3 gives "cmd_e3", a fault for that command alone.
    snprintf(op, sizeof op, "cmd_%02x", args[0]);
    if (DiskFault(name, "cmd") || DiskFault(name, op)) return Fail(EIO);
    State kv = Load(name);
    unsigned char* data = args + 4;
    switch (args[0]) {
    case 0xE3:  // IDLE with standby timer
        // A new standby value also clears the sleeping state.
        kv["standby"] = args[1];
        kv.erase("sleeping");
        break;
    case 0xE6:  // SLEEP
    case 0x99:
        kv["sleeping"] = 1;
        break;
    case 0xE7:  // FLUSH CACHE
        // Nothing to save, so the state file stays as it was.
        return 0;
    case 0xEF:  // SET FEATURES
        // Feature 0x02 turns the write cache on and 0x82 turns it off; any other feature gives
        // EIO.
        if (args[2] == 0x02) kv["wcache"] = 1;
        else if (args[2] == 0x82) kv["wcache"] = 0;
        else return Fail(EIO);
        break;
    case 0xEC:  // IDENTIFY DEVICE
    case 0xA1:  // IDENTIFY PACKET DEVICE
        // identify=0 fails only command 0xEC, while 0xA1 still answers zeros apart from word 85.
        if (args[0] == 0xEC && Get(kv, "identify", 1) == 0) return Fail(EIO);
        memset(data, 0, 512);
        if (args[0] == 0xEC) {
            // Raw identify data of the test's own (model words and the like).
            std::ifstream raw(Dir() + "/" + name + ".identify", std::ios::binary);
            // A short or missing file leaves the remaining bytes zero.
            raw.read(reinterpret_cast<char*>(data), 512);
        }
        // Word 85 (little-endian on the wire), bit 5: write cache on.
        data[85 * 2] = Get(kv, "wcache", 1) ? 0x20 : 0x00;
        return 0;
    case 0xB0:  // SMART
        // 0xD8 succeeds without touching the state, and 0xD0 copies the 512-byte SMART file.
        if (args[2] == 0xD8) return 0;
        if (args[2] == 0xD0) {
            if (!ReadSmart(name, data)) return Fail(EIO);
            return 0;
        }
        return Fail(EIO);
    default:
        return Fail(EIO);
    }
    // Only 0xE3, 0xE6/0x99 and a valid 0xEF get here.
    return Save(name, kv) ? 0 : Fail(EIO);
}

int DriveReset(int fd) {
    const std::string name = NameOf(fd);
    if (name.empty()) return Fail(EBADF);
    Record(name, "reset");
    if (DiskFault(name, "reset")) return Fail(EIO);
    State kv = Load(name);
    // A reset counts itself and wakes the disk.
    ++kv["resets"];
    kv.erase("sleeping");
    return Save(name, kv) ? 0 : Fail(EIO);
}

int SetDma(int fd, long on) {
    const std::string name = NameOf(fd);
    if (name.empty()) return Fail(EBADF);
    Record(name, "dma " + std::to_string(on));
    // DMA changes no state; it is only recorded and open to a fault.
    return DiskFault(name, "dma") ? Fail(EIO) : 0;
}

int SgIo(int fd, const plat::disk::SgRequest& r) {
    const std::string name = NameOf(fd);
    if (name.empty() || !r.cdb) return Fail(EBADF);
    Record(name, "sgio " + Hex(r.cdb, r.cdbLength));
    if (DiskFault(name, "sgio")) return Fail(EIO);
    // Only MODE SENSE(6), 0x1A, and MODE SELECT(6), 0x15, are answered.
    const bool sense = r.cdb[0] == 0x1A, select = r.cdb[0] == 0x15;
    // Group 0 commands: six bytes, the length in byte 4, and the data
    // direction the command implies.
    if ((!sense && !select) || r.cdbLength != 6) return Fail(EINVAL);
    // Sense must read (+1) and select must write (-1).
    if (r.direction != (sense ? +1 : -1) || !r.data) return Fail(EINVAL);
    // A 24-byte transfer needs cdb[4] equal to 24.
    if (r.dataLength != r.cdb[4]) return Fail(EINVAL);
    const bool moves = !(r.flags & SG_FLAG_NO_DXFER);
    State kv = Load(name);
    if (sense) {
        // Only page 8 is answered, in any page-control bits, and at least the 4 header bytes must
        // fit.
        if ((r.cdb[2] & 0x3F) != 0x08 || r.dataLength < 4) return Fail(EINVAL);
        // Header, then page 8 with WCE in bit 2, cut to the allocation length.
        unsigned char page[24] = {23, 0, 0, 0, 0x08, 0x12};
        page[6] = Get(kv, "wcache", 1) ? 0x04 : 0x00;
        if (moves) {
            memset(r.data, 0, r.dataLength);
            // A shorter buffer gets the first bytes; a longer one gets zeros after 24.
            memcpy(r.data, page, std::min<size_t>(sizeof page, r.dataLength));
        }
        return 0;
    }
    // MODE SELECT: what reaches the disk is zeros when no data moves.
    std::string list(r.dataLength, '\0');
    if (moves) list.assign(reinterpret_cast<const char*>(r.data), r.dataLength);
    const unsigned char* d = reinterpret_cast<const unsigned char*>(list.data());
    // Byte 1 bit 0x10 must be set; header bytes 0 and 3 must be zero; the page must be 8; its
    // length must be at least 2 and lie within the list, so d[5] of 18 needs 24 bytes.
    if (!(r.cdb[1] & 0x10) || list.size() < 6 || d[0] != 0 || d[3] != 0 || (d[4] & 0x3F) != 0x08 ||
        size_t(6 + d[5]) > list.size() || d[5] < 2)
        return Fail(EIO);  // CHECK CONDITION: invalid field in parameter list
    // d[6] exists because d[5] of 2 or more forces at least 8 bytes.
    kv["wcache"] = (d[6] & 0x04) ? 1 : 0;
    return Save(name, kv) ? 0 : Fail(EIO);
}

int ScsiCommand(int fd, unsigned char* b) {
    const std::string name = NameOf(fd);
    if (name.empty() || !b) return Fail(EBADF);
    // The command bytes start at b + 14: the command in b[14], the feature in b[16], the count in
    // b[17].
    Record(name, "scsi " + Hex(b + 14, 4));
    if (DiskFault(name, "scsi")) return Fail(EIO);
    State kv = Load(name);
    switch (b[14]) {
    case 0xB0:
        if (b[16] == 0xD8) return 0;
        if (b[16] == 0xD0) {
            unsigned char smart[512];
            if (!ReadSmart(name, smart)) return Fail(EIO);
            // The SMART data overwrites from b + 14, so b must hold 526 bytes.
            memcpy(b + 14, smart, 512);
            return 0;
        }
        return Fail(EIO);
    case 0xE5:  // CHECK POWER MODE: sector count 0x00 standby, 0xFF active
        b[17] = Get(kv, "sleeping", 0) ? 0x00 : 0xFF;
        return 0;
    case 0xE3:
        // Unlike DriveCmd, this leaves the sleeping state as it is.
        kv["standby"] = b[17];
        return Save(name, kv) ? 0 : Fail(EIO);
    default:
        return Fail(EIO);
    }
}

// An open node always gets ENOTTY.
int BoardBlockQuery(int fd, int*) {
    if (NameOf(fd).empty()) return Fail(EBADF);
    return Fail(ENOTTY);
}

// The size is the node file's st_size; a failed fstat leaves fstat's errno.
int GetSize64(int fd, uint64_t* bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *bytes = uint64_t(st.st_size);
    return 0;
}

}  // namespace disk
}  // namespace sim
}  // namespace plat
}  // namespace vexo
