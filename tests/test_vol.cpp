// Data volumes: the list and health from the mount table, growing with
// resize2fs, the progress files, formatting and mounting arrays, the
// mounted-volume mask, array classification, the read-only remount and the
// clean-up of vanished arrays. mount, umount, ps, resize2fs, mkfs and mdadm
// are fakes; statfs, disks and md arrays are simulated.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"
#include "simmount.h"
#include "vexo_internal.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_vol.h"
#include "vlib_err.h"

namespace {

using vexo::test::SandboxTest;

// Service scripts that VolServiceTest installs as fake tools under kRc, so each stop and start of
// a service shows up in the tool log and can be counted.
const char* const kScripts[] = {
    "S81atalk.sh", "S99ftpd.sh", "S86vexodms.sh", "S99iTunes.sh", "S66vexoindexd.sh", "S20pgsql.sh",
    "S21mysql.sh", "S25download.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
    "S84rsyncd.sh", "S85vexonetbkpd.sh", "S95sshd.sh",
};
const std::string kRc = "/usr/vexo/etc/rc.d/";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whole seconds slept on the virtual clock since `from`.
void ExpectSlept(int64_t from, int seconds) { EXPECT_EQ(vexo::plat::VirtualMs() - from, seconds * 1000); }

class VolTest : public SandboxTest {
protected:
    // Each test starts from a four-disk model with RAID support, an empty local config, a mount
    // table holding only the root entry and no running processes, so any state a test needs it
    // writes itself.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"4\"\nsupportraid=\"Yes\"\n");
        sb.Write("/etc/vexoinfo.conf", "");
        vexo::test::InstallMountTools();
        vexo::test::InstallPs();
        vexo::test::SetProcesses({});
        Mounts("/dev/root / ext3 rw 0 0\n");
        // Programs that must never be the machine's own.
        for (const char* t : {"/sbin/resize2fs", "mke2fs", "mkfs.ext3", "/usr/vexo/bin/mdadm", "quotacheck",
                              "quotaon"})
            sb.FakeTool(t);
    }
    // Replaces the whole mount table, so every call sets the complete list of mounted entries.
    void Mounts(const std::string& text) const { sb.Write("/proc/mounts", text); }
    // Matches a substring anywhere in any syslog line, so a test can check a fragment of a message
    // without its prefix.
    bool Logged(const std::string& part) const {
        for (const auto& l : sb.SyslogLines())
            if (Has(l, part)) return true;
        return false;
    }
    // A tool that logs each argument in brackets and exits with the code in
    // <simdir>/<name>.rc (0 when missing).
    void ExitTool(const std::string& nameOrPath, const std::string& logName) const {
        // The log line has the form "name [arg1] [arg2]", one bracket per argument, so an argument
        // holding spaces stays visibly one argument in the ToolCalls checks below.
        const std::string rc = sb.P("/.sim/" + logName + ".rc");
        sb.ScriptTool(nameOrPath, "{ printf '%s' " + logName +
                                      "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
                                      vexo::ShellWord(sb.P("/.sim/tools.log")) + "\nexit $(cat " +
                                      vexo::ShellWord(rc) + " 2>/dev/null || echo 0)");
    }
    // Sets the exit code that the ExitTool script reads on its next run; an absent file means exit
    // 0.
    void ExitCode(const std::string& logName, int rc) const { sb.Write("/.sim/" + logName + ".rc", std::to_string(rc)); }

    // md fixtures as the RAID tests build them: disks in slots, an array's
    // members "slot:state".
    void Disk(int slot) const {
        // Slot 0 becomes sda and slot 1 becomes sdb; each disk gets its block entry plus the
        // whole-disk node and partition nodes 1 to 3.
        const std::string n = std::string("sd") + char('a' + slot);
        sb.Mkdir("/sys/block/" + n);
        for (const char* p : {"", "1", "2", "3"}) sb.Write("/dev/" + n + p, "");
    }
    // Each member line carries slot*16+3 as its second number, so slot 1 gives 19, the third
    // partition of sdb under the 16-minors-per-disk scheme; a member count below raidDisks is how
    // the tests model a degraded array.
    void Array(int md, int level, int raidDisks, const std::vector<int>& slots, const std::string& extra = "") const {
        std::string s = "level=" + std::to_string(level) + "\nraid_disks=" + std::to_string(raidDisks) +
                        "\nsize=1000\n" + extra;
        for (size_t k = 0; k < slots.size(); ++k)
            s += "disk" + std::to_string(k) + "=8 " + std::to_string(slots[k] * 16 + 3) + " 6\n";
        sb.Write("/.sim/md/md" + std::to_string(md), s);
        sb.Write("/dev/md" + std::to_string(md), "");
    }
};

// ---- The mount table -----------------------------------------------------------

TEST_F(VolTest, MountTableReaderMatchesExactDirectories) {
    // The escaped \040 must decode to a space, and the two-field "short line" must be dropped,
    // which leaves three entries.
    Mounts("/dev/md2 /volume1 ext3 rw 0 0\n"
           "/dev/sdq1 /volume1/my\\040iso iso9660 ro 0 0\n"
           "/dev/md13 /volume12 ext3 rw 0 0\n"
           "short line\n");
    std::vector<vexo::MountEntry> t;
    ASSERT_TRUE(vexo::ReadMountTable(&t));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].dir, "/volume1/my iso");
    EXPECT_EQ(t[1].options, "ro");
    ASSERT_NE(vexo::MountAt(t, "/volume1"), nullptr);
    EXPECT_EQ(vexo::MountAt(t, "/volume1")->device, "/dev/md2");
    // MountAt matches whole directories only, so "/volume" does not hit "/volume1".
    EXPECT_EQ(vexo::MountAt(t, "/volume"), nullptr);
    // MountedAtOrBelow counts a mount at the path or under it, matching whole path components. A
    // trailing slash is ignored, "/volume1/my" is not a parent of "/volume1/my iso", and a missing
    // table gives -1 instead of 0.
    EXPECT_EQ(vexo::MountedAtOrBelow("/volume1/my iso"), 1);
    EXPECT_EQ(vexo::MountedAtOrBelow("/volume1/"), 1);
    EXPECT_EQ(vexo::MountedAtOrBelow("/volume3"), 0);
    EXPECT_EQ(vexo::MountedAtOrBelow("/volume1/my"), 0);
    unlink(sb.P("/proc/mounts").c_str());
    EXPECT_FALSE(vexo::ReadMountTable(&t));
    EXPECT_EQ(vexo::MountedAtOrBelow("/volume3"), -1);

    // Accepted names start with a lowercase letter, continue with lowercase letters or digits, and
    // are 2 to 7 characters long, so "s", "abcdefgh", "Sda", "1sd" and anything with a slash,
    // space or newline fail.
    for (const char* ok : {"md2", "sda", "hda3", "sdq1", "abcdefg"}) EXPECT_TRUE(vexo::IsDiskName(ok)) << ok;
    for (const char* bad : {"", "s", "Sda", "1sd", "-x", "../x", "sd/a", "abcdefgh", "sd a", "md2\n"})
        EXPECT_FALSE(vexo::IsDiskName(bad)) << bad;
    EXPECT_TRUE(vexo::IsDiskDevice("/dev/md2"));
    // A device must be "/dev/" followed directly by a valid disk name; no further path components
    // and no dot segments are allowed.
    for (const char* bad : {"md2", "/dev/", "/dev/../etc", "/dev/md2/x", "/devmd2", "-x"})
        EXPECT_FALSE(vexo::IsDiskDevice(bad)) << bad;
}

TEST_F(VolTest, MountFakesKeepTheTable) {
    Mounts("");
    // The fake mount records sandbox paths with the sandbox prefix removed, and defaults to type
    // ext3 with options rw when no -t or -o is given.
    EXPECT_EQ(vexo::Run({"mount", sb.P("/dev/md2"), sb.P("/volume1")}), 0);
    EXPECT_EQ(vexo::Run({"/bin/mount", "-t", "vfat", "-o", "ro", "/dev/sdq1", sb.P("/volume1/a b")}), 0);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md2 /volume1 ext3 rw 0 0\n/dev/sdq1 /volume1/a\\040b vfat ro 0 0\n");
    // A remount replaces the options field as a whole, so after the second remount the field reads
    // "ro,usrquota" and not an accumulated list.
    EXPECT_EQ(vexo::Run({"mount", "-o", "remount,usrquota", sb.P("/volume1")}), 0);
    EXPECT_EQ(vexo::Run({"umount", "/dev/sdq1"}), 0);
    EXPECT_EQ(vexo::Run({"mount", "-o", "remount,ro,usrquota", sb.P("/volume1")}), 0);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md2 /volume1 ext3 ro,usrquota 0 0\n");
    // Unmounting a directory that is not in the table exits 1. Entries listed in mount.fail or
    // umount.fail make the tool exit 32 instead.
    EXPECT_EQ(vexo::Run({"umount", sb.P("/volume2")}), 1);
    sb.Write("/.sim/mount.fail", "/dev/md3\n");
    EXPECT_EQ(vexo::Run({"mount", sb.P("/dev/md3"), sb.P("/volume2")}), 32);
    sb.Write("/.sim/umount.fail", "/volume1\n");
    EXPECT_EQ(vexo::Run({"/bin/umount", "-f", sb.P("/volume1")}), 32);
    // ToolCalls keeps each call's full argument list in the order the calls ran, so the first
    // mount of this test comes first.
    EXPECT_EQ(sb.ToolCalls().front(), "mount " + sb.P("/dev/md2") + " " + sb.P("/volume1"));
}

// ---- List and health -------------------------------------------------------------

TEST_F(VolTest, ListTakesExactVolumeDirectoriesSorted) {
    // Only exact "/volumeN" directories with N in 1..maxdisks are listed. Here maxdisks is 4, so
    // volume12, the ISO mount below volume1 and the USB share are all skipped.
    Mounts("/dev/root / ext3 rw 0 0\n"
           "/dev/md4 /volume3 ext3 rw,noatime 0 0\n"
           "/dev/md2 /volume1 ext3 ro 0 0\n"
           "/dev/md13 /volume12 ext3 rw 0 0\n"
           "/dev/sdq1 /volume1/iso iso9660 rw 0 0\n"
           "/dev/sdr1 /volumeUSB1/usbshare vfat rw 0 0\n");
    // 3 TiB in 4 KiB blocks; sizes are exact bytes in 64 bits.
    sb.Write("/.sim/statfs", "/volume3 4096 100 50 805306368\n/volume1 1024 10 5 20\n");
    VEXOVOLINFOLIST* list = VEXOVolInfoListGet(0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    // The nodes come sorted by volume number, so volume1 heads the list even though volume3
    // appears first in the table.
    EXPECT_EQ(list->volume, 1);
    EXPECT_STREQ(list->szDevice, "/dev/md2");
    EXPECT_STREQ(list->szMountPoint, "/volume1");
    EXPECT_EQ(list->mounted, 1);
    // The "ro" option makes writable 0 while mounted stays 1.
    EXPECT_EQ(list->writable, 0);
    EXPECT_EQ(list->totalBytes, 20480);
    EXPECT_EQ(list->freeBytes, 5120);
    const VEXOVOLINFOLIST* v3 = list->next;
    EXPECT_EQ(v3->volume, 3);
    EXPECT_EQ(v3->writable, 1);
    EXPECT_EQ(v3->totalBytes, 3298534883328LL);
    EXPECT_EQ(v3->freeBytes, 204800);
    VEXOVolInfoListFree(list);

    // With argument 1 only a single node comes back, and it is the first qualifying entry in table
    // order, not the lowest volume number.
    list = VEXOVolInfoListGet(1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->volume, 3) << "the first in table order";
    EXPECT_EQ(list->next, nullptr);
    VEXOVolInfoListFree(list);

    // A statfs failure gives VLIB_ERR_READ, while a missing mount table gives VLIB_ERR_OPEN, so
    // callers can tell the two apart.
    sb.InjectFault("statfs");
    VLIBErrSet(0);
    EXPECT_EQ(VEXOVolInfoListGet(0), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    unlink(sb.P("/proc/mounts").c_str());
    EXPECT_EQ(VEXOVolInfoListGet(0), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    // Freeing a null list is allowed and must not crash.
    VEXOVolInfoListFree(nullptr);
}

TEST_F(VolTest, HealthStates) {
    // The state comes from the options of the mount at exactly /volumeN. A whole "ro" option means
    // read-only, while "errors=remount-ro" still counts as writable.
    struct {
        const char* mounts;
        int state;
    } cases[] = {
        {"/dev/md2 /volume1 ext3 ro,noatime 0 0\n", VEXO_VOL_READONLY},
        {"/dev/md2 /volume1 ext3 rw 0 0\n", VEXO_VOL_WRITABLE},
        {"/dev/md2 /volume1 ext3 rw,errors=remount-ro 0 0\n", VEXO_VOL_WRITABLE},
        {"", VEXO_VOL_UNMOUNTED},
        {"/dev/md13 /volume12 ext3 rw 0 0\n/dev/sdq1 /volume1/iso iso9660 rw 0 0\n/dev/md1 /x/volume1 ext3 rw 0 0\n",
         VEXO_VOL_UNMOUNTED},
    };
    for (const auto& c : cases) {
        Mounts(c.mounts);
        int state = -1;
        EXPECT_EQ(VEXOVolHealthCheck(1, &state), 0) << c.mounts;
        EXPECT_EQ(state, c.state) << c.mounts;
    }
    Mounts("/dev/md2 /volume1 ext3 rw 0 0\n");
    VEXOVOLINFOLIST node{};
    ASSERT_EQ(VEXOVolInfoGet(1, &node), 0);
    EXPECT_EQ(node.mounted, 1);
    EXPECT_STREQ(node.szDevice, "/dev/md2");
    EXPECT_STREQ(node.szMountPoint, "/volume1");

    int state = 0;
    // Volume numbers outside 1..maxdisks, here 0 and 5, are rejected with VLIB_ERR_BAD_PARAM
    // before the table is read.
    for (int bad : {0, 5}) {
        EXPECT_EQ(VEXOVolHealthCheck(bad, &state), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VEXOVolHealthCheck(1, nullptr), -1);
    sb.InjectFault("statfs");
    EXPECT_EQ(VEXOVolInfoGet(1, &node), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    unlink(sb.P("/proc/mounts").c_str());
    EXPECT_EQ(VEXOVolHealthCheck(1, &state), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_TRUE(Logged("failed to get volume 1 's info"));
}

TEST_F(VolTest, ScansSkipReadOnlyVolumes) {
    // Volume1 is read-only, volume2 lacks the directory and volume3 has it and is writable, so the
    // scan returns 3. FirstWritable picks volume2, the first volume mounted rw, whether or not it
    // holds the directory.
    for (int v : {1, 2, 3}) sb.Mkdir("/volume" + std::to_string(v));
    sb.Mkdir("/volume1/@download");
    sb.Mkdir("/volume3/@download");
    Mounts("/dev/md2 /volume1 ext3 ro 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n/dev/md4 /volume3 ext3 rw 0 0\n");
    EXPECT_EQ(VEXOVolAllVolumeScan("/@download"), 3);
    EXPECT_EQ(VEXOVolAllVolumeScan("/@missing"), 0);
    EXPECT_EQ(VEXOVolFirstWritable(), 2);
    EXPECT_EQ(BlVEXOVolNoWritable(), 0);
    // The only rw mount left is volume12, which lies outside maxdisks, so no volume counts as
    // writable.
    Mounts("/dev/md2 /volume1 ext3 ro 0 0\n/dev/md13 /volume12 ext3 rw 0 0\n");
    EXPECT_EQ(VEXOVolAllVolumeScan("/@download"), 0);
    EXPECT_EQ(VEXOVolFirstWritable(), 0);
    EXPECT_EQ(BlVEXOVolNoWritable(), 1);
    Mounts("");
    EXPECT_EQ(VEXOVolAllVolumeScan("/@download"), 0);
    EXPECT_TRUE(Logged(": no volume exist"));
    EXPECT_EQ(BlVEXOVolNoWritable(), 1);
    // The scanned path must be non-null, non-empty and start with "/".
    for (const char* bad : {static_cast<const char*>(nullptr), "@download", ""}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOVolAllVolumeScan(bad), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

TEST_F(VolTest, DeviceSizeOfASparseNode) {
    sb.Write("/dev/sdq", "");
    // A sparse file of 3 << 40 bytes gives 3298534883328 / 512 = 6442450944 sectors, a count that
    // needs 64 bits.
    ASSERT_EQ(truncate(sb.P("/dev/sdq").c_str(), off_t(3) << 40), 0);
    long long sectors = 0;
    ASSERT_EQ(VEXOVolDevSizeGet("/dev/sdq", &sectors), 0);
    EXPECT_EQ(sectors, 6442450944LL);
    EXPECT_EQ(VEXOVolDevSizeGet("/dev/sdz", &sectors), -1);
    EXPECT_TRUE(Logged("Failed to open device = /dev/sdz"));
    // Paths with dot segments, without the /dev/ prefix or with a trailing slash are rejected
    // before any open is attempted.
    for (const char* bad : {"/dev/../etc/shadow", "sdq", "/dev/sdq1x/"}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOVolDevSizeGet(bad, &sectors), -1) << bad;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VEXOVolDevSizeGet("/dev/sdq", nullptr), -1);
}

// ---- Growing ---------------------------------------------------------------------------

TEST_F(VolTest, ExpandAndExpansibleByExitCode) {
    ExitTool("/sbin/resize2fs", "resize2fs");
    struct {
        int rc, expand, expansible;
        bool logged;
    } cases[] = {{0, 0, 0, false}, {1, -1, -1, false}, {2, -1, -1, true}};
    for (const auto& c : cases) {
        ExitCode("resize2fs", c.rc);
        sb.Write("/var/log/syslog.sim", "");
        EXPECT_EQ(VEXOVolExpansible("/dev/md2"), c.expansible) << c.rc;
        EXPECT_EQ(Logged("VEXOVolExpansible("), c.logged) << c.rc;
        EXPECT_EQ(VEXOVolExpand("/dev/md2"), c.expand) << c.rc;
        EXPECT_EQ(Logged("Failed to '/sbin/resize2fs -fpF /dev/md2', WEXITSTATUS(r) = " + std::to_string(c.rc)),
                  c.rc != 0);
    }
    const auto calls = sb.ToolCalls();
    // Each of the three cases runs the tool twice: -M for VEXOVolExpansible, then -fpF for
    // VEXOVolExpand.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "resize2fs [-M] [" + sb.P("/dev/md2") + "]");
    EXPECT_EQ(calls[1], "resize2fs [-fpF] [" + sb.P("/dev/md2") + "]");
    // Null, empty, option-like, prefix-less, traversing and space-carrying devices are all
    // refused.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "-x", "md2", "/dev/../../etc/passwd", "/dev/md2 -M"}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOVolExpand(bad), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(VEXOVolExpansible(bad), -1);
    }
    // The count is still six, which shows every bad device was refused before any tool ran.
    EXPECT_EQ(sb.ToolCalls().size(), 6u);
    // A tool that cannot be started shows as the shell's 127.
    ASSERT_EQ(unlink(sb.P("/sbin/resize2fs").c_str()), 0);
    EXPECT_EQ(VEXOVolExpansible("/dev/md2"), -1);
    EXPECT_TRUE(Logged("Failed to '/sbin/resize2fs -M /dev/md2', WEXITSTATUS(r) = 127"));
}

TEST_F(VolTest, ExpandProgressHalvesTwoPasses) {
    sb.Write("/tmp/resize2fs.progress.extend.md2", "100\n");
    sb.Write("/tmp/resize2fs.progress.scan.md2", "41% done\n");
    int percent = -1;
    // The extend file's 100 and the scan file's "41% done" are combined so that each pass weighs
    // half, and the result is truncated to a whole number: 70.
    ASSERT_EQ(VEXOVolExpandProgress("md2", &percent), 0);
    EXPECT_EQ(percent, 70);

    // No scan file and no resize2fs: six reads a second apart, then give up.
    unlink(sb.P("/tmp/resize2fs.progress.scan.md2").c_str());
    const int64_t before = vexo::plat::VirtualMs();
    // On the virtual clock six attempts one second apart add up to 5 seconds slept; the resize2fs
    // process is not running, so the retries end in failure.
    EXPECT_EQ(VEXOVolExpandProgress("md2", &percent), -1);
    ExpectSlept(before, 5);
    EXPECT_TRUE(Logged("Retry 5 times to access /tmp/resize2fs.progress.scan.md2. Give up!!"));

    // The name must be a bare disk name; slashes, dot segments and the empty string are refused.
    for (const char* bad : {"../x", "/dev/md2", "", "md2/../../x"}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOVolExpandProgress(bad, &percent), -1) << bad;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    sb.Write("/tmp/p", "junk");
    // Unparseable text still leaves percent at 0 before the -1 return, and a negative value is
    // refused with a log line.
    EXPECT_EQ(VEXOVolExpandProgressByPass("/tmp/p", &percent), -1);
    EXPECT_EQ(percent, 0);
    sb.Write("/tmp/p", "-3");
    EXPECT_EQ(VEXOVolExpandProgressByPass("/tmp/p", &percent), -1);
    EXPECT_TRUE(Logged("percent is illegal"));
    EXPECT_EQ(VEXOVolExpandProgressByPass(nullptr, &percent), -1);
}

// ---- Progress files -----------------------------------------------------------------------

TEST_F(VolTest, InitStatusOverEveryStep) {
    VEXOVOLINITSTATUS st{};
    // With no progress file the call returns -2, distinct from the -1 used for a malformed file.
    EXPECT_EQ(VolInitStatusGet(&st), -2);
    Disk(0);
    Disk(1);
    // md2 gets one member of two and no sync line, which MDSyncProgress reports as -2; the mkfs
    // file at 512/1024 gives a volume init of 50.
    Array(2, 1, 2, {1});  // degraded, idle
    sb.Write("/tmp/mkfs.progress.md2", "512/1024\n");
    const float untouched = 7.5f;
    struct {
        const char* file;
        int result, step, disk;
        float md;
        int vol, def;
    } cases[] = {
        {"STEP=START\n", 0, 0, 9, untouched, 9, 9},
        {"STEP=\"FINISH\"\n", 0, 1, 9, untouched, 9, 9},
        {"STEP=ERROR\n", 0, 2, 9, untouched, 9, 9},
        {"STEP=DISKINIT\nPERCENT=37\n", 0, 3, 37, untouched, 9, 9},
        {"STEP=DISKINIT\n", -1, 99, 9, untouched, 9, 9},
        {"STEP=DISKINIT\nPERCENT=3x\n", -1, 99, 9, untouched, 9, 9},
        {"STEP=MDSYNC\nVOLUME=1\n", 0, 4, 100, -2.0f, 9, 9},
        {"STEP=MDSYNC\nVOLUME=junk\n", -1, 4, 100, untouched, 9, 9},
        {"STEP=MDSYNC\nVOLUME=2\n", -1, 4, 100, 0.0f, 9, 9},  // md3 is not active
        {"STEP=VOLINIT\nVOLUME=1\n", 0, 5, 100, 100.0f, 50, 9},
        {"STEP=DEFINIT\nPERCENT=20\n", 0, 6, 100, 100.0f, 100, 20},
        {"STEP=DEFINIT\n", -1, 6, 100, 100.0f, 100, 9},
        {"STEP=start\n", 0, 99, 9, untouched, 9, 9},
        {"PERCENT=1\n", -1, 99, 9, untouched, 9, 9},
    };
    for (const auto& c : cases) {
        sb.Write(SZF_VOL_INIT_PROGRESS, c.file);
        // The fields are preset to marker values so the checks can see which ones the call left
        // untouched.
        st = VEXOVOLINITSTATUS{99, 9, untouched, 9, 9};
        EXPECT_EQ(VolInitStatusGet(&st), c.result) << c.file;
        EXPECT_EQ(st.step, c.step) << c.file;
        EXPECT_EQ(st.diskInitPercent, c.disk) << c.file;
        EXPECT_FLOAT_EQ(st.mdSyncPercent, c.md) << c.file;
        EXPECT_EQ(st.volInitPercent, c.vol) << c.file;
        EXPECT_EQ(st.defInitPercent, c.def) << c.file;
    }
    EXPECT_EQ(VolInitStatusGet(nullptr), -1);
}

TEST_F(VolTest, OperationsUnderWay) {
    // With no process name given, a live STEP in the file is enough. Naming a program also
    // requires that process to be running, and BlVEXOVolOperationIsRunning likewise needs a
    // running program.
    EXPECT_EQ(BlVEXOVolInitIsRunning(nullptr), 0);
    EXPECT_EQ(BlVEXOVolOperationIsRunning(), 0);
    sb.Write(SZF_VOL_INIT_PROGRESS, "STEP=START\n");
    EXPECT_EQ(BlVEXOVolInitIsRunning(nullptr), 1);
    EXPECT_EQ(BlVEXOVolInitIsRunning("volume_add_apply.cgi"), 0);
    EXPECT_EQ(BlVEXOVolOperationIsRunning(), 0);
    vexo::test::SetProcesses({"/usr/vexo/www/volume_add_apply.cgi"});
    EXPECT_EQ(BlVEXOVolOperationIsRunning(), 1);
    sb.Write(SZF_VOL_INIT_PROGRESS, "STEP=FINISH\n");
    EXPECT_EQ(BlVEXOVolInitIsRunning(nullptr), 0);

    struct {
        const char* file;
        int (*fn)(const char*);
        const char* program;
    } ops[] = {
        {SZF_VOL_ADDDISK_PROGRESS, BlVEXOVolAddDiskIsRunning, "volume_adddisk_apply.cgi"},
        {SZF_VOL_EXPAND_PROGRESS, BlVEXOVolExpandIsRunning, "volume_expand_apply.cgi"},
        {SZF_VOL_REPAIR_PROGRESS, BlVEXOVolRepairIsRunning, "volume_repair_apply.cgi"},
    };
    for (const auto& op : ops) {
        vexo::test::SetProcesses({});
        EXPECT_EQ(op.fn(nullptr), 0) << op.file;
        sb.Write(op.file, "STEP=MDSYNC\n");
        EXPECT_EQ(op.fn(nullptr), 1) << op.file;
        EXPECT_EQ(op.fn(op.program), 0) << op.file;
        EXPECT_EQ(BlVEXOVolOperationIsRunning(), 0) << op.file;
        vexo::test::SetProcesses({op.program});
        EXPECT_EQ(op.fn(op.program), 1) << op.file;
        EXPECT_EQ(BlVEXOVolOperationIsRunning(), 1) << op.file;
        // ERROR, FINISH or a file without STEP all mean not running, even while the program's
        // process is still alive.
        for (const char* done : {"STEP=ERROR\n", "STEP=FINISH\n", "X=1\n"}) {
            sb.Write(op.file, done);
            EXPECT_EQ(op.fn(op.program), 0) << op.file << done;
        }
    }
}

TEST_F(VolTest, ArrayBuildProgress) {
    Disk(0);
    Disk(1);
    struct {
        const char* extra;
        std::vector<int> members;
        float percent;
    } cases[] = {
        {"sync=1 50 200\n", {0, 1}, 25.0f},
        {"sync=1 0 200\n", {0, 1}, -1.0f},
        {"", {0, 1}, 100.0f},
        {"", {1}, -2.0f},
    };
    for (const auto& c : cases) {
        Array(2, 1, 2, c.members, c.extra);
        float p = 0;
        EXPECT_EQ(MDSyncProgress(2, &p), 0) << c.extra;
        EXPECT_FLOAT_EQ(p, c.percent) << c.extra;
    }
    EXPECT_EQ(MDSyncProgress(2, nullptr), -1);
    // A nonexistent array is retried on the virtual clock for 4 seconds before the call fails with
    // a log line.
    const int64_t before = vexo::plat::VirtualMs();
    float p = 0;
    EXPECT_EQ(MDSyncProgress(3, &p), -1);
    ExpectSlept(before, 4);
    EXPECT_TRUE(Logged("Failed to get md3 build status"));
}

// ---- Formatting and mounting -----------------------------------------------------------------

TEST_F(VolTest, MkfsFormatsThenMountsCreatingTheDirectory) {
    Mounts("/dev/root / ext3 rw 0 0\n");
    ExitTool("mkfs.ext3", "mkfs.ext3");
    // /volume1 is removed first to show that VEXOVolMkfs creates the mount directory itself, with
    // mode 0777.
    ASSERT_EQ(rmdir(sb.P("/volume1").c_str()), 0);
    // Index 0 is md2 mounted at /volume1. The option text goes to the tool as one argument after
    // -P, as the single bracket in the logged call shows.
    ASSERT_EQ(VEXOVolMkfs(0, VEXO_VOL_FS_EXT3, "T -q /dev/sda"), 0);
    const auto calls = sb.ToolCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "mkfs.ext3 [-P] [T -q /dev/sda] [" + sb.P("/dev/md2") + "]");
    EXPECT_EQ(calls[1], "mount " + sb.P("/dev/md2") + " " + sb.P("/volume1"));
    struct stat st;
    ASSERT_EQ(stat(sb.P("/volume1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/root / ext3 rw 0 0\n/dev/md2 /volume1 ext3 rw 0 0\n");

    VEXOVOLINFOLIST info{};
    sb.Write("/.sim/statfs", "/volume1 4096 10 8 100\n");
    // Here the volume field is the index 0, not the volume number. The sizes are 100*4096 = 409600
    // and 8*4096 = 32768.
    ASSERT_EQ(VEXOVolRaidInfoGet(0, &info), 0);
    EXPECT_EQ(info.volume, 0);
    EXPECT_STREQ(info.szDevice, "/dev/md2");
    EXPECT_STREQ(info.szMountPoint, "/volume1");
    EXPECT_EQ(info.mounted, 1);
    EXPECT_EQ(info.totalBytes, 409600);
    EXPECT_EQ(info.freeBytes, 32768);
    struct statfs fs;
    ASSERT_EQ(VEXOVolStatfs(0, &fs), 0);
    EXPECT_EQ(fs.f_bsize, 4096);
    EXPECT_EQ(fs.f_blocks, 100u);
    EXPECT_EQ(fs.f_bavail, 8u);
    // VEXOVolStatfs returns 1 rather than -1 on failure and reports the cause through
    // VEXOVolErrGet.
    EXPECT_EQ(VEXOVolStatfs(1, &fs), 1);
    EXPECT_EQ(VEXOVolErrGet(), VEXO_VOL_ERR_NOT_MOUNTED);

    // An empty option text is left out; mke2fs for ext2.
    ASSERT_EQ(VEXOVolMkfs(1, VEXO_VOL_FS_EXT2, ""), 0);
    // mke2fs is a plain fake, so its log line has no brackets; the empty option text left out
    // means only the device appears.
    EXPECT_EQ(sb.ToolCalls()[2], "mke2fs " + sb.P("/dev/md3"));
    ASSERT_EQ(VEXOVolUmount(1), 0);
    EXPECT_EQ(sb.ToolCalls().back(), "umount " + sb.P("/volume2"));
    // A second unmount fails because the fake umount exits 1 for a directory that is not in the
    // table, and this is reported as VEXO_VOL_ERR_CMD.
    EXPECT_EQ(VEXOVolUmount(1), 1);
    EXPECT_EQ(VEXOVolErrGet(), VEXO_VOL_ERR_CMD);
}

TEST_F(VolTest, MkfsFailures) {
    ExitTool("mkfs.ext3", "mkfs.ext3");
    struct {
        const char* what;
        int index, type;
        const char* text;
        int mkfsRc;
        bool mountFails, mounted;
        int err;
        size_t calls;
    } cases[] = {
        {"already mounted", 0, 4, "T", 0, false, true, VEXO_VOL_ERR_MOUNTED, 0},
        {"type 5", 0, 5, "T", 0, false, false, VEXO_VOL_ERR_PARAM, 0},
        {"no text", 0, 4, nullptr, 0, false, false, VEXO_VOL_ERR_PARAM, 0},
        {"index 4", 4, 4, "T", 0, false, false, VEXO_VOL_ERR_PARAM, 0},
        {"mkfs exit 1", 0, 4, "T", 1, false, false, VEXO_VOL_ERR_MKFS, 1},
        {"mount exit 32", 0, 4, "T", 0, true, false, VEXO_VOL_ERR_MOUNT, 2},
    };
    for (const auto& c : cases) {
        // The tool log is cleared for each case so the call count belongs to that case alone.
        sb.Write("/.sim/tools.log", "");
        Mounts(c.mounted ? "/dev/md2 /volume1 ext3 rw 0 0\n" : "");
        ExitCode("mkfs.ext3", c.mkfsRc);
        sb.Write("/.sim/mount.fail", c.mountFails ? "/dev/md2\n" : "");
        EXPECT_EQ(VEXOVolMkfs(c.index, c.type, c.text), 1) << c.what;
        EXPECT_EQ(VEXOVolErrGet(), c.err) << c.what;
        EXPECT_EQ(sb.ToolCalls().size(), c.calls) << c.what;
    }
    EXPECT_TRUE(Logged("Failed to do the cmd mount /dev/md2 /volume1, fork error, WEXITSTATUS(r)=32"));
}

TEST_F(VolTest, MkfsProgressFromTheToolsFile) {
    struct {
        const char* text;
        int percent;
    } cases[] = {{"1023/1024\n", 99}, {"512/1024\n", 50}, {"0/0\n", 0}, {"1024/1024\n", 100}, {"x\n256/1024\n", 25}};
    for (const auto& c : cases) {
        sb.Write("/tmp/mkfs.progress.md3", c.text);
        EXPECT_EQ(VEXOVolMkfsProgress(1), c.percent) << c.text;
    }
    unlink(sb.P("/tmp/mkfs.progress.md3").c_str());
    const int64_t before = vexo::plat::VirtualMs();
    // Without a progress file and with no mkfs.ext3 running, the call waits 5 virtual seconds and
    // then fails with a log line; a file it cannot parse fails with a different message.
    EXPECT_EQ(VEXOVolMkfsProgress(1), -1);
    ExpectSlept(before, 5);
    EXPECT_TRUE(Logged("mkfs.ext3 is not alive , return error"));
    sb.Write("/tmp/mkfs.progress.md3", "busy\n");
    EXPECT_EQ(VEXOVolMkfsProgress(1), -1);
    EXPECT_TRUE(Logged("is not alive , but can't get progress, return error"));
    EXPECT_EQ(VEXOVolMkfsProgress(4), -1);
    EXPECT_EQ(VEXOVolErrGet(), VEXO_VOL_ERR_PARAM);
}

// ---- Enumeration and classification ------------------------------------------------------------

TEST_F(VolTest, RaidEnumAndType) {
    sb.Mkdir("/volume3");
    // Volumes 1 and 3 set bits 0 and 2, giving 0x5. first is the index of the lowest one, 0, and
    // count is 2; volume12 lies beyond maxdisks.
    Mounts("/dev/md2 /volume1 ext3 rw 0 0\n/dev/md4 /volume3 ext3 ro 0 0\n/dev/md13 /volume12 ext3 rw 0 0\n");
    int mask = 0, first = 0, count = 0;
    ASSERT_EQ(VEXOVolRaidEnum(&mask, &first, &count), 0);
    EXPECT_EQ(mask, 0x5);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 2);
    // With maxdisks at 2, volume3 falls out of range and only bit 0 remains.
    sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"2\"\n");
    ASSERT_EQ(VEXOVolRaidEnum(&mask, nullptr, nullptr), 0);
    EXPECT_EQ(mask, 0x1);
    EXPECT_EQ(VEXOVolRaidEnum(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(VEXOVolErrGet(), VEXO_VOL_ERR_PARAM);
    unlink(sb.P("/proc/mounts").c_str());
    EXPECT_EQ(VEXOVolRaidEnum(&mask, nullptr, nullptr), 1);
    EXPECT_EQ(VEXOVolErrGet(), VEXO_VOL_ERR_CMD);

    // These per-array level keys, read from the local config, change the result for md3 and md4 in
    // the cases below.
    sb.Write("/etc/vexoinfo.conf", "md3_level=\"99\"\nmd4_level=\"5\"\n");
    struct {
        int md, level, raidDisks, state, type;
    } cases[] = {
        {2, 5, 3, RAID_VOL_DEGRADED, 0}, {2, 0, 1, RAID_VOL_NORMAL, 1}, {2, 0, 2, RAID_VOL_NORMAL, 0},
        {2, 1, 1, RAID_VOL_NORMAL, 2},   {2, 1, 2, RAID_VOL_NORMAL, 0}, {3, 1, 2, RAID_VOL_DEGRADED, 3},
        {4, 1, 2, RAID_VOL_DEGRADED, 0}, {2, 1, 2, RAID_VOL_CRASHED, 0},
    };
    for (const auto& c : cases) {
        VEXORAIDSTATUS st{};
        st.md = c.md;
        st.level = c.level;
        st.raidDisks = c.raidDisks;
        st.state = c.state;
        EXPECT_EQ(VEXOVolRaidTypeGet(&st), c.type) << c.md << " " << c.level << " " << c.raidDisks;
    }
    EXPECT_EQ(VEXOVolRaidTypeGet(nullptr), 0);
    EXPECT_EQ(VEXOVolErrGet(), VEXO_VOL_ERR_PARAM);
    // The defaults file rewritten for the maxdisks check has no supportraid key, so support reads
    // as off until the key is written back.
    EXPECT_EQ(BlVEXORaidSupport(), 0);
    sb.Write("/etc.defaults/vexoinfo.conf", "supportraid=\"YES\"\n");
    EXPECT_EQ(BlVEXORaidSupport(), 1);
}

// ---- Services around remounts and clean-ups ----------------------------------------------------

class VolServiceTest : public VolTest {
protected:
    // The service scripts, samba daemons, killall and chown are fakes. rm, mv, cp and mkdir run
    // the real commands, so the file changes the clean-up makes really happen inside the sandbox.
    void SetUp() override {
        VolTest::SetUp();
        for (const char* s : kScripts) sb.FakeTool(kRc + s);
        for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall", "/bin/chown"})
            sb.FakeTool(t);
        for (const char* t : {"rm", "mv", "cp", "mkdir"})
            sb.ScriptTool(std::string("/bin/") + t, std::string("PATH=/usr/bin:/bin exec ") + t + " \"$@\"");
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nadmin:x:1024:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        sb.Write("/etc/group", "users:x:100:nobody,admin,nobody\n");
        sb.Write("/etc/vexoinfo.conf", "download_enabled=\"yes\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "maxdisks=\"4\"\nusbcopy=\"no\"\nnetbkp=\"no\"\n");
        sb.Write("/etc/vexonetbkp.conf", "");
        // Share [keep] lives on volume1 and [gone] on volume2, and the download link points into
        // volume2, so the clean-up of volume2 can be told apart from what it must leave alone.
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n"
                                           "[keep]\n\tpath=/volume1/keep\n\tguest ok=yes\n\twriteable=yes\n"
                                           "[gone]\n\tpath=/volume2/gone\n\tguest ok=yes\n\twriteable=yes\n");
        sb.Write("/volume2/gone/file", "data");
        sb.Mkdir("/volume1/keep");
        sb.Mkdir("/var/services");
        sb.Mkdir("/volume2/@download");
        EXPECT_EQ(symlink("/volume2/@download", sb.P("/var/services/download").c_str()), 0);
    }
    int Count(const std::string& call) const {
        int n = 0;
        for (std::string c : sb.ToolCalls()) {
            // The rc.d prefix is stripped so script calls can be counted as "S81atalk.sh stop".
            if (c.compare(0, kRc.size(), kRc) == 0) c.erase(0, kRc.size());
            if (c == call) ++n;
        }
        return n;
    }
    // Builds the array's md directory with one dev-<member> entry per member; level and raid_disks
    // are written only when given, so a test can leave them unreadable.
    void MdSys(int md, const std::vector<std::string>& members, const char* level = nullptr,
               const char* raidDisks = nullptr) const {
        const std::string dir = "/sys/block/md" + std::to_string(md) + "/md";
        sb.Mkdir(dir);
        for (const auto& m : members) sb.Mkdir(dir + "/dev-" + m);
        if (level) sb.Write(dir + "/level", std::string(level) + "\n");
        if (raidDisks) sb.Write(dir + "/raid_disks", std::string(raidDisks) + "\n");
    }
};

TEST_F(VolServiceTest, RemountCrashedArrayReadOnly) {
    Mounts("/dev/md2 /volume1 ext3 rw,noatime 0 0\n/dev/md3 /volume2 ext3 rw,errors=remount-ro 0 0\n");
    // Services are stopped, the array is remounted read-only and services start again, each
    // exactly once. The other options are kept, so the result is "ro,noatime".
    ASSERT_EQ(VEXORemountCrashRaidRo("/dev/md2"), 0);
    const auto calls = sb.ToolCalls();
    EXPECT_EQ(Count("S81atalk.sh stop"), 1);
    EXPECT_EQ(Count("S81atalk.sh start"), 1);
    EXPECT_EQ(Count("mount -o remount,ro " + sb.P("/dev/md2") + " " + sb.P("/volume1")), 1);
    EXPECT_TRUE(Has(sb.Read("/proc/mounts"), "/dev/md2 /volume1 ext3 ro,noatime 0 0\n"));
    EXPECT_TRUE(Logged("mount -o remount,ro /dev/md2 /volume1"));

    // Already read-only, "ro" anywhere in the options, not mounted, bad name: nothing runs.
    sb.Write("/.sim/tools.log", "");
    // md2 is now read-only, md3's "errors=remount-ro" counts here because this check finds "ro"
    // anywhere in the options, md4 is not mounted, and the last two names are invalid.
    for (const char* dev : {"/dev/md2", "/dev/md3", "/dev/md4", "/dev/../md2", "md2"})
        EXPECT_EQ(VEXORemountCrashRaidRo(dev), -1) << dev;
    EXPECT_TRUE(sb.ToolCalls().empty());

    // A failed remount is reported; the services still start again.
    Mounts("/dev/md2 /volume1 ext3 rw 0 0\n");
    sb.Write("/.sim/mount.fail", "/dev/md2\n");
    // The tool log was not cleared after the previous block, where nothing ran, so a single start
    // shows the services came back despite the failed remount.
    EXPECT_EQ(VEXORemountCrashRaidRo("/dev/md2"), -1);
    EXPECT_EQ(Count("S81atalk.sh start"), 1);
}

TEST_F(VolServiceTest, VanishedArrayIsUnmountedAndItsSharesDroppedKeepingData) {
    Mounts("/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n");
    // md0 with no members is logged as the system partition and never queried. md2 still has
    // members, and md3 has none, so only md3 is checked with mdadm and removed.
    MdSys(0, {});
    MdSys(2, {"sda3", "sdb3"}, "raid1", "2");
    MdSys(3, {});
    // The return here is 1, with md3 as the only array cleaned up.
    EXPECT_EQ(VEXOVolCleanVanishedRaid(), 1);
    EXPECT_TRUE(Logged("System partition(0) removed? Do nothing."));
    EXPECT_EQ(Count("/usr/vexo/bin/mdadm -D " + sb.P("/dev/md3")), 1);
    EXPECT_EQ(Count("/usr/vexo/bin/mdadm -D " + sb.P("/dev/md0")), 0);
    EXPECT_EQ(Count("umount -f " + sb.P("/dev/md3")), 1);
    EXPECT_EQ(Count("S81atalk.sh stop"), 1);
    EXPECT_EQ(Count("S81atalk.sh start"), 1);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md2 /volume1 ext3 rw 0 0\n");
    const std::string conf = sb.Read("/usr/vexo/etc/smb.conf");
    EXPECT_FALSE(Has(conf, "[gone]"));
    EXPECT_TRUE(Has(conf, "[keep]"));
    // The [gone] share is dropped from smb.conf, but its files stay on disk; only the download
    // link that pointed into volume2 is removed.
    EXPECT_EQ(sb.Read("/volume2/gone/file"), "data");
    EXPECT_FALSE(sb.Exists("/var/services/download"));
}

TEST_F(VolServiceTest, VanishedArrayThatStaysMountedKeepsItsShares) {
    Mounts("/dev/md3 /volume2 ext3 rw 0 0\n");
    MdSys(3, {});
    // When the forced unmount fails, the shares and the download link are kept, the return is 0,
    // and services are still started again.
    sb.Write("/.sim/umount.fail", "/dev/md3\n");
    EXPECT_EQ(VEXOVolCleanVanishedRaid(), 0);
    EXPECT_TRUE(Logged("Failed to run [/bin/umount -f /dev/md3]"));
    EXPECT_TRUE(Has(sb.Read("/usr/vexo/etc/smb.conf"), "[gone]"));
    EXPECT_TRUE(sb.Exists("/var/services/download"));
    EXPECT_EQ(Count("S81atalk.sh start"), 1) << "services started again";

    // mdadm no longer knows the array: left alone, services untouched.
    sb.Write("/.sim/tools.log", "");
    // When mdadm -D exits 1, the array is left alone and no service is stopped.
    sb.FakeTool("/usr/vexo/bin/mdadm", 1);
    EXPECT_EQ(VEXOVolCleanVanishedRaid(), 0);
    EXPECT_EQ(Count("S81atalk.sh stop"), 0);
}

TEST_F(VolServiceTest, CrashedRaid5IsRemountedReadOnly) {
    Mounts("/dev/md2 /volume1 ext3 rw 0 0\n");
    // Three of four RAID 5 members leaves the array only degraded, so nothing runs. With two of
    // four it counts as crashed and is remounted read-only.
    MdSys(2, {"sda3", "sdb3", "sdc3"}, "raid5", "4");
    EXPECT_EQ(VEXOVolCleanVanishedRaid(), 0);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md2 /volume1 ext3 rw 0 0\n");
    EXPECT_TRUE(sb.ToolCalls().empty());
    sb.Mkdir("/sys/block/md2/md");
    rmdir(sb.P("/sys/block/md2/md/dev-sdc3").c_str());
    EXPECT_EQ(VEXOVolCleanVanishedRaid(), 0);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md2 /volume1 ext3 ro 0 0\n");
    // RAID 0 with one member missing; unreadable level files leave it alone.
    MdSys(4, {"sda3"}, "raid0", "2");
    MdSys(5, {"sda3"});
    Mounts("/dev/md4 /volume3 ext3 rw 0 0\n/dev/md5 /volume4 ext3 rw 0 0\n");
    EXPECT_EQ(VEXOVolCleanVanishedRaid(), 0);
    EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md4 /volume3 ext3 ro 0 0\n/dev/md5 /volume4 ext3 rw 0 0\n");
    // Levels and counts that do not read whole are not RAID 0.
    for (const auto& lc : std::vector<std::pair<const char*, const char*>>{
             {"linear", "2"}, {"multipath", "2"}, {"raidx", "2"}, {"raid0", "2x"}}) {
        Mounts("/dev/md4 /volume3 ext3 rw 0 0\n");
        MdSys(4, {"sda3"}, lc.first, lc.second);
        EXPECT_EQ(VEXOVolCleanVanishedRaid(), 0);
        EXPECT_EQ(sb.Read("/proc/mounts"), "/dev/md4 /volume3 ext3 rw 0 0\n") << lc.first << " " << lc.second;
    }
}

}  // namespace
