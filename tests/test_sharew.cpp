// Share writer over the root's smb.conf, passwd and group: sections as
// written, list cleaning, renames, data moves and deletion.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_share.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

const char kSmb[] = "/usr/vexo/etc/smb.conf";

const char kBase[] =
    "[global]\n"
    "\tsecurity = user\n"
    "[Docs]\n"
    "# kept comment\n"
    "\tpath=/volume1/Docs\n"
    "\textra key=x\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[a]\n"
    "\tpath=/volume1/a\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool Logged(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (Has(l, part)) return true;
    return false;
}

class ShareWriterTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(kSmb, kBase);
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nalice:x:1024:100::/:/bin/sh\nbob:x:1025:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        sb.Write("/etc/group", "users:x:100:nobody,alice,bob,nobody\nteam:x:65536:nobody,bob,nobody\n");
        sb.Write("/etc/vexoinfo.conf", "defshare=\"Docs\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"no\"\nnetbkp=\"no\"\n");
        sb.Write("/etc/vexonetbkp.conf", "");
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
    ASSERT_EQ(VEXOShareSet(1, nullptr, &s), 1);
    const std::string sec = Section("docs2");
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
    ASSERT_EQ(VEXOShareGet(1, "docs2", nullptr, 0, &needed), 0);
    std::vector<char> buf(static_cast<size_t>(needed));
    auto* r = reinterpret_cast<VEXOSHARE*>(buf.data());
    ASSERT_EQ(VEXOShareGet(1, "docs2", r, needed, &needed), 1);
    EXPECT_STREQ(r->szRWList, "alice");
    EXPECT_EQ(r->fType, VEXO_SHARE_RW);
}

TEST_F(ShareWriterTest, ListsKeepOnlyExistingNamesOnce) {
    VEXOSHARE s = Share("x", "/volume1/x", VEXO_SHARE_RO, "alice,ghost,alice,@team,@nogroup", "bob,alice", "carl");
    ASSERT_EQ(VEXOShareSet(1, nullptr, &s), 1);
    const std::string sec = Section("x");
    EXPECT_TRUE(Has(sec, "\tinvalid users=nobody,nobody\n")) << sec;
    EXPECT_FALSE(Has(sec, "ghost"));
    EXPECT_FALSE(Has(sec, "nogroup"));
    EXPECT_TRUE(Has(sec, "@team"));
    EXPECT_TRUE(Has(sec, "\tguest ok=yes\n\twriteable=no\n") ||
                (Has(sec, "\tguest ok=yes\n") && Has(sec, "\twriteable=no\n")));

    char list[] = "alice,,alice,bob";
    EXPECT_EQ(RemoveSameUsers(list), 1);
    EXPECT_TRUE(std::string(list) == "alice,bob" || std::string(list) == "bob,alice") << list;
    char empty[] = "";
    EXPECT_EQ(RemoveSameUsers(empty), 0);
    EXPECT_EQ(RemoveSameUsers(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    char out[8] = "zz";
    EXPECT_EQ(SHAREIGetValidUserList(nullptr, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(SHAREIGetValidUserList("alice", nullptr), -1);
}

TEST_F(ShareWriterTest, RightBitsAndRefusals) {
    VEXOSHARE s5 = Share("five", "/volume1/five", 5);
    ASSERT_EQ(VEXOShareSet(1, nullptr, &s5), 1);
    EXPECT_TRUE(Has(Section("five"), "\tguest ok=no\n"));
    EXPECT_TRUE(Has(Section("five"), "\twriteable=no\n"));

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
        VLIBErrSet(0);
        EXPECT_EQ(VEXOShareSet(c.type, c.old, &c.s), -1) << c.s.szName;
        EXPECT_EQ(VLIBErrGet(), c.code) << c.s.szName;
    }
    EXPECT_FALSE(sb.Exists("/volume1/zero"));
    EXPECT_EQ(VEXOShareSet(1, nullptr, nullptr), -1);
}

TEST_F(ShareWriterTest, CreatingNeverRemovesAFileOutsideTheVolumes) {
    sb.Write("/etc/precious", "keep");
    VEXOSHARE s = Share("p", "/etc/precious");
    EXPECT_EQ(VEXOShareSet(1, nullptr, &s), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    EXPECT_EQ(sb.Read("/etc/precious"), "keep");
    EXPECT_EQ(Section("p"), "");
}

TEST_F(ShareWriterTest, RenameInPlaceRewritesHeaderAndDefaultShare) {
    VEXOSHARE s = Share("docs", "/volume1/Docs", VEXO_SHARE_RW, "bob", "", "", "My docs");
    ASSERT_EQ(VEXOShareSet(1, "Docs", &s), 1);
    EXPECT_EQ(Section("Docs"), "");
    const std::string sec = Section("docs");
    EXPECT_TRUE(Has(sec, "# kept comment")) << sec;
    EXPECT_FALSE(Has(sec, "extra key"));
    EXPECT_TRUE(Has(sec, "\tcomment=\"My docs\"\n"));
    EXPECT_TRUE(sb.Exists("/volume1/Docs"));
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
    ASSERT_EQ(VEXOShareSet(1, "a", &s), 1);
    EXPECT_EQ(sb.Read("/volume1/A/file"), "data");
    const std::string log = sb.Read("/.sim/tools.log");
    EXPECT_TRUE(Has(log, "mv -f " + sb.P("/volume1/a") + " " + sb.P("/volume1/a@@/"))) << log;
    EXPECT_TRUE(Has(Section("a"), "\tpath=/volume1/A\n"));

    VEXOSHARE t = Share("a", "/volume1/other dir;x");
    ASSERT_EQ(VEXOShareSet(1, "a", &t), 1);
    EXPECT_EQ(sb.Read("/volume1/other dir;x/file"), "data");

    VEXOSHARE u = Share("a", "/elsewhere/a");
    EXPECT_EQ(VEXOShareSet(1, "a", &u), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_VOLUME);
}

TEST_F(ShareWriterTest, PathChangeToAnotherVolumeGoesThroughTmp) {
    VEXOSHARE s = Share("a", "/volume2/a");
    ASSERT_EQ(VEXOShareSet(1, "a", &s), 1);
    EXPECT_EQ(sb.Read("/volume2/a/file"), "data");
    EXPECT_FALSE(sb.Exists("/volume1/a"));
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/a"));
    EXPECT_TRUE(Has(sb.Read("/.sim/tools.log"), "cp -af " + sb.P("/volume1/a") + " " + sb.P("/volume2/@tmp/a")));
    EXPECT_TRUE(Has(Section("a"), "\tpath=/volume2/a\n"));
}

TEST_F(ShareWriterTest, ReadOnlyTargetVolumeChangesNothing) {
    sb.Write("/proc/mounts", "/dev/md1 /volume1 ext3 rw 0 0\n/dev/md2 /volume2 ext3 ro,noatime 0 0\n");
    const std::string before = sb.Read(kSmb);
    VEXOSHARE s = Share("a", "/volume2/a");
    EXPECT_EQ(VEXOShareSet(1, "a", &s), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_VOLUME_HEALTH2);
    EXPECT_EQ(sb.Read(kSmb), before);
    EXPECT_EQ(sb.Read("/volume1/a/file"), "data");
    EXPECT_FALSE(sb.Exists("/volume2/@tmp"));
}

TEST_F(ShareWriterTest, DiskShareRightsFollowToTheMap) {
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
    char* twice[] = {const_cast<char*>("a"), const_cast<char*>("A"), const_cast<char*>("homes")};
    EXPECT_EQ(VEXOShareDelete(twice, 3), 1);
    EXPECT_EQ(Section("a"), "");
    EXPECT_FALSE(sb.Exists("/volume1/a"));
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/smb.conf.tmp"));
    EXPECT_TRUE(Logged(sb.SyslogLines(), "can not delete private groups!"));

    char* keep[] = {const_cast<char*>("Docs")};
    EXPECT_EQ(VEXOIShareDelete(keep, 1, 1), 1);
    EXPECT_TRUE(sb.Exists("/volume1/Docs"));
    EXPECT_EQ(sb.Read(kSmb), "[global]\n\tsecurity = user\n");

    char* none[] = {const_cast<char*>("homes")};
    EXPECT_EQ(VEXOShareDelete(none, 1), 0);
    EXPECT_EQ(VEXOIShareDeleteOne("nothing"), 0);
    EXPECT_EQ(VEXOIShareDeleteOne(nullptr), -1);
    EXPECT_EQ(VEXOIShareDelete(nullptr, 1, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ShareWriterTest, DeleteNeverRemovesAPathOutsideVolumes) {
    sb.Mkdir("/etc/keepme");
    sb.Write(kSmb, std::string(kBase) + "[evil]\n\tpath = /etc/keepme\n[evil2]\n\tpath=/volume1/../etc/keepme\n");
    char* names[] = {const_cast<char*>("evil"), const_cast<char*>("evil2")};
    EXPECT_EQ(VEXOShareDelete(names, 2), 2);
    EXPECT_TRUE(sb.Exists("/etc/keepme"));
    EXPECT_EQ(SHAREIRemoveDir("/volume1/../etc/keepme", 0), 1);
    EXPECT_TRUE(sb.Exists("/etc/keepme"));
    EXPECT_EQ(SHAREIRemoveDir(nullptr, 0), -1);
}

TEST_F(ShareWriterTest, DeletingTheUSBCopyDestinationResetsIt) {
    sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"yes\"\n");
    sb.Write("/etc/vexoinfo.conf", "usbcopyfolder=\"a\"\n");
    char* names[] = {const_cast<char*>("a")};
    EXPECT_EQ(VEXOShareDelete(names, 1), 1);
    EXPECT_TRUE(Has(sb.Read("/etc/vexoinfo.conf"), "usbcopyfolder=\"\"")) << sb.Read("/etc/vexoinfo.conf");
}

TEST_F(ShareWriterTest, RewriteBringsSectionsToTheWrittenForm) {
    ASSERT_EQ(VEXOShareRewrite("a"), 1);
    const std::string sec = Section("a");
    EXPECT_TRUE(Has(sec, "\twrite list=nobody,nobody\n")) << sec;
    EXPECT_EQ(VEXOShareRewrite("missing"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    EXPECT_EQ(ModifySmbLikeConf(kSmb, "a", "comment", "\"c\"", nullptr), 0);
    EXPECT_TRUE(Has(Section("a"), "\tcomment=\"c\"\n"));
    EXPECT_EQ(ModifySmbLikeConf(kSmb, "none", "comment", "x", nullptr), -1);
    EXPECT_EQ(BlVEXOIsDir("/volume1/a"), 1);
    EXPECT_EQ(BlVEXOIsDir("/volume1/a/file"), 0);
    EXPECT_EQ(BlVEXOIsDir("rel"), -1);
}

}  // namespace
