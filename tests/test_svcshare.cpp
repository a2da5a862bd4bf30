// Share-bound services: the table, links under /var/services, switching
// off, moves between volumes, the PHP setting and the volume helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "testparm.h"
#include "vexo_share.h"
#include "vexo_svcshare.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

// Share configuration that the services edit; TearDown checks it on every test.
const char kSmb[] = "/usr/vexo/etc/smb.conf";
// Settings file holding the run keys the services read and write.
const char kInfo[] = "/etc/vexoinfo.conf";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SvcShareTest : public SandboxTest {
protected:
    // Builds a small system in the sandbox: a share config holding only [global], two users, a
    // group whose member list repeats nobody, the settings files, and a scheduler pid that also
    // appears in the simulated process list. rm, mv, cp and mkdir become scripts that append each
    // call to tools.log and then run the real tool. chown is a fake tool, and its calls are
    // checked later through ToolCalls.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(kSmb, "[global]\n\tsecurity = user\n");
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nadmin:x:1024:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        sb.Write("/etc/group", "users:x:100:nobody,admin,nobody\n");
        sb.Write(kInfo, "runweb=\"yes\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"no\"\nnetbkp=\"no\"\n");
        sb.Write("/etc/vexonetbkp.conf", "");
        // The pid matches an entry in /.sim/processes; DisableWritesRunKeys deletes this file to
        // make the reload fail.
        sb.Write("/var/run/scheduler.pid", "4321\n");
        sb.Write("/.sim/processes", "4321\n");
        for (const char* t : {"rm", "mv", "cp", "mkdir"})
            sb.ScriptTool(std::string("/bin/") + t, std::string("echo ") + t + " \"$@\" >> " + sb.P("/.sim/tools.log") +
                                                        "\nPATH=/usr/bin:/bin exec " + t + " \"$@\"");
        sb.FakeTool("/bin/chown");
        sb.Mkdir("/var/services");
        sb.Mkdir("/volume1");
        sb.Mkdir("/volume2");
        // Volumes 1 and 2 mounted writable: placement checks the mount table.
        sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n");
    }
    void TearDown() override {
        // Shares the services created or deleted: the server loads the file.
        std::string complaint;
        // Parses the config with the testparm helper; any complaint fails the test, and the share
        // names it loads must equal, after sorting, the names VEXOShareEnum reports.
        const std::vector<std::string> loaded = vexo::test::TestparmShares(sb.P(kSmb), &complaint);
        EXPECT_EQ(complaint, "");
        int needed = 0;
        std::vector<std::string> listed;
        // The first call, with a null buffer and size 0, reports the bytes needed; the second
        // fills a buffer of that size, which begins with an array of name pointers.
        if (VEXOShareEnum(nullptr, 0, &needed) == 0) {
            std::vector<char> buf(size_t(needed) + 1);
            char** names = reinterpret_cast<char**>(buf.data());
            for (int i = 0, n = VEXOShareEnum(names, needed, &needed); i < n; ++i) listed.emplace_back(names[i]);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(loaded, listed);
        // Syslog is dumped only when the test failed, to explain the failure.
        if (HasFailure())
            for (const auto& l : sb.SyslogLines()) std::cerr << "syslog: " << l << "\n";
    }
    // Creates the link with target text only; the target need not exist.
    void Link(const std::string& name, const std::string& target) {
        ASSERT_EQ(symlink(target.c_str(), sb.P("/var/services/" + name).c_str()), 0);
    }
    // Returns the link text, or an empty string when there is no link. The buffer is zeroed and
    // the read is limited to 255 bytes because readlink does not terminate what it writes.
    std::string LinkText(const std::string& name) {
        char buf[256] = {0};
        if (readlink(sb.P("/var/services/" + name).c_str(), buf, sizeof buf - 1) < 0) return "";
        return buf;
    }
    bool Logged(const std::string& part) {
        for (const auto& l : sb.SyslogLines())
            if (Has(l, part)) return true;
        return false;
    }
};

TEST_F(SvcShareTest, TableAndDescriptor) {
    // Eight services with ids 1..8. video and music share one run key, and spool has an empty run
    // key, flag 0 and a link named printer rather than after itself.
    struct { int id; const char* name; const char* key; const char* link; int type, flag; } rows[] = {
        {1, "web", "runweb", "/var/services/web", 1, 1},
        {2, "photo", "runphoto", "/var/services/photo", 1, 1},
        {3, "NetBackup", "runnetbkp", "/var/services/NetBackup", 1, 1},
        {4, "download", "download_enabled", "/var/services/download", 0, 1},
        {5, "video", "runmediaservice", "/var/services/video", 1, 1},
        {6, "music", "runmediaservice", "/var/services/music", 1, 1},
        {7, "mysql", "runmysql", "/var/services/mysql", 2, 1},
        {8, "spool", "", "/var/services/printer", 0, 0},
    };
    for (const auto& r : rows) {
        VEXOSERVICE s{};
        EXPECT_EQ(VEXOServiceInfoGet(r.id, &s), 0) << r.id;
        EXPECT_EQ(s.iID, r.id);
        EXPECT_STREQ(s.szName, r.name);
        EXPECT_STREQ(s.szRunKey, r.key);
        EXPECT_STREQ(s.szLinkPath, r.link);
        EXPECT_EQ(s.iShareType, r.type);
        EXPECT_EQ(s.iFlag, r.flag);
        // With no link present the volume is 0.
        EXPECT_EQ(s.iVolID, 0);
    }
    VEXOSERVICE s{};
    // Ids outside 1..8 fail with BAD_PARAM.
    for (int bad : {0, 9, -1}) {
        EXPECT_EQ(VEXOServiceInfoGet(bad, &s), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VEXOServiceInfoGet(1, nullptr), -1);
    EXPECT_TRUE(Logged("NO Service found"));
}

TEST_F(SvcShareTest, LinkDecidesVolume) {
    sb.Mkdir("/volume3/@download");
    Link("download", "/volume3/@download");
    VEXOSERVICE s{};
    // The result is 1 when an existing link was followed, against 0 with no link; volume 3 is read
    // from the target text.
    EXPECT_EQ(VEXOServiceInfoGet(4, &s), 1);
    EXPECT_EQ(s.iVolID, 3);
    EXPECT_STREQ(s.szLinkValue, "/volume3/@download");

    Link("mysql", "/volume2/@database/mysql");  // target missing: volume by text, no usable link
    EXPECT_EQ(VEXOServiceVolumeGetbyLink("/var/services/mysql"), 2);
    VEXOSERVICE m{};
    EXPECT_EQ(VEXOServiceInfoGet(7, &m), 0);
    EXPECT_EQ(m.iVolID, 0);
    EXPECT_STREQ(m.szLinkValue, "");

    // A target outside any volume gives volume 0.
    Link("printer", "/tmp/spool");
    EXPECT_EQ(VEXOServiceVolumeGetbyLink("/var/services/printer"), 0);
    VLIBErrSet(0);
    EXPECT_EQ(VEXOServiceVolumeGetbyLink("/var/services/web"), 0);  // missing link
    EXPECT_EQ(VLIBErrGet(), 0);

    EXPECT_EQ(VEXOServiceVolumeGetbyLink(""), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A regular file where the link should be gives the SYSTEM error, and InfoGet then fails and
    // logs the share type.
    sb.Write("/var/services/photo", "not a link");
    EXPECT_EQ(VEXOServiceVolumeGetbyLink("/var/services/photo"), -1);
    EXPECT_EQ(VLIBErrGet(), VEXO_SERVICE_ERR_SYSTEM);
    VEXOSERVICE p{};
    EXPECT_EQ(VEXOServiceInfoGet(2, &p), -1);
    EXPECT_TRUE(Logged("Failed to get volume : iShareType=1"));

    // A target longer than the 52-byte field is cut and still terminated.
    const std::string longDir = "/volume1/" + std::string(60, 'x');
    sb.Mkdir(longDir);
    // "/volume1/" plus 42 'x' is 51 characters, exactly the cut value, so the cut target still
    // names a real directory on volume 1.
    sb.Mkdir("/volume1/" + std::string(42, 'x'));
    unlink(sb.P("/var/services/download").c_str());
    Link("download", longDir);
    VEXOSERVICE d{};
    EXPECT_EQ(VEXOServiceInfoGet(4, &d), 1);
    // 51 characters plus the terminator fill the 52-byte field.
    EXPECT_EQ(strlen(d.szLinkValue), 51u);
    EXPECT_EQ(d.iVolID, 1);
}

TEST_F(SvcShareTest, VolumeNumberAndShareIds) {
    // Paths too short or not starting with "/volume" give BAD_PARAM; a missing or non-numeric
    // number, or nothing after the slash, give 0x9900.
    struct { const char* path; int result, code; } cases[] = {
        {"/volume12/x", 12, 0},   {"/volume1/web", 1, 0},     {"/volume1", -1, 0x9900},
        {"/volume1/", -1, 0x9900}, {"/volumeX/a", -1, 0x9900}, {"/vol", -1, VLIB_ERR_BAD_PARAM},
        {"/volumes", -1, 0x9900}, {"/other/volume1/a", -1, VLIB_ERR_BAD_PARAM},
        {nullptr, -1, VLIB_ERR_BAD_PARAM},
    };
    for (const auto& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOGetVolumeNumFromPath(c.path), c.result) << (c.path ? c.path : "NULL");
        if (c.result < 0) {
            EXPECT_EQ(VLIBErrGet(), c.code) << (c.path ? c.path : "NULL");
        }
    }
    const std::string longest = "/volume1/" + std::string(476, 'a');  // 485 characters
    EXPECT_EQ(VEXOGetVolumeNumFromPath(longest.c_str()), 1);
    EXPECT_EQ(VEXOGetVolumeNumFromPath((longest + "a").c_str()), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // Names match case-insensitively, and only for services stored as shares; download, mysql and
    // unknown names give 0.
    struct { const char* name; int id; } ids[] = {{"WEB", 1}, {"photo", 2}, {"netbackup", 3}, {"download", 0},
                                                  {"Video", 5}, {"music", 6}, {"mysql", 0}, {"public", 0}};
    for (const auto& i : ids) EXPECT_EQ(VEXOServiceIDGetbyShare(i.name), i.id) << i.name;
    EXPECT_EQ(VEXOServiceIDGetbyShare(""), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // Only volumes 1..4 are valid.
    for (int v : {0, 1, 4, 5}) EXPECT_EQ(BlVEXOIsValidVolumeNum(v), v >= 1 && v <= 4 ? 1 : 0);
}

TEST_F(SvcShareTest, DisableWritesRunKeys) {
    sb.Write(kInfo, "runweb=\"yes\"\nrunphoto=\"yes\"\nrunmediaservice=\"yes\"\nrunitunes=\"yes\"\n"
                    "runmysql=\"yes\"\nrunnetbkp=\"yes\"\ndownload_enabled=\"yes\"\n");
    // Disabling photo also turns off runmediaservice but leaves runitunes alone.
    EXPECT_EQ(VEXOServiceDisable(2), 0);
    std::string info = sb.Read(kInfo);
    EXPECT_TRUE(Has(info, "runphoto=\"no\""));
    EXPECT_TRUE(Has(info, "runmediaservice=\"no\""));
    EXPECT_TRUE(Has(info, "runitunes=\"yes\""));

    sb.Write(kInfo, "runitunes=\"yes\"\nrunmediaservice=\"yes\"\nrunphoto=\"yes\"\n");
    // Disabling music turns off runitunes and runmediaservice but leaves runphoto.
    EXPECT_EQ(VEXOServiceDisable(6), 0);
    info = sb.Read(kInfo);
    EXPECT_TRUE(Has(info, "runitunes=\"no\""));
    EXPECT_TRUE(Has(info, "runmediaservice=\"no\""));
    EXPECT_TRUE(Has(info, "runphoto=\"yes\""));

    sb.Write(kInfo, "download_enabled=\"yes\"\n");
    EXPECT_EQ(BlVEXOServiceIsEnabled(4), 1);
    EXPECT_EQ(VEXOServiceDisable(4), 0);
    EXPECT_EQ(BlVEXOServiceIsEnabled(4), 0);
    unlink(sb.P("/var/run/scheduler.pid").c_str());  // settings written, but the reload fails
    // The call returns -1, although the settings were already written by the previous call.
    EXPECT_EQ(VEXOServiceDisable(4), -1);

    const std::string before = sb.Read(kInfo);
    // spool and an unknown id return 0 and only log; the settings file stays byte for byte the
    // same.
    EXPECT_EQ(VEXOServiceDisable(8), 0);
    EXPECT_EQ(VEXOServiceDisable(42), 0);
    EXPECT_EQ(sb.Read(kInfo), before);
    EXPECT_TRUE(Logged("printer has no disable option"));
    EXPECT_TRUE(Logged("Not defined date : id=42"));
}

TEST_F(SvcShareTest, GetAllAndEnabled) {
    int ids[8];
    int count = 8;
    // With third argument 1 all eight ids come back in order.
    ASSERT_EQ(VEXOServiceGetAll(ids, &count, 1), 0);
    ASSERT_EQ(count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ids[i], i + 1);

    // Only the media service (video, music) runs: photo counts as enabled.
    sb.Write(kInfo, "runmediaservice=\"YES\"\nrunphoto=\"no\"\nrunweb=\"yess\"\n");
    count = 8;
    ASSERT_EQ(VEXOServiceGetAll(ids, &count, 0), 0);
    EXPECT_EQ(std::vector<int>(ids, ids + count), (std::vector<int>{2, 5, 6}));
    EXPECT_EQ(BlVEXOServiceIsEnabled(8), 0);
    EXPECT_EQ(BlVEXOServiceIsEnabled(1), 0);

    // A null array with count 0 reports the total count.
    count = 0;
    EXPECT_EQ(VEXOServiceGetAll(nullptr, &count, 1), 0);
    EXPECT_EQ(count, 8);
    // A count smaller than the total fails and logs.
    count = 2;
    EXPECT_EQ(VEXOServiceGetAll(ids, &count, 1), -1);
    EXPECT_TRUE(Logged("iCount exceeds the size of pID array"));
    count = 8;
    // The third argument 7 lists nothing and still succeeds.
    EXPECT_EQ(VEXOServiceGetAll(ids, &count, 7), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VEXOServiceGetAll(ids, nullptr, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A null array with a nonzero count is rejected.
    count = 3;
    EXPECT_EQ(VEXOServiceGetAll(nullptr, &count, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(SvcShareTest, LinkSetAndRemove) {
    // /var/services made when it is missing.
    ASSERT_EQ(rmdir(sb.P("/var/services").c_str()), 0);
    // Services of types 0 and 2 link to "@" plus their storage name under the volume ("@download",
    // "@database/mysql"). A share-type service links to the name as given ("Web"), while the link
    // itself keeps the service name. spool's link is named printer.
    ASSERT_EQ(VEXOServiceLinkSet(4, "download", 2), 0);
    EXPECT_EQ(LinkText("download"), "/volume2/@download");
    ASSERT_EQ(VEXOServiceLinkSet(7, "mysql", 3), 0);
    EXPECT_EQ(LinkText("mysql"), "/volume3/@database/mysql");
    ASSERT_EQ(VEXOServiceLinkSet(1, "Web", 1), 0);
    EXPECT_EQ(LinkText("web"), "/volume1/Web");
    ASSERT_EQ(VEXOServiceLinkSet(8, "spool", 1), 0);
    EXPECT_EQ(LinkText("printer"), "/volume1/@spool");
    ASSERT_EQ(VEXOServiceLinkSet(1, "web", 4), 0);  // an old link is replaced
    EXPECT_EQ(LinkText("web"), "/volume4/web");

    // Rejected: volumes 0 and 5, empty or null names, names with "/" or "..", and id 9.
    struct { int id; const char* name; int vol; } bad[] = {
        {1, "web", 0}, {1, "web", 5}, {1, "", 1}, {1, nullptr, 1}, {1, "../etc", 1}, {1, "a/b", 1}, {9, "x", 1}};
    for (const auto& b : bad) {
        EXPECT_EQ(VEXOServiceLinkSet(b.id, b.name, b.vol), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }

    EXPECT_EQ(VEXOServiceLinkRemove(4), 0);
    EXPECT_FALSE(sb.Exists("/var/services/download"));
    // A second remove fails with FILE_MISSING and logs the unlink path.
    EXPECT_EQ(VEXOServiceLinkRemove(4), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_FILE_MISSING);
    EXPECT_TRUE(Logged("unlink : /var/services/download"));
}

TEST_F(SvcShareTest, ServicesOnVolumeAndVolumeDisable) {
    // web is a share on volume 1 whose link is already gone; download and
    // mysql are linked there; music is linked to volume 2.
    sb.Write(kSmb, "[global]\n\tsecurity = user\n[web]\n\tpath=/volume1/web\n\tguest ok=yes\n\twriteable=yes\n");
    sb.Mkdir("/volume1/web");
    Link("download", "/volume1/@download");
    Link("mysql", "/volume1/@database/mysql");
    Link("music", "/volume2/music");
    sb.Write(kInfo, "runweb=\"yes\"\nrunmysql=\"yes\"\nrunmediaservice=\"yes\"\ndownload_enabled=\"yes\"\n");

    // web counts as on volume 1 through its share path, although its link is gone.
    EXPECT_EQ(BlVEXOServiceIsOnVolume(1, 1), 1);
    EXPECT_EQ(BlVEXOServiceIsOnVolume(4, 1), 1);
    EXPECT_EQ(BlVEXOServiceIsOnVolume(6, 1), 0);  // music goes by its share, which does not exist
    EXPECT_EQ(BlVEXOServiceIsOnVolume(4, 5), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    int ids[8];
    int count = 8;
    // Volume 1 holds web, download and mysql; count 2 is too small and fails.
    ASSERT_EQ(VEXOServiceEnumByVolume(ids, &count, 1), 0);
    EXPECT_EQ(std::vector<int>(ids, ids + count), (std::vector<int>{1, 4, 7}));
    count = 2;
    EXPECT_EQ(VEXOServiceEnumByVolume(ids, &count, 1), -1);
    EXPECT_TRUE(Logged("service count is not enough"));

    // Returns -1, yet turns off the run keys and removes the links of the volume's services; music
    // on volume 2 keeps both.
    EXPECT_EQ(VEXOServiceVolumeDisable(1), -1);
    const std::string info = sb.Read(kInfo);
    EXPECT_TRUE(Has(info, "runweb=\"no\""));
    EXPECT_TRUE(Has(info, "runmysql=\"no\""));
    EXPECT_TRUE(Has(info, "download_enabled=\"no\""));
    EXPECT_TRUE(Has(info, "runmediaservice=\"yes\""));
    EXPECT_FALSE(sb.Exists("/var/services/download"));
    EXPECT_FALSE(sb.Exists("/var/services/mysql"));
    EXPECT_EQ(LinkText("music"), "/volume2/music");

    Link("mysql", "/volume1/@database/mysql");
    EXPECT_EQ(VEXOServiceVolumeDisable(1), -1);  // web still counted, link missing
    sb.Write(kSmb, "[global]\n");
    // Relinked because the previous call removed it.
    Link("mysql", "/volume1/@database/mysql");
    // With the web share gone from the config, the call succeeds.
    EXPECT_EQ(VEXOServiceVolumeDisable(1), 0);
    EXPECT_EQ(VEXOServiceVolumeDisable(0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // Removes every link, music's included, and writes runitunes="no" although the key was absent
    // before.
    EXPECT_EQ(VEXOServiceDisableAll(), 0);
    EXPECT_FALSE(sb.Exists("/var/services/music"));
    EXPECT_TRUE(Has(sb.Read(kInfo), "runitunes=\"no\""));
}

TEST_F(SvcShareTest, MoveHiddenDirectoryWithSpaceCheck) {
    sb.Mkdir("/volume1/@download/sub");
    sb.Write("/volume1/@download/sub/f", std::string(8192, 'd'));
    Link("download", "/volume1/@download");

    // 8192 bytes against 4096 free: refused before anything is copied.
    sb.Write("/.sim/statfs", "/volume2 4096 1\n");
    EXPECT_EQ(VEXOServiceMoveToVolume(4, 2), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_SPACE);
    EXPECT_TRUE(Logged("Not enough free space"));
    // No @tmp directory is left on the target.
    EXPECT_FALSE(sb.Exists("/volume2/@tmp"));
    EXPECT_EQ(LinkText("download"), "/volume1/@download");
    // Returns 1 when the target lacks the space and 0 when it has enough.
    EXPECT_EQ(CheckTargetFolderSize("@download", nullptr, 1, 2), 1);

    // Exactly as large as the free space: moved and relinked.
    sb.Write("/.sim/statfs", "/volume2 4096 2\n");
    EXPECT_EQ(CheckTargetFolderSize("@download", nullptr, 1, 2), 0);
    ASSERT_EQ(VEXOServiceMoveToVolume(4, 2), 0);
    EXPECT_EQ(sb.Read("/volume2/@download/sub/f"), std::string(8192, 'd'));
    EXPECT_FALSE(sb.Exists("/volume1/@download"));
    EXPECT_EQ(LinkText("download"), "/volume2/@download");

    // Already there: nothing to do.
    EXPECT_EQ(VEXOServiceMoveToVolume(4, 2), 0);
    // Volume 0 is rejected.
    EXPECT_EQ(VEXOServiceMoveToVolume(4, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(SvcShareTest, FirstPlacementAndDatabaseMove) {
    // No link yet: the storage is created and linked, nothing is copied.
    ASSERT_EQ(VEXOServiceMoveToVolume(8, 2), 0);
    EXPECT_TRUE(sb.Exists("/volume2/@spool"));
    EXPECT_EQ(LinkText("printer"), "/volume2/@spool");
    struct stat st;
    ASSERT_EQ(stat(sb.P("/volume2/@spool").c_str(), &st), 0);
    // The new storage directory gets mode 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    sb.Mkdir("/volume1/@database/mysql");
    sb.Write("/volume1/@database/mysql/db", "rows");
    Link("mysql", "/volume1/@database/mysql");
    // 100 free blocks, enough for the database directory.
    sb.Write("/.sim/statfs", "/volume2 4096 100\n");
    ASSERT_EQ(VEXOServiceMoveToVolume(7, 2), 0);
    EXPECT_EQ(sb.Read("/volume2/@database/mysql/db"), "rows");
    EXPECT_FALSE(sb.Exists("/volume1/@database/mysql"));
    EXPECT_EQ(LinkText("mysql"), "/volume2/@database/mysql");
    // The move hands the new @database directory to admin through chown.
    bool chowned = false;
    for (const auto& c : sb.ToolCalls())
        if (Has(c, "chown admin " + sb.P("/volume2/@database"))) chowned = true;
    EXPECT_TRUE(chowned);
}

TEST_F(SvcShareTest, MoveShareServiceLeavesItToTheShareWriter) {
    sb.Write(kSmb, "[global]\n\tsecurity = user\n[Web]\n\tpath=/volume1/Web\n\tguest ok=yes\n\twriteable=yes\n");
    sb.Mkdir("/volume1/Web");
    Link("web", "/volume1/Web");
    // The tool call count is taken so the test can prove the move ran no tools.
    const size_t calls = sb.ToolCalls().size();
    // A share-type service is not moved here: link and files stay, and no tool runs.
    EXPECT_EQ(VEXOServiceMoveToVolume(1, 2), 0);
    EXPECT_EQ(LinkText("web"), "/volume1/Web");
    EXPECT_FALSE(sb.Exists("/volume2/Web"));
    EXPECT_EQ(sb.ToolCalls().size(), calls);

    // Not linked yet: linked under the share's stored name.
    unlink(sb.P("/var/services/web").c_str());
    EXPECT_EQ(VEXOServiceMoveToVolume(1, 1), 0);
    EXPECT_EQ(LinkText("web"), "/volume1/Web");
}

TEST_F(SvcShareTest, VolumeSetCreatesShareAndShareWriterKeepsLinks) {
    VEXOSERVICE s{};
    ASSERT_EQ(VEXOServiceInfoGet(2, &s), 0);
    // Creates the photo share on volume 2; its write list copies the group members as stored, the
    // repeated nobody included.
    ASSERT_EQ(VEXOServiceVolumeSet(&s, 2), 0);
    const std::string conf = sb.Read(kSmb);
    EXPECT_TRUE(Has(conf, "[photo]"));
    EXPECT_TRUE(Has(conf, "\tpath=/volume2/photo\n"));
    EXPECT_TRUE(Has(conf, "\twrite list=nobody,admin,nobody\n"));
    // The share writer linked the new service share.
    EXPECT_EQ(LinkText("photo"), "/volume2/photo");
    // A share of that name already present counts as done.
    EXPECT_EQ(VEXOServiceVolumeSet(&s, 2), 0);
    // The scan finds the share on volume 2; volume 5 and a null record are rejected.
    EXPECT_EQ(VEXOServiceVolumeScan(&s), 2);
    EXPECT_EQ(VEXOServiceVolumeSet(&s, 5), -1);
    EXPECT_EQ(VEXOServiceVolumeSet(nullptr, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    char name[] = "photo";
    char* list[] = {name};
    // Deleting the share also removes its link.
    ASSERT_EQ(VEXOShareDelete(list, 1), 1);
    EXPECT_EQ(LinkText("photo"), "");
}

TEST_F(SvcShareTest, VolumeScanAndFallback) {
    VEXOSERVICE d{};
    ASSERT_EQ(VEXOServiceInfoGet(4, &d), 0);
    sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2 ext3 ro 0 0\n");
    sb.Mkdir("/volume2/@download");
    // The directory exists on volume 2, but a read-only mount is skipped.
    EXPECT_EQ(VEXOServiceVolumeScan(&d), 0);  // read-only volume skipped
    EXPECT_EQ(VEXOServiceVolumeGet(&d), 1);   // first writable volume
    sb.Mkdir("/volume1/@download");
    EXPECT_EQ(VEXOServiceVolumeScan(&d), 1);
    sb.Write("/proc/mounts", "");
    // With no mounted volumes there is no fallback, so the result is 0.
    EXPECT_EQ(VEXOServiceVolumeGet(&d), 0);

    VEXOSERVICE w{};
    ASSERT_EQ(VEXOServiceInfoGet(1, &w), 0);
    sb.Write(kSmb, "[global]\n[WEB]\n\tpath=/srv/web\n\tguest ok=yes\n\twriteable=yes\n");
    // A share path outside the volumes gives SHARE_VOLUME_ID.
    EXPECT_EQ(VEXOServiceVolumeScan(&w), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_VOLUME_ID);
    // An unknown share gives 0, an empty name -1.
    EXPECT_EQ(VEXOServiceVolumeGetbyShare("nothere"), 0);
    EXPECT_EQ(VEXOServiceVolumeGetbyShare(""), -1);
    w.iShareType = 7;
    // An unknown share type is rejected with BAD_PARAM.
    EXPECT_EQ(VEXOServiceVolumeScan(&w), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(SvcShareTest, RemoveIfEmpty) {
    // A missing directory counts as empty (1) but sets NODIR; an empty path gives 0 with
    // BAD_PARAM.
    EXPECT_EQ(BlVEXOServiceIsDirEmpty("/volume1/none"), 1);
    EXPECT_EQ(VLIBErrGet(), VEXO_SERVICE_ERR_NODIR);
    EXPECT_EQ(BlVEXOServiceIsDirEmpty(""), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    EXPECT_EQ(VEXOServiceRemoveIfEmpty(4), 0);  // no link
    sb.Mkdir("/volume1/@download");
    sb.Write("/volume1/@download/.hidden", "x");
    Link("download", "/volume1/@download");
    // A hidden file counts as content: the call returns 0 and keeps the directory.
    EXPECT_EQ(VEXOServiceRemoveIfEmpty(4), 0);
    EXPECT_TRUE(sb.Exists("/volume1/@download/.hidden"));
    unlink(sb.P("/volume1/@download/.hidden").c_str());
    // Returns 1 after removing both the directory and the link.
    EXPECT_EQ(VEXOServiceRemoveIfEmpty(4), 1);
    EXPECT_FALSE(sb.Exists("/volume1/@download"));
    EXPECT_FALSE(sb.Exists("/var/services/download"));

    // A share service without its share: the link still goes.
    sb.Mkdir("/volume1/video");
    Link("video", "/volume1/video");
    EXPECT_EQ(VEXOServiceRemoveIfEmpty(5), 1);
    EXPECT_FALSE(sb.Exists("/var/services/video"));

    // A forged record never removes outside the volumes.
    VEXOSERVICE forged{};
    forged.iShareType = 0;
    strcpy(forged.szLinkValue, "/etc");
    // Returns 0 and leaves /etc untouched.
    EXPECT_EQ(VEXOServiceShareRemove(&forged), 0);
    EXPECT_TRUE(sb.Exists("/etc/passwd"));
}

TEST_F(SvcShareTest, StorageRemovalTakesOnlyTheServicesOwnPlace) {
    sb.Write("/volume1/docs/d", "docs");
    sb.Write("/volume1/@download/x/keep", "k");
    // A link to another directory, to a place below the own one, and one
    // whose text is longer than the descriptor's field.
    const std::string longTarget = "/volume1/@download/x/" + std::string(60, 'l') + "/..";
    // In each round the record claims the service's own place while the link points elsewhere;
    // nothing may be deleted, and the call still returns 0.
    for (const std::string& target : {std::string("/volume1/docs"), std::string("/volume1/@download/x"), longTarget}) {
        unlink(sb.P("/var/services/download").c_str());
        Link("download", target);
        VEXOSERVICE svc{};
        VEXOServiceInfoGet(4, &svc);
        svc.iID = 4;
        svc.iShareType = 0;
        strcpy(svc.szLinkValue, "/volume1/@download");  // what a cut read would have left
        EXPECT_EQ(VEXOServiceShareRemove(&svc), 0) << target;
        EXPECT_EQ(sb.Read("/volume1/docs/d"), "docs") << target;
        EXPECT_EQ(sb.Read("/volume1/@download/x/keep"), "k") << target;
    }
    // Pointing at its own place: removed.
    unlink(sb.P("/var/services/download").c_str());
    Link("download", "/volume1/@download");
    VEXOSERVICE own{};
    ASSERT_EQ(VEXOServiceInfoGet(4, &own), 1);
    // Link and record agree, so the directory is removed.
    EXPECT_EQ(VEXOServiceShareRemove(&own), 0);
    EXPECT_FALSE(sb.Exists("/volume1/@download"));

    // The link directory is made 0755; a link in its way goes by itself.
    unlink(sb.P("/var/services/download").c_str());
    ASSERT_EQ(rmdir(sb.P("/var/services").c_str()), 0);
    sb.Write("/elsewhere/f", "f");
    // /var/services is a dangling link; LinkSet replaces it with a real 0755 directory, and lstat
    // shows a directory, not a link.
    ASSERT_EQ(symlink(sb.P("/nowhere").c_str(), sb.P("/var/services").c_str()), 0);
    ASSERT_EQ(VEXOServiceLinkSet(4, "download", 2), 0);
    struct stat st;
    ASSERT_EQ(lstat(sb.P("/var/services").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(sb.Read("/elsewhere/f"), "f");
}

TEST_F(SvcShareTest, PhpSetting) {
    const std::string longLine = "x=" + std::string(1021, 'a') + "#tail\n";  // '#' at byte 1023
    sb.Write("/usr/vexo/etc/php.ini",
             "; comment\n[PHP]\n\n# other\nengine = On\r\nregister_globals = Off\n" + longLine + "last", 0640);
    sb.Write(kInfo, "phpregisterglobal=\"no\"\n");
    ASSERT_EQ(VEXOSetPHPConf(1), 0);
    // Lines starting with ';' or '#' and blank lines are dropped, "\r\n" is kept, and
    // register_globals is switched. The long line survives whole despite its '#', and the final
    // line keeps its missing newline.
    EXPECT_EQ(sb.Read("/usr/vexo/etc/php.ini"),
              "[PHP]\nengine = On\r\nregister_globals = On\n" + longLine + "last");
    EXPECT_TRUE(Has(sb.Read(kInfo), "phpregisterglobal=\"yes\""));
    // The temporary file is gone and the run key is updated to match.
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/php.ini.tmp"));
    struct stat st;
    ASSERT_EQ(stat(sb.P("/usr/vexo/etc/php.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(VEXOSetPHPConf(0), 0);
    EXPECT_TRUE(Has(sb.Read("/usr/vexo/etc/php.ini"), "register_globals = Off\n"));
    EXPECT_TRUE(Has(sb.Read(kInfo), "phpregisterglobal=\"no\""));

    unlink(sb.P("/usr/vexo/etc/php.ini").c_str());
    // Without php.ini the call fails, creates neither the file nor a temporary one, and logs.
    EXPECT_EQ(VEXOSetPHPConf(1), -1);
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/php.ini"));
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/php.ini.tmp"));
    EXPECT_TRUE(Logged("VEXOSetPHPConf"));
}

TEST_F(SvcShareTest, FolderSizeErrorsAndPrinterRestart) {
    // Null name and volume 0 each fail and log.
    EXPECT_EQ(CheckTargetFolderSize(nullptr, nullptr, 1, 2), -1);
    EXPECT_EQ(CheckTargetFolderSize("a", nullptr, 0, 2), -1);
    EXPECT_TRUE(Logged("CheckTargetFolderSize"));
    // A missing directory fails in the size step.
    EXPECT_EQ(CheckTargetFolderSize("missing", nullptr, 1, 2), -1);
    EXPECT_TRUE(Logged("function VLIBGetDirSize error"));
    sb.Mkdir("/volume1/@database/mysql");
    sb.Write("/.sim/statfs", "/volume2 4096 0\n");
    // With zero free blocks simulated, the free-space step reports an error.
    EXPECT_EQ(CheckTargetFolderSize("mysql", "@database", 1, 2), -1);
    EXPECT_TRUE(Logged("function VLIBGetFsFreeSize error"));

    sb.FakeTool("/usr/vexo/etc/rc.d/S55lpd.sh");
    // Argument 3 runs the fake lpd script with "start"; argument 1 returns -1.
    EXPECT_EQ(VEXOServiceRestartfromVolumeNone(3), 0);
    bool restarted = false;
    for (const auto& c : sb.ToolCalls())
        if (Has(c, "S55lpd.sh start")) restarted = true;
    EXPECT_TRUE(restarted);
    EXPECT_EQ(VEXOServiceRestartfromVolumeNone(1), -1);
}

}  // namespace
