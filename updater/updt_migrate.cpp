// Configuration migration. Older builds leave configuration the new firmware
// no longer accepts: before the flash is touched the FTP passive port range
// and the rsync daemon's configuration are repaired; after the rewrite the
// photo database gets its new columns and tables, stale files are removed,
// the names "ftp" and "anonymous" go back to the system accounts, obsolete
// crontab lines are dropped and the MTU setting is adapted. The migration
// flags of the package analysis decide which repairs run.
#include "updt_migrate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_section.h"

namespace {

const char kSrc[] = "updater";  // source name in the "%s:%d(%s)" and "%s (%d)" lines

const char kPasswd[] = "/etc/passwd";
const char kShadow[] = "/etc/shadow";
const char kGroup[] = "/etc/group";

const char kFtpLowPort[] = "ftplowport";
const char kFtpHighPort[] = "ftphighport";
const long kMaxPassivePorts = 1024;

const char kChrootLine[] = "use chroot = no";
const char kLockFileKey[] = "lock file =";

const char kPsql[] = "/usr/vexo/pgsql/bin/psql";
const char kDropdb[] = "/usr/vexo/pgsql/bin/dropdb";
const char kVexoIndex[] = "/usr/vexo/bin/vexoindex";

const char kRcAtalk[] = "/usr/vexo/etc/rc.atalk";
const char kPapdConf[] = "/usr/vexo/etc/papd.conf";
const char kProfile[] = "/etc/profile";
const char kJumboFrameScript[] = "/usr/vexo/etc/rc.d/S78JumboFrame.sh";
const char kManutilConf[] = "/usr/vexo/etc/manutil.conf";
const char kRc[] = "/etc/rc";
const char kFstab[] = "/etc/fstab";
const char kPhpIni[] = "/usr/vexo/etc/php.ini";
const char kWriteableConfigs[] = "/writeable/configs";
const char kWriteableLogs[] = "/writeable/logs";

const char kMtuKey[] = "MTUValue";

// System accounts of the FTP server.
const char kFtpGroupLine[] = "ftp:x:21:nobody,ftp,nobody";
struct SystemUser {
    const char* name;
    const char* passwd;
    const char* shadow;
};
const SystemUser kSystemUsers[] = {
    {"anonymous", "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
     "anonymous:*:10933:0:99999:7:::"},
    {"ftp", "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin", "ftp:*:10933:0:99999:7:::"},
};

// ---- Account functions ------------------------------------------------------------------------

const updt::AccountOps kLibraryOps = {VEXOUserGet, VEXOUserSet, VEXOGroupGet, VEXOGroupSet};
updt::AccountOps gOps = kLibraryOps;

void ResetOps() { gOps = kLibraryOps; }
vexo::ResetHook gReset(&ResetOps);

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using Block = std::unique_ptr<void, FreeDeleter>;

// ---- Account lookups --------------------------------------------------------------------------

// Finds the account line of a name in /etc/passwd or /etc/group the way the
// account modules do: the line begins with the name and a colon, letter case
// ignored. 1 found (*id from the third field), 0 none (also when the file is
// missing), -1 when the file cannot be read.
int FindAccount(const char* path, const std::string& name, long* id) {
    struct stat st;
    if (stat(vexo::Path(path).c_str(), &st) != 0 && errno == ENOENT) return 0;
    const std::string key = name + ":";
    std::vector<char> buf(1024);
    for (;;) {
        const int r = VLIBFileGetLine(path, key.c_str(), buf.data(), int(buf.size()),
                                      VLIB_LINE_PREFIX | VLIB_LINE_NOCASE);
        if (r > 0) break;
        if (r == 0 && VLIBErrGet() == VLIB_ERR_NOT_FOUND) return 0;
        // Member lists make long group lines: grow and read again.
        if (r < 0 && VLIBErrGet() == VLIB_ERR_BUFFER_TOO_SMALL && buf.size() < (1u << 24)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        return -1;
    }
    if (id) {
        const char* field = buf.data();
        for (int i = 0; i < 2 && field; ++i) {
            field = strchr(field, ':');
            if (field) ++field;
        }
        *id = field ? strtol(field, nullptr, 10) : 0;
    }
    return 1;
}

// The first "<base><N>", N from 1 to last, that names no account in path.
// 1 found, 0 every name taken, -1 the file cannot be read.
int FreeName(const char* path, const char* base, int last, std::string* name) {
    for (int n = 1; n <= last; ++n) {
        std::string candidate = base + std::to_string(n);
        const int found = FindAccount(path, candidate, nullptr);
        if (found < 0) return -1;
        if (found == 0) {
            *name = std::move(candidate);
            return 1;
        }
    }
    return 0;
}

// ---- FTP accounts -----------------------------------------------------------------------------

// Gives a regular group named "ftp" (GID 1025 or more) the first free name
// "ftp<N>". 0 or -1.
int RenameFtpGroup() {
    std::string newName;
    const int free = FreeName(kGroup, "ftp", 63, &newName);
    if (free <= 0) {
        vexo::Log(LOG_ERR, free < 0 ? "%s (%d) Failed to read /etc/group." : "%s (%d) No free name for group [ftp].",
                  kSrc, __LINE__);
        return -1;
    }
    int needed = 0;
    if (gOps.groupGet(1, 1, "ftp", nullptr, 0, &needed) < 0 || needed <= 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to VEXOGroupGet() group [ftp].", kSrc, __LINE__);
        return -1;
    }
    Block block(malloc(size_t(needed)));
    if (!block) {
        vexo::Log(LOG_ERR, "%s (%d) Failed VEXOMalloc(%d).", kSrc, __LINE__, needed);
        return -1;
    }
    VEXOGROUPINFO* group = static_cast<VEXOGROUPINFO*>(block.get());
    if (gOps.groupGet(1, 1, "ftp", group, needed, &needed) != 1) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to VEXOGroupGet() group [ftp].", kSrc, __LINE__);
        return -1;
    }
    group[0] = &newName[0];
    // A rename that did not happen leaves the system group's name taken.
    if (gOps.groupSet(1, 1, "ftp", group) != 1) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to VEXOGroupSet() group [ftp] to [%s].", kSrc, __LINE__,
                  newName.c_str());
        return -1;
    }
    VEXOLogSet(VEXO_LOG_CLASS_MAN, 1, UPDT_EVENT_GROUP_RENAMED, "ftp", newName.c_str(), "", "");
    return 0;
}

int RenameUser(const char* name) {
    long uid = 0;
    const int found = FindAccount(kPasswd, name, &uid);
    if (found < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to read /etc/passwd.", kSrc, __LINE__);
        return -1;
    }
    if (!found || uid <= 1024) return 0;
    std::string newName;
    const int free = FreeName(kPasswd, name, 127, &newName);
    if (free <= 0) {
        if (free < 0) vexo::Log(LOG_ERR, "%s (%d) Failed to read /etc/passwd.", kSrc, __LINE__);
        else vexo::Log(LOG_ERR, "%s (%d) No free name for user [%s].", kSrc, __LINE__, name);
        return -1;
    }
    int needed = 0;
    if (gOps.userGet(1, 1, name, nullptr, 0, &needed) < 0 || needed <= 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to run VEXOUserGet() for user %s", kSrc, __LINE__, name);
        return -1;
    }
    Block block(malloc(size_t(needed)));
    if (!block) {
        vexo::Log(LOG_ERR, "%s (%d) Failed VEXOMalloc(%d).", kSrc, __LINE__, needed);
        return -1;
    }
    const VEXOUSERINFO* info = static_cast<VEXOUSERINFO*>(block.get());
    if (gOps.userGet(1, 1, name, static_cast<VEXOUSERINFO*>(block.get()), needed, &needed) != 1) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to VEXOUserGet() user [%s].", kSrc, __LINE__, name);
        return -1;
    }
    // The current hash keeps the password; the setter moves the stored mail
    // address to the new name (handed over as it is, an address stored before
    // addresses were checked could refuse the whole rename).
    VEXOUSER rec = {};
    rec.szOldName = name;
    rec.szName = newName.c_str();
    rec.szPasswd = info->szPasswd;
    rec.szDesc = info->szDesc;
    rec.iExpireDay = info->iExpireDay;
    rec.szMail = nullptr;
    if (gOps.userSet(1, &rec, 1) < 1) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to VEXOUserSet() user [%s] to [%s].", kSrc, __LINE__, name,
                  newName.c_str());
        return -1;
    }
    VEXOLogSet(VEXO_LOG_CLASS_MAN, 1, UPDT_EVENT_USER_RENAMED, name, newName.c_str(), "", "");
    return 0;
}

bool AddFirstLine(const char* path, const char* line) { return VLIBFileAddLine(path, nullptr, line, 0) == 1; }

int FixFtpAccounts() {
    long gid = 0;
    int found = FindAccount(kGroup, "ftp", &gid);
    if (found < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to read /etc/group.", kSrc, __LINE__);
        return -1;
    }
    if (found && gid >= 1025 && RenameFtpGroup() < 0) return -1;
    if (RenameUser("ftp") < 0 || RenameUser("anonymous") < 0) return -1;

    found = FindAccount(kGroup, "ftp", nullptr);
    if (found < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to read /etc/group.", kSrc, __LINE__);
        return -1;
    }
    if (!found && !AddFirstLine(kGroup, kFtpGroupLine)) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to VLIBFileAddLine in to /etc/group.", kSrc, __LINE__);
        return -1;
    }
    for (const SystemUser& u : kSystemUsers) {
        found = FindAccount(kPasswd, u.name, nullptr);
        if (found < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to read /etc/passwd.", kSrc, __LINE__);
            return -1;
        }
        if (!found && !AddFirstLine(kPasswd, u.passwd)) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to VLIBFileAddLine in to /etc/passwd.", kSrc, __LINE__);
            return -1;
        }
        if (!found && !AddFirstLine(kShadow, u.shadow)) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to VLIBFileAddLine in to /etc/shadow.", kSrc, __LINE__);
            return -1;
        }
    }
    return 0;
}

// ---- Photo database ---------------------------------------------------------------------------

// Runs a database tool as the user admin; the result is not looked at.
void RunAsAdmin(const char* tool, const std::string& args) {
    vexo::Run({"su", "-l", "admin", "-c", vexo::ShellWord(vexo::Path(tool)) + " " + args});
}

void Psql(const char* sql) { RunAsAdmin(kPsql, "photo -c " + vexo::ShellWord(sql)); }

void UpdatePhotoDB() {
    if (gPhotoDBFlags & UPDT_PHOTODB_PHOTO) {
        Psql("ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)");
        Psql("ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false");
    }
    if (gPhotoDBFlags & UPDT_PHOTODB_VIDEO) {
        vexo::Log(LOG_ERR, "Update photo db to add video tables");
        Psql("CREATE TABLE video_comment (id serial NOT NULL, path text NOT NULL, name varchar(100), "
             "email varchar(128), \"comment\" text, date timestamp, updated char(1), "
             "CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS; "
             "ALTER TABLE video_comment OWNER TO admin;");
        Psql("CREATE TABLE video_desc (id serial NOT NULL, path text NOT NULL, title text, "
             "description text, updated char(1), CONSTRAINT video_pkey PRIMARY KEY (id), "
             "CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS; "
             "ALTER TABLE video_desc OWNER TO admin;");
    }
    if (gfDropMediaServerDB) RunAsAdmin(kDropdb, "mediaserver");
    vexo::Run({kVexoIndex, "-R", "all"});
}

// ---- File repairs -----------------------------------------------------------------------------

// Removes a file; one that is not there counts as removed (errno kept).
bool Remove(const char* logical) { return remove(vexo::Path(logical).c_str()) == 0 || errno == ENOENT; }

// Drops every crontab line that holds the text (what "grep -v" and "mv" did,
// without a fixed temporary file): kept lines end with a newline, a missing
// crontab stays missing and a crontab without such lines is left as it is.
enum class Drop { kDone, kCopyFailed, kMoveFailed };
Drop DropCrontabLines(const char* text) {
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_UPDT_CRONTAB).c_str(), "r"));
    if (!in) return errno == ENOENT ? Drop::kDone : Drop::kCopyFailed;
    std::string kept;
    bool dropped = false;
    size_t len;
    while (const char* line = fgetln(in.get(), &len)) {
        const std::string l(line, len);
        if (l.find(text) != std::string::npos) {
            dropped = true;
            continue;
        }
        kept += l;
        if (kept.back() != '\n') kept += '\n';
    }
    if (ferror(in.get())) return Drop::kCopyFailed;
    in.reset();
    if (!dropped) return Drop::kDone;
    vexo::RewriteFile out(SZF_UPDT_CRONTAB, vexo::RewriteFile::kUnique);
    if (!out.Open() || !out.Write(kept.data(), kept.size())) return Drop::kCopyFailed;
    switch (out.Commit()) {
        case vexo::RewriteFile::kOk: return Drop::kDone;
        case vexo::RewriteFile::kRenameFailed: return Drop::kMoveFailed;
        default: return Drop::kCopyFailed;
    }
}

// Appends the paths of what a folder holds, in name order and without the
// hidden names, as the shell's "*" lists them. False when it cannot be read.
bool ListFolder(const char* logical, std::vector<std::string>* paths) {
    const std::string dir = vexo::Path(logical);
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return false;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = readdir(d.get()))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    if (errno != 0) return false;
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) paths->push_back(dir + "/" + n);
    return true;
}

// Copies the writeable configuration and logs to the upgrade volume. An
// empty folder adds nothing; only a folder that cannot be read or a copy
// that fails is a failure.
bool SaveWriteable() {
    bool ok = true;
    const std::string dir = vexo::Path(std::string(gszVolume) + "/" + SZD_UPDT_SAVED_CONFIG);
    const std::string mkdirLine = "/bin/mkdir -p " + vexo::ShellWord(dir);
    if (vexo::Run({"/bin/mkdir", "-p", dir}) != 0) {
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", kSrc, __LINE__,
                  "UPDTUpdateConfig", mkdirLine.c_str(), err, strerror(err));
        ok = false;
    }
    std::vector<std::string> cp = {"/bin/cp", "-a"};
    for (const char* folder : {kWriteableConfigs, kWriteableLogs}) {
        if (ListFolder(folder, &cp)) continue;
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to read [%s], errno=(%d)[%s]", kSrc, __LINE__, "UPDTUpdateConfig",
                  folder, err, strerror(err));
        return false;
    }
    if (cp.size() == 2) return ok;  // both folders empty: nothing to copy
    cp.push_back(dir);
    vexo::RunOptions run;
    run.argv = cp;
    if (vexo::Run(run) != 0) {
        const int err = errno;
        std::string cpLine = vexo::ShellWord(vexo::Path(cp[0])) + " -a";
        for (size_t i = 2; i < cp.size(); ++i) cpLine += " " + vexo::ShellWord(cp[i]);
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", kSrc, __LINE__,
                  "UPDTUpdateConfig", cpLine.c_str(), err, strerror(err));
        ok = false;
    }
    return ok;
}

void FixMtuValue() {
    char value[32] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, kMtuKey, value, sizeof value, 0) <= 0) return;
    const char* fixed = !strcmp(value, "4074") ? "4000" : !strcmp(value, "9000") ? "8000" : nullptr;
    if (fixed && VLIBFileSetKeyValue(SZF_VEXO_INFO, kMtuKey, fixed, "%s=\"%s\"\n") < 0)
        vexo::Log(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/vexoinfo.conf.", "UPDTUpdateConfig", __LINE__);
}

int UpdateConfig() {
    const char* const kFn = "UPDTUpdateConfig";
    bool failed = false;
    const auto removeCounted = [&](const char* path, int line) {
        if (Remove(path)) return;
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", kSrc, line, kFn, path, err,
                  strerror(err));
        failed = true;
    };

    if (gfRemoveRcAtalk) removeCounted(kRcAtalk, __LINE__);
    if (gfRemovePapdConf) removeCounted(kPapdConf, __LINE__);
    if (gfFixFtpAccounts && UPDTFixFtpAccounts() < 0) {
        vexo::Log(LOG_ERR, "%s (%d) Failed to add ftp user/group.", kSrc, __LINE__);
        failed = true;
    }
    if (gfRemoveProfile && !Remove(kProfile)) {
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to remove /etc/profile, errno=(%d)[%s]", kSrc, __LINE__, kFn, err,
                  strerror(err));
        failed = true;
    }
    if (gfRemoveJumboFrameScript && !Remove(kJumboFrameScript)) {
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to remove /usr/vexo/etc/rc.d, errno=(%d)[%s]", kSrc, __LINE__, kFn,
                  err, strerror(err));
        failed = true;
    }
    removeCounted(kManutilConf, __LINE__);
    // Saved first: a save that fails leaves /etc/rc and /etc/fstab in place.
    if (gfSaveWriteable && !SaveWriteable()) {
        failed = true;
    } else if (gfSaveWriteable) {
        if (!Remove(kRc)) {
            const int err = errno;
            vexo::Log(LOG_ERR, "%s:%d(%s) Failed to remove /etc/rc, errno=(%d)[%s]", kSrc, __LINE__, kFn, err,
                      strerror(err));
            failed = true;
        }
        if (!Remove(kFstab)) {
            const int err = errno;
            vexo::Log(LOG_ERR, "%s:%d(%s) Failed to remove /etc/fstab, errno=(%d)[%s]", kSrc, __LINE__, kFn, err,
                      strerror(err));
            failed = true;
        }
    }
    if (!Remove(kPhpIni)) {  // does not count
        const int err = errno;
        vexo::Log(LOG_ERR, "%s:%d(%s) Failed to remove /usr/vexo/etc/php.ini, errno=(%d)[%s]", kSrc, __LINE__, kFn,
                  err, strerror(err));
    }
    // Obsolete crontab lines; none of this counts.
    switch (DropCrontabLines("vacuumdb")) {
        case Drop::kDone: break;
        default: vexo::Log(LOG_ERR, "%s(%d) Failed to remove vacuumdb from crontab.", kFn, __LINE__);
    }
    switch (DropCrontabLines("/bin/rm -f /var/log/*.html")) {
        case Drop::kDone: break;
        case Drop::kCopyFailed:
            vexo::Log(LOG_ERR, "%s(%d) Failed to remove \"rm -f /var/log/\\*.html\" from crontab.", kFn, __LINE__);
            break;
        case Drop::kMoveFailed:
            vexo::Log(LOG_ERR, "%s(%d) Failed to remove \"rm -f /var/log/*.html\" from crontab.", kFn, __LINE__);
            break;
    }
    if (gfFixMTUValue) FixMtuValue();
    return failed ? -1 : 0;
}

// ---- Repairs before the rewrite ---------------------------------------------------------------

// A port key as a number: absent reads as 0, text as its leading digits.
bool ReadPort(const char* key, long* port) {
    char buf[128];
    memset(buf, 0, sizeof buf);
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, buf, sizeof buf, 0) < 0) return false;
    const long v = strtol(buf, nullptr, 10);
    // Kept in int range so the arithmetic below cannot overflow.
    *port = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
    return true;
}

int CapFtpPorts() {
    const char* const kFn = "UpdateFTPPassivePortRange";
    long low = 0, high = 0;
    if (!ReadPort(kFtpLowPort, &low)) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_FTP_LOW_PORT) fail", kSrc, __LINE__, kFn);
        return -1;
    }
    if (!ReadPort(kFtpHighPort, &high)) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_FTP_HIGH_PORT) fail", kSrc, __LINE__,
                  kFn);
        return -1;
    }
    if (high - low + 1 <= kMaxPassivePorts) return 0;
    const std::string capped = std::to_string(low + kMaxPassivePorts - 1);
    if (VEXOINFOSetKeyValue(kFtpHighPort, capped.c_str()) < 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VEXOINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", kSrc, __LINE__, kFn,
                  capped.c_str());
        return -1;
    }
    return 0;
}

int FixRsyncdConf() {
    const char* const kFn = "UpdateRsyncdConf";
    char line[64];
    const int found = VLIBFileGetLine(SZF_RSYNCD_CONF, kChrootLine, line, sizeof line, 0);
    if (found < 0) {
        vexo::Log(LOG_ERR, "%s %s(%d) : VLIBFileGetLine(szFile=[%s] szKey=[%s]) fail", kSrc, kFn, __LINE__,
                  SZF_RSYNCD_CONF, kChrootLine);
        return -1;
    }
    if (found == 0 && VLIBFileAddLine(SZF_RSYNCD_CONF, kLockFileKey, kChrootLine, VLIB_LINE_AFTER) != 1) {
        vexo::Log(LOG_ERR,
                  "%s %s(%d) : VLIBFileAddLine(szFile=[%s] szKey=[%s] szLine=[%s] flag=OP_FIND_PREFIX) fail", kSrc,
                  kFn, __LINE__, SZF_RSYNCD_CONF, kLockFileKey, kChrootLine);
        return -1;
    }
    if (chmod(vexo::Path(SZF_RSYNCD_CONF).c_str(), 0644) != 0)
        vexo::Log(LOG_ERR, "%s %s(%d) : chmod(%s) fail, errno=%d", kSrc, kFn, __LINE__, SZF_RSYNCD_CONF, errno);
    return 0;
}

int OutOfMemory(const char* fn) {
    vexo::Log(LOG_ERR, "%s (%d) %s: out of memory", kSrc, __LINE__, fn);
    VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    return -1;
}

}  // namespace

namespace updt {
void SetAccountOps(const AccountOps* ops) { gOps = ops ? *ops : kLibraryOps; }
}  // namespace updt

extern "C" {

int UpdateFTPPassivePortRange(void) {
    try {
        return CapFtpPorts();
    } catch (...) {
        return OutOfMemory("UpdateFTPPassivePortRange");
    }
}

int UpdateRsyncdConf(void) {
    try {
        return FixRsyncdConf();
    } catch (...) {
        return OutOfMemory("UpdateRsyncdConf");
    }
}

int UPDTUpdatePhotoDB(void) {
    try {
        UpdatePhotoDB();
    } catch (...) {
        OutOfMemory("UPDTUpdatePhotoDB");
    }
    return 0;  // the database commands' results are not looked at
}

int UPDTUpdateConfig(void) {
    try {
        return UpdateConfig();
    } catch (...) {
        return OutOfMemory("UPDTUpdateConfig");
    }
}

int UPDTFixFtpAccounts(void) {
    try {
        return FixFtpAccounts();
    } catch (...) {
        return OutOfMemory("UPDTFixFtpAccounts");
    }
}

int UPDTRenameFtpUser(const char* szName) {
    if (!szName || !*szName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        return RenameUser(szName);
    } catch (...) {
        return OutOfMemory("UPDTRenameFtpUser");
    }
}

}  // extern "C"
