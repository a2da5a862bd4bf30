// Data volumes on the data arrays: the volume record, formatting and
// mounting, unmounting, formatting progress, the mounted volumes, array
// classification, the read-only remount of a crashed array and the clean-up
// after arrays whose disks have all gone.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "sysinfo.h"
#include "vexo_internal.h"
#include "vexo_service.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_svcshare.h"
#include "vexo_vol.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_proc.h"

namespace {

// Manages the data volumes that sit on the md arrays, where volume index i always pairs with
// /dev/md(i+2) and the mount point /volume(i+1), so index 0 is /dev/md2 on /volume1.
// VEXOVolRaidInfoGet reads the mount table and statfs for one index, and Statfs, Mkfs, RaidEnum
// and CleanVanishedRaid all build on it or on the same mapping. External tools such as mdadm,
// mkfs, mount and umount run through RunTool. Failures record a code in gErr, which VEXOVolErrGet
// reads back, and most entry points then return 1. The vanished-array sweep stops the network
// services at most once and restarts them at its end.
const char kSrc[] = "vexovol.cpp";
const char kMdadm[] = "/usr/vexo/bin/mdadm";
const int kTries = 6;

// Last error code of this module, read through VEXOVolErrGet; the lambda handed to vexo::ResetHook
// sets it back to 0.
int gErr = 0;
vexo::ResetHook gReset([] { gErr = 0; });

// Records the code and returns 1, so callers can write "return Err(...)" as their failure result.
int Err(int code) {
    gErr = code;
    return 1;
}

std::string MdDev(int md) { return "/dev/md" + std::to_string(md); }
std::string VolDir(int volume) { return "/volume" + std::to_string(volume); }

// Runs argv with every element after the program taken as given (callers
// map paths). The exit code; -1 when it was killed or could not be started.
int RunTool(const std::vector<std::string>& argv) {
    vexo::RunOptions o;
    o.argv = argv;
    const int r = vexo::Run(o);
    // Exit status 255 is folded into -1, so a tool that really exits with 255 looks the same as
    // one that could not start.
    return r == 255 ? -1 : r;
}

bool StopServices() {
    vexo::Log(LOG_ERR, "%s (%d) Stopping services.", __func__, __LINE__);
    const bool ok = VEXOServiceNetStartStop(VEXO_SERVICE_STOP) == 0;
    // Waits one second after the stop request whatever its result; ok only reports whether the
    // stop call returned 0.
    vexo::plat::SleepMs(1000);
    return ok;
}

// First line of a sysfs file.
bool FirstLine(const std::string& logical, std::string* line) {
    std::ifstream in(vexo::Path(logical));
    // False when the file cannot be opened or holds no line at all.
    return in && std::getline(in, *line);
}

// Names in a directory that match "<prefix>" plus exactly `extra` more
// characters, sorted as glob would list them.
std::vector<std::string> Matching(const std::string& logicalDir, const std::string& prefix, size_t extra) {
    std::vector<std::string> names;
    DIR* d = opendir(vexo::Path(logicalDir).c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // With prefix "md" and extra 1 this keeps "md0" to "md9" (and any other single trailing
        // character), never "md10"; with "dev-sd" and 2 it keeps names such as "dev-sda1".
        if (n.size() == prefix.size() + extra && n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool DeviceMounted(const std::string& device) {
    std::vector<vexo::MountEntry> table;
    // An unreadable mount table counts as mounted, so CleanVanished keeps the shares rather than
    // deleting them on a guess.
    if (!vexo::ReadMountTable(&table)) return true;
    for (const auto& e : table)
        if (e.device == device) return true;
    return false;
}

// Deletes the shares of a volume, keeping their directories.
void DeleteShares(int volume) {
    int needed = 0;
    // The first call passes no buffer and only reports in needed how many bytes the list takes.
    VEXOShareEnumByVolume(volume, nullptr, 0, &needed);
    if (needed <= 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to enum shares on volume%d.", kSrc, __LINE__, volume);
        return;
    }
    // Rounds the byte count up to whole pointers, so the buffer is aligned for char*: needed 20
    // with 8-byte pointers gives 3 words, 24 bytes.
    const size_t words = (size_t(needed) + sizeof(char*) - 1) / sizeof(char*);
    std::unique_ptr<char*[]> names(new (std::nothrow) char*[words]);
    if (!names) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to malloc(%d)", kSrc, __LINE__, needed);
        return;
    }
    int cb = 0;
    const int n = VEXOShareEnumByVolume(volume, names.get(), int(words * sizeof(char*)), &cb);
    if (n < 1) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to enum shares on volume%d.", kSrc, __LINE__, volume);
        return;
    }
    if (VEXOIShareDelete(names.get(), n, 1) < 1)
        vexo::Log(LOG_ERR, "%s(%d): Failed to delete %d shares in volume %d (%x)", kSrc, __LINE__, n, volume,
                  unsigned(VLIBErrGet()));
}

// An array with no member left: unmount it, switch its services off and
// drop its shares. true when it was cleaned.
bool CleanVanished(int md, bool* stopped) {
    const std::string dev = MdDev(md);
    // An mdadm -D that does not exit 0 leaves the array alone and reports it as not cleaned.
    if (RunTool({kMdadm, "-D", vexo::Path(dev)}) != 0) return false;
    // Services are stopped only on the first array cleaned in a sweep; the caller sees *stopped
    // and restarts them once.
    if (!*stopped) {
        StopServices();
        *stopped = true;
    }
    vexo::Log(LOG_ERR, "%s (%d) Unmounting %s", kSrc, __LINE__, dev.c_str());
    const bool unmounted = RunTool({"/bin/umount", "-f", vexo::Path(dev)}) == 0;
    if (!unmounted) vexo::Log(LOG_ERR, "%s (%d) Failed to run [/bin/umount -f %s]", kSrc, __LINE__, dev.c_str());
    // Its shares and services stay while the volume is still there.
    if (!unmounted || DeviceMounted(dev)) {
        vexo::Log(LOG_ERR, "%s (%d) %s is still mounted, its shares and services are kept", kSrc, __LINE__,
                  dev.c_str());
        return false;
    }
    // Inverse of the index mapping: md2 holds volume 1.
    const int volume = md - 1;
    if (VEXOServiceVolumeDisable(volume) < 0)
        vexo::Log(LOG_ERR, "%s(%d): Failed to disable services on volume %d (%X)", kSrc, __LINE__, volume,
                  unsigned(VLIBErrGet()));
    DeleteShares(volume);
    return true;
}

// RAID 5 missing more than one member, or RAID 0 missing any: remounted
// read-only. A level or disk count that cannot be read leaves it alone.
void RemountIfCrashed(int md, const std::string& sysDir, int members) {
    std::string level, disks;
    if (!FirstLine(sysDir + "/md/level", &level) || !FirstLine(sysDir + "/md/raid_disks", &disks)) return;
    // "raid<digits>" and a plain count, read whole: "linear", "multipath"
    // or a torn line must not read as RAID 0.
    auto number = [](const std::string& text, int* out) {
        // Accepts one to four decimal digits only, so "" or "5x" is rejected instead of becoming 0
        // through atoi.
        if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
        *out = atoi(text.c_str());
        return true;
    };
    int lv = 0, raidDisks = 0;
    if (level.compare(0, 4, "raid") != 0 || !number(level.substr(4), &lv) || !number(disks, &raidDisks)) return;
    // Example: level "raid5", raid_disks "4" and 2 members gives 4 - 2 = 2 > 1, so the array is
    // remounted; with 3 members it is left alone. Any RAID 0 with fewer members than raid_disks is
    // remounted.
    if ((lv == 5 && raidDisks - members > 1) || (lv == 0 && members < raidDisks))
        VEXORemountCrashRaidRo(MdDev(md).c_str());
}

}  // namespace

extern "C" {

int VEXOVolErrGet(void) { return gErr; }
void VEXOVolErrSet(int err) { gErr = err; }

int BlVEXORaidSupport(void) {
    char value[5] = "";
    // value holds at most four characters plus the terminator, enough for "yes"; a missing key or
    // a read error means no RAID support.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "supportraid", value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int VEXOVolRaidInfoGet(int index, VEXOVOLINFOLIST* pInfo) {
    if (index < 0 || index > VEXO_VOL_INDEX_MAX || !pInfo) return Err(VEXO_VOL_ERR_PARAM);
    try {
        // The output is filled in step by step, so on an early error the fields already written
        // stay set.
        pInfo->volume = index;
        snprintf(pInfo->szDevice, sizeof pInfo->szDevice, "%s", MdDev(index + 2).c_str());
        const std::string dir = VolDir(index + 1);
        snprintf(pInfo->szMountPoint, sizeof pInfo->szMountPoint, "%s", dir.c_str());
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) return Err(VEXO_VOL_ERR_CMD);
        pInfo->mounted = vexo::MountAt(table, dir) ? 1 : 0;
        // Not mounted is a success with mounted 0; the byte counts are then left untouched, which
        // is why callers zero the struct first.
        if (!pInfo->mounted) return 0;
        vexo::plat::FsInfo fs;
        if (vexo::plat::StatFsInfo(dir.c_str(), &fs) != 0) {
            pInfo->totalBytes = 0;
            pInfo->freeBytes = 0;
            return Err(VEXO_VOL_ERR_STATFS);
        }
        // Free space uses the blocks available to unprivileged users, not all free blocks.
        pInfo->totalBytes = (long long)(fs.blockSize * fs.totalBlocks);
        pInfo->freeBytes = (long long)(fs.blockSize * fs.availBlocks);
        return 0;
    } catch (...) {
        return Err(VEXO_VOL_ERR_CMD);
    }
}

int VEXOVolStatfs(int index, struct statfs* pStat) {
    if (index < 0 || index > VEXO_VOL_INDEX_MAX || !pStat) return Err(VEXO_VOL_ERR_PARAM);
    VEXOVOLINFOLIST info;
    memset(&info, 0, sizeof info);
    // A RaidInfoGet failure returns 1 and keeps the gErr code that call already set.
    if (VEXOVolRaidInfoGet(index, &info) != 0) return 1;
    if (!info.mounted) return Err(VEXO_VOL_ERR_NOT_MOUNTED);
    vexo::plat::FsInfo fs;
    // The filesystem is queried a second time because RaidInfoGet only keeps byte totals, not the
    // block counts copied below.
    if (vexo::plat::StatFsInfo(info.szMountPoint, &fs) != 0) return Err(VEXO_VOL_ERR_STATFS);
    memset(pStat, 0, sizeof *pStat);
    pStat->f_type = decltype(pStat->f_type)(fs.type);
    pStat->f_bsize = decltype(pStat->f_bsize)(fs.blockSize);
    pStat->f_blocks = decltype(pStat->f_blocks)(fs.totalBlocks);
    pStat->f_bfree = decltype(pStat->f_bfree)(fs.freeBlocks);
    pStat->f_bavail = decltype(pStat->f_bavail)(fs.availBlocks);
    return 0;
}

int VEXOVolMkfs(int index, int type, const char* szOption) {
    if (index < 0 || index > VEXO_VOL_INDEX_MAX) return Err(VEXO_VOL_ERR_PARAM);
    try {
        VEXOVOLINFOLIST info;
        memset(&info, 0, sizeof info);
        if (VEXOVolRaidInfoGet(index, &info) != 0) return 1;
        // A mounted volume is refused before the filesystem type and option are checked.
        if (info.mounted) return Err(VEXO_VOL_ERR_MOUNTED);
        if ((type != VEXO_VOL_FS_EXT2 && type != VEXO_VOL_FS_EXT3) || !szOption) return Err(VEXO_VOL_ERR_PARAM);
        const std::string dev = MdDev(index + 2);
        // The caller's text is the one argument of -P: never an option or a device of its own.
        std::vector<std::string> mkfs = {type == VEXO_VOL_FS_EXT2 ? "mke2fs" : "mkfs.ext3"};
        // An empty option string adds no -P, so mkfs runs with only the device.
        if (*szOption) {
            mkfs.push_back("-P");
            mkfs.push_back(szOption);
        }
        mkfs.push_back(vexo::Path(dev));
        int r = RunTool(mkfs);
        if (r < 0) return Err(VEXO_VOL_ERR_CMD);
        if (r != 0) return Err(VEXO_VOL_ERR_MKFS);

        const std::string dir = VolDir(index + 1);
        const std::string physical = vexo::Path(dir);
        struct stat st;
        if (stat(physical.c_str(), &st) != 0) {
            if (errno != ENOENT) return Err(VEXO_VOL_ERR_STAT);
            // The mount point is created only when it does not exist; any other stat error stops
            // before mount.
            if (mkdir(physical.c_str(), 0777) != 0)
                return Err(errno == ENOSPC ? VEXO_VOL_ERR_NO_SPACE : VEXO_VOL_ERR_MKDIR);
            // chmod follows mkdir because the mode given to mkdir is reduced by the umask.
            chmod(physical.c_str(), 0777);
        }
        const std::vector<std::string> mount = {"mount", vexo::Path(dev), physical};
        // Readable form of the command, used only in the log lines below.
        const std::string line = "mount " + dev + " " + dir;
        r = RunTool(mount);
        if (r < 0) {
            vexo::Log(LOG_ERR, "%s(%d) Failed to do the cmd %s, fork error", __func__, __LINE__, line.c_str());
            return Err(VEXO_VOL_ERR_CMD);
        }
        if (r != 0) {
            vexo::Log(LOG_ERR, "%s(%d) Failed to do the cmd %s, fork error, WEXITSTATUS(r)=%d", __func__, __LINE__,
                      line.c_str(), r);
            return Err(VEXO_VOL_ERR_MOUNT);
        }
        return 0;
    } catch (...) {
        return Err(VEXO_VOL_ERR_CMD);
    }
}

int VEXOVolUmount(int index) {
    if (index < 0 || index > VEXO_VOL_INDEX_MAX) return Err(VEXO_VOL_ERR_PARAM);
    // Every non-zero result, whether an exit code or the -1 from RunTool, maps to
    // VEXO_VOL_ERR_CMD.
    if (RunTool({"umount", vexo::Path(VolDir(index + 1))}) != 0) return Err(VEXO_VOL_ERR_CMD);
    return 0;
}

int VEXOVolMkfsProgress(int index) {
    if (index < 0 || index > VEXO_VOL_INDEX_MAX) {
        gErr = VEXO_VOL_ERR_PARAM;
        return -1;
    }
    // Progress file of the array: index 0 reads SZF_MKFS_PROGRESS followed by ".md2".
    const std::string file = std::string(SZF_MKFS_PROGRESS) + ".md" + std::to_string(index + 2);
    const char* tool = "mkfs.ext3";
    auto fileError = [&](int e) {
        vexo::Log(LOG_ERR, "%s(%d)  file path = %s , errno : %d, strerrno : %s", __func__, __LINE__, file.c_str(), e,
                  strerror(e));
    };
    std::unique_ptr<FILE, vexo::FileCloser> in;
    // Retries the open once a second; after six misses it checks whether mkfs.ext3 is running, and
    // while it is the count restarts, so this can wait for as long as the tool lives.
    for (int tries = 0;;) {
        in.reset(fopen(vexo::Path(file).c_str(), "r"));
        if (in) break;
        const int e = errno;
        if (++tries >= kTries) {
            fileError(e);
            if (!BlVLIBPsGrepName(tool)) {
                vexo::Log(LOG_ERR, "%s(%d)  %s is not alive , return error", __func__, __LINE__, tool);
                // Gives up without setting gErr once the file is still missing and no mkfs.ext3
                // process is found.
                return -1;
            }
            vexo::Log(LOG_ERR, "%s(%d)  cmd %s is alive, continue", __func__, __LINE__, tool);
            tries = 0;
        }
        vexo::plat::SleepMs(1000);
    }
    long long done = 0, total = 0;
    char line[256];
    for (int misses = 0;;) {
        // Each line must read "done/total" with two non-negative numbers; the first such line read
        // ends the loop.
        if (fgets(line, sizeof line, in.get())) {
            char* end = nullptr;
            errno = 0;
            done = strtoll(line, &end, 10);
            if (end != line && *end == '/' && done >= 0 && errno == 0) {
                char* p = end + 1;
                total = strtoll(p, &end, 10);
                if (end != p && total >= 0 && errno == 0) break;
            }
        } else {
            // Clears end-of-file so the next fgets can pick up text that mkfs appends later.
            clearerr(in.get());
        }
        if (++misses >= kTries) {
            // Whatever errno holds now is logged, which may come from an earlier call rather than
            // from this read.
            fileError(errno);
            if (!BlVLIBPsGrepName(tool)) {
                vexo::Log(LOG_ERR, "%s(%d)  %s is not alive , but can't get progress, return error", __func__,
                          __LINE__, tool);
                return -1;
            }
            vexo::Log(LOG_ERR, "%s(%d)  cmd %s is alive, continue", __func__, __LINE__, tool);
            misses = 0;
        }
        vexo::plat::SleepMs(1000);
    }
    // A zero total returns 0 rather than dividing by zero.
    if (total == 0) return 0;
    // Any pair with total exactly one more than done reports 99, such as 999/1000.
    if (total - done == 1) return 99;
    // Example: "250/1000" gives 0.25 * 100 = 25; the cast truncates, and a finished "1000/1000"
    // gives 100.
    return int(float(done) / float(total) * 100.0f);
}

int VEXOVolRaidEnum(int* pMask, int* pFirst, int* pCount) {
    if (!pMask && !pFirst && !pCount) return Err(VEXO_VOL_ERR_PARAM);
    // Only indexes below both the disk count and VEXO_VOL_INDEX_MAX + 1 are checked.
    const int slots = std::min(VEXORaidMaxDiskGet(), VEXO_VOL_INDEX_MAX + 1);
    int mask = 0, first = -1, count = 0;
    for (int i = 0; i < slots; ++i) {
        VEXOVOLINFOLIST info;
        memset(&info, 0, sizeof info);
        // One failing index aborts the scan, and then none of the outputs are written.
        if (VEXOVolRaidInfoGet(i, &info) != 0) return Err(VEXO_VOL_ERR_CMD);
        if (!info.mounted) continue;
        // Bit i marks mounted index i: volumes 0 and 2 mounted give mask 5, first 0 and count 2.
        mask |= 1 << i;
        if (first < 0) first = i;
        ++count;
    }
    // Any of the three pointers may be null; only one of them needs to be given.
    if (pMask) *pMask = mask;
    if (pFirst) *pFirst = first;
    if (pCount) *pCount = count;
    return 0;
}

int VEXOVolRaidTypeGet(const VEXORAIDSTATUS* pStatus) {
    if (!pStatus) {
        gErr = VEXO_VOL_ERR_PARAM;
        // A null status returns 0, the same value as an ordinary array, so only gErr shows the
        // error.
        return 0;
    }
    if (pStatus->level == 5) return 0;
    // Checks run in this order: level 5, then level 0 by disk count, then a single-disk level 1,
    // and the stored level is consulted only for an array whose state is not RAID_VOL_NORMAL.
    if (pStatus->level == 0) return pStatus->raidDisks <= 1 ? 1 : 0;
    if (pStatus->level == 1 && pStatus->raidDisks == 1) return 2;
    if (pStatus->state == RAID_VOL_NORMAL) return 0;
    const std::string key = "md" + std::to_string(pStatus->md) + "_level";
    char value[4] = "";
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, key.c_str(), value, sizeof value, 0);
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s(%d)  Failed to get %s from %s", __func__, __LINE__, key.c_str(), SZF_VEXO_INFO);
        return 0;
    }
    // 3 only when the key md<N>_level exists and reads exactly "99"; a missing key gives r 0 and a
    // result of 0.
    return r > 0 && strcmp(value, "99") == 0 ? 3 : 0;
}

int VEXORemountCrashRaidRo(const char* szDevice) {
    if (!szDevice || !vexo::IsDiskDevice(szDevice)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad device", __func__, __LINE__);
        return -1;
    }
    try {
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) {
            vexo::Log(LOG_ERR, "%s(%d) open %s error", __func__, __LINE__, "/proc/mounts");
            return -1;
        }
        const vexo::MountEntry* found = nullptr;
        // Matches the device text exactly as the mount table lists it, so another spelling of the
        // same device is not found.
        for (const auto& e : table)
            if (e.device == szDevice) {
                found = &e;
                break;
            }
        // Any "ro" in the options, errors=remount-ro too, means nothing to do.
        if (!found || found->options.find("ro") != std::string::npos) return -1;
        const std::string dir = found->dir;
        // Services are stopped around the remount and started again whatever its result.
        VEXOServiceNetStartStop(VEXO_SERVICE_STOP);
        const int r = RunTool({"mount", "-o", "remount,ro", vexo::Path(szDevice), vexo::Path(dir)});
        VEXOServiceNetStartStop(VEXO_SERVICE_START);
        vexo::Log(LOG_ERR, "%s(%d) mount -o remount,ro %s %s", __func__, __LINE__, szDevice, dir.c_str());
        if (r != 0) {
            vexo::Log(LOG_ERR, "%s(%d) remount of %s failed (%d)", __func__, __LINE__, szDevice, r);
            return -1;
        }
        return 0;
    } catch (...) {
        // Any exception here, such as a failed allocation while reading the mount table, is
        // reported as out of memory.
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOVolCleanVanishedRaid(void) {
    int cleaned = 0;
    bool stopped = false;
    try {
        for (const std::string& name : Matching("/sys/block", "md", 1)) {
            const std::string sysDir = "/sys/block/" + name;
            // Members are counted from the dev-sd entries in the array's md directory; an array
            // with none has lost all its disks.
            const int members = int(Matching(sysDir + "/md", "dev-sd", 2).size());
            const char c = name[2];
            // Skips names like "mdX" that Matching lets through without a digit.
            if (c < '0' || c > '9') continue;
            const int md = c - '0';
            if (members > 0) {
                RemountIfCrashed(md, sysDir, members);
                continue;
            }
            // md0 and md1 are never cleaned, even with no members left.
            if (md <= 1) {
                vexo::Log(LOG_ERR, "%s (%d) System partition(%d) removed? Do nothing.", kSrc, __LINE__, md);
                continue;
            }
            if (CleanVanished(md, &stopped)) ++cleaned;
        }
    } catch (...) {
        // An exception ends the sweep early, but services stopped so far are still restarted and
        // the arrays cleaned so far are still counted.
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    }
    if (stopped) {
        vexo::Log(LOG_ERR, "%s (%d) Starting services.", kSrc, __LINE__);
        VEXOServiceNetStartStop(VEXO_SERVICE_START);
    }
    return cleaned;
}

}  // extern "C"
