// The driver: every step runs once, in order; each failure sets the result
// code and skips to the rollback or the clean-up.
#include "updt_main.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "flash.h"
#include "sysinfo.h"
#include "updt_analyze.h"
#include "updt_backup.h"
#include "updt_guard.h"
#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_result.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_manutil.h"
#include "vexo_mtd.h"
#include "vexo_netlink.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_proc.h"
#include "vlib_valid.h"

extern "C" const char* const gszUPDTResultName[UPDT_RESULT_COUNT] = {
    "upgrade_success",      "error_dirop",          "error_dirop",          "error_dirop",
    "error_bootmediaop",    "error_bootmediaop",    "error_read_ver",       "error_read_patch_ver",
    "error_read_mod",       "error_read_patch_mod", "error_version",        "error_model",
    "error_company",        "error_patch",          "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_memory",
    "error_reboot",
};

namespace {

// The letter that ends the pikkel edition's hardware version line ("...-P").
const char* const kRebootMessage = "To perform upgrade task, you have to REBOOT your Qubella first.";

bool Exists(const char* path) {
    struct stat st;
    return stat(vexo::Path(path).c_str(), &st) == 0;
}

void SetPhase(char phase, int value) {
    gcUpdtPhase = phase;
    UPDTSetProgress(phase, value);
}

// Options; 0 to go on, 1 after -h, -1 for a bad option.
int ReadOptions(int argc, char* argv[]) {
    optind = 0;  // a fresh scan, also when the driver runs twice in one process
    int c;
    while ((c = getopt(argc, argv, "hgv:")) != -1) {
        switch (c) {
        case 'h':
            VLIBPrintBanner();
            printf("updater [-h][-g][-v vol]\n");
            printf(" -g: for group update\n");
            printf(" -v: specify an avaible volume for upgrade task.\n");
            fflush(stdout);
            return 1;
        case 'g':
            gfGroupUpdate = 1;
            break;
        case 'v':
            // A longer value is refused: a cut path can name another directory.
            if (!optarg || strlen(optarg) >= sizeof gszVolume) {
                vexo::Log(LOG_ERR, "updater: invalid option for -v [mount_point]\n");
                return -1;
            }
            strcpy(gszVolume, optarg);
            break;
        default:
            if (c == '?' && optopt == 'v') {
                vexo::Log(LOG_ERR, "updater: invalid option for -v [mount_point]\n");
                return -1;
            }
            vexo::Log(LOG_ERR, "updater: invalid option [%c]\n", c);
            return -1;
        }
    }
    return 0;
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// One run of the upgrade; the members carry what the clean-up needs.
class Driver {
public:
    int Run(int argc, char* argv[]);

private:
    int EnterWorkDir(const char* argv0);
    int BufferOrRebootCheck();
    int RepairsBeforeFlash();
    int RedBootUpdate();
    void MoveDiskArchive();
    void CleanUp();
    void Finish();

    int result_ = 0;
    int startFd_ = -1;
    bool mtuChanged_ = false;
    bool mtuKept_ = false;  // oldMtu_ is recorded in the work directory
    char oldMtu_[16] = "";
    std::unique_ptr<VEXOFISENTRY, FreeDeleter> entries_;
    int count_ = 0;
    bool recovered_ = false;  // the FIS directory recovery rewrote the directory
};

int Driver::EnterWorkDir(const char* argv0) {
    const std::string dir = updt::StartDir(argv0);
    if (chdir(dir.c_str()) != 0 || !getcwd(gszWorkDir, sizeof gszWorkDir)) {
        vexo::Log(LOG_ERR, "%s(%d): fail to chdir, errno = %d", "main", __LINE__, errno);
        gszWorkDir[0] = '\0';
        return UPDT_ERR_CHDIR;
    }
    return 0;
}

// Builds that know the flash driver's buffer get it (with a standard MTU
// meanwhile); older ones started from an initrd long ago must reboot first.
int Driver::BufferOrRebootCheck() {
    if (gfMtdBufferMode) {
        char support[8];
        char mtu[sizeof oldMtu_];
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, SZK_SUPPORT_MTU, support, sizeof support, 0) > 0 &&
            strcasecmp(support, "yes") == 0 &&
            VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_MTU_VALUE, mtu, sizeof mtu, 0) > 0 && strcmp(mtu, "1500") != 0) {
            // On the volume first: a run cut after the change still puts it
            // back. Without that record a cut would lose the value for good,
            // so a run that cannot keep it changes nothing.
            if (!gfGroupUpdate) {
                if (updt::KeepOldMtu(mtu) != 0) return UPDT_ERR_BACKUP;
                mtuKept_ = true;
            }
            memcpy(oldMtu_, mtu, sizeof oldMtu_);
            // It may store 1500 and still fail: the old value goes back either way.
            VEXONetSetMTUValue("1500");
            mtuChanged_ = true;
        }
        if (vexo::plat::flash::DriverBuffer(1) != 0) {
            int err = errno;
            vexo::Log(LOG_ERR, "%s(%d): fail to malloc mtd driver buffer, error = %d", "main", __LINE__, err);
            if (err != ENOSYS) return UPDT_ERR_MTD_BUFFER;
        }
        return 0;
    }
    if (!gfPikkelBoard && Exists(SZF_INITRD)) {
        long uptime = 0;
        if (vexo::plat::Uptime(&uptime) != 0 || uptime > UPDT_REBOOT_UPTIME) {
            updt::SetMessageKey("extramsg", kRebootMessage);
            return UPDT_ERR_REBOOT;
        }
    }
    return 0;
}

int Driver::RepairsBeforeFlash() {
    if (gfRecoverFISTable) {
        if (RecoverFISDirTable_Q7GPlus_V284() < 0) return UPDT_ERR_DO_PATCH;
        recovered_ = true;
    }
    if (gfCapFtpPorts && UpdateFTPPassivePortRange() < 0) return UPDT_ERR_MIGRATE;
    if (gfFixRsyncdConf) {
        UpdateRsyncdConf();
        const std::string secrets = vexo::Path(SZF_RSYNCD_SECRETS);
        if (chmod(secrets.c_str(), 0640) != 0 || chown(secrets.c_str(), 0, 25) != 0)
            vexo::Log(LOG_ERR, "%s(%d): fail to set the mode of %s, errno = %d", "main", __LINE__,
                      SZF_RSYNCD_SECRETS, errno);
    }
    return 0;
}

void Driver::MoveDiskArchive() {
    if (!Exists(SZF_UPDT_DISK_ARCHIVE)) return;
    const std::string from = std::string(gszWorkDir) + "/" + SZF_UPDT_DISK_ARCHIVE;
    const std::string to = vexo::Path(std::string(gszVolume) + "/" + SZF_UPDT_MOVED_ARCHIVE);
    const std::string cmd =
        vexo::ShellWord(vexo::Path("/bin/mv")) + " -f " + vexo::ShellWord(from) + " " + vexo::ShellWord(to);
    if (UPDTExecute(cmd.c_str()) != 0)
        vexo::Log(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", "main", __LINE__, from.c_str(), gszVolume,
                  SZF_UPDT_MOVED_ARCHIVE);
}

// Phases "P", "C" and "R" on RedBoot flash.
int Driver::RedBootUpdate() {
    SetPhase('P', 0);
    int cbUsed = 0;
    if (VEXOMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbUsed) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get partition info", "main", __LINE__);
        return UPDT_ERR_PARTITION_INFO;
    }
    entries_.reset(static_cast<VEXOFISENTRY*>(malloc(size_t(cbUsed > 0 ? cbUsed : 1))));
    if (!entries_) {
        vexo::Log(LOG_ERR, "%s(%d): malloc fail, errno = %d", "main", __LINE__, errno);
        return UPDT_ERR_NO_MEMORY;
    }
    count_ = VEXOMTDGetPartitionInfo(gszDevMtdPartition, entries_.get(), cbUsed, &cbUsed);
    if (count_ < 0) {
        count_ = 0;
        vexo::Log(LOG_ERR, "%s(%d): fail to get partition info", "main", __LINE__);
        return UPDT_ERR_PARTITION_INFO;
    }
    vexo::Log(LOG_ERR, "number of partitions = [%d]", count_);
    for (int i = 0; i < count_; ++i) {
        const VEXOFISENTRY& e = entries_.get()[i];
        const std::string name(e.name, strnlen(e.name, sizeof e.name));
        vexo::Log(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", name.c_str(), (unsigned long)e.flash_base,
                  (unsigned long)e.size, (unsigned long)e.data_length);
    }

    SetPhase('P', 10);
    if (UPDTInitPatchInfo(entries_.get(), count_) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to initialize patch info ", "main", __LINE__);
        return UPDT_ERR_PATCH_INFO;
    }
    SetPhase('P', 20);
    if (!gfGroupUpdate && UPDTBackupOldPartition(entries_.get(), count_) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to backup old patch info ", "main", __LINE__);
        return UPDT_ERR_BACKUP;
    }
    SetPhase('P', 60);
    int result = 0;
    if (UPDTDoPatch(entries_.get(), count_) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to patch new binaries!!", "main", __LINE__);
        result = UPDT_ERR_DO_PATCH;
    } else {
        vexo::Log(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "main", __LINE__);
        SetPhase('P', 100);
        SetPhase('C', 0);
        if (!gfGroupUpdate) {
            if (gPhotoDBFlags || gfDropMediaServerDB) {
                if (gfServicesStopped && VLIBSysExec(SZ_PGSQL_SCRIPT, "start", nullptr, nullptr, nullptr) != 0)
                    vexo::Log(LOG_ERR, "%s: %d: failed to start postgre database.", "updater", __LINE__);
                // The new flash stays: no rollback. The backup stays for a manual
                // restore, but the next run must not put it back over the new flash.
                if (UPDTUpdatePhotoDB() < 0) {
                    updt::RetireBackup("main", "the new firmware");
                    return UPDT_ERR_MIGRATE;
                }
            }
            if (UPDTUpdateConfig() < 0) result = UPDT_ERR_CONFIG;
        }
    }
    if (result == 0) {
        SetPhase('C', 100);
        MoveDiskArchive();
        SetPhase('R', 0);
        vexo::Log(LOG_ERR, "Congratulation!! The update has been completed!!");
        UPDTLog("Congratulation!! The update has been completed!!");
        // A manifest left behind would have the next run undo the upgrade.
        return updt::RemoveBackup("main", "the new firmware") ? 0 : UPDT_ERR_RETURN_CWD;
    }
    bool kept = false;
    if (!gfGroupUpdate && UPDTRollBack(entries_.get(), count_) < 0) {
        vexo::Log(LOG_ERR, "%s: UPDTRollBack() fail", "main");
        kept = true;
    }
    vexo::Log(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "main", __LINE__);
    if (kept) {
        // The only copy of the old firmware: keep it for a manual restore.
        vexo::Log(LOG_ERR, "%s(%d): rollback failed, %s/%s is kept", "main", __LINE__, gszWorkDir,
                  SZD_UPDT_BACKUP);
        UPDTLog("Rollback failed; the backup of the old firmware is kept.");
    } else {
        updt::RemoveBackup("main", gfGroupUpdate ? "what the failed rewrite left" : "the old firmware, restored");
    }
    return result;
}

void Driver::CleanUp() {
    if (gfMtdBufferMode && vexo::plat::flash::DriverBuffer(0) != 0)
        vexo::Log(LOG_ERR, "%s(%d): fail to free mtd driver buffer, error = %d", "main", __LINE__, errno);
    entries_.reset();
    if (fchdir(startFd_) != 0) result_ = UPDT_ERR_RETURN_CWD;
    close(startFd_);
    startFd_ = -1;
}

void Driver::Finish() {
    if (result_ != 0) {
        char text[64];
        snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", result_);
        vexo::Log(LOG_ERR, "%s", text);
        UPDTLog(text);
        if (gfServicesStopped && VEXOServiceNetStartStop(2) != 0)
            vexo::Log(LOG_ERR, "%s(%d): all services start error", "main", __LINE__);
    }
    if (mtuChanged_) {
        VEXONetSetMTUValue(oldMtu_);
        if (mtuKept_) updt::DropOldMtuOnceBack(oldMtu_);
    }
    UPDTSetProgress(gcUpdtPhase, -result_);
}

int Driver::Run(int argc, char* argv[]) {
    // One updater at a time: a second one changes nothing, not even the
    // progress file the first one's user interface watches.
    updt::RunLock lock;
    if (int busy = lock.Take()) {
        if (busy > 0) vexo::Log(LOG_ERR, "%s(%d): another updater is running", "main", __LINE__);
        return UPDT_ERR_BUSY;
    }
    vexo::Log(LOG_ERR, "%s(%d): Start of the updater...", "main", __LINE__);
    SetPhase('A', 0);
    UPDTLogLimitSize();
    UPDTLog("Start of the update...");
    strcpy(gszVolume, "/volume1");

    int opt = ReadOptions(argc, argv);
    if (opt > 0) return 0;
    if (opt < 0) return UPDT_ERR_BAD_OPTION;

    const bool pikkel = BlVEXOIsPikkelBoard() != 0;
    gnPartition = UPDTSelectEditionTables(pikkel ? 1 : 0);
    gfPikkelBoard = pikkel ? 1 : 0;
    strcpy(gszDevMtdPartition, pikkel ? "/dev/mtd5" : "/dev/mtd7");
    vexo::Log(LOG_ERR, pikkel ? "This is pikkel, gszDevMtdPartition=[%s]"
                              : "This is not pikkel, gszDevMtdPartition=[%s]",
              gszDevMtdPartition);

    startFd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (startFd_ < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open current directory. errno=%d", "main", __LINE__, errno);
        result_ = UPDT_ERR_OPEN_CWD;
        Finish();
        return result_;
    }

    result_ = EnterWorkDir(argc > 0 ? argv[0] : nullptr);
    // An MTU value a cut run replaced goes back at the end of this one.
    if (result_ == 0 && !gfGroupUpdate && updt::FindOldMtu(oldMtu_, sizeof oldMtu_)) {
        vexo::Log(LOG_ERR, "%s(%d): MTU value %s left by an interrupted upgrade", "main", __LINE__, oldMtu_);
        mtuChanged_ = mtuKept_ = true;
    }
    if (result_ == 0) {
        SetPhase('A', 10);
        if (!gfGroupUpdate) {
            result_ = ErrUPDTIAnalyze();
            if (result_ != 0) vexo::Log(LOG_ERR, "%s(%d): fail to analyze, error = %d", "main", __LINE__, result_);
            else SetPhase('A', 100);
        }
    }
    if (result_ == 0) {
        if (!gfGroupUpdate) {
            if (VEXOServiceNetStartStop(1) == 0) gfServicesStopped = 1;
            else vexo::Log(LOG_ERR, "%s(%d): all services stop error", "main", __LINE__);
        }
        result_ = BufferOrRebootCheck();
    }
    // A backup left by an interrupted run is the old flash: it goes back
    // before this run erases or writes anything.
    if (result_ == 0 && UPDTRestoreInterruptedUpgrade() != 0) result_ = UPDT_ERR_BACKUP;
    if (result_ == 0) {
        if (BlVEXOMTDIsMSysFlash()) {
            result_ = UPDTMSysUpdate(&gcUpdtPhase);
        } else {
            result_ = RepairsBeforeFlash();
            if (result_ == 0) result_ = RedBootUpdate();
            // Stopped before the backup step made a whole backup: the recovered
            // directory stays, and so must not be restored by the next run.
            if (recovered_ && (result_ == UPDT_ERR_BACKUP || result_ == UPDT_ERR_NO_MEMORY ||
                               result_ == UPDT_ERR_PARTITION_INFO || result_ == UPDT_ERR_PATCH_INFO))
                updt::RemoveBackup("main", "the recovered FIS directory");
        }
    }
    CleanUp();
    Finish();
    return result_;
}

}  // namespace

namespace updt {

// An empty directory part ("/updater") is the root directory.
std::string StartDir(const char* argv0) {
    const char* slash = argv0 ? strrchr(argv0, '/') : nullptr;
    if (!slash) return vexo::Path(std::string(gszVolume) + "/" + SZD_UPDT_VOLUME_DIR);
    if (slash == argv0) return "/";
    return std::string(argv0, size_t(slash - argv0));
}

}  // namespace updt

extern "C" {

int UPDTMain(int argc, char* argv[]) {
    try {
        Driver driver;
        return driver.Run(argc, argv);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", "main", __LINE__);
        return UPDT_ERR_NO_MEMORY;
    }
}

}  // extern "C"
