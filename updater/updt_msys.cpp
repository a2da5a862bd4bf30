// Disk-on-chip flash update: the same plan as on RedBoot flash (patch table,
// backup, resize, rewrite, migration, rollback), but the driver keeps the
// partition table itself, a resize is a format and re-partition of the whole
// device, and images go on with dd and are read back.
#include "updt_msys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "flash.h"
#include "updt_backup.h"
#include "updt_main.h"
#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_result.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"

namespace {

static_assert(UPDT_MSYS_PARTITIONS == vexo::plat::flash::kDocPartitions, "eight partitions");
static_assert(UPDT_MSYS_UNIT == vexo::plat::flash::kDocUnit, "16 KiB units");
static_assert(UPDT_MSYS_UNITS == vexo::plat::flash::kDocUnits, "967 units");

const int kFirstProgress = 65;
const int kProgressStep = 5;

using updt::EntryName;

std::string Device(int i) { return "/dev/mtd" + std::to_string(i); }

uint32_t Units(uint64_t bytes) { return uint32_t((bytes + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT); }

// Size of a file, -1 when it does not exist.
int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(vexo::Path(path).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// "dd if=<source> of=<device> bs=16384", program and paths mapped, every
// value one shell word.
std::string DdLine(const std::string& source, int dev, const std::string& extra = "") {
    return vexo::ShellWord(vexo::Path("/bin/dd")) + " if=" + vexo::ShellWord(vexo::Path(source)) +
           " of=" + vexo::ShellWord(vexo::Path(Device(dev))) + " bs=16384" + extra;
}

bool EnoughEntries(const VEXOFISENTRY* entries, int count, const char* fn, int line) {
    if (entries && count >= UPDT_MSYS_PARTITIONS) return true;
    vexo::Log(LOG_ERR, "%s(%d): parameter error ", fn, line);
    return false;
}

void SetPhase(char* phase, char letter, int value) {
    *phase = letter;
    UPDTSetProgress(letter, value);
}

void MoveDiskArchive() {
    if (FileSize(std::string(gszWorkDir) + "/" + SZF_UPDT_DISK_ARCHIVE) < 0) return;
    const std::string from = std::string(gszWorkDir) + "/" + SZF_UPDT_DISK_ARCHIVE;
    const std::string to = vexo::Path(std::string(gszVolume) + "/" + SZF_UPDT_MOVED_ARCHIVE);
    const std::string cmd =
        vexo::ShellWord(vexo::Path("/bin/mv")) + " -f " + vexo::ShellWord(from) + " " + vexo::ShellWord(to);
    if (UPDTExecute(cmd.c_str()) != 0)
        vexo::Log(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", "UPDTMSysUpdate", __LINE__, from.c_str(), gszVolume,
                  SZF_UPDT_MOVED_ARCHIVE);
}

const int kTries = 3;

// A row that takes its image from the backup must keep room for every byte
// the backup holds, whatever data length the driver lists (a format forgets
// them): its needed length becomes at least the backup's held bytes.
void HoldBackedUpBytes(const VEXOFISENTRY* entries, const updt::Manifest& backup) {
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        UPDTPATCHINFO& row = gPatchInfo[i];
        if (FileSize(std::string(gszWorkDir) + "/" + row.file) >= 0) continue;
        const updt::BackupImage* img = updt::FindImage(backup, EntryName(entries[i]));
        if (!img) continue;
        const int64_t held = updt::HeldBytes(img->bytes);
        if (held <= int64_t(row.datalen)) continue;
        vexo::Log(LOG_ERR, "%s(%d): [%s] holds %lld bytes, listed %u", "UPDTMSysDoPatch", __LINE__, row.part,
                  (long long)held, row.datalen);
        row.datalen = uint32_t(std::min<int64_t>(held, UINT32_MAX));
        const int64_t nblock = (held + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT;
        row.balance = int32_t(int64_t(row.size / UPDT_MSYS_UNIT) - nblock);
    }
}

int InitPatchInfo(const VEXOFISENTRY* entries) {
    const char* const kFn = "UPDTMSysInitPatchInfo";
    // The device always has the normal edition's eight partitions, and the
    // backup maps their names to /dev/mtd0../dev/mtd7.
    gnPartition = UPDTSelectEditionTables(0);
    gEraseBlockSize = UPDT_MSYS_UNIT;
    vexo::Log(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_UNITS, UPDT_MSYS_UNIT);

    const uint64_t unit = UPDT_MSYS_UNIT;
    uint64_t total = 0, listed = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        UPDTPATCHINFO& row = gPatchInfo[i];
        const VEXOFISENTRY& e = entries[i];
        row.start = e.flash_base;
        row.size = e.size;
        row.delta = 0;
        const int64_t fileSize = FileSize(std::string(gszWorkDir) + "/" + row.file);
        uint64_t datalen;
        if (fileSize >= 0) {
            datalen = uint64_t(fileSize);
            row.fNeedUpdate = 1;
        } else {
            vexo::Log(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", kFn, __LINE__, row.file);
            datalen = e.data_length;
            row.fNeedUpdate = 0;
        }
        // An image beyond 4 GiB keeps its block count whole so the total refuses it.
        row.datalen = datalen > UINT32_MAX ? UINT32_MAX : uint32_t(datalen);
        const uint64_t nblock = (datalen + unit - 1) / unit;
        const int64_t balance = int64_t(row.size / unit) - int64_t(nblock);
        row.balance = balance < INT32_MIN ? INT32_MIN : int32_t(balance);
        vexo::Log(LOG_ERR,
                  "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
                  "balance[%d] fneedupdate[%d]",
                  row.part, row.file, row.start, row.size, row.datalen,
                  nblock > INT32_MAX ? INT32_MAX : int(nblock), row.balance, row.fNeedUpdate);
        total += nblock;
        listed += Units(row.size);
    }
    if (total > UPDT_MSYS_UNITS) {
        vexo::Log(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)", kFn, __LINE__,
                  total > INT32_MAX ? INT32_MAX : int(total));
        return -1;
    }
    // A re-partition keeps the sizes' sum: one the device cannot hold would
    // be refused after the format had already erased it.
    if (listed > UPDT_MSYS_UNITS) {
        vexo::Log(LOG_ERR, "%s(%d): the partitions exceed flash size limit(total = %d blocks)", kFn, __LINE__,
                  listed > INT32_MAX ? INT32_MAX : int(listed));
        return -1;
    }
    return 0;
}

int Update(char* phase) {
    SetPhase(phase, 'P', 0);
    VEXOFISENTRY entries[UPDT_MSYS_PARTITIONS];
    memset(entries, 0, sizeof entries);
    const int count = UPDTMSysGetPartitionInfo(entries);
    if (count < 0) return UPDT_ERR_PARTITION_INFO;
    vexo::Log(LOG_ERR, "number of partitions = [%d]", count);
    for (const VEXOFISENTRY& e : entries)
        vexo::Log(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", EntryName(e).c_str(), (unsigned long)e.flash_base,
                  (unsigned long)e.size, (unsigned long)e.data_length);

    SetPhase(phase, 'P', 10);
    if (UPDTMSysInitPatchInfo(entries, count) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to initialize patch info ", "UPDTMSysUpdate", __LINE__);
        return UPDT_ERR_PATCH_INFO;
    }
    SetPhase(phase, 'P', 20);
    if (!gfGroupUpdate && UPDTBackupOldPartition(entries, count) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to backup old patch info ", "UPDTMSysUpdate", __LINE__);
        return UPDT_ERR_BACKUP;
    }

    SetPhase(phase, 'P', 60);
    int result = 0;
    int repartitioned = 0;
    if (UPDTMSysDoPatch(entries, count, &repartitioned) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to patch new binaries!!", "UPDTMSysUpdate", __LINE__);
        result = UPDT_ERR_DO_PATCH;
    } else {
        vexo::Log(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "UPDTMSysUpdate", __LINE__);
        SetPhase(phase, 'P', 100);
        SetPhase(phase, 'C', 0);
        if (!gfGroupUpdate && UPDTUpdateConfig() < 0) result = UPDT_ERR_CONFIG;
    }

    bool keepBackup = false;
    const bool completed = result == 0;
    if (result == 0) {
        SetPhase(phase, 'C', 100);
        SetPhase(phase, 'R', 0);
        vexo::Log(LOG_ERR, "Congratulation!! The update has been completed!!");
        UPDTLog("Congratulation!! The update has been completed!!");
    } else {
        if (!gfGroupUpdate && UPDTMSysRollBack(entries, count, repartitioned) < 0) {
            vexo::Log(LOG_ERR, "%s: UPDTRollBack() fail", "UPDTMSysUpdate");
            keepBackup = true;
        }
        vexo::Log(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "UPDTMSysUpdate", __LINE__);
    }
    MoveDiskArchive();
    if (keepBackup) {
        // The only copy of the old firmware: keep it for a manual restore.
        vexo::Log(LOG_ERR, "%s(%d): rollback failed, %s/%s is kept", "UPDTMSysUpdate", __LINE__, gszWorkDir,
                  SZD_UPDT_BACKUP);
        UPDTLog("Rollback failed; the backup of the old firmware is kept.");
    } else if (!updt::RemoveBackup("UPDTMSysUpdate", completed ? "the new firmware" : "the old firmware, restored") &&
               completed) {
        // The next run would put the old firmware back over the new one.
        result = UPDT_ERR_RETURN_CWD;
    }
    return result;
}

}  // namespace

extern "C" {

int UPDTMSysGetPartitionInfo(VEXOFISENTRY* entries) {
    if (!entries) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    namespace pf = vexo::plat::flash;
    vexo::UniqueFd fd(pf::Open(SZ_MSYS_DEVICE, O_RDWR));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint32_t size[UPDT_MSYS_PARTITIONS], datalen[UPDT_MSYS_PARTITIONS];
    if (pf::DocGetPartitions(fd.get(), size, datalen) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    memset(entries, 0, UPDT_MSYS_PARTITIONS * sizeof *entries);
    uint64_t base = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        VEXOFISENTRY& e = entries[i];
        const char* name = gPatchInfoNormal[i].part;
        memcpy(e.name, name, strnlen(name, sizeof e.name));
        e.flash_base = uint32_t(base);
        e.size = size[i];
        e.data_length = datalen[i];
        base += size[i];
    }
    return UPDT_MSYS_PARTITIONS;
}

int UPDTMSysInitPatchInfo(const VEXOFISENTRY* entries, int count) {
    if (!EnoughEntries(entries, count, __func__, __LINE__)) return -1;
    try {
        return InitPatchInfo(entries);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", __func__, __LINE__);
        return -1;
    }
}

int UPDTMSysFormat(const uint32_t* units, int count) {
    if (!units || count != UPDT_MSYS_PARTITIONS) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // Checked before the format: a refused partitioning would leave an
    // erased device behind.
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += units[i];
    if (total > UPDT_MSYS_UNITS) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    namespace pf = vexo::plat::flash;
    vexo::UniqueFd fd(pf::Open(SZ_MSYS_DEVICE, O_RDWR));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (pf::DocFormat(fd.get(), UPDT_MSYS_UNITS) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (pf::DocPartition(fd.get(), units) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

int UPDTMSysDoPatch(const VEXOFISENTRY* entries, int count, int* repartitioned) {
    if (!EnoughEntries(entries, count, __func__, __LINE__)) return -1;
    int localFlag = 0;
    int& flag = repartitioned ? *repartitioned : localFlag;
    flag = 0;
    try {
        // The backup's images may be written back after the format: the whole
        // backup is checked first, as for a restore, and its checked bytes
        // are what is written.
        updt::Manifest backup;
        if (!gfGroupUpdate && updt::HasManifest()) {
            const std::string why = updt::CheckSavedBackup(&backup);
            if (!why.empty()) {
                updt::LogRefusal(__func__, why);
                return -1;
            }
            HoldBackedUpBytes(entries, backup);
        }
        if (BlUPDTNeedResize(gPatchInfo, UPDT_MSYS_PARTITIONS)) {
            vexo::Log(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
            if (gfGroupUpdate) {
                // No backup to fall back on: every row is rewritten from the package.
                for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
                    const std::string file = std::string(gszWorkDir) + "/" + gPatchInfo[i].file;
                    if (FileSize(file) < 0) {
                        vexo::Log(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__, __LINE__,
                                  file.c_str());
                        return -1;
                    }
                }
            }
            if (!gfGroupUpdate && backup.images.empty()) {
                // The rows without a package file come back from the backup after the format.
                updt::LogRefusal(__func__, "the backup has no manifest");
                return -1;
            }
            if (ErrUPDTAdjustPartitionSize(gPatchInfo, UPDT_MSYS_PARTITIONS) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
                return -1;
            }
            uint32_t units[UPDT_MSYS_PARTITIONS];
            for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) units[i] = Units(gPatchInfo[i].size);
            if (UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
                return -1;
            }
            flag = 1;
        }
        int value = kFirstProgress;
        for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i, value += kProgressStep) {
            const UPDTPATCHINFO& row = gPatchInfo[i];
            if (!flag && !row.fNeedUpdate) {
                vexo::Log(LOG_ERR, "%s: skip updating [%s]", __func__, row.part);
                continue;
            }
            const std::string source = std::string(gszWorkDir) + "/" + row.file;
            bool ok = false;
            if (FileSize(source) < 0) {
                const updt::BackupImage* img = updt::FindImage(backup, EntryName(entries[i]));
                if (!img) {
                    vexo::Log(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__, __LINE__,
                              source.c_str());
                    return -1;
                }
                // The backup holds the whole old partition; a shrunk one
                // takes only what fits, which is all it held (HoldBackedUpBytes).
                std::string bytes = img->bytes;
                if (bytes.size() > row.size) bytes.resize(row.size);
                ok = updt::RestorePartition(__func__, Device(i).c_str(), bytes, false, UPDT_MSYS_UNIT,
                                            "mtd_" + img->name, false) == 0;
            } else {
                const std::string cmd = DdLine(source, i);
                // Read back after every write: a bad write must fail here, not boot.
                for (int t = 0; t < kTries && !ok; ++t) {
                    vexo::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
                    ok = UPDTExecute(cmd.c_str()) == 0 &&
                         updt::CompareDeviceWithFile(__func__, Device(i).c_str(), vexo::Path(source), UINT64_MAX) == 0;
                }
            }
            if (!ok) return -1;
            UPDTSetProgress('P', value);
            vexo::Log(LOG_ERR, "%s: Finish updating [%s]", __func__, row.part);
        }
        return 0;
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", __func__, __LINE__);
        return -1;
    }
}

int UPDTMSysRollBack(const VEXOFISENTRY* entries, int count, int repartitioned) {
    if (!EnoughEntries(entries, count, __func__, __LINE__)) return -1;
    try {
        // The whole backup is checked before the chip is touched; what is
        // written is the bytes the check read.
        updt::Manifest backup;
        const std::string why = updt::CheckSavedBackup(&backup);
        if (!why.empty()) {
            updt::LogRefusal(__func__, why);
            return -1;
        }
        if (repartitioned) {
            uint32_t units[UPDT_MSYS_PARTITIONS];
            for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) units[i] = Units(entries[i].size);
            if (UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
                return -1;
            }
        }
        // Every partition that can be restored is; one failure does not leave
        // the others with the new images.
        int result = 0;
        int value = kFirstProgress;
        for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i, value += kProgressStep) {
            const updt::BackupImage* img = updt::FindImage(backup, EntryName(entries[i]));
            if (!img || updt::RestorePartition(__func__, Device(i).c_str(), img->bytes, false, UPDT_MSYS_UNIT,
                                               "mtd_" + img->name) != 0) {
                result = -1;
                continue;
            }
            UPDTSetProgress('P', value);
            vexo::Log(LOG_ERR, "%s: Finish updating [%s]", __func__, EntryName(entries[i]).c_str());
        }
        return result;
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", __func__, __LINE__);
        return -1;
    }
}

int UPDTMSysUpdate(char* phase) {
    char local = gcUpdtPhase;
    char* current = phase ? phase : &local;
    try {
        return Update(current);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", __func__, __LINE__);
        return UPDT_ERR_NO_MEMORY;
    }
}

}  // extern "C"
