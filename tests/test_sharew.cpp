// Share writer over the root's smb.conf, passwd and group: sections as
// written, list cleaning, renames, data moves and deletion.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "testparm.h"
#include "vexo_share.h"
#include "vexo_netbkp.h"
#include "vexo_user.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;
using vexo::test::TestparmShares;

namespace {

// The smb.conf path inside the sandbox that the writer edits and testparm loads.
const char kSmb[] = "/usr/vexo/etc/smb.conf";

// The starting configuration: a global section, then Docs with a comment line and a create mask
// line, which lets a rewrite show what it keeps and what it drops, then share a.
const char kBase[] =
    "[global]\n"
    "\tsecurity = user\n"
    "[Docs]\n"
    "# kept comment\n"
    "\tpath=/volume1/Docs\n"
    "\tcreate mask=0700\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[a]\n"
    "\tpath=/volume1/a\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n";

// A plain substring test used for every check on file text.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// True when any syslog line contains part.
bool Logged(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (Has(l, part)) return true;
    return false;
}

// Fixture for the writer. It holds the config, the account files, the info files, the logging fake
// tools and two writable volumes.
class ShareWriterTest : public SandboxTest {
protected:
    // Whatever a test did, the server loads the file without complaint and
    // finds exactly the shares the reader lists.
    void TearDown() override {
        std::string complaint;
        std::vector<std::string> loaded = TestparmShares(sb.P(kSmb), &complaint);
        EXPECT_EQ(complaint, "");
        int needed = 0;
        // A first call with no buffer only reports the bytes needed. The second call fills the
        // buffer as an array of n char pointers at its start, with the strings they point to after
        // it.
        ASSERT_EQ(VEXOShareEnum(nullptr, 0, &needed), 0);
        // One extra byte beyond needed.
        std::vector<char> buf(size_t(needed) + 1);
        const int n = VEXOShareEnum(reinterpret_cast<char**>(buf.data()), needed, &needed);
        std::vector<std::string> listed;
        for (int i = 0; i < n; ++i) listed.emplace_back(reinterpret_cast<char**>(buf.data())[i]);
        std::sort(loaded.begin(), loaded.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(loaded, listed);
    }
    // Returns the sorted share names that testparm loads and fails the test on any complaint.
    std::vector<std::string> Loaded() {
        std::string complaint;
        std::vector<std::string> names = TestparmShares(sb.P(kSmb), &complaint);
        EXPECT_EQ(complaint, "");
        std::sort(names.begin(), names.end());
        return names;
    }
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(kSmb, kBase);
        // The accounts alice and bob exist; ghost and carl do not. The group lines pad their
        // member lists with nobody at both ends, the same form the writer uses for its lists.
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nalice:x:1024:100::/:/bin/sh\nbob:x:1025:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        sb.Write("/etc/group", "users:x:100:nobody,alice,bob,nobody\nteam:x:65536:nobody,bob,nobody\n");
        // defshare names Docs, so renaming Docs has to update it.
        sb.Write("/etc/vexoinfo.conf", "defshare=\"Docs\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"no\"\nnetbkp=\"no\"\n");
        sb.Write("/etc/vexonetbkp.conf", "");
        // Each fake tool appends its command line to /.sim/tools.log and then runs the real tool.
        // Tests read that log to see which moves ran, or that none did.
        for (const char* t : {"rm", "mv", "cp", "mkdir"})
            sb.ScriptTool(std::string("/bin/") + t, std::string("echo ") + t + " \"$@\" >> " + sb.P("/.sim/tools.log") +
                                                        "\nPATH=/usr/bin:/bin exec " + t + " \"$@\"");
        sb.Mkdir("/volume1/Docs");
        sb.Mkdir("/volume1/a");
        sb.Write("/volume1/a/file", "data");
        sb.Mkdir("/volume2");
        // Volumes 1 and 2 mounted writable: the writer checks the mount table.
        sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n");
    }
    // Builds a VEXOSHARE that points at the caller's strings. The comment defaults to null and
    // browseable is always set to 1.
    VEXOSHARE Share(const char* name, const char* path, int type = VEXO_SHARE_RW, const char* rw = "",
                    const char* ro = "", const char* deny = "", const char* comment = nullptr) {
        VEXOSHARE s{};
        s.szName = const_cast<char*>(name);
        s.szPath = const_cast<char*>(path);
        s.szComment = const_cast<char*>(comment);
        s.szRWList = const_cast<char*>(rw);
        s.szROList = const_cast<char*>(ro);
        s.szDenyList = const_cast<char*>(deny);
        s.fType = type;
        s.fBrowseable = 1;
        return s;
    }
    // Returns the text from "[name]\n" through the newline before the next "[" line, or to the end
    // of the file. The header match is case-sensitive, and the result is empty when the header is
    // missing. On kBase, Section("a") is the last four lines.
    std::string Section(const std::string& name) {
        const std::string conf = sb.Read(kSmb);
        const size_t at = conf.find("[" + name + "]\n");
        if (at == std::string::npos) return "";
        const size_t end = conf.find("\n[", at + 1);
        return conf.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
};

TEST_F(ShareWriterTest, CreateWritesTheNineKeysWithTabsAndFillers) {
    VEXOSHARE s = Share("docs2", "/volume1/docs2", VEXO_SHARE_RW, "alice");
    // Type 1 with a null old name creates the share; the call returns 1 on success.
    ASSERT_EQ(VEXOShareSet(1, nullptr, &s), 1);
    const std::string sec = Section("docs2");
    // Every list is wrapped as nobody,...,nobody, so an empty list is written as "nobody,nobody".
    // Valid users comes out as the write list here, since the read list is empty. A read-write
    // share gets guest ok=yes and writeable=yes.
    for (const char* line : {"\tcomment=\"\"\n", "\tpath=/volume1/docs2\n", "\tbrowseable=yes\n",
                             "\twrite list=nobody,alice,nobody\n", "\tread list=nobody,nobody\n",
                             "\tinvalid users=nobody,nobody\n", "\tvalid users=nobody,alice,nobody\n",
                             "\tguest ok=yes\n", "\twriteable=yes\n"})
        EXPECT_TRUE(Has(sec, line)) << line << sec;
    struct stat st;
    ASSERT_EQ(stat(sb.P("/volume1/docs2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);

    // What the reader gets back.
    int needed = 0;
    // A null buffer first reports the size needed. The reader then drops the nobody fillers and
    // gives back plain "alice".
    ASSERT_EQ(VEXOShareGet(1, "docs2", nullptr, 0, &needed), 0);
    std::vector<char> buf(static_cast<size_t>(needed));
    auto* r = reinterpret_cast<VEXOSHARE*>(buf.data());
    ASSERT_EQ(VEXOShareGet(1, "docs2", r, needed, &needed), 1);
    EXPECT_STREQ(r->szRWList, "alice");
    EXPECT_EQ(r->fType, VEXO_SHARE_RW);
}

TEST_F(ShareWriterTest, ListsKeepOnlyExistingNamesOnce) {
    // The write list holds an unknown user, a duplicate, an existing group and a missing group.
    // The read list repeats alice, and the deny list names only an unknown user, so invalid users
    // ends up with the fillers alone.
    VEXOSHARE s = Share("x", "/volume1/x", VEXO_SHARE_RO, "alice,ghost,alice,@team,@nogroup", "bob,alice", "carl");
    ASSERT_EQ(VEXOShareSet(1, nullptr, &s), 1);
    const std::string sec = Section("x");
    EXPECT_TRUE(Has(sec, "\tinvalid users=nobody,nobody\n")) << sec;
    EXPECT_FALSE(Has(sec, "ghost"));
    EXPECT_FALSE(Has(sec, "nogroup"));
    EXPECT_TRUE(Has(sec, "@team"));
    // The two keys can be written next to each other or apart; both forms pass.
    EXPECT_TRUE(Has(sec, "\tguest ok=yes\n\twriteable=no\n") ||
                (Has(sec, "\tguest ok=yes\n") && Has(sec, "\twriteable=no\n")));

    // RemoveSameUsers drops empty entries and repeats in place. It returns 1 for a non-empty list,
    // 0 for an empty one and -1 with BAD_PARAM for null, and the order it leaves is not fixed.
    char list[] = "alice,,alice,bob";
    EXPECT_EQ(RemoveSameUsers(list), 1);
    EXPECT_TRUE(std::string(list) == "alice,bob" || std::string(list) == "bob,alice") << list;
    char empty[] = "";
    EXPECT_EQ(RemoveSameUsers(empty), 0);
    EXPECT_EQ(RemoveSameUsers(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // out starts as "zz": a null list clears it and returns 0, while a null output returns -1.
    char out[8] = "zz";
    EXPECT_EQ(SHAREIGetValidUserList(nullptr, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(SHAREIGetValidUserList("alice", nullptr), -1);
}

// The list check reads the account file once; every name must fare as its
// own lookup would: case, the first of two lines, comments, bad lines,
// non-ASCII names whose upper case is longer. An ASCII file is indexed
// another way than one with other text, so both are checked.
TEST_F(ShareWriterTest, ListCheckAgreesWithSingleLookups) {
    // ASCII cases: Alice and alice differ only in case, twice appears on two lines, and #hidden is
    // commented out. There is a blank line, a line with no colon, a name with a space, a name made
    // of the characters on either side of a-z and A-Z, a 16-letter name and a 64-letter name with
    // no trailing newline.
    const std::string ascii = "root:x:0:0::/:/bin/sh\n"
                              "Alice:x:1024:100::/:/bin/sh\n"
                              "alice:x:1030:100::/:/bin/sh:extra\n"
                              "twice:x:1031:100::/:/bin/sh:eighth\n"
                              "twice:x:1032:100::/:/bin/sh\n"
                              "#hidden:x:1033:100::/:/bin/sh\n"
                              "\n"
                              "nocolon\n"
                              "with space:x:1036:100::/:/bin/sh\n"
                              "ab`{yz@[:x:1037:100::/:/bin/sh\n"
                              "sixteen_letters_:x:1038:100::/:/bin/sh\n" +
                              std::string(64, 'm') + ":x:1039:100::/:/bin/sh";
    // Two non-ASCII UTF-8 names, placed before the ASCII lines so that the file is not pure ASCII.
    const std::string other = "stra\xc3\x9f" "e:x:1034:100::/:/bin/sh\n"
                              "\xc3\xa6r\xc3\xb8:x:1035:100::/:/bin/sh\n";
    // Beside the cases above: names at the word sizes the check reads, and
    // the characters on either side of a-z.
    const std::vector<std::string> names = {
        "alice", "ALICE", "twice", "#hidden", "hidden", "nocolon", "", "STRASSE", "stra\xc3\x9f" "e",
        "\xc3\x86R\xc3\x98", "with space", "WITH SPACE", "root:x", std::string(70, 'a'), "ghost", "Root",
        "AB`{YZ@[", "ab@[yz`{", "SIXTEEN_LETTERS_", "sixteen_letters", std::string(64, 'M'), std::string(65, 'm'),
        "alice\r", "alic\n"};
    // The names the ASCII file accepts, in list order. The non-ASCII run expects "alice,ALICE,"
    // followed by the non-ASCII hits and then this list from index 12, which skips "alice," (6
    // chars) plus "ALICE," (6 chars).
    const std::string common = "alice,ALICE,with space,WITH SPACE,Root,AB`{YZ@[,SIXTEEN_LETTERS_," + std::string(64, 'M');
    for (const bool onlyAscii : {false, true}) {
        // The last line without its newline in the ASCII file.
        sb.Write("/etc/passwd", onlyAscii ? ascii : other + ascii + "\n");
        std::string list, want;
        for (const std::string& n : names) {
            list += (list.empty() ? "" : ",") + n;
            // The expected list is built from single lookups, with empty names skipped, so the
            // list check has to match them name by name and keep their order.
            if (!n.empty() && PpwVLIBGetLocalPwNam(n.c_str()) != nullptr) want += (want.empty() ? "" : ",") + n;
        }
        // The output can only be a subset of the input list, so one byte more than the list is
        // enough.
        std::vector<char> out(list.size() + 1);
        ASSERT_EQ(SHAREIGetValidUserList(list.c_str(), out.data()), 1);
        EXPECT_EQ(std::string(out.data()), want) << onlyAscii;
        if (onlyAscii) {
            EXPECT_EQ(want, common);
        } else {
            EXPECT_EQ(want, "alice,ALICE,STRASSE,stra\xc3\x9f" "e,\xc3\x86R\xc3\x98," + common.substr(12));
        }
    }
}

TEST_F(ShareWriterTest, RightBitsAndRefusals) {
    // A type of 5 is written as guest ok=no and writeable=no.
    VEXOSHARE s5 = Share("five", "/volume1/five", 5);
    ASSERT_EQ(VEXOShareSet(1, nullptr, &s5), 1);
    EXPECT_TRUE(Has(Section("five"), "\tguest ok=no\n"));
    EXPECT_TRUE(Has(Section("five"), "\twriteable=no\n"));

    // Each case holds a share, the type argument, the old name and the expected error. They are
    // fType 0, a type argument of 2, a relative path, names that clash with a in either case,
    // renaming Docs onto the name a, a missing old share and a slash in the name.
    struct { VEXOSHARE s; int type; const char* old; int code; } cases[] = {
        {Share("zero", "/volume1/zero", 0), 1, nullptr, VLIB_ERR_BAD_PARAM},
        {Share("ok", "/volume1/ok"), 2, nullptr, VLIB_ERR_BAD_PARAM},
        {Share("ok", "relative/path"), 1, nullptr, VLIB_ERR_BAD_PARAM},
        {Share("a", "/volume1/a"), 1, nullptr, VLIB_ERR_SHARE_CHECK2},
        {Share("A", "/volume1/A"), 1, nullptr, VLIB_ERR_SHARE_CHECK2},
        {Share("a", "/volume1/Docs"), 1, "Docs", VLIB_ERR_SHARE_CHECK2},
        {Share("new", "/volume1/new"), 1, "missing", VLIB_ERR_NO_SUCH_SHARE},
        {Share("bad/name", "/volume1/b"), 1, nullptr, VLIB_ERR_SHARE_CHECK1},
    };
    for (auto& c : cases) {
        // The error is reset so that the value read afterwards comes from this call alone.
        VLIBErrSet(0);
        EXPECT_EQ(VEXOShareSet(c.type, c.old, &c.s), -1) << c.s.szName;
        EXPECT_EQ(VLIBErrGet(), c.code) << c.s.szName;
    }
    // The refused share with fType 0 left no folder behind.
    EXPECT_FALSE(sb.Exists("/volume1/zero"));
    EXPECT_EQ(VEXOShareSet(1, nullptr, nullptr), -1);
}

TEST_F(ShareWriterTest, CreatingNeverRemovesAFile) {
    sb.Write("/etc/precious", "keep");
    // A path outside the volumes is refused before anything touches the file already there.
    VEXOSHARE s = Share("p", "/etc/precious");
    EXPECT_EQ(VEXOShareSet(1, nullptr, &s), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read("/etc/precious"), "keep");
    EXPECT_EQ(Section("p"), "");
    // A user's file where the directory would go is refused, not removed.
    sb.Write("/volume1/f", "mine");
    // A regular file where the share folder would go gives a WRITE error.
    VEXOSHARE f = Share("f", "/volume1/f");
    EXPECT_EQ(VEXOShareSet(1, nullptr, &f), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    EXPECT_EQ(sb.Read("/volume1/f"), "mine");
    EXPECT_EQ(Section("f"), "");
    // No rm, mv, cp or mkdir ran in either refusal.
    EXPECT_EQ(sb.Read("/.sim/tools.log"), "");
}

TEST_F(ShareWriterTest, RenameInPlaceRewritesHeaderAndDefaultShare) {
    // Renames Docs to docs on the same path and sets a comment; the old name is passed as the
    // second argument.
    VEXOSHARE s = Share("docs", "/volume1/Docs", VEXO_SHARE_RW, "bob", "", "", "My docs");
    ASSERT_EQ(VEXOShareSet(1, "Docs", &s), 1);
    EXPECT_EQ(Section("Docs"), "");
    const std::string sec = Section("docs");
    // Lines in the section that the writer does not manage, such as comments, are kept. The create
    // mask line is dropped.
    EXPECT_TRUE(Has(sec, "# kept comment")) << sec;
    EXPECT_FALSE(Has(sec, "create mask"));
    EXPECT_TRUE(Has(sec, "\tcomment=\"My docs\"\n"));
    EXPECT_TRUE(sb.Exists("/volume1/Docs"));
    // defshare follows the rename and takes the new case.
    EXPECT_TRUE(Has(sb.Read("/etc/vexoinfo.conf"), "defshare=\"docs\""));
    EXPECT_TRUE(Has(sb.Read(kSmb), "[global]\n\tsecurity = user\n"));

    // Changing another share while defshare is missing writes "public".
    sb.Write("/etc/vexoinfo.conf", "");
    VEXOSHARE a = Share("a", "/volume1/a", VEXO_SHARE_RO);
    ASSERT_EQ(VEXOShareSet(1, "a", &a), 1);
    EXPECT_TRUE(Has(sb.Read("/etc/vexoinfo.conf"), "defshare=\"public\""));
}

TEST_F(ShareWriterTest, PathChangeOnOneVolumeMovesTheData) {
    // Only the letter case differs: two renames through a@@.
    VEXOSHARE s = Share("a", "/volume1/A");
    // a and A differ only in case, so a is first moved to a@@ and then to A.
    ASSERT_EQ(VEXOShareSet(1, "a", &s), 1);
    EXPECT_EQ(sb.Read("/volume1/A/file"), "data");
    const std::string log = sb.Read("/.sim/tools.log");
    EXPECT_TRUE(Has(log, "mv -f " + sb.P("/volume1/a") + " " + sb.P("/volume1/a@@/"))) << log;
    EXPECT_TRUE(Has(Section("a"), "\tpath=/volume1/A\n"));

    // A path with a space and a semicolon is still moved as a single argument.
    VEXOSHARE t = Share("a", "/volume1/other dir;x");
    ASSERT_EQ(VEXOShareSet(1, "a", &t), 1);
    EXPECT_EQ(sb.Read("/volume1/other dir;x/file"), "data");

    // /elsewhere is not a volume, so changing a's path there gives SHARE_VOLUME.
    VEXOSHARE u = Share("a", "/elsewhere/a");
    EXPECT_EQ(VEXOShareSet(1, "a", &u), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_VOLUME);
}

TEST_F(ShareWriterTest, PathChangeToAnotherVolumeGoesThroughTmp) {
    VEXOSHARE s = Share("a", "/volume2/a");
    // A move across volumes copies with cp -af into /volume2/@tmp/a, moves the copy into place and
    // removes the source, leaving nothing in @tmp.
    ASSERT_EQ(VEXOShareSet(1, "a", &s), 1);
    EXPECT_EQ(sb.Read("/volume2/a/file"), "data");
    EXPECT_FALSE(sb.Exists("/volume1/a"));
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/a"));
    EXPECT_TRUE(Has(sb.Read("/.sim/tools.log"), "cp -af " + sb.P("/volume1/a") + " " + sb.P("/volume2/@tmp/a")));
    EXPECT_TRUE(Has(Section("a"), "\tpath=/volume2/a\n"));
}

TEST_F(ShareWriterTest, ReadOnlyTargetVolumeChangesNothing) {
    // volume2 has the options "ro,noatime", so the check has to find ro among several options.
    sb.Write("/proc/mounts", "/dev/md1 /volume1 ext3 rw 0 0\n/dev/md2 /volume2 ext3 ro,noatime 0 0\n");
    const std::string before = sb.Read(kSmb);
    VEXOSHARE s = Share("a", "/volume2/a");
    EXPECT_EQ(VEXOShareSet(1, "a", &s), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_VOLUME_HEALTH2);
    // A refused move leaves the config, the data and @tmp as they were.
    EXPECT_EQ(sb.Read(kSmb), before);
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_FALSE(sb.Exists("/volume2/@tmp"));
}

TEST_F(ShareWriterTest, DiskShareRightsFollowToTheMap) {
    // usbshare1 lives on a USB volume and also has a section in the right map. Setting it writes
    // the lists there without fillers and keeps the guid line.
    sb.Write(kSmb, std::string(kBase) + "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n\tguest ok=yes\n\twriteable=yes\n");
    sb.Write(SZF_SHARE_RIGHT_MAP, "[usbshare1]\n\tguid=G1\n\tcomment=\"\"\n\twrite list=\n\tread list=\n\tinvalid users=\n");
    sb.Mkdir("/volumeUSB1/usbshare");
    VEXOSHARE s = Share("usbshare1", "/volumeUSB1/usbshare", VEXO_SHARE_RW, "alice", "bob", "", "usb");
    ASSERT_EQ(VEXOShareSet(1, "usbshare1", &s), 1);
    const std::string map = sb.Read(SZF_SHARE_RIGHT_MAP);
    for (const char* line : {"\tguid=G1\n", "\twrite list=alice\n", "\tread list=bob\n", "\tcomment=\"usb\"\n"})
        EXPECT_TRUE(Has(map, line)) << line << map;
}

TEST_F(ShareWriterTest, DeleteRemovesSectionsAndDirectories) {
    // "a" and "A" name the same share, and homes is refused with a syslog line, so the call
    // returns 1 deletion.
    char* twice[] = {const_cast<char*>("a"), const_cast<char*>("A"), const_cast<char*>("homes")};
    EXPECT_EQ(VEXOShareDelete(twice, 3), 1);
    EXPECT_EQ(Section("a"), "");
    EXPECT_FALSE(sb.Exists("/volume1/a"));
    // The rewrite's temporary file does not remain.
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/smb.conf.tmp"));
    EXPECT_TRUE(Logged(sb.SyslogLines(), "can not delete private groups!"));

    char* keep[] = {const_cast<char*>("Docs")};
    // A third argument of 1 keeps folders. After Docs goes, only the global section is left.
    EXPECT_EQ(VEXOIShareDelete(keep, 1, 1), 1);
    EXPECT_TRUE(sb.Exists("/volume1/Docs"));
    EXPECT_EQ(sb.Read(kSmb), "[global]\n\tsecurity = user\n");

    char* none[] = {const_cast<char*>("homes")};
    // Deleting only homes deletes nothing and returns 0; a missing name also gives 0, and null
    // arguments give -1.
    EXPECT_EQ(VEXOShareDelete(none, 1), 0);
    EXPECT_EQ(VEXOIShareDeleteOne("nothing"), 0);
    EXPECT_EQ(VEXOIShareDeleteOne(nullptr), -1);
    EXPECT_EQ(VEXOIShareDelete(nullptr, 1, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// Counts the syslog lines containing " kept: ", which the delete writes when it leaves a folder
// because another share uses it.
int KeptLines(const std::vector<std::string>& lines) {
    return int(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return Has(l, " kept: "); }));
}

TEST_F(ShareWriterTest, DeleteKeepsAFolderThatAnotherNameStillUses) {
    // Creating a second name for a's folder stays allowed.
    VEXOSHARE b = Share("b", "/volume1/a");
    // A second share on a's folder is accepted.
    ASSERT_EQ(VEXOShareSet(1, nullptr, &b), 1);
    const std::string secA = Section("a");
    char* names[] = {const_cast<char*>("b")};
    // The simulated syslog is emptied so that only this delete's lines are counted.
    sb.Write("/var/log/syslog.sim", "");
    EXPECT_EQ(VEXOShareDelete(names, 1), 1);
    EXPECT_EQ(Section("b"), "");
    EXPECT_EQ(Section("a"), secA);
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_EQ(KeptLines(sb.SyslogLines()), 1) << sb.Read("/var/log/syslog.sim");
    EXPECT_TRUE(Logged(sb.SyslogLines(), "share [a] uses /volume1/a"));

    // The same folder spelt otherwise, a link to it, or a share under it
    // reached through a link: in either direction the folder stays.
    sb.Mkdir("/volume1/x");
    ASSERT_EQ(symlink("a", sb.P("/volume1/alias").c_str()), 0);
    sb.Mkdir("/volume1/a/sub");
    sb.Write("/volume1/a/sub/s", "sub");
    // Every spelling names /volume1/a or a folder inside it: a trailing slash, "./", a double
    // slash, "x/..", the alias link, the alias with a trailing slash, the alias plus sub, and
    // "missing/..".
    const char* spellings[] = {"/volume1/a/", "/volume1/./a", "/volume1//a", "/volume1/x/../a",
                               "/volume1/alias", "/volume1/alias/", "/volume1/alias/sub", "/volume1/a/missing/.."};
    for (const char* other : spellings) {
        // false deletes a while the other share remains; true deletes the other share while a
        // remains.
        for (bool deleteOther : {false, true}) {
            SCOPED_TRACE(std::string(other) + (deleteOther ? " deleted" : " kept"));
            sb.Write(kSmb, std::string(kBase) + "[other]\n\tpath=" + other + "\n\tguest ok=yes\n");
            const std::string keptSection = deleteOther ? Section("a") : Section("other");
            char* del[] = {const_cast<char*>(deleteOther ? "other" : "a")};
            sb.Write("/var/log/syslog.sim", "");
            EXPECT_EQ(VEXOShareDelete(del, 1), 1);
            EXPECT_EQ(Section(del[0]), "");
            EXPECT_EQ(deleteOther ? Section("a") : Section("other"), keptSection);
            EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
            EXPECT_EQ(sb.Read("/volume1/a/sub/s"), "sub");
            // Whichever share is deleted, there is at most one kept line.
            EXPECT_LE(KeptLines(sb.SyslogLines()), 1) << sb.Read("/var/log/syslog.sim");
        }
    }
}

TEST_F(ShareWriterTest, DeleteKeepsAFolderHoldingAnotherShare) {
    sb.Write("/volume1/a/sub/f", "sub data");
    // sub lives inside a's folder, so deleting a must leave that folder standing.
    sb.Write(kSmb, std::string(kBase) + "[sub]\n\tpath=/volume1/a/sub\n\tguest ok=no\n");
    const std::string secSub = Section("sub");
    char* names[] = {const_cast<char*>("a")};
    sb.Write("/var/log/syslog.sim", "");
    EXPECT_EQ(VEXOShareDelete(names, 1), 1);
    EXPECT_EQ(Section("a"), "");
    EXPECT_EQ(Section("sub"), secSub);
    EXPECT_EQ(sb.Read("/volume1/a/sub/f"), "sub data");
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_EQ(KeptLines(sb.SyslogLines()), 1) << sb.Read("/var/log/syslog.sim");
    // The logged reason names the kept folder, the deleted share, the share still using it and
    // that share's path.
    EXPECT_TRUE(Logged(sb.SyslogLines(), "/volume1/a of share [a] kept: share [sub] uses /volume1/a/sub"));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"Docs", "sub"}));
}

TEST_F(ShareWriterTest, DeleteReadsAPathKeyAsTheServerDoes) {
    // The server takes a parameter name in any case, ignores blanks in it
    // and reads "directory" as "path": a hand-edited line still names the
    // folder another share uses, and a deleted share's folder it names goes.
    const struct {
        // The path key as it starts the line, before the value.
        const char* line;
        // Whether the server reads the line as the share's path.
        bool isPath;
    } cases[] = {
        {"\tpath=", true},         {"\tPath = ", true},       {"\tPATH=", true},
        {"\tpa th\t=\t", true},    {"\tdirectory = ", true},  {"\tDirectory=", true},
        {"\tDIRECT ORY =", true},  {"\t# path = ", false},    {"\t;path=", false},
        {"\tcomment = ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        sb.Write("/volume1/a/file", "data");
        sb.Write(kSmb, std::string(kBase) + "[other]\n" + c.line + "/volume1/a\n\tguest ok=yes\n");
        std::string complaint;
        // testparm reports "No path in service other" exactly when the line is not a path key.
        TestparmShares(sb.P(kSmb), &complaint);
        EXPECT_EQ(Has(complaint, "No path in service other"), !c.isPath) << complaint;
        char* del[] = {const_cast<char*>("a")};
        sb.Write("/var/log/syslog.sim", "");
        // Deleting a keeps its folder only when other's line is a path pointing at it.
        EXPECT_EQ(VEXOShareDelete(del, 1), 1);
        EXPECT_NE(Section("other"), "");
        EXPECT_EQ(sb.Exists("/volume1/a/file"), c.isPath);
        EXPECT_EQ(Logged(sb.SyslogLines(), "kept: share [other] uses /volume1/a"), c.isPath);

        // The folder is recreated and other is deleted: it goes only when other's line named it.
        sb.Mkdir("/volume1/a");
        sb.Write("/volume1/a/file", "data");
        char* other[] = {const_cast<char*>("other")};
        EXPECT_EQ(VEXOShareDelete(other, 1), 1);
        EXPECT_EQ(sb.Exists("/volume1/a"), !c.isPath);
    }
}

TEST_F(ShareWriterTest, DeleteStillRemovesAFolderNoOtherShareUses) {
    // A neighbour whose name begins the same, a share that holds the
    // deleted one, and a share inside it deleted in the same call.
    sb.Write("/volume1/ab/f", "neighbour");
    sb.Write("/volume1/a/sub/f", "sub data");
    sb.Write("/volume1/Docs/in/f", "in");
    sb.Write(kSmb, std::string(kBase) +
                       "[ab]\n\tpath=/volume1/ab\n[sub]\n\tpath=/volume1/a/sub\n[in]\n\tpath=/volume1/Docs/in\n");
    char* names[] = {const_cast<char*>("a"), const_cast<char*>("sub"), const_cast<char*>("in")};
    sb.Write("/var/log/syslog.sim", "");
    // a and sub are deleted in the same call, so sub does not keep a's folder. in goes too, while
    // Docs, which holds it, stays.
    EXPECT_EQ(VEXOShareDelete(names, 3), 3);
    EXPECT_FALSE(sb.Exists("/volume1/a"));
    EXPECT_FALSE(sb.Exists("/volume1/Docs/in"));
    EXPECT_TRUE(sb.Exists("/volume1/Docs"));
    EXPECT_EQ(sb.Read("/volume1/ab/f"), "neighbour");
    EXPECT_EQ(KeptLines(sb.SyslogLines()), 0) << sb.Read("/var/log/syslog.sim");
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"Docs", "ab"}));

    // keepDirs leaves every folder, with nothing to explain.
    VEXOSHARE b = Share("b", "/volume1/ab");
    ASSERT_EQ(VEXOShareSet(1, nullptr, &b), 1);
    char* keep[] = {const_cast<char*>("ab")};
    EXPECT_EQ(VEXOIShareDelete(keep, 1, 1), 1);
    EXPECT_EQ(sb.Read("/volume1/ab/f"), "neighbour");
    EXPECT_EQ(KeptLines(sb.SyslogLines()), 0);
}

TEST_F(ShareWriterTest, DeleteNeverRemovesAPathOutsideVolumes) {
    sb.Mkdir("/etc/keepme");
    // evil points outside the volumes directly and evil2 climbs out with "..".
    sb.Write(kSmb, std::string(kBase) + "[evil]\n\tpath = /etc/keepme\n[evil2]\n\tpath=/volume1/../etc/keepme\n");
    char* names[] = {const_cast<char*>("evil"), const_cast<char*>("evil2")};
    EXPECT_EQ(VEXOShareDelete(names, 2), 2);
    EXPECT_TRUE(sb.Exists("/etc/keepme"));
    // SHAREIRemoveDir returns 1 here, yet the folder outside the volumes stays; a null path gives
    // -1.
    EXPECT_EQ(SHAREIRemoveDir("/volume1/../etc/keepme", 0), 1);
    EXPECT_TRUE(sb.Exists("/etc/keepme"));
    EXPECT_EQ(SHAREIRemoveDir(nullptr, 0), -1);
}

TEST_F(ShareWriterTest, DeletingTheUSBCopyDestinationResetsIt) {
    // With USB copy enabled in the defaults, deleting the share named by usbcopyfolder sets that
    // key to empty.
    sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"yes\"\n");
    sb.Write("/etc/vexoinfo.conf", "usbcopyfolder=\"a\"\n");
    char* names[] = {const_cast<char*>("a")};
    EXPECT_EQ(VEXOShareDelete(names, 1), 1);
    EXPECT_TRUE(Has(sb.Read("/etc/vexoinfo.conf"), "usbcopyfolder=\"\"")) << sb.Read("/etc/vexoinfo.conf");
}

TEST_F(ShareWriterTest, USBBackupListFollowsRenamesAndDeletes) {
    // The backup list entry "A" matches share a regardless of case and becomes b on the rename.
    // Deleting b and docs then leaves only music.
    sb.Write("/etc/vexoinfo.conf", "defshare=\"Docs\"\nmaxshares=\"10\"\nusbbkpshares=\"A,Docs,music\"\n");
    VEXOSHARE s = Share("b", "/volume1/a");
    ASSERT_EQ(VEXOShareSet(1, "a", &s), 1);
    EXPECT_TRUE(Has(sb.Read("/etc/vexoinfo.conf"), "usbbkpshares=\"b,Docs,music\"\n")) << sb.Read("/etc/vexoinfo.conf");
    char* names[] = {const_cast<char*>("b"), const_cast<char*>("docs")};
    EXPECT_EQ(VEXOShareDelete(names, 2), 2);
    EXPECT_TRUE(Has(sb.Read("/etc/vexoinfo.conf"), "usbbkpshares=\"music\"\n")) << sb.Read("/etc/vexoinfo.conf");
}

TEST_F(ShareWriterTest, RewriteBringsSectionsToTheWrittenForm) {
    // A rewrite brings section a to the written form, so its missing write list appears as
    // fillers; an unknown share is a bad parameter.
    ASSERT_EQ(VEXOShareRewrite("a"), 1);
    const std::string sec = Section("a");
    EXPECT_TRUE(Has(sec, "\twrite list=nobody,nobody\n")) << sec;
    EXPECT_EQ(VEXOShareRewrite("missing"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // ModifySmbLikeConf sets one key in one section and returns -1 when the section is missing.
    EXPECT_EQ(ModifySmbLikeConf(kSmb, "a", "comment", "\"c\"", nullptr), 0);
    EXPECT_TRUE(Has(Section("a"), "\tcomment=\"c\"\n"));
    EXPECT_EQ(ModifySmbLikeConf(kSmb, "none", "comment", "x", nullptr), -1);
    // BlVEXOIsDir returns 1 for a folder, 0 for a file and -1 for a relative path.
    EXPECT_EQ(BlVEXOIsDir("/volume1/a"), 1);
    EXPECT_EQ(BlVEXOIsDir("/volume1/a/file"), 0);
    EXPECT_EQ(BlVEXOIsDir("rel"), -1);
}

TEST_F(ShareWriterTest, OnlyCanonicalPathsOnAVolume) {
    sb.Mkdir("/outside");
    // lnk points outside the volumes, so paths through it leave the volumes.
    ASSERT_EQ(symlink(sb.P("/outside").c_str(), sb.P("/volume1/lnk").c_str()), 0);
    struct stat vol;
    // The mode of the volume root is recorded to show that no refused path changes it.
    ASSERT_EQ(stat(sb.P("/volume1").c_str(), &vol), 0);
    const std::string before = sb.Read(kSmb);
    // path, code on create, code on change of share "a"
    struct { const char* path; int create; int change; } cases[] = {
        {"/etc/newshare", VLIB_ERR_BAD_PARAM, VLIB_ERR_SHARE_VOLUME},
        {"/volumes/x", VLIB_ERR_BAD_PARAM, VLIB_ERR_SHARE_VOLUME},
        {"/volume1", VLIB_ERR_BAD_PARAM, VLIB_ERR_SHARE_VOLUME},
        {"/volume1/", VLIB_ERR_BAD_PARAM, VLIB_ERR_SHARE_VOLUME},
        {"/volume1/../etc/newshare", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1/./x", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1//x", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1/x\ty", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1/x\x01", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1/x\ny", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1/lnk/x", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume1/lnk", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
        {"/volume5/x", VLIB_ERR_BAD_PARAM, VLIB_ERR_BAD_PARAM},
    };
    for (const auto& c : cases) {
        VEXOSHARE s = Share("newshare", c.path);
        EXPECT_EQ(VEXOShareSet(1, nullptr, &s), -1) << c.path;
        EXPECT_EQ(VLIBErrGet(), c.create) << c.path;
        VEXOSHARE t = Share("a", c.path);
        EXPECT_EQ(VEXOShareSet(1, "a", &t), -1) << c.path;
        EXPECT_EQ(VLIBErrGet(), c.change) << c.path;
    }
    EXPECT_EQ(sb.Read(kSmb), before);
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_FALSE(sb.Exists("/etc/newshare"));
    EXPECT_FALSE(sb.Exists("/outside/x"));
    struct stat after;
    ASSERT_EQ(stat(sb.P("/volume1").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, vol.st_mode);
    EXPECT_EQ(sb.Read("/.sim/tools.log"), "");

    // The names ".", ".." and "..." are refused with CHECK1.
    for (const char* name : {".", "..", "..."}) {
        VEXOSHARE s = Share(name, "/volume1/dots");
        EXPECT_EQ(VEXOShareSet(1, nullptr, &s), -1) << name;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_CHECK1) << name;
    }
    EXPECT_FALSE(Has(sb.Read(kSmb), "[."));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"Docs", "a"}));
}

TEST_F(ShareWriterTest, MovesNeverLandOnOtherData) {
    sb.Write("/volume1/other/o", "other");
    sb.Write("/volume2/a/x", "archive");  // another share's directory
    sb.Write("/volume1/Docs/d", "docs");
    const std::string before = sb.Read(kSmb);
    // An existing target on the volume, another name across volumes, an
    // existing target across volumes.
    for (const char* path : {"/volume1/other", "/volume1/Docs", "/volume2/elsewhere", "/volume2/a"}) {
        VEXOSHARE s = Share("a", path);
        EXPECT_EQ(VEXOShareSet(1, "a", &s), -1) << path;
        // Every target is refused as a bad parameter before any data moves.
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << path;
    }
    VEXOSHARE d = Share("docs", "/volume1/a");  // "docs" onto share a's directory
    // Renaming Docs onto the folder of share a is refused as well.
    EXPECT_EQ(VEXOShareSet(1, "Docs", &d), -1);
    EXPECT_EQ(sb.Read(kSmb), before);
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_EQ(sb.Read("/volume1/other/o"), "other");
    EXPECT_EQ(sb.Read("/volume2/a/x"), "archive");
    EXPECT_EQ(sb.Read("/volume1/Docs/d"), "docs");
    EXPECT_FALSE(sb.Exists("/volume1/other/a"));
    EXPECT_FALSE(sb.Exists("/volume2/elsewhere"));
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/a"));
}

TEST_F(ShareWriterTest, CrossVolumeMoveTakesTheSectionsOwnPath) {
    // Section proj uses /volume1/projects, while the unrelated folder /volume1/proj shares its
    // name. The move must copy the path in the section, not the folder named after the share.
    sb.Write(kSmb, std::string(kBase) + "[proj]\n\tpath=/volume1/projects\n\tguest ok=yes\n\twriteable=yes\n");
    sb.Write("/volume1/projects/plan", "plan");
    sb.Write("/volume1/proj/mine", "not proj's");  // share a's neighbour, same name as the share
    VEXOSHARE s = Share("proj", "/volume2/proj");
    ASSERT_EQ(VEXOShareSet(1, "proj", &s), 1);
    EXPECT_EQ(sb.Read("/volume2/proj/plan"), "plan");
    EXPECT_FALSE(sb.Exists("/volume1/projects"));
    EXPECT_EQ(sb.Read("/volume1/proj/mine"), "not proj's");
    EXPECT_TRUE(Has(Section("proj"), "\tpath=/volume2/proj\n"));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"Docs", "a", "proj"}));
}

// Share a has a network backup task with its crontab line; crond runs.
std::string BackupTaskOfA(vexo::test::Sandbox& sb) {
    // Network backup is enabled in the defaults, and the task for a lives in a config file with
    // mode 0600.
    sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"no\"\nnetbkp=\"yes\"\n");
    sb.Write(SZF_NETBKP_CONF, "[a]\n\tbkp_server=\"nas2\"\n", 0600);
    const std::string cron = "SHELL=/bin/sh\n5\t1\t*\t*\t*\troot\t/usr/vexo/bin/vexonetbkp -a \"a\"\n";
    sb.Write("/etc/crontab", cron);
    // pid 4242 is listed as running, so crond counts as up.
    sb.Write("/var/run/crond.pid", "4242\n");
    sb.Write("/.sim/processes", "4242\n");
    return cron;
}

TEST_F(ShareWriterTest, AFailedRenameLeavesEveryFileAsBefore) {
    // Share a has a backup task whose crontab line cannot be rewritten:
    // renaming the task fails.
    const std::string cron = BackupTaskOfA(sb);
    // Copying /etc/crontab fails, so renaming the backup task, and with it the share, fails.
    sb.InjectFault("copy /etc/crontab");
    const std::string conf = sb.Read(kSmb), info = sb.Read("/etc/vexoinfo.conf");
    // The same failure is checked for a move on the same volume, a move to the other volume and a
    // plain rename on the same path.
    for (const char* path : {"/volume1/b", "/volume2/b", "/volume1/a"}) {
        VEXOSHARE s = Share("b", path);
        EXPECT_EQ(VEXOShareSet(1, "a", &s), -1) << path;
        EXPECT_EQ(sb.Read(kSmb), conf) << path;
        EXPECT_EQ(sb.Read("/volume1/a/file"), "data") << path;
        EXPECT_FALSE(sb.Exists("/volume1/b")) << path;
        EXPECT_FALSE(sb.Exists("/volume2/b")) << path;
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), info) << path;
        EXPECT_EQ(sb.Read("/etc/crontab"), cron) << path;
        EXPECT_EQ(sb.Read(SZF_NETBKP_CONF), "[a]\n\tbkp_server=\"nas2\"\n") << path;
    }
    // The fault is cleared so that later steps can copy files again.
    sb.Write("/.sim/faults", "");
}

TEST_F(ShareWriterTest, RightMapFollowsARename) {
    sb.Write(kSmb, std::string(kBase) + "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n\tguest ok=yes\n\twriteable=yes\n");
    sb.Write(SZF_SHARE_RIGHT_MAP, "[usbshare1]\n\tguid=G1\n\tcomment=\"\"\n\twrite list=\n\tread list=\n\tinvalid users=\n");
    sb.Mkdir("/volumeUSB1/usbshare");
    VEXOSHARE s = Share("usbshare2", "/volumeUSB1/usbshare", VEXO_SHARE_RW, "alice");
    // Renaming moves the right map section to the new name and keeps its guid.
    ASSERT_EQ(VEXOShareSet(1, "usbshare1", &s), 1);
    const std::string map = sb.Read(SZF_SHARE_RIGHT_MAP);
    EXPECT_TRUE(Has(map, "[usbshare2]\n")) << map;
    EXPECT_FALSE(Has(map, "[usbshare1]")) << map;
    EXPECT_TRUE(Has(map, "\tguid=G1\n")) << map;
}

TEST_F(ShareWriterTest, ACopyThatCannotWriteAFileFailsTheMove) {
    // A 64 KiB file against a 16 KiB file size limit. SIGXFSZ is ignored, so the oversized write
    // fails with an error instead of stopping the test process.
    sb.Write("/volume1/a/big", std::string(64 * 1024, 'b'));
    sb.Write("/tmp/progress", "");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 16 * 1024;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    char out[600];
    const int r = DirCp2NewVolTmp(2, 1, "a", "a", out, sizeof out, "/tmp/progress");
    // The limit and the signal are restored before any check, so that the rest of the test can
    // write files again.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r, -1);
    // The failed copy returns -1, removes its partial temporary tree and leaves the source whole.
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/a"));
    EXPECT_EQ(sb.Read("/volume1/a/big").size(), 64u * 1024);
}

TEST_F(ShareWriterTest, DeleteRemovesOnlyADirectoryBelowAVolume) {
    sb.Mkdir("/outside/victim");
    sb.Write("/outside/victim/v", "v");
    ASSERT_EQ(symlink(sb.P("/outside").c_str(), sb.P("/volume1/lnk").c_str()), 0);
    sb.Write("/volume2/keep", "k");
    sb.Write("/volumes/x/f", "f");
    sb.Write("/volume1/z/f", "z");
    sb.Write("/volume1/Docs/d", "docs");
    // r1 to r3 name volume roots, written with a blank around "=", a trailing slash or a double
    // slash. r4 reaches outside through lnk, r5 is under /volumes and is not a volume, and z has a
    // pathx key that is not its path.
    sb.Write(kSmb, std::string(kBase) +
                       "[r1]\n\tpath=/volume1\n[r2]\n\tpath = /volume1/\n[r3]\n\tpath=/volume2//\n"
                       "[r4]\n\tpath=/volume1/lnk/victim\n[r5]\n\tpath=/volumes/x\n"
                       "[z]\n\tpath=/volume1/z\n\tpathx=/volume1/Docs\n");
    std::vector<std::string> names = {"r1", "r2", "r3", "r4", "r5", "z"};
    std::vector<char*> list;
    for (auto& n : names) list.push_back(&n[0]);
    // All six sections are deleted, but only /volume1/z is removed.
    EXPECT_EQ(VEXOShareDelete(list.data(), int(list.size())), 6);
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_EQ(sb.Read("/volume2/keep"), "k");
    EXPECT_EQ(sb.Read("/outside/victim/v"), "v");
    EXPECT_EQ(sb.Read("/volumes/x/f"), "f");
    EXPECT_EQ(sb.Read("/volume1/Docs/d"), "docs");
    EXPECT_FALSE(sb.Exists("/volume1/z"));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"Docs", "a"}));

    // The destination folder of a copy: the same guard.
    for (const char* path : {"/keep", "/volume1", "/volume1/../keep", "/volume1/lnk/victim"}) {
        EXPECT_EQ(VEXOShareSetDestFolder(path, 0, 0777), -1) << path;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << path;
    }
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_EQ(sb.Read("/outside/victim/v"), "v");
}

TEST_F(ShareWriterTest, AFailedDeleteKeepsTheBackupTask) {
    const std::string cron = BackupTaskOfA(sb);
    sb.InjectFault(std::string("copy ") + kSmb);  // the configuration cannot be rewritten
    char* names[] = {const_cast<char*>("a")};
    // The config rewrite fails, so the delete returns -1 and leaves the section, the crontab line,
    // the backup config and the data in place.
    EXPECT_EQ(VEXOShareDelete(names, 1), -1);
    EXPECT_TRUE(Has(Section("a"), "path=/volume1/a"));
    EXPECT_EQ(sb.Read("/etc/crontab"), cron);
    EXPECT_TRUE(Has(sb.Read(SZF_NETBKP_CONF), "[a]"));
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    sb.Write("/.sim/faults", "");
}

}  // namespace
