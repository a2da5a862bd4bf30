// Configuration migration: the FTP port cap and rsync repair before the
// rewrite, the photo database commands, the file repairs after the rewrite
// and the FTP account repair (over fake account functions where the rename
// needs them).
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simtools.h"
#include "updt_migrate.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

using vexo::test::Contains;

// Returns the permission and special bits of a sandboxed path, or -1 when stat fails, so a test
// can check that a rewrite kept or set a file's mode.
int Mode(const vexo::test::Sandbox& sb, const std::string& logical) {
    struct stat st;
    return stat(sb.P(logical).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// ---- Fake account functions -----------------------------------------------------------------
// They read and rename the account lines the way the account modules would,
// and record what the migration handed them.

struct UserSetCall {
    // Copies of the strings in the record handed to the user setter. A null passwd, desc or mail
    // is stored as empty, so mailNull keeps whether the mail pointer itself was null.
    std::string oldName, name, passwd, desc, mail;
    bool mailNull;
    int expire;
};

// Holds the recorded calls plus the results the account functions return. Tests change a result to
// force that step to fail.
struct FakeAccounts {
    std::vector<UserSetCall> userSets;
    std::vector<std::vector<std::string>> groupSets;  // old name, then the record
    // Returned by FakeUserGet for a size query with null info. FtpAccountFailures sets it to -1.
    int userGetSizeResult = 0;
    // A value below 1 is returned by FakeUserSet without touching the files, but the call is still
    // recorded.
    int userSetResult = 1;
    // Any value other than 1 is returned by FakeGroupSet as is, leaving the group file unchanged.
    int groupSetResult = 1;
};
// Points at the running fixture's FakeAccounts between SetUp and TearDown. The account functions
// are plain function pointers and reach it only through this global.
FakeAccounts* gFake = nullptr;

// Reads a sandboxed file whole through vexo::Path. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const char* logical) {
    std::ifstream in(vexo::Path(logical));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names match without regard to case, so a lookup for "ftp2" also finds "FTP2:".
bool StartsNoCase(const std::string& line, const std::string& prefix) {
    return line.size() >= prefix.size() && strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Splits on every colon and keeps empty fields: "a::b" gives three fields, and a line without a
// colon gives one.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::string::size_type a = 0, b;
    while ((b = line.find(':', a)) != std::string::npos) {
        f.push_back(line.substr(a, b - a));
        a = b + 1;
    }
    f.push_back(line.substr(a));
    return f;
}

// Returns the fields of the first line whose name matches, or an empty vector, which the callers
// reject through their field-count checks.
std::vector<std::string> AccountLine(const char* path, const std::string& name) {
    for (const auto& l : SplitLines(ReadFile(path)))
        if (StartsNoCase(l, name + ":")) return Fields(l);
    return {};
}

// Replaces only the leading name of each matching line and keeps the rest. With oldName "ftp" and
// newName "ftp3", "ftp:x:1026:..." becomes "ftp3:x:1026:...". Every line is written back with a
// newline.
void RenameLine(const char* path, const std::string& oldName, const std::string& newName) {
    std::string out;
    for (const auto& l : SplitLines(ReadFile(path)))
        out += (StartsNoCase(l, oldName + ":") ? newName + l.substr(oldName.size()) : l) + "\n";
    std::ofstream(vexo::Path(path), std::ios::trunc) << out;
}

// Packs strings from the end of buf downwards; returns where each went.
char* PackDown(char* buf, int& end, const std::string& s) {
    // For example, with end 100 and "abc", end becomes 96 and the four bytes including the
    // terminator fill buf+96 to buf+99.
    end -= int(s.size()) + 1;
    memcpy(buf + end, s.c_str(), s.size() + 1);
    return buf + end;
}

// Uses a two-call pattern. With null info it only reports the size needed and returns
// userGetSizeResult. Otherwise it packs the strings downward from the top of the caller's buffer,
// while the record itself sits at the front. A passwd line with fewer than 7 fields or a shadow
// line with fewer than 9 counts as a missing user.
int FakeUserGet(int, int, const char* name, VEXOUSERINFO* info, int cb, int* needed) {
    const auto pw = AccountLine("/etc/passwd", name);
    const auto sh = AccountLine("/etc/shadow", name);
    if (pw.size() < 7 || sh.size() < 9) return -1;
    const std::string mail = "someone@example.com";
    *needed = int(sizeof(VEXOUSERINFO)) + int(pw[0].size() + sh[1].size() + pw[4].size() + mail.size()) + 4;
    if (!info) return gFake->userGetSizeResult;
    if (cb < *needed) return -1;
    char* buf = reinterpret_cast<char*>(info);
    int end = cb;
    info->szName = PackDown(buf, end, pw[0]);
    info->szPasswd = PackDown(buf, end, sh[1]);
    info->szDesc = PackDown(buf, end, pw[4]);
    info->szMail = PackDown(buf, end, mail);
    // Field 7 of the shadow line: for "ftp:$1$cd$hash:1:0:99999:7::19000:" that is 19000, which
    // the setter must receive back.
    info->iExpireDay = atoi(sh[7].c_str());
    return 1;
}

// Accepts only kind 1 with a single record. The call is recorded before the result check, so a
// refused rename still shows in userSets. On success the passwd and shadow lines are renamed from
// szOldName to szName.
int FakeUserSet(int kind, const VEXOUSER* rec, int count) {
    if (kind != 1 || count != 1) return -1;
    gFake->userSets.push_back({rec->szOldName, rec->szName, rec->szPasswd ? rec->szPasswd : "",
                               rec->szDesc ? rec->szDesc : "", rec->szMail ? rec->szMail : "", !rec->szMail,
                               rec->iExpireDay});
    if (gFake->userSetResult < 1) return gFake->userSetResult;
    RenameLine("/etc/passwd", rec->szOldName, rec->szName);
    RenameLine("/etc/shadow", rec->szOldName, rec->szName);
    return 1;
}

// Builds a null-terminated pointer array at the front of the buffer: the group name first, then
// the members without empties and "nobody". For "ftp:x:65536:nobody,alice,bob,nobody" the strings
// are ftp, alice and bob, so needed is 4 pointers plus 4+6+4 bytes. A size query or a short buffer
// returns 0 with needed set.
int FakeGroupGet(int, int, const char* name, VEXOGROUPINFO* group, int cb, int* needed) {
    const auto gr = AccountLine("/etc/group", name);
    if (gr.size() < 4) return -1;
    std::vector<std::string> strings = {gr[0]};
    std::stringstream members(gr[3]);
    for (std::string m; std::getline(members, m, ',');)
        if (!m.empty() && m != "nobody") strings.push_back(m);
    *needed = int((strings.size() + 1) * sizeof(char*));
    for (const auto& s : strings) *needed += int(s.size()) + 1;
    if (!group || cb < *needed) return 0;
    char* buf = reinterpret_cast<char*>(group);
    int end = cb;
    size_t i = 0;
    for (; i < strings.size(); ++i) group[i] = PackDown(buf, end, strings[i]);
    group[i] = nullptr;
    return 1;
}

// Records the old name and then every entry up to the null pointer. When groupSetResult is 1 it
// renames the group line to the first entry, the new name.
int FakeGroupSet(int, int, const char* oldName, VEXOGROUPINFO* group) {
    std::vector<std::string> call = {oldName};
    for (VEXOGROUPINFO* g = group; *g; ++g) call.push_back(*g);
    gFake->groupSets.push_back(call);
    if (gFake->groupSetResult != 1) return gFake->groupSetResult;
    RenameLine("/etc/group", oldName, group[0]);
    return 1;
}

class MigrateTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Set before the test body runs, so the account functions record into this fixture's
        // member.
        gFake = &fake;
    }
    void TearDown() override {
        // Unhooks the account functions, so a test that never calls UseFakeAccounts runs against
        // the library's own ones.
        updt::SetAccountOps(nullptr);
        gFake = nullptr;
    }
    void UseFakeAccounts() {
        // Installs the four recording functions in the order get-user, set-user, get-group,
        // set-group.
        const updt::AccountOps ops = {FakeUserGet, FakeUserSet, FakeGroupGet, FakeGroupSet};
        updt::SetAccountOps(&ops);
    }
    // The raw bytes of the system event log (class 2 is written there).
    std::string EventLog() const { return sb.Read("/var/log/vexosys.log"); }
    // Packs an event id into four bytes, most significant first, so the raw log can be searched
    // for it: 0x01020304 becomes the bytes 01 02 03 04.
    static std::string Id(unsigned id) {
        const char b[4] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
        return std::string(b, 4);
    }
    FakeAccounts fake;
};

// ---- FTP passive port range -----------------------------------------------------------------

TEST_F(MigrateTest, PortRangeIsCappedAt1024Ports) {
    // When high minus low plus one exceeds 1024, the high port becomes low + 1023: 55536 + 1023 =
    // 56559 and 1000 + 1023 = 2023. Other keys keep their place, and a range that already fits
    // leaves the file's bytes as they were.
    struct Case { const char* keys; const char* after; };
    const Case cases[] = {
        // exactly 1024 ports: unchanged
        {"ftplowport=\"55536\"\nftphighport=\"56559\"\n", nullptr},
        // 1025 ports: the high port goes down by one
        {"ftplowport=\"55536\"\nftphighport=\"56560\"\n", "ftplowport=\"55536\"\nftphighport=\"56559\"\n"},
        {"a=b\nftplowport=\"1000\"\nftphighport=\"65535\"\nc=d\n",
         "a=b\nftplowport=\"1000\"\nftphighport=\"2023\"\nc=d\n"},
        // neither key: nothing written
        {"a=b\n", nullptr},
        // a reversed range is not capped
        {"ftplowport=\"60000\"\nftphighport=\"50000\"\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        sb.Write("/etc/vexoinfo.conf", c.keys);
        EXPECT_EQ(UpdateFTPPassivePortRange(), 0);
        // A null after means the file must be byte-identical to what was written.
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), c.after ? c.after : c.keys);
    }
}

TEST_F(MigrateTest, PortRangeFailures) {
    // No settings file: the read fails.
    EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(),
                         "3 updater:") && Contains(sb.SyslogLines(),
                         "(UpdateFTPPassivePortRange) VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_FTP_LOW_PORT) fail"));

    // The rewrite cannot be made: the file keeps its old value.
    const std::string keys = "ftplowport=\"1\"\nftphighport=\"5000\"\n";
    sb.Write("/etc/vexoinfo.conf", keys);
    // A failed copy stops the rewrite. The capped value 1 + 1023 = 1024 is logged and the file
    // keeps its bytes.
    sb.InjectFault("copy /etc/vexoinfo.conf");
    EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "VEXOINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[1024]) fail"));
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), keys);
}

// ---- rsync daemon ---------------------------------------------------------------------------

TEST_F(MigrateTest, RsyncdRunsWithoutChroot) {
    // "use chroot = no" goes on the line after the one starting "lock file =". A commented-out
    // setting does not count, and a file without the lock-file line fails with -1. A successful
    // run leaves mode 0644 even when nothing was added; a failure keeps 0600.
    struct Case { const char* before; int result; const char* after; };
    const Case cases[] = {
        {"uid = root\nuse chroot = no\nlock file = /var/run/rsyncd.lock\n", 0, nullptr},
        {"uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\n[net]\n", 0,
         "uid = root\nlock file = /var/run/rsyncd.lock\nuse chroot = no\nlog file = /var/log/rsyncd.log\n[net]\n"},
        // a comment does not count as the setting
        {"#use chroot = no\nlock file = /l\n", 0, "#use chroot = no\nlock file = /l\nuse chroot = no\n"},
        // nowhere to insert it
        {"uid = root\n[net]\n", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // Every case starts at mode 0600, so the mode check tells a success from a failure.
        sb.Write("/etc/rsyncd.conf", c.before, 0600);
        EXPECT_EQ(UpdateRsyncdConf(), c.result);
        EXPECT_EQ(sb.Read("/etc/rsyncd.conf"), c.after ? c.after : c.before);
        EXPECT_EQ(Mode(sb, "/etc/rsyncd.conf"), c.result == 0 ? 0644 : 0600);
    }
    // The failed insertion is logged with its key, line and flag.
    EXPECT_TRUE(Contains(sb.SyslogLines(),
                         "3 updater UpdateRsyncdConf(") &&
                Contains(sb.SyslogLines(), ") : VLIBFileAddLine(szFile=[/etc/rsyncd.conf] szKey=[lock file =] "
                                           "szLine=[use chroot = no] flag=OP_FIND_PREFIX) fail"));
}

TEST_F(MigrateTest, RsyncdConfMissingFails) {
    // A missing file returns -1 and is not created.
    EXPECT_EQ(UpdateRsyncdConf(), -1);
    EXPECT_FALSE(sb.Exists("/etc/rsyncd.conf"));
}

// ---- Photo database -------------------------------------------------------------------------

class PhotoDBTest : public MigrateTest {
protected:
    void SetUp() override {
        MigrateTest::SetUp();
        // su logs its options and runs the command line it was given.
        sb.ScriptTool("su", "printf 'su %s %s %s\\n' \"$1\" \"$2\" \"$3\" >> " +
                                vexo::ShellWord(sb.root() + "/.sim/tools.log") + "\nexec /bin/sh -c \"$4\"");
    }
    // All three database tools exit with the same code, so one case can make every one of them
    // fail.
    void Tools(int exitCode) const {
        for (const char* t : {"/usr/vexo/pgsql/bin/psql", "/usr/vexo/pgsql/bin/dropdb", "/usr/vexo/bin/vexoindex"})
            sb.FakeTool(t, exitCode);
    }
};

TEST_F(PhotoDBTest, CommandsFollowTheFlags) {
    const std::string su = "su -l admin -c";
    const std::string psql = "/usr/vexo/pgsql/bin/psql photo -c ";
    const std::string index = "/usr/vexo/bin/vexoindex -R all";
    struct Case { int flags; int drop; int exitCode; std::vector<std::string> calls; };
    // The index rebuild always runs last. PHOTO adds two ALTER statements, VIDEO two CREATE TABLE
    // statements and drop the dropdb, each behind its own su line, in the order photo, video,
    // drop.
    const Case cases[] = {
        {0, 0, 0, {index}},
        {UPDT_PHOTODB_PHOTO, 0, 0,
         {su, psql + "ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)", su,
          psql + "ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false", index}},
        {0, 1, 0, {su, "/usr/vexo/pgsql/bin/dropdb mediaserver", index}},
        // every tool failing changes nothing: the results are not looked at
        {UPDT_PHOTODB_PHOTO | UPDT_PHOTODB_VIDEO, 1, 1,
         {su, psql + "ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)", su,
          psql + "ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false", su,
          psql + "CREATE TABLE video_comment (id serial NOT NULL, path text NOT NULL, name varchar(100), "
                 "email varchar(128), \"comment\" text, date timestamp, updated char(1), "
                 "CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS; "
                 "ALTER TABLE video_comment OWNER TO admin;",
          su,
          psql + "CREATE TABLE video_desc (id serial NOT NULL, path text NOT NULL, title text, "
                 "description text, updated char(1), CONSTRAINT video_pkey PRIMARY KEY (id), "
                 "CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS; ALTER TABLE video_desc OWNER TO admin;",
          su, "/usr/vexo/pgsql/bin/dropdb mediaserver", index}},
    };
    for (const Case& c : cases) {
        // Folds flags and drop into one trace number.
        SCOPED_TRACE(c.flags * 10 + c.drop);
        sb.Write("/.sim/tools.log", "");
        Tools(c.exitCode);
        // Globals read by UPDTUpdatePhotoDB. Each case sets both again, so nothing carries over
        // from the previous one.
        gPhotoDBFlags = c.flags;
        gfDropMediaServerDB = c.drop;
        EXPECT_EQ(UPDTUpdatePhotoDB(), 0);
        EXPECT_EQ(sb.ToolCalls(), c.calls);
        // The video-table message is logged only when the VIDEO flag is set.
        EXPECT_EQ(Contains(sb.SyslogLines(), "3 Update photo db to add video tables"),
                  (c.flags & UPDT_PHOTODB_VIDEO) != 0);
    }
}

// ---- File repairs after the rewrite -----------------------------------------------------------

const char* const kFlaggedFiles[] = {
    "/usr/vexo/etc/rc.atalk", "/usr/vexo/etc/papd.conf", "/etc/profile", "/usr/vexo/etc/rc.d/S78JumboFrame.sh",
};
// Removed on every run, whatever the flags.
const char* const kAlwaysRemoved[] = {"/usr/vexo/etc/manutil.conf", "/usr/vexo/etc/php.ini"};
const char* const kKeptFiles[] = {
    "/usr/vexo/etc/rc.d/S20pgsql.sh", "/usr/vexo/etc/afpd.conf", "/etc/profile.d/x", "/etc/rc.local",
    "/etc/fstab", "/etc/rc",
};

void SetRemovalFlags(int on) {
    // Sets together the four removal flags that guard kFlaggedFiles.
    gfRemoveRcAtalk = gfRemovePapdConf = gfRemoveProfile = gfRemoveJumboFrameScript = on;
}

TEST_F(MigrateTest, UpdateConfigRemovesExactlyTheStaleFiles) {
    // The first round runs with the flags on and the second with them off. Every file is written
    // again before each round.
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        for (const char* f : kFlaggedFiles) sb.Write(f, "x");
        for (const char* f : kAlwaysRemoved) sb.Write(f, "x");
        for (const char* f : kKeptFiles) sb.Write(f, "x");
        SetRemovalFlags(on);
        EXPECT_EQ(UPDTUpdateConfig(), 0);
        for (const char* f : kFlaggedFiles) EXPECT_EQ(sb.Exists(f), !on) << f;
        for (const char* f : kAlwaysRemoved) EXPECT_FALSE(sb.Exists(f)) << f;
        for (const char* f : kKeptFiles) EXPECT_TRUE(sb.Exists(f)) << f;  // /etc/rc and fstab: only with /writeable
    }
    // Nothing left to remove is not a failure.
    SetRemovalFlags(1);
    // A run after everything is gone still returns 0 and logs no failure.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_FALSE(Contains(sb.SyslogLines(), "Failed"));
}

TEST_F(MigrateTest, UpdateConfigFailuresCountOrNotAndLaterStepsStillRun) {
    // counts tells whether the failure makes UPDTUpdateConfig return -1. The php.ini failure is
    // logged but still returns 0.
    struct Case { const char* path; bool counts; const char* message; };
    const Case cases[] = {
        {"/usr/vexo/etc/rc.atalk", true,
         "(UPDTUpdateConfig) Failed to update [/usr/vexo/etc/rc.atalk], errno=(39)[Directory not empty]"},
        {"/usr/vexo/etc/papd.conf", true, "(UPDTUpdateConfig) Failed to update [/usr/vexo/etc/papd.conf], errno=(39)"},
        {"/etc/profile", true, "(UPDTUpdateConfig) Failed to remove /etc/profile, errno=(39)"},
        {"/usr/vexo/etc/rc.d/S78JumboFrame.sh", true,
         "(UPDTUpdateConfig) Failed to remove /usr/vexo/etc/rc.d, errno=(39)"},
        {"/usr/vexo/etc/manutil.conf", true,
         "(UPDTUpdateConfig) Failed to update [/usr/vexo/etc/manutil.conf], errno=(39)"},
        {"/etc/rc", true, "(UPDTUpdateConfig) Failed to remove /etc/rc, errno=(39)"},
        {"/etc/fstab", true, "(UPDTUpdateConfig) Failed to remove /etc/fstab, errno=(39)"},
        {"/usr/vexo/etc/php.ini", false, "(UPDTUpdateConfig) Failed to remove /usr/vexo/etc/php.ini, errno=(39)"},
    };
    // Installs the appliance tools and a cp that runs the system copy, so saving /writeable copies
    // for real.
    vexo::test::InstallApplianceTools();
    sb.ScriptTool("/bin/cp", "exec /bin/cp \"$@\"");
    sb.Write("/writeable/configs/a", "a");
    sb.Write("/writeable/logs/b", "b");
    SetRemovalFlags(1);
    // Saving /writeable and the MTU fix are on, so each case can check that the steps after the
    // failing removal still ran.
    gfSaveWriteable = 1;
    gfFixMTUValue = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sb.Write(std::string(c.path) + "/inside", "x");  // a directory that cannot be removed
        // MTU 9000 and a crontab holding only a vacuumdb line are written again each round.
        // Afterwards the MTU reads 8000 and the crontab is empty.
        sb.Write("/etc/vexoinfo.conf", "MTUValue=\"9000\"\n");
        sb.Write("/etc/crontab", "0 3 * * * root vacuumdb -a\n");
        EXPECT_EQ(UPDTUpdateConfig(), c.counts ? -1 : 0);
        EXPECT_TRUE(Contains(sb.SyslogLines(), std::string("3 updater:")) &&
                    Contains(sb.SyslogLines(), c.message));
        // The steps after the failure ran.
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"8000\"\n");
        EXPECT_EQ(sb.Read("/etc/crontab"), "");
        // The /writeable/logs file reached the volume's s@vedconfig folder.
        EXPECT_EQ(sb.Read("/volume1/s@vedconfig/b"), "b");
        // The blocking directory is removed so the next case starts clean. Removing the syslog
        // file makes Contains see only the next case's lines.
        std::string cmd = "rm -rf " + vexo::ShellWord(sb.P(c.path));
        ASSERT_EQ(system(cmd.c_str()), 0);
        unlink(sb.P("/var/log/syslog.sim").c_str());
    }
}

TEST_F(MigrateTest, SaveWriteableCopiesToTheVolumeAndRemovesRcAndFstab) {
    vexo::test::InstallApplianceTools();
    sb.ScriptTool("/bin/cp", "exec /bin/cp \"$@\"");
    sb.Write("/writeable/configs/vexoinfo.conf", "k=v\n");
    sb.Write("/writeable/logs/messages", "log\n");
    sb.Write("/etc/rc", "rc");
    sb.Write("/etc/fstab", "fstab");
    gfSaveWriteable = 1;
    // A volume name with shell characters reaches the tools as one word.
    strcpy(gszVolume, "/vol 'x' $HOME");
    // Both folders' files are copied flat into s@vedconfig under gszVolume, and then /etc/rc and
    // /etc/fstab are removed.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_EQ(sb.Read("/vol 'x' $HOME/s@vedconfig/vexoinfo.conf"), "k=v\n");
    EXPECT_EQ(sb.Read("/vol 'x' $HOME/s@vedconfig/messages"), "log\n");
    EXPECT_FALSE(sb.Exists("/etc/rc"));
    EXPECT_FALSE(sb.Exists("/etc/fstab"));

    // The copy failing counts.
    sb.FakeTool("/bin/cp", 1);
    EXPECT_EQ(UPDTUpdateConfig(), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "(UPDTUpdateConfig) Failed to execute szCmd=[" +
                                               vexo::ShellWord(sb.P("/bin/cp")) + " -a "));
    // Without the flag nothing is copied or removed.
    gfSaveWriteable = 0;
    sb.Write("/etc/rc", "rc");
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_TRUE(sb.Exists("/etc/rc"));
}

// What each folder holds is saved, an empty folder adding nothing; /etc/rc
// and /etc/fstab go only after the save succeeded.
TEST_F(MigrateTest, SaveWriteableCountsOnlyRealFailuresAndRemovesNothingBefore) {
    struct Case {
        const char* name;
        bool configs, logs;   // the folder holds a file
        const char* broken;   // what makes the save fail, or ""
        const char* message;  // the syslog words of the failure
    };
    // An empty folder adds nothing and is no failure. A missing logs folder, a failing cp and a
    // plain file where s@vedconfig should be each return -1 and leave /etc/rc and /etc/fstab in
    // place.
    const Case cases[] = {
        {"empty_logs", true, false, "", ""},
        {"empty_configs", false, true, "", ""},
        {"both_empty", false, false, "", ""},
        {"logs_missing", true, false, "no_logs", "Failed to read [/writeable/logs], errno=(2)"},
        {"copy_fails", true, true, "cp", "Failed to execute szCmd=["},
        {"volume_dir_is_a_file", true, true, "mkdir", "Failed to execute szCmd=[/bin/mkdir -p "},
    };
    vexo::test::InstallApplianceTools();
    gfSaveWriteable = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes /writeable and the saved copy left by the previous case. The syslog file
        // follows, so each case reads only its own lines.
        ASSERT_EQ(system(("rm -rf " + vexo::ShellWord(sb.P("/writeable")) + " " +
                          vexo::ShellWord(sb.P("/volume1/s@vedconfig")))
                             .c_str()),
                  0);
        unlink(sb.P("/var/log/syslog.sim").c_str());
        sb.ScriptTool("/bin/cp", "exec /bin/cp \"$@\"");
        sb.Mkdir("/writeable/configs");
        sb.Mkdir("/writeable/logs");
        // The copy's * does not match this dot file, so it must never reach the volume.
        sb.Write("/writeable/configs/.hidden", "not listed by *");
        if (c.configs) sb.Write("/writeable/configs/vexoinfo.conf", "k=v\n");
        if (c.logs) sb.Write("/writeable/logs/messages", "log\n");
        if (!strcmp(c.broken, "no_logs")) rmdir(sb.P("/writeable/logs").c_str());
        if (!strcmp(c.broken, "cp")) sb.FakeTool("/bin/cp", 1);
        if (!strcmp(c.broken, "mkdir")) sb.Write("/volume1/s@vedconfig", "a file");
        sb.Write("/etc/rc", "rc");
        sb.Write("/etc/fstab", "fstab");
        // An empty broken marker means the case must succeed.
        const bool fails = c.broken[0] != '\0';
        EXPECT_EQ(UPDTUpdateConfig(), fails ? -1 : 0);
        // /etc/rc and /etc/fstab remain exactly when the save failed.
        EXPECT_EQ(sb.Exists("/etc/rc"), fails);
        EXPECT_EQ(sb.Exists("/etc/fstab"), fails);
        if (fails) {
            EXPECT_TRUE(Contains(sb.SyslogLines(), c.message));
            continue;
        }
        EXPECT_FALSE(Contains(sb.SyslogLines(), "Failed"));
        EXPECT_EQ(sb.Exists("/volume1/s@vedconfig/vexoinfo.conf"), c.configs);
        EXPECT_EQ(sb.Exists("/volume1/s@vedconfig/messages"), c.logs);
        EXPECT_FALSE(sb.Exists("/volume1/s@vedconfig/.hidden"));
    }
}

TEST_F(MigrateTest, CrontabLosesOnlyTheObsoleteLines) {
    sb.Write("/etc/crontab",
             "SHELL=/bin/sh\n"
             "0 3 * * * root /usr/vexo/pgsql/bin/vacuumdb -a -z\n"
             "#vacuumdb nightly\n"
             "0 0 * * * root /bin/rm -f /var/log/*.html\n"
             "0 1 * * * root /bin/rm -f /var/log/x.html\n"
             "0 2 * * * root rm -f /var/log/*.html\n"
             "5 * * * * root /bin/true",  // no line end
             0600);
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_EQ(sb.Read("/etc/crontab"),
              "SHELL=/bin/sh\n"
              "0 1 * * * root /bin/rm -f /var/log/x.html\n"
              "0 2 * * * root rm -f /var/log/*.html\n"
              "5 * * * * root /bin/true\n");
    EXPECT_EQ(Mode(sb, "/etc/crontab"), 0600);
    // No temporary copy is left after the rewrite.
    EXPECT_FALSE(sb.Exists("/tmp/crontab_tmp"));

    // A crontab without such lines is left as it is; a missing one stays missing.
    const std::string plain = "0 1 * * * root /bin/true";
    sb.Write("/etc/crontab", plain);
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    // The file is byte-identical and does not even gain a trailing newline.
    EXPECT_EQ(sb.Read("/etc/crontab"), plain);
    unlink(sb.P("/etc/crontab").c_str());
    // A missing crontab gives 0 and is not created.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_FALSE(sb.Exists("/etc/crontab"));
}

TEST_F(MigrateTest, CrontabFailureDoesNotCount) {
    // A directory at /etc/crontab makes both removals fail. Each failure is logged, the run still
    // returns 0 and the directory is left untouched.
    sb.Mkdir("/etc/crontab/x");  // cannot be read as a file
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "3 UPDTUpdateConfig(") && Contains(log, ") Failed to remove vacuumdb from crontab."));
    EXPECT_TRUE(Contains(log, ") Failed to remove \"rm -f /var/log/\\*.html\" from crontab."));
    EXPECT_TRUE(sb.Exists("/etc/crontab/x"));
}

TEST_F(MigrateTest, MtuValueIsLoweredOnlyFromTheOldJumboValues) {
    // Only 4074 and 9000 are lowered, to 4000 and 8000, and the new value is written quoted even
    // when the old one was not. 8000, 1500, 90000, a missing key and a cleared flag leave the file
    // as it was.
    struct Case { int flag; const char* before; const char* after; };
    const Case cases[] = {
        {1, "MTUValue=\"4074\"\n", "MTUValue=\"4000\"\n"},
        {1, "a=1\nMTUValue=9000\nb=2\n", "a=1\nMTUValue=\"8000\"\nb=2\n"},
        {1, "MTUValue=\"8000\"\n", nullptr},
        {1, "MTUValue=\"1500\"\n", nullptr},
        {1, "MTUValue=\"90000\"\n", nullptr},
        {1, "a=1\n", nullptr},
        {0, "MTUValue=\"9000\"\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        gfFixMTUValue = c.flag;
        sb.Write("/etc/vexoinfo.conf", c.before);
        EXPECT_EQ(UPDTUpdateConfig(), 0);
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), c.after ? c.after : c.before);
    }
    // A failed write is logged and does not count.
    gfFixMTUValue = 1;
    sb.Write("/etc/vexoinfo.conf", "MTUValue=\"9000\"\n");
    // The copy behind the rewrite fails, so the old value stays, and the run still returns 0.
    sb.InjectFault("copy /etc/vexoinfo.conf");
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"9000\"\n");
    EXPECT_TRUE(Contains(sb.SyslogLines(), ") Failed to update MTUValue in /etc/vexoinfo.conf."));
}

// ---- FTP accounts -----------------------------------------------------------------------------

const char* const kFtpPasswd = "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin";
const char* const kAnonPasswd = "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin";
const char* const kFtpShadow = "ftp:*:10933:0:99999:7:::";
const char* const kAnonShadow = "anonymous:*:10933:0:99999:7:::";

// UID 1026 makes "ftp" a regular user. ftp1 is taken, and FTP2 counts as ftp2 because names
// compare without regard to case, so the first free name is ftp3.
TEST_F(MigrateTest, RegularFtpUserGetsTheFirstFreeNameAndSystemLinesAreAdded) {
    UseFakeAccounts();
    const std::string passwd =
        "root:x:0:0::/root:/bin/sh\n"
        "ftp1:x:1025:100::/:/bin/csh\n"
        "ftp:x:1026:100:Ftp Guy:/:/bin/csh\n"
        "FTP2:x:1027:100::/:/bin/csh\n";
    const std::string shadow =
        "root:*:1:0:99999:7:::\n"
        "ftp1:$1$ab$x:1:0:99999:7:::\n"
        "ftp:$1$cd$hash:1:0:99999:7::19000:\n"
        "FTP2:$1$ef$y:1:0:99999:7:::\n";
    sb.Write("/etc/passwd", passwd);
    sb.Write("/etc/shadow", shadow);
    sb.Write("/etc/group", "users:x:100:nobody,nobody\n");
    EXPECT_EQ(UPDTFixFtpAccounts(), 0);

    ASSERT_EQ(fake.userSets.size(), 1u);
    const UserSetCall& c = fake.userSets[0];
    EXPECT_EQ(c.oldName, "ftp");
    EXPECT_EQ(c.name, "ftp3");
    EXPECT_EQ(c.passwd, "$1$cd$hash");  // the current hash: the password stays
    EXPECT_EQ(c.desc, "Ftp Guy");
    EXPECT_EQ(c.expire, 19000);
    EXPECT_TRUE(c.mailNull);  // the setter moves the stored address itself
    const std::string log = EventLog();
    // The event log holds both the user-renamed event id and the new name.
    EXPECT_NE(log.find(Id(UPDT_EVENT_USER_RENAMED)), std::string::npos);
    EXPECT_NE(log.find("ftp3"), std::string::npos);

    // Two system lines go before the four existing ones, and the renamed user keeps its order, now
    // at index 4.
    auto p = SplitLines(sb.Read("/etc/passwd"));
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0], kFtpPasswd);
    EXPECT_EQ(p[1], kAnonPasswd);
    EXPECT_EQ(p[4], "ftp3:x:1026:100:Ftp Guy:/:/bin/csh");
    auto s = SplitLines(sb.Read("/etc/shadow"));
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], kFtpShadow);
    EXPECT_EQ(s[1], kAnonShadow);
    // The system ftp group goes first, with its own name among the members, and the users group is
    // unchanged.
    EXPECT_EQ(sb.Read("/etc/group"), "ftp:x:21:nobody,ftp,nobody\nusers:x:100:nobody,nobody\n");
}

TEST_F(MigrateTest, SystemAccountsAreLeftAlone) {
    UseFakeAccounts();
    // UID 21 and admin at UID 1024 are system accounts, so no setter is called. The files stay
    // byte-identical, which means system lines already present are not added again.
    const std::string passwd = std::string(kAnonPasswd) + "\nadmin:x:1024:100::/:/bin/sh\n" + kFtpPasswd + "\n";
    const std::string shadow = std::string(kAnonShadow) + "\n" + kFtpShadow + "\n";
    const std::string group = "users:x:100:nobody,nobody\nftp:x:21:nobody,ftp,nobody\n";
    sb.Write("/etc/passwd", passwd);
    sb.Write("/etc/shadow", shadow);
    sb.Write("/etc/group", group);
    EXPECT_EQ(UPDTFixFtpAccounts(), 0);
    EXPECT_TRUE(fake.userSets.empty());
    EXPECT_TRUE(fake.groupSets.empty());
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd);
    EXPECT_EQ(sb.Read("/etc/shadow"), shadow);
    EXPECT_EQ(sb.Read("/etc/group"), group);

    // UID 1024 is still a system UID; 1025 is a regular user.
    sb.Write("/etc/passwd", "anonymous:x:1024:100::/:/bin/sh\n");
    EXPECT_EQ(UPDTRenameFtpUser("anonymous"), 0);
    EXPECT_TRUE(fake.userSets.empty());
    // The lookup for "anonymous" finds "Anonymous" at UID 1025 and renames it to anonymous1.
    sb.Write("/etc/passwd", "Anonymous:x:1025:100::/:/bin/sh\n");
    sb.Write("/etc/shadow", "Anonymous:h:1:0:99999:7:::\n");
    EXPECT_EQ(UPDTRenameFtpUser("anonymous"), 0);
    ASSERT_EQ(fake.userSets.size(), 1u);
    EXPECT_EQ(fake.userSets[0].name, "anonymous1");
}

TEST_F(MigrateTest, RegularFtpGroupIsRenamed) {
    UseFakeAccounts();
    sb.Write("/etc/passwd", "");
    sb.Write("/etc/shadow", "");
    // GID 65536 makes group ftp regular and ftp1 is taken, so it becomes ftp2. FakeGroupGet has
    // already dropped "nobody" from the members handed over.
    sb.Write("/etc/group", "ftp1:x:65537:nobody,nobody\nftp:x:65536:nobody,alice,bob,nobody\n");
    EXPECT_EQ(UPDTFixFtpAccounts(), 0);
    ASSERT_EQ(fake.groupSets.size(), 1u);
    EXPECT_EQ(fake.groupSets[0], (std::vector<std::string>{"ftp", "ftp2", "alice", "bob"}));
    EXPECT_NE(EventLog().find(Id(UPDT_EVENT_GROUP_RENAMED)), std::string::npos);
    EXPECT_EQ(sb.Read("/etc/group"),
              "ftp:x:21:nobody,ftp,nobody\nftp1:x:65537:nobody,nobody\nftp2:x:65536:nobody,alice,bob,nobody\n");
    // The system user lines are added to an empty passwd as well.
    EXPECT_EQ(sb.Read("/etc/passwd"), std::string(kFtpPasswd) + "\n" + kAnonPasswd + "\n");
}

TEST_F(MigrateTest, FtpAccountFailures) {
    UseFakeAccounts();
    const std::string passwd = "ftp:x:2000:100::/:/bin/csh\n";
    const std::string shadow = "ftp:h:1:0:99999:7:::\n";
    // Writes the three files again and replaces fake with a fresh FakeAccounts. This clears the
    // recorded calls and restores the default results.
    const auto reset = [&] {
        sb.Write("/etc/passwd", passwd);
        sb.Write("/etc/shadow", shadow);
        sb.Write("/etc/group", "");
        fake = FakeAccounts();
    };

    // Every name taken.
    reset();
    std::string all = passwd;
    // With ftp1 through ftp127 all taken, no new name is found. The run fails before the setter is
    // called and before the group file gains its system line.
    for (int n = 1; n <= 127; ++n) all += "ftp" + std::to_string(n) + ":x:" + std::to_string(3000 + n) + ":100::/:/bin/csh\n";
    sb.Write("/etc/passwd", all);
    EXPECT_EQ(UPDTFixFtpAccounts(), -1);
    EXPECT_TRUE(fake.userSets.empty());
    EXPECT_TRUE(Contains(sb.SyslogLines(), "No free name for user [ftp]."));
    EXPECT_EQ(sb.Read("/etc/group"), "");

    // The size query fails.
    reset();
    // A failing size query stops the rename, with a log line naming the user.
    fake.userGetSizeResult = -1;
    EXPECT_EQ(UPDTFixFtpAccounts(), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "3 updater (") &&
                Contains(sb.SyslogLines(), ") Failed to run VEXOUserGet() for user ftp"));

    // The rename is refused: the system lines are not added, no event.
    reset();
    fake.userSetResult = -1;
    EXPECT_EQ(UPDTFixFtpAccounts(), -1);
    // The refused rename was attempted once. passwd is unchanged, so no system lines were added,
    // and no rename event was logged.
    EXPECT_EQ(fake.userSets.size(), 1u);
    EXPECT_EQ(sb.Read("/etc/passwd"), passwd);
    EXPECT_EQ(sb.Read("/etc/group"), "");
    EXPECT_EQ(EventLog().find(Id(UPDT_EVENT_USER_RENAMED)), std::string::npos);

    // The group rename is refused.
    reset();
    // GID 70000 makes the ftp group regular. With its rename refused the run fails, and the
    // regular ftp user is not renamed either.
    sb.Write("/etc/group", "ftp:x:70000:nobody,nobody\n");
    fake.groupSetResult = -1;
    EXPECT_EQ(UPDTFixFtpAccounts(), -1);
    EXPECT_TRUE(fake.userSets.empty());

    // /etc/shadow cannot be rewritten.
    reset();
    sb.Write("/etc/passwd", "");
    // With /etc/shadow a directory and no user to rename, adding the system shadow line fails and
    // the failure is logged.
    unlink(sb.P("/etc/shadow").c_str());
    sb.Mkdir("/etc/shadow");
    EXPECT_EQ(UPDTFixFtpAccounts(), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), ") Failed to VLIBFileAddLine in to /etc/shadow."));
}

TEST_F(MigrateTest, AccountRepairThroughTheRealUserSetter) {
    // The library's own user setter renames the user in every account file,
    // keeps its hash and UID and drops the "ftp" name from the lists.
    sb.Write("/etc/passwd", "ftp:x:2000:100:Ftp Guy:/:/bin/csh\n");
    sb.Write("/etc/shadow", "ftp:$1$cd$0123456789abcdefghijkl:1:0:99999:7:::\n");
    sb.Write("/usr/vexo/etc/private/smbpasswd",
             "ftp:2000:0123456789ABCDEF0123456789ABCDEF:0123456789ABCDEF0123456789ABCDEF:[U          ]:LCT-00000001:\n");
    sb.Write("/usr/vexo/etc/smb.conf", "[public]\n\tpath=/volume1/public\n\twrite list=nobody,ftp,nobody\n");
    sb.Write("/etc/group", "staff:x:65536:nobody,ftp,nobody\n");
    sb.Write("/usr/vexo/etc/php.ini", "x");
    // A value keyed by the user name; the rename changes its key from ftp to ftp1.
    sb.Write("/etc/mail", "ftp=\"not an address\"\n");
    // Runs through UPDTUpdateConfig with only the account repair on; php.ini is removed in the
    // same run.
    gfFixFtpAccounts = 1;
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_EQ(sb.Read("/etc/mail"), "ftp1=\"not an address\"\n");
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/php.ini"));
    EXPECT_EQ(sb.Read("/etc/passwd"),
              std::string(kFtpPasswd) + "\n" + kAnonPasswd + "\nftp1:x:2000:100:Ftp Guy:/:/bin/csh\n");
    EXPECT_NE(sb.Read("/etc/shadow").find("ftp1:$1$cd$0123456789abcdefghijkl:"), std::string::npos);
    // The file-sharing password line is renamed and keeps its UID and hashes.
    EXPECT_EQ(sb.Read("/usr/vexo/etc/private/smbpasswd").rfind("ftp1:2000:0123456789ABCDEF0123456789ABCDEF:", 0), 0u);
    // The share's write list and the staff group's members now name ftp1 in place of ftp.
    EXPECT_NE(sb.Read("/usr/vexo/etc/smb.conf").find("\twrite list=nobody,ftp1,nobody\n"), std::string::npos);
    EXPECT_NE(sb.Read("/etc/group").find("staff:x:65536:nobody,ftp1,nobody\n"), std::string::npos);

    // A missing file-sharing password file fails the rename; nothing moves.
    sb.Write("/etc/passwd", "ftp:x:2000:100::/:/bin/csh\n");
    sb.Write("/etc/shadow", "ftp:h:1:0:99999:7:::\n");
    sb.Write("/etc/group", "");
    unlink(sb.P("/usr/vexo/etc/private/smbpasswd").c_str());
    EXPECT_EQ(UPDTUpdateConfig(), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), ") Failed to add ftp user/group."));
    // passwd is unchanged and no temporary file is left beside it.
    EXPECT_EQ(sb.Read("/etc/passwd"), "ftp:x:2000:100::/:/bin/csh\n");
    EXPECT_FALSE(sb.Exists("/etc/passwd.tmp"));

    // Nothing to rename: the system accounts are added without them.
    sb.Write("/etc/passwd", "admin:x:1024:100::/:/bin/sh\n");
    sb.Write("/etc/shadow", "admin:h:1:0:99999:7:::\n");
    // A passwd holding only admin at UID 1024 needs no rename. The system lines are put first and
    // the ftp group is added.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_EQ(sb.Read("/etc/passwd"),
              std::string(kFtpPasswd) + "\n" + kAnonPasswd + "\nadmin:x:1024:100::/:/bin/sh\n");
    EXPECT_EQ(sb.Read("/etc/group"), "ftp:x:21:nobody,ftp,nobody\n");
}

}  // namespace
