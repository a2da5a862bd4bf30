// md arrays on the internal disks: status, creation, destruction, members,
// repair/upgrade/grow decisions, counting and the system arrays.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk.h"
#include "md.h"
#include "raid_internal.h"
#include "vexo_internal.h"
#include "vexo_raid.h"
#include "vexo_storage.h"

namespace {

const char kMdadm[] = "mdadm";
const int kMaxMembers = 4;

// Last error code of this module, set by the failing calls below and read or overwritten through
// VEXORaidVolErrGet and VEXORaidVolErrSet; the hook on the next line clears it back to 0.
int gErr = 0;
vexo::ResetHook gReset([] { gErr = 0; });

std::string MdDev(int md) { return "/dev/md" + std::to_string(md); }

// Partition index of an array's members: 1 for md0, 2 for md1, 3 for the rest.
int MemberPart(int md) { return md == 0 ? 0 : md == 1 ? 1 : 2; }

// Builds a space-separated command line only for log messages; the tool itself always receives the
// separate argv strings.
std::string JoinArgs(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

int RunTool(const std::vector<std::string>& argv) {
    vexo::RunOptions o;
    o.argv = argv;
    return vexo::Run(o);
}

// maxdisks, or the given default (logged) when it reads 0.
int MaxDisksOr(int fallback, const char* fn, int line, const char* what) {
    int n = VEXORaidMaxDiskGet();
    if (n > 0) return n;
    vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get Max %s, give default value %d", __FILE__, fn, line, what, fallback);
    return fallback;
}

// Highest array number to walk: maxdisks + 1, at most md5.
int HighestMd(int fallback, const char* fn, int line, const char* what) {
    // With 4 disks this gives md5; with 8 it is still capped at VEXO_RAID_MD_MAX; a failed read
    // uses the fallback, which is also capped.
    int n = VEXORaidMaxDiskGet();
    int highest = n + 1;
    if (n <= 0) {
        highest = fallback;
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get Max %s, give default value %d", __FILE__, fn, line, what,
                  fallback);
    }
    return std::min(highest, VEXO_RAID_MD_MAX);
}

// The component-size cap in KiB from the first /tmp/volume.* file (its
// number, after the last ".", counts gibibytes); false when there is none.
bool SizeCap(unsigned long* kib) {
    // The names are sorted as strings, so volume.10 comes before volume.2 and sets the cap; the
    // number is shifted left by 20 because one GiB is 2^20 KiB, so volume.4 gives 4194304 KiB.
    DIR* d = opendir(vexo::Path("/tmp").c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strncmp(e->d_name, "volume.", 7) == 0) names.push_back(e->d_name);
    closedir(d);
    if (names.empty()) return false;
    std::sort(names.begin(), names.end());
    const std::string& first = names.front();
    *kib = strtoul(first.c_str() + first.rfind('.') + 1, nullptr, 10) << 20;
    return true;
}

// Mount directory of a device from /proc/mounts: 1 found, 0 not, -1 unreadable.
int MountOf(const std::string& device, std::string* dir) {
    // Only an exact match of the device string counts, and the first matching entry wins, so a
    // device mounted twice reports its first directory.
    std::vector<vexo::MountEntry> table;
    if (!vexo::ReadMountTable(&table)) {
        vexo::Log(LOG_ERR, "failed to setmntent /proc/mounts, errno=%s", strerror(errno));
        return -1;
    }
    for (const auto& e : table) {
        if (e.device == device) {
            *dir = e.dir;
            return 1;
        }
    }
    return 0;
}

// Repair and upgrade share the disk test.
int CandidateDisks(int md, int disk, bool repair, const char* fn) {
    // Results: -3 for a bad argument or an unreadable status, -2 when the array is in the wrong
    // state, -1 when every candidate disk is in use, and otherwise a slot mask that is 0 when
    // nothing is large enough.
    int maxDisks = MaxDisksOr(1, fn, __LINE__, "volume number");
    if (md < 0 || disk < -1 || disk >= maxDisks || disk >= VEXO_RAID_DISK_SLOTS) {
        vexo::Log(LOG_ERR, "%s(%d): Bad parameter.", fn, __LINE__);
        return -3;
    }
    VEXORAIDSTATUS st;
    memset(&st, 0, sizeof st);
    if (VEXORaidVolStatusGet(md, &st) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)(%d):Failed to get RAID VOLUME %d status", fn, __LINE__, gErr, md - 1);
        return -3;
    }
    // Repair needs a degraded array that is idle with no faulty member; upgrade needs a RAID1 with
    // a single raid disk in the normal state.
    if (repair) {
        if (st.state != RAID_VOL_DEGRADED || st.syncState != RAID_SYNC_IDLE || st.faultyMask != 0) return -2;
    } else if (st.level != 1 || st.raidDisks != 1 || st.state != RAID_VOL_NORMAL) {
        return -2;
    }
    // -3 the status cannot be read; -1 the disk is in use; 0 too small; 1 fits.
    auto fits = [&](int slot) -> int {
        VEXORAIDDISKINFO info;
        memset(&info, 0, sizeof info);
        if (VEXORaidDiskStatus(slot, &info) != 0) return -3;
        if (info.status != RAID_DISK_BLANK && info.status != RAID_DISK_INITIALIZED) return -1;
        uint64_t sectors = 0;
        if (!vexo::raid::SizeSectors(slot, -1, &sectors)) return -3;
        // componentSize is in KiB and each sector is 512 bytes, so the disk needs twice as many
        // sectors: a 1000 KiB component needs at least 2000 sectors.
        return sectors >= 2 * uint64_t(st.componentSize) ? 1 : 0;
    };
    if (disk >= 0) {
        int r = fits(disk);
        // For a single disk the mask of that slot is returned only when it fits; otherwise its own
        // code (0, -1 or -3) is passed through unchanged.
        return r == 1 ? vexo::raid::SlotMask(disk) : r;
    }
    int mask = 0;
    bool allInUse = true;
    // One unreadable disk aborts the whole scan; a disk that is too small still clears allInUse,
    // so the result becomes mask 0 and not -1.
    for (int slot = 0; slot < maxDisks && slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        int r = fits(slot);
        if (r == -3) return -3;
        if (r != -1) allInUse = false;
        if (r == 1) mask |= vexo::raid::SlotMask(slot);
    }
    return allInUse ? -1 : mask;
}

}  // namespace

extern "C" {

int VEXORaidVolErrGet(void) { return gErr; }
void VEXORaidVolErrSet(int err) { gErr = err; }

int VEXORaidMaxDiskGet(void) { return VEXORaidDiskMaxGet(); }
// With 4 disks these give 5 and 6; both follow the maxdisks read, including a failed one.
int VEXORaidMaxMDIdGet(void) { return VEXORaidMaxDiskGet() + 1; }
int VEXORaidMDCountGet(void) { return VEXORaidMaxDiskGet() + 2; }

// Returns 0 with idle, pending or syncing filled in; returns -1 on a null output, a failed query
// or a zero total, and only a failed query sets gErr.
int GetRAIDVolRebuildInfo(int fd, int* syncState, float* percent) {
    if (!syncState || !percent) {
        vexo::Log(LOG_ERR, "%s(%d): bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    vexo::plat::md::SyncInfo s = {0, 0, 0};
    if (vexo::plat::md::GetSyncInfo(fd, &s) != 0) {
        // ENODEV marks an array that is not running and is not logged, because callers probe for
        // unused numbers this way.
        if (errno == ENODEV) {
            gErr = RAID_VOL_ERR_INACTIVE;
        } else {
            vexo::Log(LOG_ERR, "%s(%d): failed to ioctl for sync status, errno=%s", __FUNCTION__, __LINE__,
                      strerror(errno));
            gErr = RAID_VOL_ERR_CMD;
        }
        return -1;
    }
    if (s.active == 0) {
        *syncState = RAID_SYNC_IDLE;
        *percent = 0;
    } else if (s.done == 0) {
        *syncState = RAID_SYNC_PENDING;
        *percent = 0;
    } else {
        // Checked before dividing; for example done 500 and total 2000 gives 25 percent.
        if (s.total == 0) {
            vexo::Log(LOG_ERR, "%s(%d): bad finish sectors, finish sectors=%lu", __FUNCTION__, __LINE__,
                      (unsigned long)s.total);
            return -1;
        }
        *syncState = RAID_SYNC_SYNCING;
        *percent = float(s.done) * 100.0f / float(s.total);  // 64-bit counts, single precision
    }
    return 0;
}

// Returns 0 with status filled, 1 otherwise; a failed open leaves gErr unchanged, while the sync
// query runs first so an inactive array ends with RAID_VOL_ERR_INACTIVE and no log.
int VEXORaidVolStatusGet(int md, VEXORAIDSTATUS* status) {
    if (md < 0 || md > VEXO_RAID_MD_MAX || !status) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    const std::string dev = MdDev(md);
    vexo::UniqueFd fd(vexo::plat::disk::Open(dev.c_str(), O_RDONLY));
    if (fd.get() < 0) {
        fprintf(stderr, ": failed to open %s: %s\n", dev.c_str(), strerror(errno));
        return 1;
    }
    int syncState = 0;
    float percent = 0;
    if (GetRAIDVolRebuildInfo(fd.get(), &syncState, &percent) != 0) {
        if (gErr != RAID_VOL_ERR_INACTIVE)
            vexo::Log(LOG_ERR, "%s(%d) cannot get sync info of /dev/md%d\n", __FUNCTION__, __LINE__, md);
        return 1;
    }
    vexo::plat::md::ArrayInfo info;
    memset(&info, 0, sizeof info);
    uint64_t bytes = 0, componentKiB = 0;
    // A component size beyond the signed range is reported as EOVERFLOW, so it takes the logged
    // RAID_VOL_ERR_CMD path and not the inactive one.
    if (vexo::plat::md::GetArrayInfo(fd.get(), &info) != 0 || vexo::plat::disk::GetSize64(fd.get(), &bytes) != 0 ||
        vexo::plat::md::GetComponentSize(fd.get(), &componentKiB) != 0 || componentKiB > uint64_t(LLONG_MAX)) {
        if (componentKiB > uint64_t(LLONG_MAX)) errno = EOVERFLOW;
        int e = errno;
        if (e == ENODEV) {
            gErr = RAID_VOL_ERR_INACTIVE;
        } else {
            vexo::Log(LOG_ERR, "%s(%d): failed to ioctl for raid status, errno=%s", __FUNCTION__, __LINE__,
                      strerror(e));
            gErr = RAID_VOL_ERR_CMD;
            vexo::Log(LOG_ERR, "%s(%d) cannot get array detail for /dev/md%d, errno=%s\n", __FUNCTION__, __LINE__, md,
                      strerror(e));
        }
        return 1;
    }
    vexo::plat::md::DiskInfo members[kMaxMembers];
    int nMembers = 0;
    // Each disk number from 0 to 26 is queried; a failing query is logged and skipped, not treated
    // as fatal.
    for (int k = 0; k < 27; ++k) {
        vexo::plat::md::DiskInfo d;
        memset(&d, 0, sizeof d);
        d.number = k;
        if (vexo::plat::md::GetDiskInfo(fd.get(), &d) != 0) {
            vexo::Log(LOG_ERR, "%s(%d)failed to get RAID disk %d, errno=%s", __FUNCTION__, __LINE__, k,
                      strerror(errno));
            continue;
        }
        // Entries with no device (major and minor both 0) and entries with state bit 8 are not
        // members.
        if ((d.major == 0 && d.minor == 0) || (d.state & 8)) continue;
        // At most kMaxMembers entries fit in members; one more fails the whole call rather than
        // dropping a disk.
        if (nMembers == kMaxMembers) {
            vexo::Log(LOG_ERR, "%s(%d)The RAID volume has too much disks: %d disks, MAX disk = %d", __FUNCTION__,
                      __LINE__, nMembers + 1, kMaxMembers);
            vexo::Log(LOG_ERR, "%s(%d) failed to get disk info for /dev/md%d\n", __FUNCTION__, __LINE__, md);
            gErr = RAID_VOL_ERR_CMD;
            return 1;
        }
        members[nMembers++] = d;
    }
    std::string mountDir;
    int mounted = MountOf(dev, &mountDir);
    if (mounted < 0) {
        gErr = RAID_VOL_ERR_CMD;
        return 1;
    }
    int memberMask = 0, faultyMask = 0, spareMask = 0, activeMask = 0, active = 0, spare = 0;
    for (int i = 0; i < nMembers; ++i) {
        const auto& d = members[i];
        // Slots come back 1-based, so slot 3 sets bit 4 (1 << 2) in the masks; a result below 1
        // fails the call.
        int slot = VEXORaidDiskIdGetByDev(md, d.major, d.minor);
        if (slot < 1) {
            vexo::Log(LOG_ERR, "%s(%d) failed to get disk device name for major=%d, minor=%d\n", __FUNCTION__,
                      __LINE__, d.major, d.minor);
            gErr = RAID_VOL_ERR_CMD;
            return 1;
        }
        const int bit = 1 << (slot - 1);
        memberMask |= bit;
        // Bit 1 takes priority, then bit 0x40; bit 2, or none of bits 2, 4 and 8, counts as
        // active; any other combination fails the call.
        if (d.state & 1) {
            faultyMask |= bit;
        } else if (d.state & 0x40) {
            spareMask |= bit;
            ++spare;
        } else if ((d.state & 2) || !(d.state & (2 | 4 | 8))) {
            activeMask |= bit;
            ++active;
        } else {
            vexo::Log(LOG_ERR, "%s(%d) unknown status: disk %d, status=%d\n", __FUNCTION__, __LINE__, slot - 1,
                      d.state);
            gErr = RAID_VOL_ERR_CMD;
            return 1;
        }
    }
    int state = RAID_VOL_NORMAL;
    // An unknown level and more active disks than raid disks are only logged, and both leave the
    // state NORMAL.
    if (info.level != 0 && info.level != 1 && info.level != 5) {
        vexo::Log(LOG_ERR, "%s(%d)bad param", __FUNCTION__, __LINE__);
    } else if (active == info.raidDisks) {
        state = RAID_VOL_NORMAL;
    } else if (active > info.raidDisks) {
        vexo::Log(LOG_ERR, "%s(%d)unknown volume status = -1", __FUNCTION__, __LINE__);
    } else if (info.level == 0 || memberMask == 0 || active < info.raidDisks - 1) {
        state = RAID_VOL_CRASHED;
    } else {
        state = RAID_VOL_DEGRADED;
    }
    status->md = md;
    status->level = info.level;
    status->exists = 1;
    status->state = state;
    status->syncState = syncState;
    status->syncPercent = percent;
    status->raidDisks = info.raidDisks;
    status->disks = active + spare;
    status->activeDisks = active;
    status->memberMask = memberMask;
    status->faultyMask = faultyMask;
    status->spareMask = spareMask;
    status->activeMask = activeMask;
    snprintf(status->szDevice, sizeof status->szDevice, "%s", dev.c_str());
    status->mounted = mounted;
    // The whole mount directory: a cut one would name another directory.
    snprintf(status->szMountPoint, sizeof status->szMountPoint, "%s", mounted ? mountDir.c_str() : "");
    status->deviceBytes = bytes;
    // Never the driver's -1: a size past its int comes from sysfs.
    status->componentSize = (long long)componentKiB;
    return 0;
}

// Walks md0 up to the highest number and returns the first one whose status read fails as
// inactive; if none does, gErr becomes RAID_VOL_ERR_LEVEL.
int VEXORaidVolFindUnusedID(int* md) {
    if (!md) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    const int highest = HighestMd(2, __FUNCTION__, __LINE__, "MD ID");
    for (int i = 0; i <= highest; ++i) {
        VEXORAIDSTATUS st;
        memset(&st, 0, sizeof st);
        if (VEXORaidVolStatusGet(i, &st) != 0 && gErr == RAID_VOL_ERR_INACTIVE) {
            *md = i;
            return 0;
        }
    }
    gErr = RAID_VOL_ERR_LEVEL;
    return 1;
}

// Only slots below maxdisks are taken from diskMask, in slot order; a missing partition name or an
// unreadable usable size fails before any tool runs.
int VEXORaidDevCreate(int diskMask, int partIndex, int level, int deviceCount, int* newMd) {
    if (diskMask <= 0 || (level != 0 && level != 1 && level != 5) || partIndex < 0 || partIndex > 2 || !newMd ||
        deviceCount <= 0) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    const int maxDisks = MaxDisksOr(1, __FUNCTION__, __LINE__, "volume number");
    std::vector<std::string> devices;
    for (int slot = 0; slot < maxDisks; ++slot) {
        if (!vexo::raid::SlotBit(diskMask, slot)) continue;
        const char* part = VEXORaidDiskPartDevGet(slot, partIndex);
        if (!part) {
            gErr = RAID_VOL_ERR_PARAM;
            return 1;
        }
        // A partition with no room for a member is as good as unreadable.
        unsigned usable = 0;
        if (VEXORaidDiskPartUsableSizeGet(slot, partIndex, &usable) != 0) {
            gErr = RAID_VOL_ERR_PART_READ;
            return 1;
        }
        devices.push_back(vexo::Path(part));
    }
    while (int(devices.size()) < deviceCount) devices.push_back("missing");
    // The number is chosen just before mdadm runs, so concurrent creators may pick the same one.
    int md = -1;
    if (VEXORaidVolFindUnusedID(&md) != 0) {
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get unused volume number, maxMDId=%d", __FILE__, __FUNCTION__,
                  __LINE__, VEXORaidMaxMDIdGet());
        return 1;
    }
    unsigned long cap = 0;
    // The /tmp size cap applies only to data partitions; system and swap arrays always use their
    // whole partitions.
    const bool capped = partIndex == RAID_PART_DATA && SizeCap(&cap);
    std::vector<std::string> argv = {kMdadm, "-C", vexo::Path(MdDev(md)), "-amd", "-R",
                                     "-l" + std::to_string(level)};
    // mdadm refuses a single-device array unless forced, so -f is added when deviceCount is 1.
    if (deviceCount == 1) argv.push_back("-f");
    argv.push_back("-n" + std::to_string(deviceCount));
    argv.insert(argv.end(), devices.begin(), devices.end());
    if (capped) {
        argv.push_back("-z");
        argv.push_back(std::to_string(cap));
    }
    int r = RunTool(argv);
    if (r < 0) {
        gErr = RAID_VOL_ERR_CMD;
        return 1;
    }
    // When mdadm exits nonzero, the partly created array is stopped before reporting
    // RAID_VOL_ERR_CMD; a negative result skips that stop.
    if (r != 0) {
        RunTool({kMdadm, "-S", vexo::Path(MdDev(md))});
        gErr = RAID_VOL_ERR_CMD;
        return 1;
    }
    *newMd = md;
    return 0;
}

int VEXORaidDataDevCreate(int diskMask, int level, int deviceCount, int* newMd) {
    return VEXORaidDevCreate(diskMask, RAID_PART_DATA, level, deviceCount, newMd);
}

// The status must be readable first, because the mount point and the member mask it holds drive
// the unmount and superblock steps.
int VEXORaidVolDestroy(int md) {
    VEXORAIDSTATUS st;
    memset(&st, 0, sizeof st);
    if (VEXORaidVolStatusGet(md, &st) != 0) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    if (st.mounted) {
        int r = RunTool({"/bin/umount", "-f", vexo::Path(st.szMountPoint)});
        if (r < 0) {
            gErr = RAID_VOL_ERR_CMD;
            return 1;
        }
        if (r != 0) {
            gErr = RAID_VOL_ERR_UMOUNT;
            return 1;
        }
    }
    // A negative stop result records the error but still goes on to wipe superblocks; a nonzero
    // mdadm exit stops right away.
    int result = 0;
    int r = RunTool({kMdadm, "-S", vexo::Path(MdDev(md))});
    if (r < 0) {
        gErr = RAID_VOL_ERR_CMD;
        result = 1;
    } else if (r != 0) {
        gErr = RAID_VOL_ERR_STOP;
        return 1;
    }
    // Every member is tried even after one fails; exit codes 1, 5 and 6 map to
    // RAID_VOL_ERR_SUPERBLOCK, all others to RAID_VOL_ERR_CMD.
    for (int slot = 0; slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        if (!vexo::raid::SlotBit(st.memberMask, slot)) continue;
        r = RunTool({kMdadm, "--zero-superblock", vexo::Path(VEXORaidDiskPartDevGet(slot, MemberPart(md)))});
        if (r == 0) continue;
        gErr = (r == 1 || r == 5 || r == 6) ? RAID_VOL_ERR_SUPERBLOCK : RAID_VOL_ERR_CMD;
        result = 1;
    }
    return result;
}

int VEXORaidVolPartAdd(int md, int disk, int partIndex) {
    // The partition name is looked up before partIndex is checked, so a bad index fails here
    // unless VEXORaidDiskPartDevGet accepts it.
    const char* part = VEXORaidDiskPartDevGet(disk, partIndex);
    if (!part || md < 0 || md > VEXO_RAID_MD_MAX) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    unsigned long expected = 0;
    // System and swap partitions must match their fixed sizes exactly; partition 2 is added at
    // whatever size it has.
    if (partIndex == 0) expected = VEXO_RAID_PART_SYSTEM_SIZE;
    else if (partIndex == 1) expected = VEXO_RAID_PART_SWAP_SIZE;
    else if (partIndex != 2) {
        vexo::Log(LOG_ERR, "%s(%d) unknown part number = %d", __FUNCTION__, __LINE__, partIndex);
        return 1;
    }
    unsigned size = 0;
    if (VEXORaidDiskSizeGet(disk, partIndex, &size) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to get part size of disk %d ,part number = %d, error : %d", __FUNCTION__,
                  __LINE__, disk, partIndex, VEXORaidDiskErrGet());
        return 1;
    }
    if (expected && size != expected) {
        gErr = RAID_VOL_ERR_PART_SIZE;
        vexo::Log(LOG_ERR,
                  "%s(%d)Partition size not equals : volume number = %d, part size=%lu; disk number %d ,part number = "
                  "%d, size=%lu, error : %d",
                  __FUNCTION__, __LINE__, md, expected, disk, partIndex, (unsigned long)size, gErr);
        return 1;
    }
    const std::vector<std::string> argv = {kMdadm, vexo::Path(MdDev(md)), "-a", vexo::Path(part)};
    int r = RunTool(argv);
    // The logged status is the exit code shifted left by 8, in the form of a wait status, or -1
    // when the tool could not run; these failures leave gErr unchanged.
    if (r < 0) vexo::Log(LOG_ERR, "%s(%d)Failed to fork : status = -1", __FUNCTION__, __LINE__);
    if (r != 0) {
        vexo::Log(LOG_ERR, "%s(%d)Failed to execute cmd : %s , status = %d , WEXITSTATUS(status) = %d", __FUNCTION__,
                  __LINE__, JoinArgs(argv).c_str(), r < 0 ? -1 : r << 8, r);
        return 1;
    }
    return 0;
}

int VEXORaidVolDiskAdd(int md, int disk) { return VEXORaidVolPartAdd(md, disk, RAID_PART_DATA); }
int VEXORaidSystemDiskAdd(int disk) { return VEXORaidVolPartAdd(0, disk, RAID_PART_SYSTEM); }
int VEXORaidSwapDiskAdd(int disk) { return VEXORaidVolPartAdd(1, disk, RAID_PART_SWAP); }

int VEXORaidVolPartFail(int md, int disk, int partIndex) {
    const char* part = VEXORaidDiskPartDevGet(disk, partIndex);
    if (!part || md < 0 || md > VEXO_RAID_MD_MAX) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    const std::string p = vexo::Path(part);
    // A single mdadm call first marks the partition faulty and then removes it, since mdadm does
    // not remove an active member.
    if (RunTool({kMdadm, vexo::Path(MdDev(md)), "-f", p, "-r", p}) != 0) {
        gErr = RAID_VOL_ERR_CMD;
        return 1;
    }
    return 0;
}

int VEXORaidVolDiskRemove(int md, int disk) { return VEXORaidVolPartFail(md, disk, RAID_PART_DATA); }

// Data arrays start at md2, so bit 0 and first 0 mean md2: with md2 and md4 present, mask is
// 0b101, first 0 and count 2; any output may be null, but not all three.
int VEXORaidDevEnum(int* mask, int* first, int* count) {
    if (!mask && !first && !count) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    const int highest = std::min(VEXORaidMaxDiskGet() + 1, VEXO_RAID_MD_MAX);
    int m = 0, f = -1, n = 0;
    for (int md = 2; md <= highest; ++md) {
        VEXORAIDSTATUS st;
        memset(&st, 0, sizeof st);
        if (VEXORaidVolStatusGet(md, &st) != 0) continue;
        m |= 1 << (md - 2);
        if (f < 0) f = md - 2;
        ++n;
    }
    if (mask) *mask = m;
    if (first) *first = f;
    if (count) *count = n;
    return 0;
}

int VEXORaidVolCount(int* count) {
    if (!count) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    // With 4 disks the limit is 6, so md0 to md5 are searched; a failed read uses 3, and no more
    // than md0 to md9 are ever searched.
    int maxDisks = VEXORaidMaxDiskGet();
    int limit = maxDisks + 2;
    if (maxDisks <= 0) {
        limit = 3;
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get Max volume number, give default value %d", __FILE__,
                  __FUNCTION__, __LINE__, limit);
    }
    // A missing table names no array, as grep finds nothing in it.
    std::ifstream in(vexo::Path("/proc/mdstat"));
    // Each name is a plain substring search over the whole table text, and it counts once however
    // often it appears.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (int i = 0; i < limit && i < 10; ++i)
        if (text.find(std::string("md") + char('0' + i)) != std::string::npos) ++n;
    *count = n;
    return 0;
}

int VEXORaidVolRepairable(int md, int disk) { return CandidateDisks(md, disk, true, __FUNCTION__); }
int VEXORaidVolUpgradable(int md, int disk) { return CandidateDisks(md, disk, false, __FUNCTION__); }

// Fails with RAID_VOL_ERR_INACTIVE for a stopped array, and with RAID_VOL_ERR_CMD when the KiB
// value does not fit in an unsigned int.
int VEXORaidComponentSize(int md, unsigned int* kib) {
    if (md < 0 || md > VEXO_RAID_MD_MAX || !kib) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    vexo::UniqueFd fd(vexo::plat::disk::Open(MdDev(md).c_str(), O_RDONLY));
    uint64_t size = 0;
    if (fd.get() < 0 || vexo::plat::md::GetComponentSize(fd.get(), &size) != 0) {
        gErr = errno == ENODEV ? RAID_VOL_ERR_INACTIVE : RAID_VOL_ERR_CMD;
        return 1;
    }
    if (size > UINT_MAX) {
        vexo::Log(LOG_ERR, "%s(%d): component size of /dev/md%d too large: %llu KiB", __FUNCTION__, __LINE__, md,
                  (unsigned long long)size);
        gErr = RAID_VOL_ERR_CMD;
        return 1;
    }
    *kib = unsigned(size);
    return 0;
}

// Returns 0 with newSize set to the larger component size the members allow, or 0 when there is no
// room to grow; it returns 1 only when the status, level or current size cannot be used.
int VEXORaidVolExpansible(int md, unsigned int* newSize) {
    if (!newSize) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    VEXORAIDSTATUS st;
    memset(&st, 0, sizeof st);
    if (VEXORaidVolStatusGet(md, &st) != 0) return 1;
    if (st.level != 1 && st.level != 5) {
        gErr = RAID_VOL_ERR_LEVEL;
        vexo::Log(LOG_ERR, "%s(%s:%d): volume %d is not RAID1/5\n", __FUNCTION__, __FILE__, __LINE__, md);
        return 1;
    }
    unsigned current = 0;
    if (VEXORaidComponentSize(md, &current) != 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): cannot get disk %d size in use\n", __FUNCTION__, __FILE__, __LINE__, md);
        return 1;
    }
    bool any = false;
    uint64_t smallest = 0;
    for (int slot = 0; slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        if (!vexo::raid::SlotBit(st.memberMask, slot)) continue;
        // 64-bit: a member past 2 TiB still counts with its whole size.
        uint64_t usable = 0;
        const bool read = vexo::raid::SizeSectors(slot, RAID_PART_DATA, &usable);
        // Each member's data partition is rounded down to 128 sectors and then loses 128 more:
        // 1000100 sectors gives 1000064, then 999936, and halving gives 499968 KiB.
        usable = usable / 128 * 128;
        // Members whose size cannot be read, or that are too small, are logged and left out of the
        // minimum rather than failing the call.
        if (!read || usable <= 128) {
            vexo::Log(LOG_ERR, "%s(%s:%d): cannot get disk %d max usable size\n", __FUNCTION__, __FILE__, __LINE__,
                      slot);
            continue;
        }
        usable -= 128;
        if (!any || usable < smallest) smallest = usable;
        any = true;
    }
    uint64_t size = any ? smallest / 2 : 0;
    unsigned long cap = 0;
    // The same /tmp cap as at creation keeps a grown data array inside its limit.
    if (SizeCap(&cap) && cap < size) size = cap;
    *newSize = size > current && size <= UINT_MAX ? unsigned(size) : 0;
    return 0;
}

// Uses the size chosen by VEXORaidVolExpansible as the new component size in KiB; a result of 0
// means no growth and fails without running mdadm.
int VEXORaidVolExpand(int md) {
    unsigned size = 0;
    if (VEXORaidVolExpansible(md, &size) != 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): precondition check failed\n", __FUNCTION__, __FILE__, __LINE__);
        return 1;
    }
    if (size == 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): Volume %d is not expansible\n", __FUNCTION__, __FILE__, __LINE__, md);
        return 1;
    }
    int r = RunTool({kMdadm, "--grow", vexo::Path(MdDev(md)), "-z", std::to_string(size)});
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): fork failed\n", __FUNCTION__, __FILE__, __LINE__);
        gErr = RAID_VOL_ERR_SHELL;
        return 1;
    }
    if (r != 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): mdadm failed to grow volume %d\n", __FUNCTION__, __FILE__, __LINE__, md);
        gErr = RAID_VOL_ERR_CMD;
        return 1;
    }
    return 0;
}

// Failures here are only logged; gErr keeps its earlier value.
int VEXORaidVolDiskCountChange(int md, int count) {
    if (md < 0 || md > VEXO_RAID_MD_MAX || count <= 0) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    int r = RunTool({kMdadm, "--grow", vexo::Path(MdDev(md)), "--raid-disk=" + std::to_string(count)});
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): fork failed\n", __FUNCTION__, __FILE__, __LINE__);
        return 1;
    }
    if (r != 0) {
        vexo::Log(LOG_ERR, "%s(%s:%d): mdadm failed to grow volume %d, disk count=%d, errno=%d\n", __FUNCTION__,
                  __FILE__, __LINE__, md - 1, count, r << 8);
        return 1;
    }
    return 0;
}

// The status read only chooses which message is logged; the function always returns 1.
int VEXORaidVolRaid5Reshape(int md, int disk) {
    VEXORAIDSTATUS st;
    memset(&st, 0, sizeof st);
    if (VEXORaidVolStatusGet(md, &st) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)(%d):Failed to get RAID VOLUME %d status", __FUNCTION__, __LINE__, gErr, md);
        return 1;
    }
    // The reshape check of this system never allows it.
    vexo::Log(LOG_ERR, "%s(%d)(%d): Can not add Disk %d to RAID VOLUME %d", __FUNCTION__, __LINE__, -2, disk, md);
    return 1;
}

// RAID1 and RAID5 need the base plus the component size in sectors: a componentSize of 1000 KiB
// gives the base plus 2000; the overflow check keeps that sum in range.
int VEXORaidVolMinDiskSizeGet(const VEXORAIDSTATUS* status, unsigned long long* sectors) {
    if (!status || !sectors) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    if (status->level == 1 || status->level == 5) {
        // A size the driver could not report is no size to plan with.
        if (status->componentSize < 0 ||
            (unsigned long long)status->componentSize > (ULLONG_MAX - VEXO_RAID_MIN_DISK_BASE) / 2) {
            gErr = RAID_VOL_ERR_PARAM;
            return 1;
        }
        *sectors = VEXO_RAID_MIN_DISK_BASE + 2ULL * (unsigned long long)status->componentSize;
        return 0;
    }
    *sectors = VEXO_RAID_MIN_DISK_BASE;
    return 1;
}

int VEXORaidSystemSizeGet(unsigned int* sectors) {
    if (!sectors) {
        gErr = RAID_VOL_ERR_PARAM;
        return 1;
    }
    *sectors = VEXO_RAID_SYSTEM_AREA_SIZE;
    return 0;
}

// Returns 0 when either system array cannot be read, so an unreadable array counts as not syncing;
// otherwise returns 1 if md0 or md1 is not idle.
int BlVEXORaidSystemIsSyncing(void) {
    VEXORAIDSTATUS s0, s1;
    memset(&s0, 0, sizeof s0);
    memset(&s1, 0, sizeof s1);
    if (VEXORaidVolStatusGet(0, &s0) != 0 || VEXORaidVolStatusGet(1, &s1) != 0) return 0;
    return s0.syncState != RAID_SYNC_IDLE || s1.syncState != RAID_SYNC_IDLE;
}

// Only the low four bits are counted: mask 0b10110 gives 2, because bit 4 is ignored.
int VEXORaidDiskCount(int mask) {
    int n = 0;
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) ++n;
    return n;
}

// Each slot whose sysfs path exists is initialized with the system layout; one failure stops
// everything before any array is created.
int VEXORaidSystemInit(void) {
    const int maxDisks = VEXORaidMaxDiskGet();
    int mask = 0;
    for (int slot = 0; slot < maxDisks && slot < VEXO_RAID_DISK_SLOTS; ++slot) {
        struct stat st;
        if (stat(vexo::Path(VEXORaidDiskSysPathGet(slot)).c_str(), &st) != 0) continue;
        if (VEXORaidDiskInit(slot, RAID_DISK_INIT_SYSTEM) != 0) {
            vexo::Log(LOG_ERR, "%s(%d)[%d]: Failed to init RAID disk %d \n", __FUNCTION__, __LINE__, getpid(), slot);
            return 1;
        }
        mask |= 1 << slot;
    }
    if (!mask) {
        vexo::Log(LOG_ERR, "%s(%d): No disk exist \n", __FUNCTION__, __LINE__);
        return 1;
    }
    int md = -1;
    // deviceCount is maxdisks, so absent slots become missing members and the RAID1 can take disks
    // added later.
    if (VEXORaidDevCreate(mask, RAID_PART_SYSTEM, 1, maxDisks, &md) != 0) {
        vexo::Log(LOG_ERR, "%s(%d)[%d]: Failed to create system partition: diskmask = %d \n", __FUNCTION__, __LINE__,
                  getpid(), mask);
        return 1;
    }
    // The first free number is expected to be md0 and then md1; a different number is only logged
    // with gErr set, and the function still returns 0, as it also does after a swap failure.
    if (md != 0) {
        gErr = RAID_VOL_ERR_CMD;
        vexo::Log(LOG_ERR, "%s(%d)[%d]: Failed to create system partition: diskmask = %d, volid = %d \n",
                  __FUNCTION__, __LINE__, getpid(), mask, md);
    }
    md = -1;
    if (VEXORaidDevCreate(mask, RAID_PART_SWAP, 1, maxDisks, &md) != 0 || md != 1) {
        gErr = RAID_VOL_ERR_CMD;
        vexo::Log(LOG_ERR, "%s(%d)[%d]: Failed to create swap partition: diskmask = %d, volid = %d \n", __FUNCTION__,
                  __LINE__, getpid(), mask, md);
    }
    return 0;
}

}  // extern "C"
