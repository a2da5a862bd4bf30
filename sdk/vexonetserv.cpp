// Service control: the appliance's daemons stopped, started, restarted and
// reloaded by bit mask in one fixed order under the settings, smb.conf and
// AppleTalk locks; the events of a whole-system stop or start; the
// file-sharing connections of a user.
#include "vexo_service.h"

#include <signal.h>
#include <strings.h>
#include <syslog.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"
#include "vexo_accounts.h"
#include "vexo_download.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_netbkp.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_proc.h"
#include "vlib_str.h"

namespace {

const char kSrc[] = "vexonetserv.cpp";  // source name in "%s(%d)" lines

// Start scripts run from SZD_VEXO_RC by Script; each takes the verb stop, start or restart as its
// one argument.
const char kAtalk[] = "S81atalk.sh";
const char kFtpd[] = "S99ftpd.sh";
const char kMedia[] = "S86vexodms.sh";
const char kITunes[] = "S99iTunes.sh";
const char kIndex[] = "S66vexoindexd.sh";
const char kPgsql[] = "S20pgsql.sh";
const char kMysql[] = "S21mysql.sh";
const char kDownload[] = "S25download.sh";
const char kWeb[] = "S97apache-user.sh";
const char kLpd[] = "S55lpd.sh";
const char kCrond[] = "S04crond.sh";
const char kThumb[] = "S77vexomkthumbd.sh";

// VEXONetService takes these three locks together, exclusive and non-blocking, for the whole
// dispatch.
const unsigned kLocks = VLIB_LOCK_VEXOINFO | VLIB_LOCK_SMB | VLIB_LOCK_APPLE;
// Seconds allowed for the shared settings lock in BlVEXOFTPEnabled; on timeout FTP counts as
// disabled.
const int kFtpLockTimeout = 10;
const int kRestartPauseMs = 1000;
// Pid buffer size per kill round; ids a listing reports beyond it are not killed that round and
// count as left.
const int kPidMax = 256;
// A process that survives SIGKILL (stuck in the kernel) must not hold the
// caller forever: the kill-all gives up after this many rounds.
const int kKillRounds = 10;
const int kKillRoundPauseMs = 100;
const int kSmbLineMax = 1023;

// The four actions are consecutive from VEXO_SERVICE_STOP, which the range check in RunBlocks
// relies on.
enum : unsigned { kStop = VEXO_SERVICE_STOP, kStart, kRestart, kReload };

const char* Verb(unsigned action) {
    // Reload falls through to "restart", so script-only services such as those run by DbUser
    // restart on a reload.
    return action == kStop ? "stop" : action == kStart ? "start" : "restart";
}

// Status of a program run with up to two arguments; -1 when it is missing,
// not executable or could not be started, so that it never counts as run.
int Launch(const std::string& path, const char* arg1, const char* arg2 = nullptr) {
    // The flag starts true and the program is only executed when IsRunnable accepts it, so a
    // rejected path is logged and returns -1 just like one that SysExec reports as not started.
    bool notStarted = true;
    const int status = vexo::IsRunnable(path) ? vexo::SysExec(path.c_str(), arg1, arg2, &notStarted) : -1;
    if (notStarted) {
        vexo::Log(LOG_ERR, "%s(%d): %s cannot be run", kSrc, __LINE__, path.c_str());
        return -1;
    }
    return status;
}

// Status of a start script run with its one argument.
int Script(const char* name, const char* arg) { return Launch(std::string(SZD_VEXO_RC) + name, arg); }
// The script was started and ended by itself, whatever its exit status.
bool Ran(int status) { return status >= 0; }

// SIGHUP to the process a pid file names; true when it was delivered.
bool HupPidFile(const char* pidFile) {
    const int pid = VLIBFileReadPid(pidFile);
    // A missing or non-positive pid counts as not delivered.
    return pid > 0 && vexo::plat::Kill(pid, SIGHUP) == 0;
}

int AppleTalk(unsigned action) {
    // Stop and restart report success only on exit status 0, and a restart ignores how its stop
    // went. Reload needs the AppleTalk network query above 0 and the running check exactly 1, then
    // HUPs afpd and papd; papd is only signalled when afpd's signal succeeded.
    switch (action) {
    case kStop:
        return Script(kAtalk, "stop") == 0 ? VEXO_SRV_RES_ATALK : 0;
    case kStart:
        // Whatever the script's status, but only when it ran at all.
        return Ran(Script(kAtalk, "start")) ? VEXO_SRV_RES_ATALK : 0;
    case kRestart:
        Script(kAtalk, "stop");
        return Script(kAtalk, "start") == 0 ? VEXO_SRV_RES_ATALK : 0;
    default:
        if (VEXOAppleQueryNetwork() <= 0 || VEXOAppleTestAppleRunning() != 1) return 0;
        if (Launch(SZF_VEXO_KILLALL, "-HUP", "afpd") != 0) return 0;
        return Launch(SZF_VEXO_KILLALL, "-HUP", "papd") == 0 ? VEXO_SRV_RES_ATALK : 0;
    }
}

bool StartSamba() {
    // nmbd is only launched when smbd was, and any exit status except -1 counts as started.
    return Launch(SZF_VEXO_SMBD, "-D") != -1 && Launch(SZF_VEXO_NMBD, "-D") != -1;
}

int FileSharing(unsigned action) {
    int bit = 0;
    switch (action) {
    case kStop:
        // smbd is waited for through VEXONetIKillAll while nmbd is only signalled by name.
        if (VEXONetIKillAll("smbd") == 0 && VLIBPsKillByName("nmbd", 0) != -1) bit = VEXO_SRV_RES_SMB;
        return bit;  // a stop leaves the cached share lists alone
    case kStart:
        if (BlVEXOWinSambaEnabled() && StartSamba()) bit = VEXO_SRV_RES_SMB;
        break;
    case kRestart:
        if (VLIBPsKillByName("smbd", 0) != -1 && VLIBPsKillByName("nmbd", 0) != -1 && BlVEXOWinSambaEnabled()) {
            vexo::plat::SleepMs(kRestartPauseMs);
            if (StartSamba()) bit = VEXO_SRV_RES_SMB;
        }
        break;
    default:
        if (BlVEXOWinSambaEnabled() && HupPidFile(SZF_SMBD_PID)) bit = VEXO_SRV_RES_SMB;
        break;
    }
    // Start, restart and reload all clear the share cache, whether or not they succeeded.
    WINIClearValidShareCache();
    return bit;
}

int Ftp(unsigned action) {
    switch (action) {
    case kStop:
        return VEXONetIKillAll("ftpd") == 0 ? VEXO_SRV_RES_FTP : 0;
    case kStart:
        if (!BlVEXOFTPEnabled()) return 0;
        return Ran(Script(kFtpd, "start")) ? VEXO_SRV_RES_FTP : 0;
    case kRestart:
        // The kill happens before the enabled check, so a disabled FTP is left stopped and reports
        // no bit.
        if (VLIBPsKillByName("ftpd", 0) == -1 || !BlVEXOFTPEnabled()) return 0;
        vexo::plat::SleepMs(kRestartPauseMs);
        return Ran(Script(kFtpd, "start")) ? VEXO_SRV_RES_FTP : 0;
    default:
        if (!BlVEXOFTPEnabled()) return 0;
        // Reload needs FTP enabled and a HUP to ftpd through the killall program that exits 0.
        return Launch(SZF_VEXO_KILLALL, "-HUP", "ftpd") == 0 ? VEXO_SRV_RES_FTP : 0;
    }
}

// Media server, iTunes server and media index outside the database group:
// restart and reload both restart.
int DbUser(const char* script, unsigned action, int bit) {
    return Ran(Script(script, Verb(action))) ? bit : 0;
}

struct Step {
    const char* script;
    const char* arg;
    int bit;
};

int RunSteps(const Step* steps, size_t n) {
    int bits = 0;
    for (size_t i = 0; i < n; ++i)
        if (Ran(Script(steps[i].script, steps[i].arg))) bits |= steps[i].bit;
    return bits;
}

// The database servers and the daemons that use them: the users stop before
// and start after the servers.
int DatabaseGroup(unsigned action) {
    static const Step kStopSteps[] = {
        {kITunes, "stop", VEXO_SRV_RES_ITUNES},     {kMedia, "stop", VEXO_SRV_RES_MEDIA},
        {kIndex, "stop", VEXO_SRV_RES_INDEX},       {kDownload, "stop", VEXO_SRV_RES_DOWNLOAD},
        {kPgsql, "stop", VEXO_SRV_RES_PGSQL},       {kMysql, "stop", VEXO_SRV_RES_MYSQL},
    };
    static const Step kStartSteps[] = {
        {kPgsql, "start", VEXO_SRV_RES_PGSQL},      {kMysql, "start", VEXO_SRV_RES_MYSQL},
        {kDownload, "start", VEXO_SRV_RES_DOWNLOAD}, {kIndex, "start", VEXO_SRV_RES_INDEX},
        {kMedia, "start", VEXO_SRV_RES_MEDIA},      {kITunes, "start", VEXO_SRV_RES_ITUNES},
    };
    // Restart and reload report nothing.
    static const Step kRestartSteps[] = {
        {kITunes, "stop", 0},  {kMedia, "stop", 0},     {kIndex, "stop", 0},
        {kDownload, "stop", 0}, {kPgsql, "restart", 0}, {kMysql, "restart", 0},
        {kDownload, "start", 0}, {kIndex, "start", 0},  {kMedia, "start", 0},
        {kITunes, "start", 0},
    };
    switch (action) {
    case kStop: return RunSteps(kStopSteps, sizeof kStopSteps / sizeof kStopSteps[0]);
    case kStart: return RunSteps(kStartSteps, sizeof kStartSteps / sizeof kStartSteps[0]);
    // Restart and reload take the same ten steps: users stop, PostgreSQL and MySQL restart, users
    // start in reverse order; the zero bits leave the result at 0.
    default: return RunSteps(kRestartSteps, sizeof kRestartSteps / sizeof kRestartSteps[0]);
    }
}

int NetBackup(unsigned action) {
    if (action != kStop && action != kStart) return 0;
    if (!VEXONetBackupIsEnabled()) return 0;
    // The action value goes to VEXONetBackupService as is; restart and reload return 0 before any
    // check.
    return VEXONetBackupService(int(action)) == 0 ? VEXO_SRV_RES_NETBKP : 0;
}

int UserWeb(unsigned action) {
    // Reload HUPs the user web server named in its pid file; stop, start and restart run the
    // script with that verb.
    if (action == kReload) return HupPidFile(SZF_HTTPD_USER_PID) ? VEXO_SRV_RES_WEB : 0;
    return Ran(Script(kWeb, Verb(action))) ? VEXO_SRV_RES_WEB : 0;
}

int Download(unsigned action) {
    if (action != kStop && action != kStart) return 0;
    return Ran(Script(kDownload, Verb(action))) ? VEXO_SRV_RES_DOWNLOAD : 0;
}

// Printer spooler, cron and thumbnail daemons: a restart starts only what it
// could stop; no reload.
int PlainDaemon(const char* script, unsigned action, int bit) {
    switch (action) {
    case kStop:
    case kStart:
        return Ran(Script(script, Verb(action))) ? bit : 0;
    case kRestart:
        // A restart whose stop script could not run starts nothing.
        if (!Ran(Script(script, "stop"))) return 0;
        return Ran(Script(script, "start")) ? bit : 0;
    default:
        return 0;
    }
}

int RunBlocks(unsigned mask, unsigned action) {
    // Actions outside stop through reload give 0 with no error code, not -1.
    if (action < kStop || action > kReload) return 0;
    // With the database bit set, the media, iTunes, index and download bits are ignored because
    // DatabaseGroup runs those scripts itself. Example: MEDIA|DB with start skips DbUser and runs
    // all six start scripts, setting six result bits when all ran.
    const bool db = mask & VEXO_SRV_DB;
    int bits = 0;
    if (mask & VEXO_SRV_ATALK) bits |= AppleTalk(action);
    if (mask & VEXO_SRV_SMB) bits |= FileSharing(action);
    if (mask & VEXO_SRV_FTP) bits |= Ftp(action);
    if (!db && (mask & VEXO_SRV_MEDIA)) bits |= DbUser(kMedia, action, VEXO_SRV_RES_MEDIA);
    if (!db && (mask & VEXO_SRV_ITUNES)) bits |= DbUser(kITunes, action, VEXO_SRV_RES_ITUNES);
    if (!db && (mask & VEXO_SRV_INDEX)) bits |= DbUser(kIndex, action, VEXO_SRV_RES_INDEX);
    if (db) bits |= DatabaseGroup(action);
    if (mask & VEXO_SRV_NETBKP) bits |= NetBackup(action);
    if (mask & VEXO_SRV_WEB) bits |= UserWeb(action);
    if (!db && (mask & VEXO_SRV_DOWNLOAD)) bits |= Download(action);
    if (mask & VEXO_SRV_LPD) bits |= PlainDaemon(kLpd, action, VEXO_SRV_RES_LPD);
    if (mask & VEXO_SRV_CROND) bits |= PlainDaemon(kCrond, action, VEXO_SRV_RES_CROND);
    if (mask & VEXO_SRV_THUMB) bits |= PlainDaemon(kThumb, action, VEXO_SRV_RES_THUMB);
    return bits;
}

// ---- Service events ---------------------------------------------------------------

enum EnabledBy { kRunKey, kDownloadInfo, kNetBackupFlag };

// One row per logged service: how it is found enabled, the result bits that must all be set for
// success, and four event ids for start and stop, success and failure.
struct EventRow {
    EnabledBy by;
    const char* runKey;
    int bits;  // all of them in the result: success
    unsigned startOk, stopOk, startFail, stopFail;
};

const EventRow kEvents[] = {
    {kRunKey, "runftpd", VEXO_SRV_RES_FTP, 0x11B00002, 0x11B00006, 0x11B00000, 0x11B00014},
    {kRunKey, "runmysql", VEXO_SRV_RES_MYSQL, 0x11B00400, 0x11B00401, 0x11B00402, 0x11B00403},
    {kRunKey, "runmediaservice", VEXO_SRV_RES_MEDIA | VEXO_SRV_RES_PGSQL, 0x11B00500, 0x11B00501, 0x11B00503,
     0x11B00504},
    {kDownloadInfo, nullptr, VEXO_SRV_RES_DOWNLOAD | VEXO_SRV_RES_PGSQL, 0x12100111, 0x12100112, 0x12100113,
     0x12100114},
    {kNetBackupFlag, nullptr, VEXO_SRV_RES_NETBKP, 0x12900001, 0x12900002, 0x12900021, 0x12900022},
    {kRunKey, "runweb", VEXO_SRV_RES_WEB, 0x11B00300, 0x11B00301, 0x11B00303, 0x11B00304},
    {kRunKey, "runphoto", VEXO_SRV_RES_WEB | VEXO_SRV_RES_PGSQL, 0x11B00200, 0x11B00201, 0x11B00204, 0x11B00205},
};

bool Enabled(const EventRow& row) {
    switch (row.by) {
    case kRunKey:
        // Only an explicit yes counts; no, a missing key or any other value leaves the row
        // unlogged.
        return VEXONetIRunKeyGet(row.runKey) == 1;
    case kDownloadInfo: {
        VEXODOWNLOADINFO info;
        // The download row counts only when the info could be read and says enabled.
        return VEXODownloadInfoGet(&info) == 0 && info.enabled;
    }
    default:
        return VEXONetBackupIsEnabled() == 1;
    }
}

int StopOrStartAll(unsigned action, const char* fn) {
    // A mask of -1 sets every bit, so the whole system is stopped or started, and the result bits
    // then choose each enabled row's event.
    const int result = VEXONetService(-1, action);
    if (result == -1) {
        vexo::Log(LOG_ERR, "%s(%d): VEXONetService return -1", fn, __LINE__);
        return -1;
    }
    VEXONetILogServiceState(int(action), result);
    return 0;
}

// ---- File-sharing connections -----------------------------------------------------

using vexo::ListPtr;

ListPtr NewList(int line) {
    ListPtr list(PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE));
    if (!list) vexo::Log(LOG_ERR, "%s(%d): memory allocation failed", kSrc, line);
    return list;
}

// The next piece of text as a 1024-byte line reader returns it: up to and
// including the line end, at most 1023 characters.
bool NextPiece(const std::string& text, size_t* pos, std::string* piece) {
    if (*pos >= text.size()) return false;
    size_t end = text.find('\n', *pos);
    // Example: "ab\ncd" from pos 0 gives "ab\n" and pos 3, then "cd" and pos 5, then false; a
    // 2000-character line yields a 1023-character piece with no newline, then the rest.
    end = end == std::string::npos ? text.size() : end + 1;
    end = std::min(end, *pos + kSmbLineMax);
    piece->assign(text, *pos, end - *pos);
    *pos = end;
    return true;
}

}  // namespace

void vexo::SmbProcessListing(std::string* text) {
    // Output from a failed run is discarded so callers never parse a partial listing.
    text->clear();
    vexo::RunOptions o;
    o.argv = {SZF_VEXO_SMBSTATUS, "-p"};
    o.captureOut = text;
    if (vexo::Run(o) < 0) text->clear();
}

int vexo::UserConnsIn(const std::string& text, const char* szUser, unsigned int mode, char* szOut, int cbOut) {
    // cbOut must be at least 1, as VEXOGetUserConnOfSmb checks; szOut is zeroed first so no match
    // leaves an empty string.
    memset(szOut, 0, size_t(cbOut));
    ListPtr fields = NewList(__LINE__);
    if (!fields) return -1;
    std::string line;
    bool first = true;
    size_t pos = 0;
    // A piece of length 1, a lone newline, ends the scan at the first blank line.
    while (NextPiece(text, &pos, &line) && line.size() != 1) {
        // A cheap substring test skips lines that cannot name the user before they are split on
        // tabs.
        if (line.find(szUser) == std::string::npos) continue;
        VLIBSzListClear(fields.get());
        // VLIBStrSep takes the list by address, so ownership leaves the smart pointer for the call
        // and comes back to it afterwards, before the failure check returns.
        VLIBSZLIST* raw = fields.release();
        const int n = VLIBStrSep(line.c_str(), "\t", &raw);
        fields.reset(raw);
        if (n < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VLIBStrSep failed", kSrc, __LINE__);
            return -1;
        }
        // The user sits in field 5 with one trailing character dropped in mode 1, otherwise in
        // field 3; the pid is always field 1.
        const int userField = mode == 1 ? 5 : 3;
        if (fields->nItem <= userField || fields->nItem < 2) continue;
        std::string user = SzVLIBSzListGet(fields.get(), userField);
        if (mode == 1 && !user.empty()) user.pop_back();
        if (user != szUser) continue;
        const char* pid = SzVLIBSzListGet(fields.get(), 1);
        const std::string joined = first ? std::string(pid) : std::string(szOut) + "," + pid;
        first = false;
        // Pids are joined with commas and cut to cbOut - 1 characters. Example: pids 123 and 456
        // with cbOut 5 give "123,".
        const size_t keep = std::min(joined.size(), size_t(cbOut) - 1);
        memcpy(szOut, joined.data(), keep);
        szOut[keep] = '\0';
    }
    return 0;
}

extern "C" {

int VEXONetService(int mask, unsigned int action) {
    try {
        // Mask 0 selects nothing and is rejected with VLIB_ERR_BAD_PARAM.
        if (mask == 0) {
            vexo::Log(LOG_ERR, "%s(%d):  bad parameter", __FUNCTION__, __LINE__);
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        vexo::FileLock lock(kLocks | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        // If the settings, smb.conf and AppleTalk locks cannot all be taken within the timeout, no
        // service is touched.
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s(%d): lock failed", __FUNCTION__, __LINE__);
            return -1;
        }
        // The result is the OR of the VEXO_SRV_RES_ bits of the blocks that succeeded, 0 when none
        // did.
        return RunBlocks(unsigned(mask), action);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int ErrNetServiceStop(void) { return StopOrStartAll(kStop, __FUNCTION__); }

int ErrNetServiceStart(void) { return StopOrStartAll(kStart, __FUNCTION__); }

int VEXOServiceNetStartStop(int action) {
    int r;
    // Actions other than stop and start are ignored and return 0.
    if (action == VEXO_SERVICE_STOP) r = ErrNetServiceStop();
    else if (action == VEXO_SERVICE_START) r = ErrNetServiceStart();
    else return 0;
    if (r == -1) {
        // errno is saved before logging so that the logging calls cannot change the value printed.
        const int err = errno;
        vexo::Log(LOG_ERR, "%s(%d)Failed to stop net  error=%d ,strerr=%s", __FUNCTION__, __LINE__, VLIBErrGet(),
                  strerror(err));
        return -1;
    }
    return 0;
}

int ErrServiceHup(void) { return VEXONetService(VEXO_SRV_ATALK | VEXO_SRV_SMB | VEXO_SRV_FTP, kReload); }

int VEXONetServiceReloadFtpAfp(int selector) {
    if (selector < 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    unsigned mask = 0;
    // Only bits 0x4 and 0x10 count; a selector with neither gives mask 0, which VEXONetService
    // rejects with -1.
    if (selector & 0x4) mask |= VEXO_SRV_FTP;
    if (selector & 0x10) mask |= VEXO_SRV_ATALK;
    return VEXONetService(int(mask), kReload);
}

int VEXONetIKillAll(const char* szName) {
    if (!szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d): bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    // Each round lists the matching pids, sends SIGKILL to each positive one and sleeps 100 ms;
    // success needs a round that finds none. Example: two pids in round one and none in round two
    // return 0 after one pause.
    for (int round = 0; round < kKillRounds; ++round) {
        int pids[kPidMax];
        const int n = VLIBPsGetPids(szName, pids, kPidMax);
        if (n < 0) return -1;
        // Lines that carry no process id are no process to wait for.
        int left = n > kPidMax ? n - kPidMax : 0;
        for (int i = 0; i < std::min(n, kPidMax); ++i) {
            if (pids[i] <= 0) continue;
            vexo::plat::Kill(pids[i], SIGKILL);
            ++left;
        }
        if (left == 0) return 0;
        vexo::plat::SleepMs(kKillRoundPauseMs);
    }
    vexo::Log(LOG_ERR, "%s(%d): %s still runs after %d rounds of SIGKILL", __FUNCTION__, __LINE__, szName,
              kKillRounds);
    return -1;
}

int BlVEXOFTPEnabled(void) {
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, kFtpLockTimeout);
    // A settings lock not taken in time, a missing key or any value other than yes, in any case,
    // means disabled.
    if (!lock.Held()) return 0;
    char value[20];
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUNFTPD, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int VEXONetIRunKeyGet(const char* szKey) {
    // Only keys starting with run are read; the five-byte buffer holds yes or no, giving 1 or 0,
    // and -1 for anything else or an unreadable key.
    if (!szKey || strncmp(szKey, "run", 3) != 0) return -1;
    char value[5];
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, szKey, value, sizeof value, 0) <= 0) return -1;
    if (strcasecmp(value, "yes") == 0) return 1;
    if (strcasecmp(value, "no") == 0) return 0;
    return -1;
}

int VEXONetILogEvent(unsigned int eventId) {
    return VEXOLogSet(VEXO_LOG_CLASS_MAN, 1, long(eventId), "", "", "", "");
}

int VEXONetILogServiceState(int action, int result) {
    // Only stop and start are logged; other actions return -1 and log nothing.
    if (action != VEXO_SERVICE_STOP && action != VEXO_SERVICE_START) return -1;
    const bool start = action == VEXO_SERVICE_START;
    for (const EventRow& row : kEvents) {
        if (!Enabled(row)) continue;
        // Every bit of the row must be in the result. Example: the runmediaservice row needs the
        // media and PostgreSQL bits, so a start result with only the media bit logs that row's
        // start-failure event.
        const bool ok = (result & row.bits) == row.bits;
        VEXONetILogEvent(ok ? (start ? row.startOk : row.stopOk) : (start ? row.startFail : row.stopFail));
    }
    return 0;
}

int VEXOGetUserConnOfSmb(const char* szUser, unsigned int mode, char* szOut, int cbOut) {
    // A size below one would make the clearing below run wild.
    if (!szUser || !szOut || mode > 1 || cbOut <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d): Bad Parameter", kSrc, __LINE__);
        return -1;
    }
    try {
        memset(szOut, 0, size_t(cbOut));
        // The name reaches smbstatus as one argument; no shell sees it.
        std::string text;
        vexo::RunOptions o;
        o.argv = {SZF_VEXO_SMBSTATUS, mode == 1 ? "-S" : "-u", szUser};
        o.captureOut = &text;
        // A failed smbstatus run is not an error: the call returns 0 with an empty output string.
        if (vexo::Run(o) < 0) return 0;
        return vexo::UserConnsIn(text, szUser, mode, szOut, cbOut);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        vexo::Log(LOG_ERR, "%s(%d): memory allocation failed", kSrc, __LINE__);
        return -1;
    }
}

int VEXOKillUserConnOfSmb(const char* szPidList) {
    if (!szPidList) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d): Bad Parameter", kSrc, __LINE__);
        return -1;
    }
    ListPtr items = NewList(__LINE__);
    if (!items) return -1;
    VLIBSZLIST* raw = items.release();
    const int n = VLIBStrSep(szPidList, ",", &raw);
    items.reset(raw);
    if (n < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VLIBStrSep failed", kSrc, __LINE__);
        return -1;
    }
    // Items that do not parse as numbers give 0 from strtol and are skipped.
    for (int i = 0; i < items->nItem; ++i) {
        const long pid = strtol(SzVLIBSzListGet(items.get(), i), nullptr, 10);
        // Zero and negative ids would address process groups, or every
        // process; 1 is init.
        if (pid > 1 && pid <= INT_MAX) vexo::plat::Kill(pid_t(pid), SIGTERM);
    }
    // The count of items, not of signals sent, is returned. Example: "123,abc,1" sends SIGTERM to
    // 123 only and returns 3.
    return items->nItem;
}

}  // extern "C"
