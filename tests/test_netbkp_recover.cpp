// Network backup status, result texts, login tests and recovery. A fake
// rsync serves the listing and the files from <root>/srv and logs its
// argument vector; the last tests run the recovery against a real rsync
// daemon on 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mail_peer.h"
#include "rsyncpeer.h"
#include "sandbox.h"
#include "simtools.h"
#include "vexo_log.h"
#include "vexo_netbkp.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_list.h"
#include "vlib_proc.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Password for the fake-rsync tests. Several tests check that it appears in no tool call and no
// syslog line, so it may only ever reach the pass file.
const char kPass[] = "Pa55-w0rd!";

// Three mail templates, one per section: a failed backup, a finished recovery and a failed
// recovery. The percent placeholders are filled in by the code under test, and the Mailed checks
// below match the subjects after that filling.
const char kMails[] =
    "[NetBkpError]\n"
    "Subject: Backup of %BKP_SHARE% to %BKP_SERVER% failed\n"
    "\n"
    "%HOSTNAME% at %BKP_TIME%: %ERR_STRING%\n"
    "[NetRecoverFinished]\n"
    "Subject: Recovered %SRC_FOLDER% from %SRC_SERVER%\n"
    "\n"
    "%HOSTNAME% is restored.\n"
    "[NetRecoverError]\n"
    "Subject: Recovery of %SRC_FOLDER% from %SRC_SERVER% failed\n"
    "\n"
    "%HOSTNAME% is not restored.\n";

// The English text table. The stream-I/O text holds break tags in both letter cases, which the
// SMTP test expects to arrive as blanks; netbkp_e_pass drives the text lookup and buffer-size
// tests.
const char kStrings[] =
    "netbkp_e_streamio=\"Stream broken<BR>try again<br>later\"\n"
    "error_unknown_desc=\"Unknown failure\"\n"
    "netbkp_e_pass=\"Wrong password\"\n";

// Service scripts that SetUp creates as fakes, so a recovery can stop and start services; each
// call lands in the tool log that AtalkRestartedLast reads.
const char* const kScripts[] = {
    "S81atalk.sh", "S99ftpd.sh", "S86vexodms.sh", "S99iTunes.sh", "S66vexoindexd.sh", "S20pgsql.sh",
    "S21mysql.sh", "S25download.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
    "S84rsyncd.sh", "S85vexonetbkpd.sh", "S95sshd.sh",
};

// One record decoded by Events from a binary log file.
struct Event {
    // 7 for records of the network-backup log, 2 for records of the system log.
    int logClass;
    uint32_t id;
    int level;
    // The four text arguments in record order; a zero length gives an empty string.
    std::string arg[4];
};

// Reads `bytes` bytes starting at `at`, high byte first. Example: bytes 0x01 0x2C with bytes=2
// give 0x012C = 300. The caller keeps at + bytes within s, since nothing here checks it.
uint32_t BE(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

// A configuration backup holding no category a recovery imports but the
// end mark: its import succeeds whatever the account categories do.
std::string ConfigBackup() {
    // The four-letter mark, then five 32-bit words, each written high byte first: 4 + 5*4 = 24
    // bytes in all.
    std::string out = "VEXO";
    for (uint32_t w : {1u, 0x2000000u, 0x2000000u, 1u, 0u})
        for (int s = 24; s >= 0; s -= 8) out += char((w >> s) & 0xff);
    return out;
}

class RecoverTest : public SandboxTest {
protected:
    // Builds a small system in the sandbox: English as mail language, templates and texts, fake
    // service scripts and daemons, users, and a mounted /volume1. Docs is the only existing share;
    // Photo has none, so recovering it must create one.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/vexoinfo.conf", "maillang=\"enu\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"yes\"\nmailfrom=\"Acme\"\nnetbkp=\"yes\"\n");
        sb.Write("/usr/vexo/vexoman/texts/enu/mails", kMails);
        sb.Write("/usr/vexo/vexoman/texts/enu/strings", kStrings);
        for (const char* s : kScripts) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
        for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall", "/bin/ps"})
            sb.FakeTool(t);
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tworkgroup=WG\n[Docs]\n\tpath=/volume1/Docs\n"
                                           "\tguest ok=yes\n\twriteable=yes\n");
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nadmin:x:1024:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        sb.Write("/etc/group", "users:x:100:nobody,admin,nobody\n");
        // The backup configuration starts empty and readable by its owner only.
        sb.Write(SZF_NETBKP_CONF, "", 0600);
        sb.Mkdir("/volume1/Docs");
        sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n");
    }

    // The fake rsync: a listing from .sim/rsync.list, files copied from
    // <root>/srv/<path after "::">; .sim/rsync.rc.<mode> sets the exit code
    // ("kill" ends it by a signal), mode being "list", "ssh" or the last
    // element of the remote path. Each call also keeps a copy of the status
    // file as it stood.
    void FakeRsync() const {
        // The sandbox root is written into the script as R, because the fake runs as a separate
        // process and has nothing else to find its files by.
        const std::string r = sb.root();
        // The argument loop leaves the last two arguments in src and dst. For a copy the remote is
        // src; for a listing or login test the remote is the last argument, dst. A listing prints
        // its text before the exit code is checked, so a failing listing still gives output. A
        // directory copy puts the contents of the served folder into dst.
        sb.ScriptTool("rsync",
                      "R='" + r + "'\n"
                      "{ printf rsync; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> $R/.sim/tools.log\n"
                      "{ cat $R/tmp/do_recover.chk; echo --; } >> $R/.sim/chk.log 2>/dev/null\n"
                      "mode=copy; for a in \"$@\"; do case \"$a\" in\n"
                      "  --password-file=*) pf=${a#--password-file=};;\n"
                      "  --list-only) mode=list;; -e) mode=ssh;; esac; src=$dst; dst=$a; done\n"
                      "[ -n \"$pf\" ] && stat -c %a \"$pf\" >> $R/.sim/passmode\n"
                      "rel=${src#*::}; rel=${rel%/}; [ $mode = copy ] && mode=${rel##*/}\n"
                      "[ $mode = list ] || [ $mode = ssh ] && rel=${dst#*::}\n"
                      "rc=$(cat $R/.sim/rsync.rc.$mode 2>/dev/null || echo 0)\n"
                      "[ \"$rc\" = kill ] && kill -KILL $$\n"
                      "[ $mode = list ] && cat $R/.sim/rsync.list 2>/dev/null\n"
                      "[ \"$rc\" = 0 ] || exit $rc\n"
                      "case $mode in list|ssh) exit 0;; esac\n"
                      "if [ -d \"$R/srv/$rel\" ]; then mkdir -p \"$dst\" && cp -a \"$R/srv/$rel/.\" \"$dst\"\n"
                      "else cp \"$R/srv/$rel\" \"$dst\"; fi");
    }
    // An absent file means exit code 0. Example: Rc("docs", "23") fails only the fetch of
    // .../nas1/docs/, because the trailing slash is cut before the last path element becomes the
    // mode.
    void Rc(const std::string& mode, const std::string& rc) const { sb.Write("/.sim/rsync.rc." + mode, rc); }

    // A backup "nas1" in module NetBackup: two share folders and the
    // configuration file; the listing the fake prints for it.
    void Backup() const {
        // The file the recovery fetches first, holding the empty configuration from ConfigBackup.
        sb.Write("/srv/NetBackup/nas1/configbackup.qbx", ConfigBackup());
        sb.Write("/srv/NetBackup/nas1/Photo/a.jpg", "jpeg");
        sb.Write("/srv/NetBackup/nas1/docs/sub/b.txt", "text");
        // Of these four entries, "." and the plain file are not folders, so a parse of this
        // listing keeps two names: Photo and docs.
        sb.Write("/.sim/rsync.list",
                 "drwxr-xr-x          4,096 2026/12/01 03:00:00 .\n"
                 "-rw-r--r--            120 2026/12/01 03:00:00 configbackup.qbx\n"
                 "drwxr-xr-x          4,096 2026/12/01 03:00:00 Photo\n"
                 "drwxr-xr-x          4,096 2026/12/01 03:00:00 docs\n");
    }

    // The rsync calls in call order. The fake writes each of them as "rsync" followed by one blank
    // and each argument.
    std::vector<std::string> Rsyncs() const {
        std::vector<std::string> out;
        for (const std::string& c : sb.ToolCalls())
            if (c.compare(0, 6, "rsync ") == 0) out.push_back(c);
        return out;
    }
    bool Logged(const std::string& text) const {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // An event mail shows up in the syslog as this tag, two blanks and the filled subject.
    bool Mailed(const std::string& subject) const { return Logged("VEXOMAN_SYSLOG:  " + subject); }
    // The recovery's last act on services: AppleTalk stopped and started.
    bool AtalkRestartedLast() const {
        const std::vector<std::string> calls = sb.ToolCalls();
        // The size check keeps the index from wrapping when fewer than two tools ran.
        return calls.size() >= 2 && calls[calls.size() - 2] == "/usr/vexo/etc/rc.d/S81atalk.sh stop" &&
               calls.back() == "/usr/vexo/etc/rc.d/S81atalk.sh start";
    }
    // Returns the text after "key=" with its quotes, e.g. "\"1\"", or the marker "<absent>" when
    // no line of the status file starts with the key.
    std::string Chk(const std::string& key) const {
        for (const std::string& l : SplitLines(sb.Read(SZF_NETBKP_RECOVER_CHK)))
            if (l.compare(0, key.size() + 1, key + "=") == 0) return l.substr(key.size() + 1);
        return "<absent>";
    }
    // Records of the network-backup log (class 7) and the system log (class
    // 2 shares it), oldest first.
    std::vector<Event> Events() const {
        std::vector<Event> out;
        // A missing file reads as empty, so it adds no records.
        for (auto file : {std::make_pair(7, "/var/log/vexonetbkp.log"), std::make_pair(2, "/var/log/vexosys.log")}) {
            const std::string img = sb.Exists(file.second) ? sb.Read(file.second) : "";
            // The first record starts at offset 16, and each record needs 24 header bytes.
            // Example: a record of total 30 with zeros at +8 and +10 and argument lengths 6, 0, 0,
            // 0 has its first argument at at+24 through at+29.
            for (size_t at = 16; at + 24 <= img.size();) {
                const uint32_t total = BE(img, at, 2);
                // Stops at a length too small for the header or running past the end, so a
                // truncated tail is ignored.
                if (total < 24 || at + total > img.size()) break;
                Event e{file.first, BE(img, at + 12, 4), int(BE(img, at + 2, 2)), {}};
                // The two lengths at +8 and +10 count bytes that lie between the header and the
                // arguments; they are skipped.
                size_t s = at + 24 + BE(img, at + 8, 2) + BE(img, at + 10, 2);
                for (int i = 0; i < 4; ++i) {
                    const uint32_t n = BE(img, at + 16 + size_t(2 * i), 2);
                    e.arg[i] = img.substr(s, n);
                    s += n;
                }
                out.push_back(e);
                at += total;
            }
        }
        return out;
    }
    const Event* Find(uint32_t id) const {
        // Static so the returned pointer outlives the call. The next Find refills the vector, so
        // earlier pointers must not be used after it.
        static std::vector<Event> keep;
        keep = Events();
        for (const Event& e : keep)
            if (e.id == id) return &e;
        return nullptr;
    }
};

// ---- Codes, texts, mails -------------------------------------------------------------

TEST_F(RecoverTest, ErrKeyAndLevelFollowTheTable) {
    char key[64];
    // The result is the key's length: 17 characters in netbkp_e_streamio.
    EXPECT_EQ(VEXONetBkpGetErrKey(12, key, sizeof key), 17);
    EXPECT_STREQ(key, "netbkp_e_streamio");
    // Code 23 has a table entry with an empty key, so it yields 0 and an empty string; code 99 has
    // no entry.
    EXPECT_EQ(VEXONetBkpGetErrKey(23, key, sizeof key), 0);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(VEXONetBkpGetErrKey(99, key, sizeof key), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    // Exactly the key and its end fit; one byte less is refused.
    char small[18];
    EXPECT_EQ(VEXONetBkpGetErrKey(12, small, 18), 17);
    EXPECT_EQ(VEXONetBkpGetErrKey(12, small, 17), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // Pairs of code and expected level: 0 gives 1; 23, 24 and 46 give 2; 12, 40 and the unknown 99
    // give 3.
    const int levels[][2] = {{0, 1}, {23, 2}, {24, 2}, {46, 2}, {12, 3}, {40, 3}, {99, 3}};
    for (const auto& l : levels) EXPECT_EQ(VEXONetBkpGetLogLevel(l[0]), l[1]) << l[0];
}

TEST_F(RecoverTest, ErrStringReadsTheMailLanguageAndStaysInTheTextsDirectory) {
    char text[64];
    // 14 is the length of "Wrong password", so a buffer of 14 leaves no room for the end byte and
    // is refused.
    EXPECT_EQ(NetBkpGetErrString("netbkp_e_pass", text, sizeof text), 14);
    EXPECT_STREQ(text, "Wrong password");
    EXPECT_EQ(NetBkpGetErrString("netbkp_e_pass", text, 14), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // A key absent from the strings file fails.
    EXPECT_EQ(NetBkpGetErrString("netbkp_e_missing", text, sizeof text), -1);
    // A language that is no three small letters falls back to English.
    sb.Write("/usr/vexo/vexoman/texts/ger/strings", "netbkp_e_pass=\"Falsches Passwort\"\n");
    // This is the file "../.." would reach from the texts directory (texts/../../strings), so
    // reading "outside" would show that the language escaped it.
    sb.Write("/usr/vexo/strings", "netbkp_e_pass=\"outside\"\n");
    const char* langs[][2] = {{"ger", "Falsches Passwort"}, {"../..", "Wrong password"}, {"GER", "Wrong password"}};
    for (const auto& l : langs) {
        sb.Write("/etc/vexoinfo.conf", std::string("maillang=\"") + l[0] + "\"\n");
        ASSERT_GT(NetBkpGetErrString("netbkp_e_pass", text, sizeof text), 0) << l[0];
        EXPECT_STREQ(text, l[1]) << l[0];
    }
}

TEST_F(RecoverTest, MailandLogRecordsTheResultAndMailsOnlyErrors) {
    // status is the value passed in, level and logText are what the new record must hold, and mail
    // says whether an error mail is expected.
    struct Case {
        int status;
        int level;
        const char* logText;
        bool mail;
    } cases[] = {
        {9, 3, "[9] System error", true},
        {23 << 8, 2, "[23] ", false},
        {12 << 8, 3, "[12] Stream broken<BR>try again<br>later", true},
        {99 << 8, 3, "[99] Unknown error code", true},
        {45 << 8, 3, "[45] Unknown error", true},  // key missing from the strings file
        {0, 1, "[0] ", false},
    };
    // The exit code sits in bits 8 to 15 (e.g. 12 << 8). The plain 9, with a nonzero low byte, is
    // reported as a system error. Code 23 logs at level 2 with an empty text and sends no mail, as
    // does 0. Code 99, which is not in the table, gets the unknown-code text.
    for (const Case& c : cases) {
        // The counts are taken first, so each case checks exactly one new record and only the mail
        // lines it caused.
        const size_t before = Events().size();
        const size_t mails = sb.SyslogLines().size();
        ASSERT_EQ(VEXONetBkpMailandLog("Photo", "nas2", "2026-12-01 03:00", c.status), 0) << c.status;
        const std::vector<Event> ev = Events();
        ASSERT_EQ(ev.size(), before + 1) << c.status;
        EXPECT_EQ(ev.back().id, uint32_t(NETBKP_EVENT_RESULT));
        EXPECT_EQ(ev.back().level, c.level) << c.status;
        EXPECT_EQ(ev.back().arg[0], "Photo");
        EXPECT_EQ(ev.back().arg[1], "nas2");
        EXPECT_EQ(ev.back().arg[2], c.logText) << c.status;
        bool mailed = false;
        const std::vector<std::string> lines = sb.SyslogLines();
        for (size_t i = mails; i < lines.size(); ++i)
            mailed |= lines[i].find("VEXOMAN_SYSLOG:  Backup of Photo to nas2 failed") != std::string::npos;
        EXPECT_EQ(mailed, c.mail) << c.status;
    }
    // A null share is refused with -1.
    EXPECT_EQ(VEXONetBkpMailandLog(nullptr, "nas2", "t", 9), -1);
}

TEST_F(RecoverTest, ErrorMailReachesTheServerWithTheCodesText) {
    // Event mail on, pointed at a server with no authentication; the peer records each SMTP
    // session it serves.
    sb.Write("/etc/vexoinfo.conf", "eventsmtp=\"mail.test\"\neventmail1=\"admin@example.com\"\nmaillang=\"enu\"\n"
                                   "eventauth=\"no\"\n");
    vexo::test::SmtpPeer peer;
    peer.Start(sb.root() + "/.sim");
    // 12 << 8 selects the stream-I/O text for ERR_STRING.
    ASSERT_EQ(VEXONetBkpMailandLog("Photo", "nas2", "03:00", 12 << 8), 0);
    const auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 1u);
    // The mail module keeps values on their line: the breaks arrive as blanks.
    EXPECT_NE(s[0].find(": Stream broken try again later\r\n"), std::string::npos) << s[0];
}

// ---- Listings ---------------------------------------------------------------------------------

TEST_F(RecoverTest, ListingKeepsDirectoriesWhoseDecodedNamesAreShareNames) {
    // The line with this 500-character name must not appear among the results.
    const std::string longName(500, 'x');
    // Besides the four expected names, the listing holds dot entries, a hidden directory, a plain
    // file, escaped names that decode to a slash, a newline, a zero byte or "..", the long name,
    // and a line with no time column.
    sb.Write("/tmp/list",
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 .\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 ..\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 @eaDir\n"
             "-rw-r--r--            120 2026/12/01 03:00:00 configbackup.qbx\n"
             "  drwxr-xr-x        4,096 2026/12/01 03:00:00 Photo  \r\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 my docs\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 caf\\303\\251\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 \\#303\\#251t\\#303\\#251\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 a\\057b\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 x\\012y\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 z\\000\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 \\056\\056\n"
             "drwxr-xr-x          4,096 2026/12/01 03:00:00 " + longName + "\n"
             "drwxr-xr-x no time column here\n");
    // The parser adds to this list; 512 is the capacity it starts with.
    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    ASSERT_EQ(VEXONetBkpParseListFile("/tmp/list", &list), 0);
    std::vector<std::string> got;
    for (int i = 0; i < list->nItem; ++i) got.push_back(SzVLIBSzListGet(list, i));
    VLIBSzListFree(list);
    // Only directory lines whose decoded names are valid share names remain, in listing order. The
    // Photo line's leading blanks and trailing blank and CR are trimmed, and both escape forms,
    // \ooo and \#ooo, decode to raw bytes.
    EXPECT_EQ(got, (std::vector<std::string>{"Photo", "my docs", "caf\xc3\xa9", "\xc3\xa9t\xc3\xa9"}));
    // The line without a time column is logged and skipped; the parse still returns 0.
    EXPECT_TRUE(Logged("format error!!"));
    EXPECT_TRUE(Logged("folder [a\\057b] is no share name"));

    VLIBSZLIST* none = PslVLIBSzListAlloc(64);
    // A missing listing file fails with an open error.
    EXPECT_EQ(VEXONetBkpParseListFile("/tmp/absent", &none), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    VLIBSzListFree(none);
}

TEST_F(RecoverTest, ListDirStoresTheExitCodeAndParsesFromMemory) {
    FakeRsync();
    Backup();
    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    // Starting from -7 shows that err is really written.
    int err = -7;
    // Returns 0 even when rsync fails; rsync's exit code comes back in err.
    ASSERT_EQ(VEXONetBkpListDir("rsync", "10.0.0.9", "NetBackup/nas1", &list, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(list->nItem, 2);
    // Timeout 60, the restore pass file, and "--" before the remote path so that it cannot be read
    // as an option; the folder gets a trailing slash.
    EXPECT_EQ(Rsyncs(), (std::vector<std::string>{"rsync --list-only --timeout=60 --password-file=" +
                                                  sb.P(SZF_NETBKP_RESTORE_PASS) +
                                                  " -- rsync@10.0.0.9::NetBackup/nas1/"}));
    // The listing is parsed from rsync's captured output, so no host list file is written.
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_HOST_LIST));
    Rc("list", "5");
    ASSERT_EQ(VEXONetBkpListDir("rsync", "10.0.0.9", "NetBackup/nas1", &list, &err), 0);
    EXPECT_EQ(err, 5);
    VLIBSzListFree(list);
}

// ---- Password files and login tests -----------------------------------------------------------

TEST_F(RecoverTest, PassfileIsNewPrivateAndNeverFollowsALink) {
    sb.Write("/etc/old", "x", 0644);
    ASSERT_EQ(symlink(sb.P("/etc/old").c_str(), sb.P("/etc/pw").c_str()), 0);
    // The link is replaced by a new regular file of mode 0600 holding the password and a newline.
    ASSERT_EQ(VEXONetBkpGenPassfile(kPass, "/etc/pw"), 0);
    struct stat st;
    ASSERT_EQ(lstat(sb.P("/etc/pw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.Read("/etc/pw"), std::string(kPass) + "\n");
    EXPECT_EQ(sb.Read("/etc/old"), "x");  // the link went, not its target

    sb.Mkdir("/etc/dir");
    sb.Write("/etc/dir/keep", "k");
    // Refused: a directory, a path with "..", a relative path, a path with a blank, and passwords
    // with a newline or CR, each of which would put a second line in the file.
    const char* bad[][2] = {{kPass, "/etc/dir"}, {kPass, "/etc/../x"}, {kPass, "etc/pw"},
                            {kPass, "/tmp/a b"}, {"a\nb", "/etc/pw2"}, {"a\rb", "/etc/pw2"}};
    for (const auto& b : bad) {
        // Clearing the error first, so a code left over from an earlier call cannot satisfy the
        // check.
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetBkpGenPassfile(b[0], b[1]), -1) << b[1];
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << b[1];
    }
    // Rejected calls leave the directory's contents alone and create no file.
    EXPECT_EQ(sb.Read("/etc/dir/keep"), "k");
    EXPECT_FALSE(sb.Exists("/etc/pw2"));
}

TEST_F(RecoverTest, TestRsyncServerMapsStatusesAndRemovesThePassFile) {
    FakeRsync();
    // list and ssh are the fake's exit codes for the plain and the ssh login test; runs is the
    // number of rsync calls expected.
    struct Case {
        const char* list;
        const char* ssh;
        int fSsh;
        const char* support;
        int expected;
        int runs;
    } cases[] = {
        {"0", "0", 1, "yes", 0, 2},  {"5", "0", 1, "yes", 5, 1},    {"kill", "0", 0, "yes", 40, 1},
        {"0", "43", 1, "yes", 49, 2}, {"0", "12", 1, "yes", 12, 2}, {"0", "kill", 1, "yes", 40, 2},
        {"0", "43", 0, "yes", 0, 1},  {"0", "43", 1, "no", 0, 1},
    };
    for (const Case& c : cases) {
        // Each case rewrites the defaults and clears the tool and mode logs, so counts start from
        // zero.
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("supportssh=\"") + c.support + "\"\n");
        sb.Write("/.sim/tools.log", "");
        sb.Write("/.sim/passmode", "");
        Rc("list", c.list);
        Rc("ssh", c.ssh);
        EXPECT_EQ(VEXONetBkpTestRsyncServer("10.0.0.9", "rsync", kPass, "/tmp/test.pass", "NetBackup", c.fSsh),
                  c.expected)
            << c.list << " " << c.ssh;
        const std::vector<std::string> calls = Rsyncs();
        EXPECT_EQ(int(calls.size()), c.runs) << c.list << " " << c.ssh;
        const std::string pf = sb.P("/tmp/test.pass");
        const std::string plain = "rsync --list-only --timeout=60 --password-file=" + pf;
        const std::string remote = " -- rsync@10.0.0.9::NetBackup";
        if (!calls.empty()) {
            EXPECT_EQ(calls[0], plain + remote);
        }
        if (calls.size() > 1) {
            // The ssh run repeats the options, adds -e with the sandbox ssh tool and -d with the
            // same pass file, and keeps the remote last.
            EXPECT_EQ(calls[1], plain + " -e " + sb.P("/usr/vexo/bin/ssh") + " -d " + pf + remote);
        }
        // One "600" per run: the pass file was private at every run, and it is removed afterwards.
        EXPECT_EQ(SplitLines(sb.Read("/.sim/passmode")), std::vector<std::string>(size_t(c.runs), "600"));
        EXPECT_FALSE(sb.Exists("/tmp/test.pass"));
    }
    // No rsync at all: the runner cannot start it.
    unlink(sb.P("/bin/rsync").c_str());
    // The runner reports 127 when rsync cannot be started.
    EXPECT_EQ(VEXONetBkpTestRsyncServer("10.0.0.9", "rsync", kPass, "/tmp/test.pass", "NetBackup", 0), 127);
    // Even on this path the password is not logged.
    EXPECT_FALSE(Logged(kPass));
}

// Each case is rejected with a bad-parameter error before any tool runs or any file is touched.
TEST_F(RecoverTest, HostileArgumentsRunNothingAndRemoveNothing) {
    FakeRsync();
    Backup();
    sb.Mkdir("/tmp/dir");
    sb.Write("/tmp/dir/keep", "k");
    struct Case {
        const char* user;
        const char* address;
        const char* module;
        const char* folder;
        const char* passFile;
        bool login;  // the login test takes no folder
    } cases[] = {
        {"-e sh", "10.0.0.9", "NetBackup", "nas1", "/tmp/p", true},
        {"a@b", "10.0.0.9", "NetBackup", "nas1", "/tmp/p", true},
        {"a:b", "10.0.0.9", "NetBackup", "nas1", "/tmp/p", true},
        {"rsync", "-oProxy", "NetBackup", "nas1", "/tmp/p", true},
        {"rsync", "10.0.0.9;x", "NetBackup", "nas1", "/tmp/p", true},
        {"rsync", "10.0.0.9", "--rsh=x", "nas1", "/tmp/p", true},
        {"rsync", "10.0.0.9", "NetBackup", "../etc", "/tmp/p", false},
        {"rsync", "10.0.0.9", "NetBackup", "na\ns1", "/tmp/p", false},
        {"rsync", "10.0.0.9", "NetBackup", "nas1", "/tmp/a b", true},
        {"rsync", "10.0.0.9", "NetBackup", "nas1", "/tmp/dir", true},
        {"", "10.0.0.9", "NetBackup", "nas1", "/tmp/p", true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.user) + "|" + c.address + "|" + c.module + "|" + c.folder;
        VLIBErrSet(0);
        if (c.login) {
            EXPECT_EQ(VEXONetBkpTestRsyncServer(c.address, c.user, kPass, c.passFile, c.module, 1), -1) << what;
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << what;
        }
        // The recovery takes no pass-file argument, so the pass-file cases are tried on the login
        // test only.
        if (std::string(c.passFile) != "/tmp/p") continue;
        VLIBErrSet(0);
        EXPECT_EQ(VEXONetBkpRecovery(c.address, c.module, c.user, kPass, c.folder, 1, 1, 1), -1) << what;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << what;
    }
    // Nothing ran, no status or restore pass file was created, and the directory given as pass
    // file keeps its contents.
    EXPECT_TRUE(Rsyncs().empty());
    EXPECT_TRUE(sb.ToolCalls().empty());
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_RECOVER_CHK));
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_RESTORE_PASS));
    EXPECT_EQ(sb.Read("/tmp/dir/keep"), "k");
}

// ---- Reachability and the user interface's status -----------------------------------------------

TEST_F(RecoverTest, ReachabilityGoesThroughTheSimulatedPortMap) {
    int port = 0;
    // A loopback listener with a backlog of 4 stands in for the server.
    const int fd = vexo::test::LoopbackListener(&port, 4);
    ASSERT_GE(fd, 0);
    // The simulated port map sends the rsync daemon port 873 to the listener's port.
    sb.Write("/.sim/net", "port.873=" + std::to_string(port) + "\n");
    EXPECT_EQ(VEXONetBkpIsServerReachable("127.0.0.1"), 1);
    // A leading "*" on the address is accepted and gives the same answer.
    EXPECT_EQ(VEXONetBkpIsServerReachable("*127.0.0.1"), 1);
    close(fd);  // no peer any more: refused at once
    EXPECT_EQ(VEXONetBkpIsServerReachable("127.0.0.1"), 0);
    // A null address counts as unreachable.
    EXPECT_EQ(VEXONetBkpIsServerReachable(nullptr), 0);
}

TEST_F(RecoverTest, CheckSettingTestsTheLoginOnlyWhenTheServerAnswers) {
    FakeRsync();
    int port = 0;
    const int fd = vexo::test::LoopbackListener(&port, 4);
    ASSERT_GE(fd, 0);
    sb.Write("/.sim/net", "port.873=" + std::to_string(port) + "\n");
    Rc("list", "44");
    // The server answers, so the login test runs once and its listing code 44 is returned.
    EXPECT_EQ(VEXONetBkpCheckSetting("127.0.0.1", "rsync", kPass, "/tmp/check.pass", "NetBackup", 0), 44);
    EXPECT_EQ(Rsyncs().size(), 1u);
    close(fd);
    // With the listener closed, the result is the unreachable code and rsync does not run; the
    // pass file is not left behind either way.
    EXPECT_EQ(VEXONetBkpCheckSetting("127.0.0.1", "rsync", kPass, "/tmp/check.pass", "NetBackup", 0),
              NETBKP_CODE_UNREACHABLE);
    EXPECT_EQ(Rsyncs().size(), 1u);
    EXPECT_FALSE(sb.Exists("/tmp/check.pass"));
    EXPECT_EQ(VEXONetBkpCheckSetting(nullptr, "rsync", kPass, "/tmp/check.pass", "NetBackup", 0), -1);
}

TEST_F(RecoverTest, UiStatusFromReachabilityAndTheQueues) {
    int port = 0;
    const int fd = vexo::test::LoopbackListener(&port, 16);
    ASSERT_GE(fd, 0);
    sb.Write("/.sim/net", "port.873=" + std::to_string(port) + "\n");
    // Four shares backed up to the same loopback server.
    sb.Write(SZF_NETBKP_CONF, "[Photo]\n\tbkp_server=\"127.0.0.1\"\n[Docs]\n\tbkp_server=\"127.0.0.1\"\n"
                              "[Music]\n\tbkp_server=\"127.0.0.1\"\n[Idle]\n\tbkp_server=\"127.0.0.1\"\n", 0600);
    // Photo heads the temporary queue and is running; Docs behind it and Music in the main queue
    // are waiting; Idle is in neither queue.
    sb.Write(SZF_NETBKP_QUEUE_TMP, "Photo\nDocs\n");
    sb.Write(SZF_NETBKP_QUEUE, "Music\n");
    const std::pair<const char*, int> cases[] = {
        {"Photo", NETBKP_UI_RUNNING}, {"Docs", NETBKP_UI_WAITING}, {"Music", NETBKP_UI_WAITING},
        {"Idle", NETBKP_UI_IDLE},     {"Nothing", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(VEXONetBkpGetUiStatus(c.first), c.second) << c.first;
    close(fd);
    // Once the server is unreachable, that status takes precedence over Photo being at the head of
    // the queue.
    EXPECT_EQ(VEXONetBkpGetUiStatus("Photo"), NETBKP_UI_UNREACHABLE);
    EXPECT_EQ(VEXONetBkpGetUiStatus(nullptr), -1);
}

TEST_F(RecoverTest, SharePathFitsExactlyOrFails) {
    char path[16];
    // "/volume1/Docs" has 13 characters, so it needs 14 bytes with its end; 13 is refused.
    ASSERT_EQ(VEXONetBkpGetSharePath("Docs", path, 14), 0);
    EXPECT_STREQ(path, "/volume1/Docs");
    EXPECT_EQ(VEXONetBkpGetSharePath("Docs", path, 13), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // A name with no share fails.
    EXPECT_EQ(VEXONetBkpGetSharePath("None", path, 16), -1);
}

// ---- Recovery with the fake rsync ---------------------------------------------------------------

TEST_F(RecoverTest, RecoveryCreatesMissingSharesAndRestoresEveryFolder) {
    FakeRsync();
    Backup();
    // With the first two flags set, existing shares are overwritten and the configuration step
    // runs.
    ASSERT_EQ(VEXONetBkpRecovery("10.0.0.9", "NetBackup", "rsync", kPass, "nas1", 1, 1, 0), 0)
        << ::testing::PrintToString(sb.SyslogLines());
    // Into the share's own directory, whatever the folder's case.
    EXPECT_EQ(sb.Read("/volume1/Docs/sub/b.txt"), "text");
    EXPECT_EQ(sb.Read("/volume1/Photo/a.jpg"), "jpeg");
    // The folder docs went into the existing share Docs, which share_list found under the
    // upper-case key DOCS; no lower-case directory was made.
    EXPECT_FALSE(sb.Exists("/volume1/docs"));

    const std::string pf = "--password-file=" + sb.P(SZF_NETBKP_RESTORE_PASS);
    const std::vector<std::string> calls = Rsyncs();
    // Four runs in order: listing, configuration fetch, docs, then Photo.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "rsync --list-only --timeout=60 " + pf + " -- rsync@10.0.0.9::NetBackup/nas1/");
    // The configuration goes into a private directory whose name starts with netbkp-config- and
    // has a varying suffix, so only the prefix and the trailing slash are checked.
    const std::string fetch = "rsync -a -W --timeout=600 " + pf +
                              " -- rsync@10.0.0.9::NetBackup/nas1/configbackup.qbx " + sb.P("/tmp/netbkp-config-");
    EXPECT_EQ(calls[1].compare(0, fetch.size(), fetch), 0) << calls[1];
    EXPECT_EQ(calls[1].back(), '/');
    EXPECT_EQ(calls[2], "rsync -a -W --timeout=600 " + pf + " -- rsync@10.0.0.9::NetBackup/nas1/docs/ " +
                            sb.P("/volume1/Docs") + "/");
    EXPECT_EQ(calls[3], "rsync -a -W --timeout=600 " + pf + " -- rsync@10.0.0.9::NetBackup/nas1/Photo/ " +
                            sb.P("/volume1/Photo") + "/");
    // All four runs saw the restore pass file at mode 0600.
    EXPECT_EQ(SplitLines(sb.Read("/.sim/passmode")), std::vector<std::string>(4, "600"));

    // The stages as each rsync saw them, and the end.
    const std::string seen = sb.Read("/.sim/chk.log");
    // share_list maps each folder's upper-case name to its backed-up name.
    EXPECT_NE(seen.find("[share_list]\n\tDOCS=docs\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\tPHOTO=Photo\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("stage=\"config\""), std::string::npos);
    EXPECT_NE(seen.find("stage=\"share\"\nshare=\"Photo\""), std::string::npos) << seen;
    EXPECT_EQ(Chk("done"), "\"1\"");
    EXPECT_EQ(Chk("error"), "\"0\"");
    // The keys stay above the share list: a reader of the section sees folders only.
    EXPECT_EQ(sb.Read(SZF_NETBKP_RECOVER_CHK), "stage=\"share\"\nshare=\"Photo\"\ndone=\"1\"\nerror=\"0\"\n"
                                              "[share_list]\n\tDOCS=docs\n\tPHOTO=Photo\n");

    // Creating the missing Photo share is recorded in the system log (class 2) with the share as
    // first argument.
    const Event* made = Find(NETBKP_EVENT_SHARE_CREATED);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->logClass, 2);
    EXPECT_EQ(made->arg[0], "Photo");
    ASSERT_NE(Find(NETBKP_EVENT_RECOVER_DONE), nullptr);
    // The new share is written into the Samba configuration.
    EXPECT_TRUE(sb.Read("/usr/vexo/etc/smb.conf").find("[Photo]") != std::string::npos);
    EXPECT_TRUE(Mailed("Recovered nas1 from 10.0.0.9"));
    EXPECT_FALSE(Mailed("Recovery of nas1"));
    EXPECT_TRUE(AtalkRestartedLast());
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_RESTORE_PASS));
    // The password reaches rsync only through the pass file, never on a command line.
    for (const std::string& c : sb.ToolCalls()) EXPECT_EQ(c.find(kPass), std::string::npos) << c;
    EXPECT_FALSE(Logged(kPass));
}

TEST_F(RecoverTest, FoldersWithALocalShareAreLeftUnlessOverwriting) {
    FakeRsync();
    Backup();
    // With both flags cleared, Docs, which has a local share, is skipped; Photo, which has none,
    // is restored; the configuration step does not run.
    ASSERT_EQ(VEXONetBkpRecovery("10.0.0.9", "NetBackup", "rsync", kPass, "nas1", 0, 0, 0), 0);
    EXPECT_FALSE(sb.Exists("/volume1/Docs/sub"));
    EXPECT_EQ(sb.Read("/volume1/Photo/a.jpg"), "jpeg");
    EXPECT_EQ(Rsyncs().size(), 2u);  // the listing and Photo: no configuration step
    // The skipped folder never enters share_list.
    EXPECT_EQ(sb.Read(SZF_NETBKP_RECOVER_CHK).find("DOCS"), std::string::npos);
}

TEST_F(RecoverTest, RecoveryFailuresAreReportedAsFailures) {
    struct Case {
        const char* what;
        const char* mode;
        const char* rc;
        size_t rsyncs;
        uint32_t event;
        int level;
        const char* arg;
        // what labels the case; mode and rc set the fake's failing step; rsyncs is the expected
        // call count; event, level and arg describe the logged record, and event 0 means no record
        // is checked.
        const char* config;  // the backed-up configuration file, when not a good one
    } cases[] = {
        {"wrong password at the listing", "list", "5", 1, 0, 0, nullptr, nullptr},
        {"configuration not fetched", "configbackup.qbx", "10", 2, NETBKP_EVENT_CONFIG_FETCH, 3, "configbackup.qbx",
         nullptr},
        {"configuration not importable", "list", "0", 2, NETBKP_EVENT_CONFIG_IMPORT, 1, " ", "not a backup"},
    };
    FakeRsync();
    for (const Case& c : cases) {
        // Backup is rewritten every pass because the third case replaces the configuration file.
        Backup();
        if (c.config) sb.Write("/srv/NetBackup/nas1/configbackup.qbx", c.config);
        sb.Write("/.sim/tools.log", "");
        // Exit-code files from the previous case are removed, so each case fails at its own step
        // only.
        for (const char* m : {"list", "configbackup.qbx"}) unlink(sb.P(std::string("/.sim/rsync.rc.") + m).c_str());
        Rc(c.mode, c.rc);
        const size_t mails = sb.SyslogLines().size();
        EXPECT_EQ(VEXONetBkpRecovery("10.0.0.9", "NetBackup", "rsync", kPass, "nas1", 1, 1, 1), -1) << c.what;
        EXPECT_EQ(Rsyncs().size(), c.rsyncs) << c.what;  // no data step
        // No data step ran, so Photo was neither created nor restored.
        EXPECT_FALSE(sb.Exists("/volume1/Photo")) << c.what;
        // done is set after a failure too; error is what tells the two outcomes apart.
        EXPECT_EQ(Chk("done"), "\"1\"") << c.what;
        EXPECT_EQ(Chk("error"), "\"1\"") << c.what;
        const std::vector<std::string> lines = sb.SyslogLines();
        bool failMail = false, doneMail = false;
        for (size_t i = mails; i < lines.size(); ++i) {
            failMail |= lines[i].find("VEXOMAN_SYSLOG:  Recovery of nas1 from 10.0.0.9 failed") != std::string::npos;
            doneMail |= lines[i].find("VEXOMAN_SYSLOG:  Recovered") != std::string::npos;
        }
        EXPECT_TRUE(failMail) << c.what;
        EXPECT_FALSE(doneMail) << c.what;
        EXPECT_TRUE(AtalkRestartedLast()) << c.what;
        EXPECT_FALSE(sb.Exists(SZF_NETBKP_RESTORE_PASS)) << c.what;
        if (c.event) {
            const Event* e = Find(c.event);
            ASSERT_NE(e, nullptr) << c.what;
            EXPECT_EQ(e->level, c.level) << c.what;
            EXPECT_EQ(e->arg[0], c.arg) << c.what;
        }
        // The fetched file and its private directory are gone.
        DIR* tmp = opendir(sb.P("/tmp").c_str());
        ASSERT_NE(tmp, nullptr);
        while (const dirent* d = readdir(tmp)) EXPECT_NE(std::string(d->d_name).find("netbkp-config"), 0u) << c.what;
        closedir(tmp);
    }
    // None of the failures logged a finished recovery.
    EXPECT_EQ(Find(NETBKP_EVENT_RECOVER_DONE), nullptr);
}

TEST_F(RecoverTest, OneShareFailingLeavesTheOthersRestored) {
    FakeRsync();
    Backup();
    // Only the fetch of docs fails, with code 23.
    Rc("docs", "23");
    // The overall result is -1, yet Photo is still restored.
    EXPECT_EQ(VEXONetBkpRecovery("10.0.0.9", "NetBackup", "rsync", kPass, "nas1", 1, 0, 0), -1);
    EXPECT_EQ(sb.Read("/volume1/Photo/a.jpg"), "jpeg");
    const Event* e = Find(NETBKP_EVENT_RESTORE_FAILED);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, 2);
    EXPECT_EQ(e->arg[0], "docs");
    // Code 23 gives an empty text, as in the result log.
    EXPECT_EQ(e->arg[1], "[23] ");
    EXPECT_EQ(Chk("error"), "\"1\"");
    EXPECT_TRUE(Mailed("Recovery of nas1 from 10.0.0.9 failed"));
}

// ---- Recovery from a real rsync daemon ----------------------------------------------------------

class DaemonRecoverTest : public RecoverTest {
protected:
    void SetUp() override {
        RecoverTest::SetUp();
        Backup();
        // The secrets file is private because the daemon refuses one that others can read while
        // its default strict modes are on.
        sb.Write("/srv/rsyncd.secrets", "rsync:s3cret\n", 0600);
        // No chroot, since a chroot needs root.
        std::string conf = "log file = " + sb.P("/var/log/rsyncd.log") + "\nuse chroot = no\n";
        // Started as root, the daemon would otherwise serve the module as an unprivileged user;
        // this keeps it running as root.
        if (geteuid() == 0) conf += "uid = root\ngid = root\n";
        conf += "[NetBackup]\npath = " + sb.P("/srv/NetBackup") + "\nread only = yes\nauth users = rsync\n"
                "secrets file = " + sb.P("/srv/rsyncd.secrets") + "\n";
        // RsyncPeer runs a real rsync daemon with this configuration and gives an error text when
        // it fails to start.
        ASSERT_TRUE(daemon.Start(conf)) << daemon.error();
        sb.Write("/etc/vexoinfo.conf", "eventsmtp=\"mail.test\"\neventmail1=\"admin@example.com\"\n"
                                       "maillang=\"enu\"\neventauth=\"no\"\n");
        // The SMTP peer starts after event mail is configured, so the recovery's mail reaches it.
        mail.Start(sb.root() + "/.sim");
    }
    vexo::test::RsyncPeer daemon{sb};
    vexo::test::SmtpPeer mail;
};

TEST_F(DaemonRecoverTest, RecoveryRestoresTheSharesAndReportsSuccess) {
    // The real daemon must be seen as reachable before the recovery is tried.
    ASSERT_EQ(VEXONetBkpIsServerReachable("127.0.0.1"), 1);
    // s3cret matches the secrets file; on failure the daemon log and the syslog are printed.
    ASSERT_EQ(VEXONetBkpRecovery("127.0.0.1", "NetBackup", "rsync", "s3cret", "nas1", 1, 1, 1), 0)
        << sb.Read("/var/log/rsyncd.log") << ::testing::PrintToString(sb.SyslogLines());
    EXPECT_EQ(sb.Read("/volume1/Photo/a.jpg"), "jpeg");
    EXPECT_EQ(sb.Read("/volume1/Docs/sub/b.txt"), "text");
    EXPECT_FALSE(sb.Exists("/volume1/docs"));
    EXPECT_NE(sb.Read("/usr/vexo/etc/smb.conf").find("[Photo]"), std::string::npos);
    EXPECT_EQ(Chk("done"), "\"1\"");
    EXPECT_EQ(Chk("error"), "\"0\"");
    ASSERT_NE(Find(NETBKP_EVENT_SHARE_CREATED), nullptr);
    ASSERT_NE(Find(NETBKP_EVENT_RECOVER_DONE), nullptr);
    EXPECT_EQ(Find(NETBKP_EVENT_RESTORE_FAILED), nullptr);
    EXPECT_TRUE(AtalkRestartedLast());
    EXPECT_FALSE(sb.Exists(SZF_NETBKP_RESTORE_PASS));
    // The real password never reaches the syslog.
    EXPECT_FALSE(Logged("s3cret"));
    const auto s = mail.Sessions();
    // Exactly one mail, the success report.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("Subject: Recovered nas1 from 127.0.0.1\r\n"), std::string::npos) << s[0];
}

TEST_F(DaemonRecoverTest, WrongPasswordIsAFailedRecovery) {
    // The daemon rejects the login, so the recovery fails at the listing.
    EXPECT_EQ(VEXONetBkpRecovery("127.0.0.1", "NetBackup", "rsync", "wrong", "nas1", 1, 1, 1), -1);
    EXPECT_NE(sb.Read("/var/log/rsyncd.log").find("auth failed on module NetBackup"), std::string::npos);
    EXPECT_FALSE(sb.Exists("/volume1/Photo"));
    EXPECT_EQ(Chk("done"), "\"1\"");
    EXPECT_EQ(Chk("error"), "\"1\"");
    EXPECT_EQ(Find(NETBKP_EVENT_RECOVER_DONE), nullptr);
    EXPECT_TRUE(AtalkRestartedLast());
    // rsync's exit code 5 from the failed login is logged together with the listing call's
    // arguments.
    EXPECT_TRUE(Logged("VEXONetBkpListDir(ip=127.0.0.1, path=NetBackup/nas1, err=5) failed!!"));
    const auto s = mail.Sessions();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("Subject: Recovery of nas1 from 127.0.0.1 failed\r\n"), std::string::npos) << s[0];
}

}  // namespace
