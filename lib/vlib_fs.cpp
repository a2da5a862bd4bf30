// File-system figures through the platform's statfs, directory sizes, the
// disk-usage tool, file-system types and the one-key section setter.
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sysinfo.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_fs.h"
#include "vlib_hash.h"
#include "vlib_section.h"

namespace {

// Source tag put at the front of this file's log lines.
const char kSrc[] = "lib/vexomisc";
const size_t kPathMax = 4096;  // longest path the walk builds, terminator included

enum Figure { kAvail, kFree, kUsed };

// line is only the number printed in the log message. A failing StatFsInfo gives 0, as an empty
// file system would.
unsigned long long FsFigure(const char* szPath, Figure which, int line) {
    if (!szPath) {
        vexo::Log(LOG_ERR, "%s(%d)bad parameter", kSrc, line);
        return 0;
    }
    vexo::plat::FsInfo fs = {};
    if (vexo::plat::StatFsInfo(szPath, &fs) != 0) return 0;
    switch (which) {
    case kAvail: return fs.availBlocks * fs.blockSize;
    case kFree: return fs.freeBlocks * fs.blockSize;
    // Used is total minus free blocks: 100 total, 30 free and 4096-byte blocks give 286720. When
    // free exceeds total the result is 0 rather than a wrapped value.
    case kUsed: return fs.totalBlocks > fs.freeBlocks ? (fs.totalBlocks - fs.freeBlocks) * fs.blockSize : 0;
    }
    return 0;
}

using DirId = std::pair<dev_t, ino_t>;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Names a "*" glob would give: hidden names left out, sorted.
bool ListNames(const std::string& logical, std::vector<std::string>* names) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(vexo::Path(logical).c_str()));
    if (!dir) return false;
    // errno is cleared before each readdir so that the null returned at the end of the directory
    // can be told from a read error.
    errno = 0;
    while (struct dirent* e = readdir(dir.get())) {
        if (e->d_name[0] != '.') names->emplace_back(e->d_name);
        errno = 0;
    }
    if (errno != 0) return false;
    // Sorting makes the walk order the same on every call.
    std::sort(names->begin(), names->end());
    return true;
}

// Sum of the regular files of the tree; false when the directory cannot be
// read. `walking` holds the directories of the current descent, so that a
// link back up the tree is not followed round and round.
bool DirSize(const std::string& logical, std::vector<DirId>* walking, unsigned long long* total) {
    struct stat self;
    // stat follows links, so a top path that is a link to a directory is walked.
    if (stat(vexo::Path(logical).c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    std::vector<std::string> names;
    if (!ListNames(logical, &names)) return false;
    // Pushed before the descent and popped after it, so walking only ever holds the current chain
    // of directories.
    walking->emplace_back(self.st_dev, self.st_ino);

    unsigned long long sum = 0;
    std::vector<std::pair<std::string, DirId>> dirs;
    for (const std::string& name : names) {
        vexo::Log(LOG_ERR, "%s (%d) filename: %s", kSrc, 1092, name.c_str());
        std::string child = logical + "/" + name;
        struct stat st;
        // Entries that vanish or cannot be stat'ed are skipped. Because stat follows links, a link
        // to a file adds its target's size.
        if (stat(vexo::Path(child).c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) sum += static_cast<unsigned long long>(st.st_size);
        else if (S_ISDIR(st.st_mode)) dirs.emplace_back(std::move(child), DirId(st.st_dev, st.st_ino));
    }
    for (const auto& dir : dirs) {
        if (dir.first.size() >= kPathMax) continue;  // never walk a cut-short path
        // Only the current descent is checked, so a directory reached along two different routes
        // is counted once per route.
        if (std::find(walking->begin(), walking->end(), dir.second) != walking->end()) continue;
        unsigned long long sub = 0;
        // A subdirectory that cannot be read adds nothing and does not fail its parent.
        if (DirSize(dir.first, walking, &sub)) sum += sub;
    }
    walking->pop_back();
    *total = sum;
    return true;
}

// Maps a statfs magic number to the small type code callers expect; any magic not listed gives -1.
int TypeOf(uint32_t magic) {
    switch (magic) {
    case 0x25521814u: return 0;
    case 0x4D44u: return 1;       // FAT
    case 0xEF53u: return 2;       // ext2, ext3
    case 0x5346544Eu: return 3;   // NTFS
    default: return -1;
    }
}

// A CR or LF in a key or value would split its line in the section file.
bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

// Frees whatever block hash points to when the function returns; calls taking &owner.hash may
// replace the block, so the destructor frees the current one.
struct HashOwner {
    VLIBSZHASH* hash;
    ~HashOwner() {
        if (hash) VLIBSzHashFree(hash);
    }
};

}  // namespace

extern "C" {

unsigned long long VLIBGetFsAvailSize(const char* szPath) {
    // Every exported function catches all exceptions so that none crosses the C interface; the
    // number passed is the line printed in the log.
    try {
        return FsFigure(szPath, kAvail, 917);
    } catch (...) {
        return 0;
    }
}

unsigned long long VLIBGetFsFreeSize(const char* szPath) {
    try {
        return FsFigure(szPath, kFree, 949);
    } catch (...) {
        return 0;
    }
}

unsigned long long VLIBGetFsUsedSize(const char* szPath) {
    try {
        return FsFigure(szPath, kUsed, 979);
    } catch (...) {
        return 0;
    }
}

// VLIB_SIZE_ERROR is returned for a null or empty path and for a top directory that cannot be
// read.
unsigned long long VLIBGetDirSize(const char* szPath) {
    try {
        if (!szPath || !*szPath) {
            vexo::Log(LOG_ERR, "%s (%d) Bad parameter.", kSrc, 1074);
            return VLIB_SIZE_ERROR;
        }
        std::vector<DirId> walking;
        unsigned long long total = 0;
        if (!DirSize(szPath, &walking, &total)) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to read directory %s", kSrc, __LINE__, szPath);
            return VLIB_SIZE_ERROR;
        }
        return total;
    } catch (...) {
        return VLIB_SIZE_ERROR;
    }
}

unsigned long long VLIBGetDuSize(const char* szPath) {
    try {
        if (!szPath) {
            vexo::Log(LOG_ERR, "%s(%d)bad parameter", kSrc, 1008);
            return 0;
        }
        // The path goes to du as one argument: no shell sees it.
        const std::string command = std::string(SZ_VLIB_DU_TOOL) + " -slk " + szPath;
        vexo::RunOptions run;
        run.argv = {SZ_VLIB_DU_TOOL, "-slk", vexo::Path(szPath)};
        std::string out;
        run.captureOut = &out;
        run.newSession = false;  // a relative path stays relative to our directory
        if (vexo::Run(run) < 0) {
            vexo::Log(LOG_ERR, "%s(%d)Cannot allocate memory for 'popen'", kSrc, 1026);
            return 0;
        }
        if (out.empty()) {
            vexo::Log(LOG_ERR, "%s(%d)failed to get string from popen(%s)", kSrc, 1030, command.c_str());
            return 0;
        }
        // Only the first line of output is read; strtoull stops at the first non-digit, so any
        // text after the number is ignored.
        const std::string first = out.substr(0, out.find('\n'));
        if (!isdigit(static_cast<unsigned char>(first[0]))) {
            vexo::Log(LOG_ERR, "%s(%d)failed to get size by popen(%s), maybe error occurred, result=%s", kSrc,
                      1034, command.c_str(), first.c_str());
            return 0;
        }
        errno = 0;
        const unsigned long long kb = strtoull(first.c_str(), nullptr, 10);
        // Capping kb at VLIB_SIZE_ERROR / 1024 keeps kb * 1024 from overflowing and from reaching
        // the error value.
        if (errno == ERANGE || kb > VLIB_SIZE_ERROR / 1024) {
            vexo::Log(LOG_ERR, "%s(%d)failed to get size by popen(%s), maybe error occurred, result=%s", kSrc,
                      1034, command.c_str(), first.c_str());
            return 0;
        }
        // du -k reports 1024-byte units; the result is in bytes.
        return kb * 1024;
    } catch (...) {
        return 0;
    }
}

int VEXOGetFSType(const char* szPath, int blFallback) {
    try {
        vexo::plat::FsInfo fs = {};
        // A null path goes straight to the fallback. A path that exists but fails statfs gives -1;
        // only a missing path (ENOENT) falls back to the current directory's file system when
        // blFallback is set.
        if (szPath && vexo::plat::StatFsInfo(szPath, &fs) == 0) return TypeOf(fs.type);
        if (szPath && errno != ENOENT) return -1;
        if (!blFallback) return -1;
        if (vexo::plat::StatFsInfo(".", &fs) != 0) {
            vexo::Log(LOG_ERR, "%s(%d) statfs failed", "VEXOGetFSType", 40);
            return -1;
        }
        return TypeOf(fs.type);
    } catch (...) {
        return -1;
    }
}

int VLIBFileSetSectionKey(const char* szPath, const char* szSection, const char* szKey,
                          const char* szValue, const char* szFormat) {
    try {
        if (!szPath || !szSection || !szKey || !szValue || HasLineBreak(szKey) || HasLineBreak(szValue)) {
            vexo::Log(LOG_ERR, "%s(%d) bad parameter", __func__, __LINE__);
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        // Starts with a 1024-byte string area; the calls below may rebuild it through &owner.hash.
        HashOwner owner{PshVLIBSzHashAlloc(1024)};
        if (!owner.hash) return -1;
        const int added = ErrVLIBFileAddSection(szPath, szSection, owner.hash, szFormat);
        if (added < 0) return -1;
        // When ErrVLIBFileAddSection returns 0, the existing section is loaded first, so writing
        // one key keeps all the others.
        if (added == 0 && VLIBFileGetSection(szPath, szSection, &owner.hash) < 0) return -1;
        if (VLIBSzHashSetValue(&owner.hash, szKey, szValue) < 0) return -1;
        // The whole section is written back with the one key set.
        return ErrVLIBFileSetSection(szPath, szSection, nullptr, owner.hash, szFormat);
    } catch (...) {
        // Any exception is reported as out of memory.
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
