// Network service settings: PPPoE account and switch, FTP settings record,
// run keys of the other services, and the UPnP and dynamic-DNS daemons.
#include "vexo_netserv.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"
#include "vexo_internal.h"
#include "vexo_service.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_lock.h"
#include "vlib_proc.h"
#include "vexo_setcheck.h"

namespace {

const char kSrc[] = "vexonetserv_settings.cpp";  // source name in "%s (%d)" lines
const char kFtpdScript[] = "S99ftpd.sh";
const char kMysqlScript[] = "S21mysql.sh";
const char kMediaScript[] = "S86vexodms.sh";
const char kUpnpScript[] = "S10UPnPportmap.sh";
const char kDdnsScript[] = "S09DDNS.sh";
const char kKeyValueQuoted[] = "%s=\"%s\"\n";
const char kKeyValuePlain[] = "%s=%s\n";
// Lines of pap-secrets longer than this are cut to their first 511 characters before they are
// parsed.
const int kPapLineMax = 511;
const int kAdslRawStatus = 19;   // adsl-start's exit status handed back raw
// The passive range is stored only when both ends are at least 1025. Otherwise both ends are
// written as "0": for example, 2000/3000 is kept, but 0/3000 becomes "0"/"0".
const int kPassivePortMin = 1025;
// Size of the pid array handed to VLIBPsGetPids; callers use only the count it returns.
const int kPidMax = 64;

// kInfoRead is the shared lock the status getters hold while they read the settings file.
// kInfoWrite is the exclusive one VEXOFTPConfSet holds across its ten key writes.
const unsigned kInfoRead = VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB;
const unsigned kInfoWrite = VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB;

// Sets the library error code and yields -1, so a caller can fail in one return statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// The line comes from the caller's __LINE__, so the log points at the public function that refused
// the input, not at this helper.
int BadParam(const char* func, int line) {
    vexo::Log(LOG_ERR, "%s (%d) %s: bad parameter", kSrc, line, func);
    return Fail(VLIB_ERR_BAD_PARAM);
}

// Only 0 and 1 are accepted; 2, for example, is a bad parameter rather than being read as "on".
bool IsOnOff(unsigned on) { return on == 0 || on == 1; }
// Any nonzero value gives "yes"; callers pass it either a value already checked by IsOnOff or the
// result of a "!= 0" test.
const char* YesNo(unsigned on) { return on ? "yes" : "no"; }

// Length of a fixed-size text field, or -1 when it is not terminated.
int FieldLen(const char* field, size_t size) {
    // strnlen stops at size, so n == size means no terminator inside the field. For example, a
    // 32-byte field holding 32 non-NUL bytes gives -1.
    const size_t n = strnlen(field, size);
    return n < size ? int(n) : -1;
}

// "yes" in any case under the settings lock (shared). 1, 0, or -1 when the
// lock cannot be taken or released.
int KeyIsYesLocked(const char* key, int line) {
    vexo::FileLock lock(kInfoRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to lock %s", kSrc, line, SZF_VEXO_INFO);
        return -1;
    }
    char value[64];
    const int got = VLIBFileGetKeyValue(SZF_VEXO_INFO, key, value, sizeof value, 0);
    // Both a result of 0 and a read failure count as "not yes", so a failed read reports 0 here
    // rather than -1.
    const int yes = got > 0 && strcasecmp(value, "yes") == 0;
    // A failed release turns any answer into -1.
    if (lock.Release() != 0) return -1;
    return yes;
}

// One key through the main settings setter; -1 when it failed.
int SetKey(const char* key, const char* value, int line) {
    if (VEXOINFOSetKeyValue(key, value) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to set %s", kSrc, line, key);
        return -1;
    }
    return 0;
}

// Run key, then the service's start script with "start" or "stop". The
// script's own exit status does not matter, only whether it ran; when it
// could not, the key is put back as it stood.
int SwitchWithScript(const char* key, const char* script, unsigned on, int line) {
    if (!IsOnOff(on)) return BadParam(key, line);
    // Created before the key is written, so that Restore on the failure path below can put the key
    // back.
    const vexo::InfoKeyUndo undo(key);
    if (SetKey(key, YesNo(on), line) < 0) return -1;
    // The script name is appended directly to the rc directory with no separator added.
    const std::string path = std::string(SZD_VEXO_RC) + script;
    // Only a missing or non-runnable script, or a negative exec result, counts as failure. A
    // script that ran and exited nonzero still returns 0.
    if (!vexo::IsRunnable(path) || VLIBSysExec(path.c_str(), on ? "start" : "stop", nullptr, nullptr, nullptr) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to run %s", kSrc, line, path.c_str());
        undo.Restore();
        return -1;
    }
    return 0;
}

// Run key alone; the setter's result.
int SwitchKey(const char* key, unsigned on, int line) {
    // No script is run; only the setter's result is returned.
    if (!IsOnOff(on)) return BadParam(key, line);
    return SetKey(key, YesNo(on), line);
}

// SIGHUP to the process a pid file names: 0 when delivered, else the exit
// status kill(1) would give.
int HupPidFile(const char* pidFile) {
    const int pid = VLIBFileReadPid(pidFile);
    // An unreadable pid file, or a pid of 0 or below, is reported as 1, the same as a failed kill.
    if (pid <= 0) return 1;
    return vexo::plat::Kill(pid, SIGHUP) == 0 ? 0 : 1;
}

// Number of processes matching name; -1 when the list cannot be taken.
int CountProcesses(const char* name) {
    int pids[kPidMax];
    return VLIBPsGetPids(name, pids, kPidMax);
}

// PPPoE login names land in pppoe.conf, which the connect scripts read as
// shell, and in pap-secrets, whose words are split at blanks: characters
// that would act there are refused.
bool IsSafePppUser(const char* user) {
    for (const char* p = user; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || strchr(" \t'\"\\$`;&|<>()~#", c)) return false;
    }
    return true;
}

// pap-secrets is one line of TAB-separated words: the password may hold no
// line break, TAB or other control character.
bool IsSafePppPassword(const char* password) {
    for (const char* p = password; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Spaces pass here, unlike in the user name; only control characters and DEL are refused.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Selects which process name, rc script and pid file DaemonAction works on.
enum Daemon { kUpnpd, kDdnsd };

// Returns 1 when the action succeeded, 0 when a stop or reload finds the process not running, and
// -1 on a nonzero status, which is logged with the action number.
int DaemonAction(Daemon daemon, unsigned action, int line) {
    const char* const processName = daemon == kUpnpd ? "upnpd" : SZF_DDNSD;
    const char* const script = daemon == kUpnpd ? kUpnpScript : kDdnsScript;
    const char* const pidFile = daemon == kUpnpd ? SZF_UPNPD_PID : SZF_DDNSD_PID;
    int status;
    switch (action) {
    case VEXO_DAEMON_STOP:
        // Stop runs the script only when a process of that name is found.
        if (!BlVLIBPsGrepName(processName)) return 0;
        status = VLIBSysExec((std::string(SZD_VEXO_RC) + script).c_str(), "stop", nullptr, nullptr, nullptr);
        break;
    case VEXO_DAEMON_START:
    case VEXO_DAEMON_RESTART:
        // Start and restart both run the script with "restart", so starting a daemon that is
        // already running restarts it.
        status = VLIBSysExec((std::string(SZD_VEXO_RC) + script).c_str(), "restart", nullptr, nullptr, nullptr);
        break;
    case VEXO_DAEMON_RELOAD:
        if (!BlVLIBPsGrepName(processName)) return 0;
        // Reload sends SIGHUP through the pid file; an unreadable pid file gives status 1 and so
        // counts as a failure.
        status = HupPidFile(pidFile);
        break;
    default:
        return 1;
    }
    // Status 0 from the script or from kill maps to 1, the success value of this helper.
    if (status == 0) return 1;
    if (daemon == kUpnpd)
        vexo::Log(LOG_ERR, "%s(%d) : Failed to do action %d to upnpd, return=%d", kSrc, line, int(action), status);
    else
        vexo::Log(LOG_ERR, "%s(%d) : Failed to do action %d on DDNS daemon, return value=%d", kSrc, line,
                  int(action), status);
    return -1;
}

}  // namespace

extern "C" {

// ---- PPPoE ---------------------------------------------------------------------

int VEXOPPPoEConfGet(VEXOPPPOECONF* pConf) {
    if (!pConf) {
        vexo::Log(LOG_ERR, "%s (%d) bad parameter PPPoEConf", kSrc, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // Zeroed first, so a file with no usable line leaves user and password empty and still returns
    // 0.
    memset(pConf, 0, sizeof *pConf);
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_PPP_PAP_SECRETS).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to open %s", kSrc, __LINE__, SZF_PPP_PAP_SECRETS);
        return Fail(VLIB_ERR_OPEN);
    }
    char* raw = nullptr;
    size_t cap = 0;
    std::string line;
    // getline grows the one raw buffer as needed; it is freed once after the loop.
    while (getline(&raw, &cap, in.get()) > 0) {
        line.assign(raw);
        // Longer lines are judged by their start; the rest of them is dropped.
        if (line.size() > size_t(kPapLineMax)) line.resize(kPapLineMax);
        if (line.empty() || line[0] == '#') continue;
        // The first '*' splits user from password. For example, "bob\t*\tsecret" gives "bob" and
        // "secret" after the trims.
        const size_t star = line.find('*');
        if (star == std::string::npos) continue;
        std::string user = line.substr(0, star);
        std::string pass = line.substr(star + 1);
        // The trim works on the character buffer, so each string's size is reset afterwards to its
        // first terminator.
        VLIBStrTrimSpace(&user[0], nullptr);
        VLIBStrTrimSpace(&pass[0], nullptr);
        user.resize(strlen(user.c_str()));
        pass.resize(strlen(pass.c_str()));
        // Comment lines, lines without '*', and lines with an empty side are skipped; the first
        // complete entry is taken and the loop stops.
        if (user.empty() || pass.empty()) continue;
        // Copying at most size-1 characters keeps the zero from memset in the last byte, so an
        // over-long name is cut but stays terminated.
        strncpy(pConf->user, user.c_str(), sizeof pConf->user - 1);
        strncpy(pConf->password, pass.c_str(), sizeof pConf->password - 1);
        break;
    }
    free(raw);
    return 0;
}

}  // extern "C"

namespace vexo {
namespace check {
bool PppAccount(const char* user, const char* password) {
    // Null pointers are refused before the character checks walk the strings.
    return user && password && IsSafePppUser(user) && IsSafePppPassword(password);
}
}  // namespace check
}  // namespace vexo

extern "C" {

int VEXOPPPoEConfSet(const VEXOPPPOECONF* pConf) {
    if (!pConf) return BadParam(__func__, __LINE__);
    const int userLen = FieldLen(pConf->user, sizeof pConf->user);
    const int passLen = FieldLen(pConf->password, sizeof pConf->password);
    // The termination check runs first, so the character checks never read past the fixed fields.
    if (userLen < 0 || passLen < 0 || !vexo::check::PppAccount(pConf->user, pConf->password)) {
        vexo::Log(LOG_ERR, "%s (%d) refused PPPoE account: unsafe or unterminated text", kSrc, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // The user name is written unquoted into pppoe.conf; this is why IsSafePppUser refuses shell
    // characters.
    if (VLIBFileSetKeyValue(SZF_PPP_PPPOE_CONF, SZK_PPPOE_USER, pConf->user, kKeyValuePlain) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to edit %s", kSrc, __LINE__, SZF_PPP_PPPOE_CONF);
        return -1;
    }
    try {
        // The copy is private before the secret reaches it, whatever mode
        // the old file had: the rewrite knows the secrets file.
        vexo::RewriteFile rw(SZF_PPP_PAP_SECRETS, vexo::RewriteFile::kUnique, 0600);
        if (!rw.Open()) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to open tmp file to write PPPoE setting (%s)", kSrc, __LINE__,
                      strerror(errno));
            return Fail(VLIB_ERR_CREATE);
        }
        // The single line written is user, TAB, "*", TAB, password, which is the form
        // VEXOPPPoEConfGet parses back.
        if (!rw.Printf("%s\t*\t%s\n", pConf->user, pConf->password)) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to write PPPoE setting (%s)", kSrc, __LINE__, strerror(errno));
            return Fail(VLIB_ERR_WRITE);
        }
        switch (rw.Commit()) {
        case vexo::RewriteFile::kOk:
            break;
        case vexo::RewriteFile::kWriteFailed:
            vexo::Log(LOG_ERR, "%s (%d) Failed to fflush PPPoE setting.(%s)", kSrc, __LINE__, strerror(errno));
            return Fail(VLIB_ERR_WRITE);
        case vexo::RewriteFile::kRenameFailed:
            vexo::Log(LOG_ERR, "%s (%d) Failed to rename PPPoE setting (%s)", kSrc, __LINE__, strerror(errno));
            return Fail(VLIB_ERR_WRITE);
        }
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    return 0;
}

// Returns 1 when PPPoE is enabled and adsl-connect is running, 0 when it is off, and -1 on any
// lock, read or process-list failure.
int VEXOPPPoEStatusGet(void) {
    int result;
    {
        vexo::FileLock lock(kInfoRead, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to lock %s", kSrc, __LINE__, SZF_VEXO_INFO);
            return -1;
        }
        char value[64];
        const int got = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_PPPOE_ENABLE, value, sizeof value, 0);
        if (got < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to get %s", kSrc, __LINE__, SZK_PPPOE_ENABLE);
            lock.Release();
            return -1;
        }
        // A missing or empty key means PPPoE is off; nothing is stopped.
        if (got == 0) return lock.Release() == 0 ? 0 : -1;
        if (strcasecmp(value, "yes") != 0) {
            // The key says off, so any adsl-connect left running is stopped; the stop's result is
            // not checked.
            if (CountProcesses("adsl-connect") > 0)
                VLIBSysExec(SZF_ADSL_STOP, nullptr, nullptr, nullptr, nullptr);
            return lock.Release() == 0 ? 0 : -1;
        }
        const int n = CountProcesses("adsl-connect");
        if (n != 0) {
            const int released = lock.Release();
            // A failed process list gives -1, but only after the lock has been released.
            if (n < 0) return -1;
            return released == 0 ? 1 : -1;
        }
        // Connection gone: the key is turned to "no". Written under the
        // exclusive lock, so two readers never rewrite the file together.
        result = lock.Release() == 0 ? 0 : -1;
    }
    // A failed write gives -1 even when the release succeeded.
    if (SetKey(SZK_PPPOE_ENABLE, "no", __LINE__) < 0) return -1;
    return result;
}

int VEXOPPPoEService(unsigned int on) {
    if (!IsOnOff(on)) return BadParam(__func__, __LINE__);
    // When turning off, the key is written before the stop script runs; the stop's exit status is
    // not checked.
    if (on == 0) {
        if (SetKey(SZK_PPPOE_ENABLE, "no", __LINE__) < 0) return -1;
        VLIBSysExec(SZF_ADSL_STOP, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    // When turning on, the key becomes "yes" only after the start script returns 0.
    const int status = VLIBSysExec(SZF_ADSL_START, nullptr, nullptr, nullptr, nullptr);
    // Status 19 is handed back shifted left by 8, giving 4864, the position an exit code holds in
    // a wait status.
    if (status == kAdslRawStatus) return kAdslRawStatus << 8;
    if (status != 0) {
        vexo::Log(LOG_ERR, "%s (%d) %s failed, return=%d", kSrc, __LINE__, SZF_ADSL_START, status);
        // A negative exec status returns -1 without setting a new error code here.
        if (status > 0) VLIBErrSet(VLIB_ERR_EXEC);
        return -1;
    }
    SetKey(SZK_PPPOE_ENABLE, "yes", __LINE__);
    return 0;
}

// ---- FTP -----------------------------------------------------------------------

int VEXOFTPStatusGet(void) {
    vexo::FileLock lock(kInfoRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to lock %s", kSrc, __LINE__, SZF_VEXO_INFO);
        return -1;
    }
    char value[64];
    int result = 0;
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUNFTPD, value, sizeof value, 0) > 0 &&
        strcasecmp(value, "yes") == 0) {
        const int n = CountProcesses("ftpd");
        // Returns 1 only when the key is "yes" and at least one ftpd runs. A failed process list
        // gives -1; a key other than "yes" gives 0 without listing processes.
        result = n > 0 ? 1 : n < 0 ? -1 : 0;
    }
    if (lock.Release() != 0) return -1;
    return result;
}

int VEXOFTPConfGet(VEXOFTPCONF* pConf) {
    if (!pConf) return BadParam(__func__, __LINE__);
    memset(pConf, 0, sizeof *pConf);
    // A failed port read clears the port and returns -1 before any other field is read.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_FTP_PORT, pConf->port, sizeof pConf->port, 0) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to get %s", kSrc, __LINE__, SZK_FTP_PORT);
        pConf->port[0] = '\0';
        return -1;
    }
    // An empty or missing port falls back to the default port text.
    if (!pConf->port[0]) strcpy(pConf->port, SZ_FTP_DEFAULT_PORT);

    struct Field { const char* key; int* out; bool isBool; };
    const Field fields[] = {
        {SZK_FTP_EXT_IP, &pConf->externalIp, true},
        {SZK_FTP_FLOW_CONTROL, &pConf->flowControl, true},
        {SZK_FTP_MAX_UPLOAD, &pConf->maxUploadRate, false},
        {SZK_FTP_MAX_DOWNLOAD, &pConf->maxDownloadRate, false},
        {SZK_FTP_ANONYMOUS, &pConf->anonymous, true},
        {SZK_FTP_IP_AUTO_DENY, &pConf->ipAutoDeny, true},
        {SZK_FTP_LOW_PORT, &pConf->passiveLow, false},
        {SZK_FTP_HIGH_PORT, &pConf->passiveHigh, false},
        {SZK_FTP_ONLY_SSL, &pConf->onlySsl, true},
    };
    for (const Field& f : fields) {
        char value[16];  // 15 characters
        value[0] = '\0';
        // A read failure returns -1 with the fields read so far already filled in. A missing key
        // leaves the value empty, which becomes false or 0.
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, f.key, value, sizeof value, 0) < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to get %s", kSrc, __LINE__, f.key);
            return -1;
        }
        if (f.isBool) {
            *f.out = strcmp(value, "yes") == 0;
        } else {
            // Non-numeric text gives 0. Values beyond int are clamped: where long is 64 bits,
            // "99999999999" becomes INT_MAX.
            const long v = strtol(value, nullptr, 10);
            *f.out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
        }
    }
    return 0;
}

int VEXOFTPConfSet(VEXOFTPCONF* pConf) {
    if (!pConf) return BadParam(__func__, __LINE__);
    // The port is written between double quotes: a quote would end it early.
    if (FieldLen(pConf->port, sizeof pConf->port) < 0 || strchr(pConf->port, '"')) {
        vexo::Log(LOG_ERR, "%s (%d) refused FTP port: unterminated or quoted", kSrc, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    vexo::FileLock lock(kInfoWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to lock %s", kSrc, __LINE__, SZF_VEXO_INFO);
        return -1;
    }
    // The caller's structure is changed: an empty port is filled with the default before it is
    // written.
    if (!pConf->port[0]) strcpy(pConf->port, SZ_FTP_DEFAULT_PORT);

    const bool range = pConf->passiveLow >= kPassivePortMin && pConf->passiveHigh >= kPassivePortMin;
    const std::string low = range ? std::to_string(pConf->passiveLow) : "0";
    const std::string high = range ? std::to_string(pConf->passiveHigh) : "0";
    const std::string up = std::to_string(pConf->maxUploadRate);
    const std::string down = std::to_string(pConf->maxDownloadRate);
    const struct { const char* key; const char* value; } writes[] = {
        {SZK_FTP_PORT, pConf->port},
        {SZK_FTP_EXT_IP, YesNo(pConf->externalIp != 0)},
        {SZK_FTP_FLOW_CONTROL, YesNo(pConf->flowControl != 0)},
        {SZK_FTP_MAX_UPLOAD, up.c_str()},
        {SZK_FTP_MAX_DOWNLOAD, down.c_str()},
        {SZK_FTP_ANONYMOUS, YesNo(pConf->anonymous != 0)},
        {SZK_FTP_IP_AUTO_DENY, YesNo(pConf->ipAutoDeny != 0)},
        {SZK_FTP_LOW_PORT, low.c_str()},
        {SZK_FTP_HIGH_PORT, high.c_str()},
        {SZK_FTP_ONLY_SSL, YesNo(pConf->onlySsl != 0)},
    };
    // Keys are written in table order; on a failure, the keys already written stay written.
    for (const auto& w : writes) {
        if (VLIBFileSetKeyValue(SZF_VEXO_INFO, w.key, w.value, kKeyValueQuoted) < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to set %s", kSrc, __LINE__, w.key);
            return -1;
        }
    }
    // The result is 0 only when every write and the release succeed.
    return lock.Release() == 0 ? 0 : -1;
}

// The FTP, MySQL and media switches each write their run key, then run their start script,
// restoring the key if the script cannot run.
int VEXOFTPIService(unsigned int on) { return SwitchWithScript(SZK_RUNFTPD, kFtpdScript, on, __LINE__); }
int VEXOMySQLService(unsigned int on) { return SwitchWithScript(SZK_RUNMYSQL, kMysqlScript, on, __LINE__); }
int VEXOMediaService(unsigned int on) {
    return SwitchWithScript(SZK_RUNMEDIASERVICE, kMediaScript, on, __LINE__);
}

// ---- Telnet, web, photo, HTTPS, media ----------------------------------------------

int VEXOTelnetStatusGet(void) { return KeyIsYesLocked(SZK_RUNTELNET, __LINE__); }

int VEXOTelnetService(int on) {
    // An out-of-range value returns -1 without logging or setting an error code, unlike the
    // BadParam path.
    if (on != 0 && on != 1) return -1;
    if (SetKey(SZK_RUNTELNET, YesNo(unsigned(on)), __LINE__) < 0) return -1;
    HupPidFile(SZF_INETD_PID);  // inetd rereads its table; its absence does not matter
    return 0;
}

int VEXOHttpRedirectGet(void) { return KeyIsYesLocked(SZK_HTTPREDIRECT, __LINE__); }
int VEXOHttpRedirectSet(unsigned int on) { return SwitchKey(SZK_HTTPREDIRECT, on, __LINE__); }

int VEXOMediaCodepageSet(const char* szCodepage) {
    if (!szCodepage) return BadParam(__func__, __LINE__);
    // The codepage and language texts are passed to the setter unchecked, apart from the null
    // test.
    return SetKey(SZK_CODEPAGE_MEDIA, szCodepage, __LINE__);
}

int VEXOMediaLanguageSet(const char* szLanguage) {
    if (!szLanguage) return BadParam(__func__, __LINE__);
    return SetKey(SZK_LANGUAGE_MEDIA, szLanguage, __LINE__);
}

int VEXOHttpsService(unsigned int on) { return SwitchKey(SZK_RUNHTTPS, on, __LINE__); }
int VEXOHttpsRedirectSet(unsigned int on) { return SwitchKey(SZK_REDIRECTHTTPS, on, __LINE__); }
int VEXOPhotoService(unsigned int on) { return SwitchKey(SZK_RUNPHOTO, on, __LINE__); }
int VEXOAlbumDefRightSet(unsigned int on) { return SwitchKey(SZK_ALBUMDEFPUBLIC, on, __LINE__); }
int VEXOWebService(unsigned int on) { return SwitchKey(SZK_RUNWEB, on, __LINE__); }

int VEXOHttpPortSet(const char* szPort) {
    if (!szPort) return BadParam(__func__, __LINE__);
    // The port text is stored as given; no number or range check is made.
    if (VEXOINFOSetKeyValue(SZK_HTTPPORT, szPort) < 0) {
        vexo::Log(LOG_ERR, "%s (%d) set /etc/vexoinfo.conf failed", kSrc, __LINE__);
        return -1;
    }
    return 0;
}

int VEXOHttpConfigSet(int on) {
    // Any nonzero value stores "yes".
    if (VEXOINFOSetKeyValue(SZK_ADDPORT, on ? "yes" : "no") < 0) {
        vexo::Log(LOG_ERR, "%s (%d) system failed", kSrc, __LINE__);
        return -1;
    }
    return 0;
}

// ---- UPnP port mapping and dynamic DNS ----------------------------------------------

int VEXOUPnPIService(unsigned int action) {
    // Returns what DaemonAction gives: 1, 0 or -1 as described there.
    return DaemonAction(kUpnpd, action, __LINE__);
}

int VEXODDNSIService(unsigned int action) {
    return DaemonAction(kDdnsd, action, __LINE__);
}

}  // extern "C"
