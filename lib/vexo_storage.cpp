/*
 * Answers storage questions from the kernel's mount table and RAID status, read under the path
 * root: which mount sits at a directory, whether anything is mounted at or below one, which data
 * volume a mount directory is, and whether a disk holds a RAID member, the root or a data volume.
 * Every query rereads /proc and nothing is cached. The name checks only test the shape of a name.
 */
#include "vexo_storage.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vexo_internal.h"

namespace vexo {

namespace {

// The kernel writes blank, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Needs three digits after the backslash; a first digit of 0-3 keeps the value under 256.
        // "\040" gives 0*64+4*8+0 = 32, a blank. Any other backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* p = field.c_str() + i + 1;
            if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
                out += char((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

bool ReadMountTable(std::vector<MountEntry>* entries) {
    entries->clear();
    std::ifstream in(Path("/proc/mounts"));
    if (!in) {
        // Where the failed open left errno zero, ENOENT is reported so the caller still has a
        // code.
        if (errno == 0) errno = ENOENT;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MountEntry e;
        // Lines with fewer than four fields are skipped; the dump and pass fields are never read.
        if (!(fields >> e.device >> e.dir >> e.type >> e.options)) continue;
        e.device = Unescape(e.device);
        e.dir = Unescape(e.dir);
        e.type = Unescape(e.type);
        e.options = Unescape(e.options);
        entries->push_back(std::move(e));
    }
    return true;
}

// The first match wins, and the pointer is only good while entries is unchanged.
const MountEntry* MountAt(const std::vector<MountEntry>& entries, const std::string& dir) {
    for (const auto& e : entries)
        if (e.dir == dir) return &e;
    return nullptr;
}

int MountedAtOrBelow(const std::string& dir) {
    std::vector<MountEntry> entries;
    if (!ReadMountTable(&entries)) return -1;
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const auto& e : entries) {
        if (e.dir == base) return 1;
        // The prefix must end at a slash, so "/vol" does not match "/volume1". A base of "/"
        // matches any entry.
        if (base == "/" || (e.dir.size() > base.size() && e.dir.compare(0, base.size(), base) == 0 &&
                            e.dir[base.size()] == '/'))
            return 1;
    }
    return 0;
}

int DataVolumeOfMountDir(const std::string& dir) {
    static const char kPrefix[] = "/volume";
    const size_t n = sizeof kPrefix - 1;
    // Only "/volume" plus one digit: "/volume3" gives 3, "/volume12" gives -1.
    if (dir.size() != n + 1 || dir.compare(0, n, kPrefix) != 0) return -1;
    const char c = dir[n];
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

bool IsDiskName(std::string_view name) {
    if (name.size() < 2 || name.size() > 7) return false;
    if (name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool IsPrinterName(std::string_view name) {
    // "lp" followed by one to five digits.
    if (name.size() < 3 || name.size() > 7 || name.substr(0, 2) != "lp") return false;
    for (size_t i = 2; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

bool IsDiskDevice(const char* device, std::string* name) {
    static const char kDev[] = "/dev/";
    if (!device || strncmp(device, kDev, sizeof kDev - 1) != 0) return false;
    const std::string_view rest(device + sizeof kDev - 1);
    if (!IsDiskName(rest)) return false;
    if (name) name->assign(rest);
    return true;
}

namespace {

// "sdb", "sdb3" and "/dev/sdb3" name the disk sdb; "sdba" does not.
bool OnDisk(std::string name, const std::string& disk) {
    static const char kDev[] = "/dev/";
    if (name.compare(0, sizeof kDev - 1, kDev) == 0) name.erase(0, sizeof kDev - 1);
    // With disk "sdb", "sdb3" leaves "3" and matches, "sdba" leaves "a" and does not, and "sdb"
    // leaves nothing and matches.
    if (name.compare(0, disk.size(), disk) != 0) return false;
    for (size_t i = disk.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

bool IsDataVolumeDir(const std::string& dir) {
    static const char kPrefix[] = "/volume";
    const size_t n = sizeof kPrefix - 1;
    // Unlike DataVolumeOfMountDir, any number of digits is accepted.
    if (dir.size() <= n || dir.compare(0, n, kPrefix) != 0) return false;
    for (size_t i = n; i < dir.size(); ++i)
        if (dir[i] < '0' || dir[i] > '9') return false;
    return true;
}

}  // namespace

bool DiskInUse(const std::string& disk) {
    // A name that is not a disk's counts as in use, and so does an unreadable mount table below.
    // An unreadable mdstat is skipped.
    if (!IsDiskName(disk)) return true;
    std::ifstream md(Path("/proc/mdstat"));
    std::string line;
    while (md && std::getline(md, line)) {
        // "md2 : active raid1 sdb3[0] sda3[1](F)"
        if (line.compare(0, 2, "md") != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 1));
        std::string w;
        while (words >> w) {
            const size_t bracket = w.find('[');
            // "sdb3[0]" is cut to "sdb3" at the bracket; words without a bracket are not members.
            if (bracket != std::string::npos && OnDisk(w.substr(0, bracket), disk)) return true;
        }
    }
    std::vector<MountEntry> entries;
    if (!ReadMountTable(&entries)) return true;
    for (const auto& e : entries)
        if ((e.dir == "/" || IsDataVolumeDir(e.dir)) && OnDisk(e.device, disk)) return true;
    return false;
}

}  // namespace vexo
