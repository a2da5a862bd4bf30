// USB disks: volume facts, sector access, mounting by layout, the guarded
// removal of mount places, share permissions per disk GUID and unmounting;
// the disk-layout tests shared with the external SATA disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "usbdisk_fixture.h"
#include "simdisk.h"
#include "simmount.h"
#include "vexo_internal.h"
#include "vexo_quota.h"
#include "vexo_sata.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_usb.h"
#include "vexo_usbbkp.h"
#include "vexo_usbcopy.h"
#include "vexo_usbdisk.h"
#include "vexo_usbno.h"
#include "vexo_vol.h"
#include "vexo_voltree.h"
#include "vlib_owners.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"

using vexo::test::DiskImage;
using vexo::test::LogicalToolCalls;
using vexo::test::PartitionEntry;
using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

using vexo::test::UsbDiskTest;
using vexo::test::Device;
using vexo::test::SystemLayout;
using vexo::test::Has;
using vexo::test::kGiB;
// Process ids written to the pid files and the process list, so each can be found again in the
// recorded signals.
constexpr int kQarnd = 4242;
constexpr int kCopyTask = 4343;

// ---- Facts ---------------------------------------------------------------------

TEST_F(UsbDiskTest, FactsFromTheMountTable) {
    // mount is the disk's /proc/mounts line, or an empty string for an unmounted disk. The number
    // after /volumeUSB becomes the share suffix and the description number. A vfat mount already
    // ends in the share directory. The identity sector or a usbbackup mount makes the share
    // usbbackup, and the corrupt option gives status 1.
    struct Case {
        const char* what;
        const char* mount;   // the disk's line, "" when unmounted
        const char* numbers; // usbno_guid.map
        bool backup;         // identity sector on the disk
        const char* share;
        const char* path;
        const char* desc;
        int status;
    } cases[] = {
        {"ext3 numbered 12", "/dev/sdb1 /volumeUSB12 ext3 rw 0 0", "", false, "usbshare12", "/volumeUSB12/usbshare",
         "USB Disk 12", 0},
        {"vfat", "/dev/sdb1 /volumeUSB3/usbshare vfat rw 0 0", "", false, "usbshare3", "/volumeUSB3/usbshare",
         "USB Disk 3", 0},
        {"backup disk", "/dev/sdb1 /volumeUSB2 ext3 rw 0 0", "", true, "usbbackup", "/volumeUSB2/usbbackup",
         "USB Disk 2", 0},
        {"vfat backup disk", "/dev/sdb1 /volumeUSB2/usbbackup vfat rw 0 0", "", false, "usbbackup",
         "/volumeUSB2/usbbackup", "USB Disk 2", 0},
        {"corrupt", "/dev/sdb1 /volumeUSB1 ext3 rw,corrupt 0 0", "", false, "usbshare1", "/volumeUSB1/usbshare",
         "USB Disk 1", 1},
        {"unmounted, numbered", "", "4=\"GUID-B\"\n", false, "", "", "USB Disk 4", 0},
        {"unmounted, no number", "", "4=\"GUID-X\"\n", false, "", "", "USB Crashed disk", 2},
    };
    // An unmounted disk takes its number from usbno_guid.map through its GUID, which is GUID-B for
    // sdb. With GUID-X there is no number, so the description becomes the crashed text with status
    // 2, and the log line checked after the loop is written.
    for (const auto& c : cases) {
        if (c.backup)
            DiskImage("sdb", 8 * kGiB, {{0x83, USBBKP_PART1_START, 1000000}});
        else
            DiskImage("sdb", 8 * kGiB, {{0x83, 63, 1000000}});
        // Backup cases start partition 1 at the backup layout's start and write the identity magic
        // into its sector.
        if (c.backup) vexo::test::PokeImage("sdb", USBBKP_UBDI_SECTOR * 512ull, USBBKP_UBDI_MAGIC);
        sb.Write("/proc/mounts", std::string(kSystemMounts) + c.mount + (c.mount[0] ? "\n" : ""));
        sb.Write("/usr/vexo/etc/usbno_guid.map", c.numbers);
        const std::string line = c.mount;
        // Creates the directory named by the second field of the mount line, the text between the
        // first and second blanks.
        if (!line.empty()) sb.Mkdir(line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1));
        VEXOUSBVOLINFO v;
        // Filling the record with 0x55 makes the unmounted cases prove that the call clears
        // szMountPoint, rather than finding it already zero.
        memset(&v, 0x55, sizeof v);
        ASSERT_EQ(0, VEXODiskUSBDevGetVolInfo("sdb", &v)) << c.what;
        EXPECT_STREQ(c.share, v.szShare) << c.what;
        EXPECT_STREQ(c.path, v.szSharePath) << c.what;
        EXPECT_STREQ(c.desc, v.szDescription) << c.what;
        EXPECT_EQ(c.status, v.status) << c.what;
        EXPECT_EQ(c.mount[0] != 0, v.szMountPoint[0] != 0) << c.what;
    }
    EXPECT_TRUE(Logged("Dev:sdb cannot find PostfixNumber."));
}

TEST_F(UsbDiskTest, SizesAreSixtyFourBitMiB) {
    // 3 TiB of 4 KiB blocks; a quarter available, one block short of a MiB
    // rounds up.
    const uint64_t total = 3ull << 28, avail = (total / 4) - 1;
    sb.Write("/.sim/statfs", "/volumeUSB1 4096 " + std::to_string(avail + 100) + " " + std::to_string(avail) + " " +
                                 std::to_string(total) + "\n");
    sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1 ext3 rw 0 0\n");
    VEXOUSBVOLINFO v;
    ASSERT_EQ(0, VEXODiskUSBDevGetVolInfo("/dev/sdb", &v));
    // Total is 3·2^28 blocks of 4096 bytes, which is 3·2^40 bytes or 3·2^20 MiB and past 32 bits.
    // Available is one block under 3·2^18 MiB and rounds up to 3·2^18, so used is 3·2^20 − 3·2^18.
    // The larger free count is not the one subtracted.
    EXPECT_EQ(3ll << 20, v.llTotal);
    EXPECT_EQ((3ll << 20) - (3ll << 18), v.llUsed);
    EXPECT_STREQ("ext3", v.szFsType);
    EXPECT_STREQ("/volumeUSB1", v.szMountPoint);

    // A node the size request cannot answer: unusable, facts still read.
    sb.InjectFault("disk.sdb.open");
    ASSERT_EQ(0, VEXODiskUSBDevGetVolInfo("sdb", &v));
    EXPECT_EQ(2, v.status);
}

TEST_F(UsbDiskTest, SectorsAndSizeOfAThreeTiBDisk) {
    DiskImage("sdg", 3ull << 40);
    int64_t mb = 0;
    ASSERT_EQ(0, VEXODiskDevSizeGet("sdg", &mb));
    EXPECT_EQ(3ll << 20, mb);

    // Sector 2^23 + 1 starts past byte 2^32, so a 32-bit offset would wrap. The raw pread at
    // sector × 512 confirms where the bytes landed.
    const int sector = (1 << 23) + 1;  // beyond 4 GiB
    unsigned char out[512], in[512] = {0};
    for (int i = 0; i < 512; ++i) out[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(0, VEXOWriteOneSectorToDev("/dev/sdg", sector, out));
    ASSERT_EQ(0, VEXOReadOneSectorFromDev("sdg", sector, in));
    EXPECT_EQ(0, memcmp(in, out, 512));
    const std::string raw = [&] {
        std::string s(512, '\0');
        const int fd = open(sb.P("/dev/sdg").c_str(), O_RDONLY);
        EXPECT_EQ(512, pread(fd, &s[0], 512, off_t(sector) * 512));
        close(fd);
        return s;
    }();
    EXPECT_EQ(0, memcmp(raw.data(), out, 512));
    // Past the end: a short read.
    EXPECT_EQ(-1, VEXOReadOneSectorFromDev("sdb", int((8 * kGiB) / 512), in));
    EXPECT_EQ(VLIB_ERR_DISK_IO, VLIBErrGet());
    EXPECT_EQ(-1, VEXOReadOneSectorFromDev("sdz", 0, in));
    EXPECT_EQ(VLIB_ERR_OPEN, VLIBErrGet());
}

TEST_F(UsbDiskTest, BadDeviceNamesTouchNothing) {
    sb.Write("/etc/shadow", "secret\n");
    sb.Write("/dev/sdb", "");
    unsigned char buf[512] = {0};
    int64_t mb = 0;
    // Path parts, option-like text, upper case, a shell separator, an empty string, a bare /dev/,
    // a single letter and too many letters are all refused with BAD_PARAM by each call in the
    // loop.
    for (const char* bad : {"../../etc/shadow", "/dev/../etc/shadow", "/etc/shadow", "-rf", "", "SDB", "sdb/x",
                            "/dev/sdb;rm", "/dev/", "sdbcdefgh", "s"}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOWriteOneSectorToDev(bad, 0, buf)) << bad;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << bad;
        EXPECT_EQ(-1, VEXOReadOneSectorFromDev(bad, 0, buf)) << bad;
        EXPECT_EQ(-1, VEXODiskDevSizeGet(bad, &mb)) << bad;
        EXPECT_EQ(-1, VEXOUSBVolMount(bad, "ext3", 1, nullptr)) << bad;
        EXPECT_EQ(-1, VEXOUSBVolUnMount(bad, 1)) << bad;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << bad;
    }
    VLIBErrSet(0);
    // A negative sector is refused even with a valid name.
    EXPECT_EQ(-1, VEXOWriteOneSectorToDev("sdb", -1, buf));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    // The file outside /dev and the sdb node keep their content, and no tool ran.
    EXPECT_EQ("secret\n", sb.Read("/etc/shadow"));
    EXPECT_EQ("", sb.Read("/dev/sdb"));
    EXPECT_TRUE(sb.ToolCalls().empty());
}

// Every file under the root, the syslog left out: identity, size, change
// time and the bytes of small files, so any write shows.
std::map<std::string, std::string> Files(const vexo::test::Sandbox& sb) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(sb.root())) {
        struct stat st;
        // lstat keeps links from being followed, and directories are skipped because their times
        // change with any entry.
        if (lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        std::string& v = out[e.path().string()];
        // Inode, size and nanosecond change time make a replaced or rewritten file differ even
        // when its bytes are equal.
        v = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) +
            "." + std::to_string(st.st_ctim.tv_nsec);
        // Only regular files under 64 KiB add their bytes, which keeps disk images out of the
        // snapshot.
        if (S_ISREG(st.st_mode) && st.st_size < 65536) {
            std::ifstream in(e.path(), std::ios::binary);
            v.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // Every refusal writes the syslog, so it is left out of the comparison.
    out.erase(sb.P("/var/log/syslog.sim"));
    return out;
}

// Every entry point that takes a disk name: a bad one gives the call's
// failure result and 0x0D00 whatever the code was, with nothing written
// and nothing run.
TEST_F(UsbDiskTest, EveryEntryPointRefusesABadDiskNameWithTheBadParameterCode) {
    USBBKPUBDI ubdi;
    memset(&ubdi, 0, sizeof ubdi);
    VEXOUSBVOLINFO info;
    memset(&info, 0, sizeof info);
    unsigned char sector[512] = {0};
    int64_t mb = 0;
    long long sectors = 0;
    int n = 0, start = 0, type = 0;
    char prev[64];
    VEXOQUOTA quota;
    const float limit = 1;
    // Owning pointers free the hash and list at the end; r is the raw hash whose address goes to
    // the share right call.
    vexo::HashPtr rights(PshVLIBSzHashAlloc(512));
    vexo::ListPtr users(PslVLIBSzListAlloc(512));
    ASSERT_TRUE(rights && users);
    VLIBSZHASH* r = rights.get();
    const char* kBus = "/proc/bus/usb/001/004";
    const char* kShare = "usbshare1";
    const char* kPath = "/volumeUSB1/usbshare";
    // failure is the value a refusing call returns. It is 0 for the Is predicates and the two
    // quota calls marked so, and -1 for the rest.
    struct Case {
        const char* what;
        int failure;
        std::function<int(const char*)> call;
    } cases[] = {
        {"VEXODiskUSBDevGetVolInfo", -1, [&](const char* d) { return VEXODiskUSBDevGetVolInfo(d, &info); }},
        {"VEXODiskDevSizeGet", -1, [&](const char* d) { return VEXODiskDevSizeGet(d, &mb); }},
        {"VEXOReadOneSectorFromDev", -1, [&](const char* d) { return VEXOReadOneSectorFromDev(d, 0, sector); }},
        {"VEXOWriteOneSectorToDev", -1, [&](const char* d) { return VEXOWriteOneSectorToDev(d, 0, sector); }},
        {"VEXODiskIsRawFAT", 0, [&](const char* d) { return VEXODiskIsRawFAT(d); }},
        {"VEXOUSBVolMountEx", -1, [&](const char* d) { return VEXOUSBVolMountEx(d, "ext3", 1, &n, 0); }},
        {"VEXOUSBVolMount", -1, [&](const char* d) { return VEXOUSBVolMount(d, "ext3", 1, &n); }},
        {"VEXOIUSBShareRightGet", -1, [&](const char* d) { return VEXOIUSBShareRightGet(d, kShare, kPath, &r, 0); }},
        {"VEXOIUSBVolExport", -1, [&](const char* d) { return VEXOIUSBVolExport(d, kShare, kPath, 0); }},
        {"VEXOIUSBVolExportEx", -1,
         [&](const char* d) {
             return VEXOIUSBVolExportEx(d, kShare, kPath, VEXO_SHARE_RW, "@users", nullptr, nullptr, "USB Disk");
         }},
        {"VEXOUSBVolUnMount", -1, [&](const char* d) { return VEXOUSBVolUnMount(d, 1); }},
        {"VEXOUSBVolInit", -1, [&](const char* d) { return VEXOUSBVolInit(d); }},
        {"VEXOUSBVolInitFAT", -1, [&](const char* d) { return VEXOUSBVolInitFAT(d); }},
        {"VEXOUSBBackupVolInit", -1, [&](const char* d) { return VEXOUSBBackupVolInit(d, 2); }},
        {"VEXOUSBBackupVolMount", -1, [&](const char* d) { return VEXOUSBBackupVolMount(d, "ext3", 1, &n, 0); }},
        {"VEXOUSBUnMount", -1, [&](const char* d) { return VEXOUSBUnMount(d); }},
        {"VEXOUSBMountEx", -1, [&](const char* d) { return VEXOUSBMountEx(d, kBus, "GUID-B", 0); }},
        {"VEXOUSBMount", -1, [&](const char* d) { return VEXOUSBMount(d, kBus, "GUID-B"); }},
        {"VEXODiskSfdiskPartGet", -1, [&](const char* d) { return VEXODiskSfdiskPartGet(1, d, &start, &type); }},
        {"VEXODiskIsSystemLayout", 0, [&](const char* d) { return VEXODiskIsSystemLayout(d); }},
        {"VEXODiskIsReiserFS", 0, [&](const char* d) { return VEXODiskIsReiserFS(d); }},
        {"VEXODiskIsExtFS", 0, [&](const char* d) { return VEXODiskIsExtFS(d); }},
        {"VEXOUSBAppleDevPartGet", -1, [&](const char* d) { return VEXOUSBAppleDevPartGet(d); }},
        {"VEXODiskBlockQuery", -1, [&](const char* d) { return VEXODiskBlockQuery(d); }},
        {"VEXOSATAGetVolInfo", -1, [&](const char* d) { return VEXOSATAGetVolInfo(d, &info); }},
        {"VEXOSATAVolInit", -1, [&](const char* d) { return VEXOSATAVolInit(d, 2, 1); }},
        {"VEXOSATAVolMount", -1, [&](const char* d) { return VEXOSATAVolMount(d, 2, 1, 1); }},
        {"VEXOSATAVolUnMount", -1, [&](const char* d) { return VEXOSATAVolUnMount(d, 1); }},
        {"VEXOSATAMount", -1, [&](const char* d) { return VEXOSATAMount(d); }},
        {"VEXOSATAUnMount", -1, [&](const char* d) { return VEXOSATAUnMount(d); }},
        {"VEXOSATAHotPlugIn", -1, [&](const char* d) { return VEXOSATAHotPlugIn(d, &ubdi, 2); }},
        {"VEXOSATAHotPullOut", -1, [&](const char* d) { return VEXOSATAHotPullOut(d); }},
        {"VEXOSATASetAlternativeBkpDisk", -1, [&](const char* d) { return VEXOSATASetAlternativeBkpDisk(d); }},
        {"USBBKPGetUBDIFromDev", -1, [&](const char* d) { return USBBKPGetUBDIFromDev(d, &ubdi); }},
        {"USBBKPSetUBDIToDev", -1, [&](const char* d) { return USBBKPSetUBDIToDev(d, &ubdi); }},
        {"USBBKPInitUBDIToDev", -1, [&](const char* d) { return USBBKPInitUBDIToDev(d); }},
        {"USBBKPIsDevBkpDisk", -1, [&](const char* d) { return USBBKPIsDevBkpDisk(d, &ubdi, &n); }},
        {"USBBKPIsBackingUp", -1, [&](const char* d) { return USBBKPIsBackingUp(d); }},
        {"USBBKPSetFormatting", -1, [&](const char* d) { return USBBKPSetFormatting(d, 1); }},
        {"USBBKPHotPlugIn", -1, [&](const char* d) { return USBBKPHotPlugIn(d, kBus, "GUID-B", &ubdi, 2, 0); }},
        {"USBBKPHotPullOutEx", -1, [&](const char* d) { return USBBKPHotPullOutEx(d, 0); }},
        {"USBBKPHotPullOut", -1, [&](const char* d) { return USBBKPHotPullOut(d); }},
        {"USBBKPSetAlternativeBkpDisk", -1, [&](const char* d) { return USBBKPSetAlternativeBkpDisk(d); }},
        {"USBBKPChangeStatus", -1, [&](const char* d) { return USBBKPChangeStatus(d, 1); }},
        {"USBBKPCleanStatus", -1, [&](const char* d) { return USBBKPCleanStatus(d); }},
        {"USBCOPYStartTask", -1, [&](const char* d) { return USBCOPYStartTask(d, &info); }},
        {"VEXOUSBPostFixNumberGet", -1, [&](const char* d) { return VEXOUSBPostFixNumberGet(d, &n); }},
        {"VEXOUSBIPostFixNumberChoose", -1, [&](const char* d) { return VEXOUSBIPostFixNumberChoose(d); }},
        {"VEXOUSBRegisterPostFixNumberEx", -1,
         [&](const char* d) { return VEXOUSBRegisterPostFixNumberEx(d, &n, prev, sizeof prev, 0); }},
        {"VEXOUSBRegisterPostFixNumber", -1,
         [&](const char* d) { return VEXOUSBRegisterPostFixNumber(d, &n, prev, sizeof prev); }},
        {"VEXOQuotaGet", -1, [&](const char* d) { return VEXOQuotaGet("alice", d, &quota); }},
        {"VEXOQuotaSet", -1, [&](const char* d) { return VEXOQuotaSet("alice", d, &limit); }},
        {"VEXOQuotaCleanDevice", -1, [&](const char* d) { return VEXOQuotaCleanDevice(users.get(), d); }},
        {"VEXOQuotaOff", 0, [&](const char* d) { return VEXOQuotaOff(d); }},  // always 0
        {"VEXOQuotaGetFormat", 0, [&](const char* d) { return VEXOQuotaGetFormat(d); }},
        {"VEXOVolDevSizeGet", -1, [&](const char* d) { return VEXOVolDevSizeGet(d, &sectors); }},
        {"VEXOVolExpand", -1, [&](const char* d) { return VEXOVolExpand(d); }},
        {"VEXOVolExpansible", -1, [&](const char* d) { return VEXOVolExpansible(d); }},
        {"VEXOVolExpandProgress", -1, [&](const char* d) { return VEXOVolExpandProgress(d, &n); }},
        {"VEXORemountCrashRaidRo", -1, [&](const char* d) { return VEXORemountCrashRaidRo(d); }},
    };
    for (const auto& c : cases) {
        for (const char* bad : {"../sda", "sd a", "", "/dev/../sda", "/dev/sda\n"}) {
            const auto before = Files(sb);
            // Starting from the lock code means that BAD_PARAM afterwards proves the call set the
            // code itself.
            VLIBErrSet(VLIB_ERR_LOCK);
            EXPECT_EQ(c.failure, c.call(bad)) << c.what << " [" << bad << "]";
            EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << c.what << " [" << bad << "]";
            // The whole snapshot must match, so any created, rewritten or touched file fails the
            // case.
            EXPECT_TRUE(before == Files(sb)) << c.what << " [" << bad << "]";
        }
    }
    // No refused call across all entry points and names ran an external tool.
    EXPECT_TRUE(sb.ToolCalls().empty());
}

// Only a disk without a partition table whose first bytes pair with its FAT name's offset is raw
// FAT. The FAT32 name sits at 82 and the FAT16 name at 54. A partition, or the FAT16 bytes with a
// FAT32 name at 82, gives 0.
TEST_F(UsbDiskTest, RawFatAndMountPoints) {
    struct Case {
        const char* what;
        std::vector<PartitionEntry> parts;
        std::string boot;  // bytes 0.. of sector 0
        int offset;        // where the FAT name goes
        const char* name;
        int want;
    } cases[] = {
        {"FAT32 stick without a table", {}, "\xEB\x58\x90", 82, "FAT32", 1},
        {"FAT16 stick without a table", {}, "\xEB\x3C\x90", 54, "FAT16", 1},
        {"FAT partition", {{0x0C, 63, 1000}}, "\xEB\x58\x90", 82, "FAT32", 0},
        {"wrong jump", {}, "\xEB\x3C\x90", 82, "FAT32", 0},
    };
    for (const auto& c : cases) {
        DiskImage("sdb", kGiB, c.parts);
        vexo::test::PokeImage("sdb", 0, c.boot);
        vexo::test::PokeImage("sdb", c.offset, c.name);
        // The bytes at 510 are the same in every case, so the outcome is decided by the table, the
        // first bytes and the name.
        vexo::test::PokeImage("sdb", 510, "\x55\xAA");
        EXPECT_EQ(c.want, VEXODiskIsRawFAT("sdb")) << c.what;
    }
    EXPECT_EQ(0, VEXODiskIsRawFAT("sdz"));

    // A path must equal a mount line's second field exactly, so the parent and a path below it are
    // not mount points. A null path is an error.
    sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdb1 /volumeUSB1/usbshare vfat rw 0 0\n");
    EXPECT_EQ(1, VEXODiskIsMountPoint("/volumeUSB1/usbshare"));
    EXPECT_EQ(0, VEXODiskIsMountPoint("/volumeUSB1"));
    EXPECT_EQ(0, VEXODiskIsMountPoint("/volumeUSB1/usbshare/x"));
    EXPECT_EQ(-1, VEXODiskIsMountPoint(nullptr));
}

// ---- Mounting ----------------------------------------------------------------------

TEST_F(UsbDiskTest, MountArgvPerLayout) {
    const std::string fat = "-o utf8,umask=000,shortname=mixed -t vfat ";
    // prepare builds each case's disk image. fsOfShare, when set, is the statfs type reported for
    // the share path. argv shows the layout choice: partition 1 for ext3 and reiserfs, the whole
    // disk for raw FAT, partition 3 read-only for the system layout. sdc and sdd follow
    // VEXOUSBAppleDevPartGet, where 0 is the whole disk and 2 the second partition.
    struct Case {
        const char* what;
        const char* dev;
        const char* fs;
        void (*prepare)(UsbDiskTest*);
        std::string argv;
        const char* fsOfShare;  // statfs type of the share path
    } cases[] = {
        {"ext3", "sdb", "ext3", [](UsbDiskTest*) {}, "mount -t ext3 /dev/sdb1 /volumeUSB1", nullptr},
        {"reiserfs", "sdb", "reiserfs", [](UsbDiskTest*) {}, "mount -t reiserfs /dev/sdb1 /volumeUSB1",
         nullptr},
        {"FAT partition", "sdb", "vfat",
         [](UsbDiskTest*) { DiskImage("sdb", 8 * kGiB, {{0x0C, 63, 1000000}}); },
         "mount " + fat + "/dev/sdb1 /volumeUSB1/usbshare", nullptr},
        {"raw FAT", "sdb", "vfat",
         [](UsbDiskTest*) {
             DiskImage("sdb", 8 * kGiB);
             vexo::test::PokeImage("sdb", 0, "\xEB\x58\x90");
             vexo::test::PokeImage("sdb", 82, "FAT32");
             vexo::test::PokeImage("sdb", 510, "\x55\xAA");
         },
         "mount " + fat + "/dev/sdb /volumeUSB1/usbshare", nullptr},
        {"ntfs", "sdb", "ntfs", [](UsbDiskTest*) { DiskImage("sdb", 8 * kGiB, {{0x07, 63, 1000000}}); },
         "mount -o ro,nls=utf8,fmask=000,dmask=000 -t ntfs /dev/sdb1 /volumeUSB1/usbshare", "0x5346544E"},
        {"system layout", "sdb", "ext3", [](UsbDiskTest*) { SystemLayout("sdb"); },
         "mount -t ext3 -o ro /dev/sdb3 /volumeUSB1/usbshare", nullptr},
        {"Apple 0x1300", "sdc", "vfat", [](UsbDiskTest*) { DiskImage("sdc", kGiB); },
         "mount " + fat + "/dev/sdc /volumeUSB1/usbshare", nullptr},
        {"Apple 0x1201", "sdd", "vfat", [](UsbDiskTest*) { DiskImage("sdd", kGiB, {{0x0B, 63, 100}, {0x0B, 200, 100}}); },
         "mount " + fat + "/dev/sdd2 /volumeUSB1/usbshare", nullptr},
    };
    for (const auto& c : cases) {
        // Each case resets the mount table, share config, number map, applying table and tool log,
        // so the previous case's calls are not counted.
        sb.Write("/proc/mounts", kSystemMounts);
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        sb.Write("/usr/vexo/etc/usbno_guid.map", "");
        sb.Write("/tmp/usbdiskapplying", "");
        sb.Write("/.sim/tools.log", "");
        sb.Write("/.sim/statfs", c.fsOfShare ? std::string("/volumeUSB1/usbshare 4096 10 10 100 ") + c.fsOfShare + "\n"
                                             : std::string());
        c.prepare(this);
        int n = 0;
        // n returns the number given to the disk, 1 here, and the applying table must then list it
        // as used.
        ASSERT_EQ(0, VEXOUSBVolMount(c.dev, c.fs, 1, &n)) << c.what;
        EXPECT_EQ(1, n);
        EXPECT_EQ(std::vector<std::string>{c.argv}, Calls("mount")) << c.what;
        const std::string sec = Section("/usr/vexo/etc/smb.conf", "usbshare1");
        EXPECT_TRUE(Has(sec, "\tpath=/volumeUSB1/usbshare\n")) << c.what << sec;
        EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"1\"")) << c.what;
        if (c.fsOfShare) {
            // NTFS is read-only: everyone reads, nobody writes.
            EXPECT_TRUE(Has(sec, "\twrite list=nobody,nobody\n")) << sec;
            EXPECT_TRUE(Has(sec, "\tread list=nobody,@users,nobody\n")) << sec;
        }
        // Unmounting with 1 must restore the mount table exactly to the system lines.
        ASSERT_EQ(0, VEXOUSBVolUnMount(c.dev, 1)) << c.what;
        EXPECT_EQ(kSystemMounts, sb.Read("/proc/mounts")) << c.what;
    }
}

// The failing mount returns EXTERNAL_MOUNT and still reports 1 in n. The number map keeps the old
// GUID, used stays 2, no share section is written, and the log carries the failed command.
TEST_F(UsbDiskTest, FailedMountGivesTheNumberBack) {
    sb.Write("/usr/vexo/etc/usbno_guid.map", "1=\"OLD-GUID\"\n");
    sb.Write("/tmp/usbdiskapplying", "used=\"2\"\n");
    sb.Write("/.sim/mount.fail", "/dev/sdb1\n");
    int n = 0;
    EXPECT_EQ(-1, VEXOUSBVolMountEx("sdb", "ext3", 1, &n, 1));
    EXPECT_EQ(VLIB_ERR_EXTERNAL_MOUNT, VLIBErrGet());
    EXPECT_EQ(1, n);
    EXPECT_EQ("1=\"OLD-GUID\"\n", sb.Read("/usr/vexo/etc/usbno_guid.map"));
    EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"2\"\n"));
    EXPECT_EQ("", Section("/usr/vexo/etc/smb.conf", "usbshare1"));
    EXPECT_TRUE(Logged("/bin/mount -t ext3 /dev/sdb1 /volumeUSB1 failed(Error Code:"));

    // A name outside the four file systems runs nothing.
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(-1, VEXOUSBVolMount("sdb", "xfs", 1, &n));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_TRUE(sb.ToolCalls().empty());
}

TEST_F(UsbDiskTest, FilesOfADiskStillMountedSurviveTheNextMount) {
    // The old disk's umount failed: it stays mounted at /volumeUSB1/usbshare
    // while number 1 is free again.
    sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdc /volumeUSB1/usbshare vfat rw 0 0\n");
    sb.Write("/volumeUSB1/usbshare/photos/keep.jpg", "precious");
    int n = 0;
    // ext3 mounts at /volumeUSB1, whose usbshare still holds another disk's mount. Removing the
    // old tree must be refused, so the file under it survives and the mount still runs.
    ASSERT_EQ(0, VEXOUSBVolMountEx("sdb", "ext3", 1, &n, 1));
    EXPECT_EQ("precious", sb.Read("/volumeUSB1/usbshare/photos/keep.jpg"));
    EXPECT_TRUE(Logged("refused to remove /volumeUSB1: a file system is mounted there"));
    EXPECT_EQ(std::vector<std::string>{"mount -t ext3 /dev/sdb1 /volumeUSB1"}, Calls("mount"));
}

// Refused places are system volumes, a .. component, a path below the share, /volumeUSB without a
// number or with a leading zero or three digits, other /volumeSATA paths, and /. Each gets -1 with
// BAD_PARAM.
TEST_F(UsbDiskTest, MountDirRemovalAcceptsOnlyExternalMountPlaces) {
    sb.Write("/volume1/public/file", "x");
    sb.Write("/volumeUSB1/usbshare/old/file", "x");
    for (const char* bad : {"/volume1", "/volume1/public", "/volumeUSB1/../volume1", "/volumeUSB1/usbshare/old",
                            "/volumeUSB", "/volumeUSB01", "/volumeUSB123", "/volumeSATA/x", "/"}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, vexo::RemoveMountDir(bad)) << bad;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << bad;
    }
    EXPECT_TRUE(sb.Exists("/volume1/public/file"));
    // A link in the tree is removed, never followed.
    ASSERT_EQ(0, symlink(sb.P("/volume1/public").c_str(), sb.P("/volumeUSB1/usbshare/link").c_str()));
    // The tree holding the link is removed, and the link's target keeps its file. The absent SATA
    // share still returns 0.
    EXPECT_EQ(0, vexo::RemoveMountDir("/volumeUSB1"));
    EXPECT_FALSE(sb.Exists("/volumeUSB1"));
    EXPECT_TRUE(sb.Exists("/volume1/public/file"));
    EXPECT_EQ(0, vexo::RemoveMountDir("/volumeSATA/satashare"));  // nothing there
}

// ---- Share permissions --------------------------------------------------------------

class ShareRightTest : public UsbDiskTest {
protected:
    // Deleter for holding a hash in an owning pointer.
    struct HashFree {
        void operator()(VLIBSZHASH* h) const { VLIBSzHashFree(h); }
    };
    std::string Map() const { return sb.Read("/usr/vexo/etc/share_right.map"); }
    // Runs the right lookup and returns the keys left in the hash.
    std::string Rights(const char* dev, int isSata = 0, int rc = 0) {
        VLIBSZHASH* h = PshVLIBSzHashAlloc(512);
        EXPECT_EQ(rc, VEXOIUSBShareRightGet(dev, "usbshare1", "/volumeUSB1/usbshare", &h, isSata));
        std::string out;
        for (const char* k : {"guid", "comment", "write list", "read list", "invalid users"}) {
            const char* v = SzVLIBSzHashGetValue(h, k);
            out += std::string(k) + "=" + (v ? v : "<none>") + ";";
        }
        VLIBSzHashFree(h);
        return out;
    }
};

// Fresh rights take the comment from the disk's manufacturer text and let @users write. When the
// share path reports type 0x5346544E, @users only reads. hdc with isSata 1 gets the fixed GUID and
// comment, and a disk with no GUID returns -1 and writes no section.
TEST_F(ShareRightTest, FreshRightsCarryTheMakerAndNtfsReadsOnly) {
    EXPECT_EQ("guid=GUID-B;comment=Kingfish Corp;write list=@users;read list=;invalid users=;", Rights("sdb"));
    EXPECT_TRUE(Has(Map(), "[usbshare1]\n")) << Map();
    EXPECT_TRUE(Has(Map(), "\tguid=GUID-B\n")) << Map();
    EXPECT_TRUE(Has(Map(), "\tcomment=Kingfish Corp\n"));

    sb.Write("/usr/vexo/etc/share_right.map", "");
    sb.Write("/.sim/statfs", "/volumeUSB1/usbshare 4096 10 10 100 0x5346544E\n");
    EXPECT_EQ("guid=GUID-B;comment=Kingfish Corp;write list=;read list=@users;invalid users=;", Rights("sdb"));
    // The external SATA disk has a fixed identity.
    EXPECT_EQ("guid=HAKULAMATATA;comment=SATA Disk;write list=;read list=@users;invalid users=;", Rights("hdc", 1));
    // No GUID for the device: nothing written.
    sb.Write("/usr/vexo/etc/share_right.map", "");
    Rights("sdf", 0, -1);
    EXPECT_EQ("", Map());
}

TEST_F(ShareRightTest, ASectionIsReusedOnlyForItsOwnDiskAndPruned) {
    const std::string own = "[usbshare1]\n\tguid=GUID-B\n\tcomment=Holiday disk\n\twrite list=alice,ghost\n"
                            "\tread list=admin\n\tinvalid users=\n";
    sb.Write("/usr/vexo/etc/share_right.map", own);
    // The section is reused because its guid equals sdb's and it holds all five keys. ghost is
    // dropped from the write list while alice and admin stay, and the pruned list is written back.
    EXPECT_EQ("guid=GUID-B;comment=Holiday disk;write list=alice;read list=admin;invalid users=;", Rights("sdb"));
    EXPECT_TRUE(Has(Map(), "\twrite list=alice\n")) << Map();
    EXPECT_FALSE(Has(Map(), "ghost"));

    // Another disk mounted as the same share gets fresh rights in its place.
    EXPECT_EQ("guid=GUID-C;comment=Fruit;write list=@users;read list=;invalid users=;", Rights("sdc"));
    EXPECT_FALSE(Has(Map(), "Holiday"));
    EXPECT_FALSE(Has(Map(), "GUID-B"));

    // Four keys are not a section.
    sb.Write("/usr/vexo/etc/share_right.map", "[usbshare1]\n\tguid=GUID-B\n\tcomment=Old\n\twrite list=alice\n"
                                              "\tread list=\n");
    EXPECT_EQ("guid=GUID-B;comment=Kingfish Corp;write list=@users;read list=;invalid users=;", Rights("sdb"));
}

TEST_F(ShareRightTest, DeviceTextsCannotForgeLinesOrKeys) {
    // The manufacturer text carries a carriage return, a tab with a guid= key, and an escape byte.
    sb.Write("/proc/bus/usb/devices", Device(1, 4, "0930", "6545", "Evil\r\tguid=FORGED\x1b"));
    const std::string rights = Rights("sdb");
    EXPECT_TRUE(Has(rights, "guid=GUID-B;")) << rights;
    int guids = 0;
    // Every map line is checked for a carriage return, and guid lines are counted; exactly one may
    // exist.
    for (const auto& l : SplitLines(Map())) {
        EXPECT_EQ(std::string::npos, l.find('\r'));
        if (l.compare(0, 6, "\tguid=") == 0) ++guids;
    }
    EXPECT_EQ(1, guids) << Map();

    // A GUID from the agent with a line break or "=" is refused.
    for (const char* guid : {"A=B", "A\tB"}) {
        sb.Write("/usr/vexo/etc/share_right.map", "");
        sb.Write("/tmp/usbguidtab", std::string("sdb=\"") + guid + "\"\n");
        // A GUID from /tmp/usbguidtab containing = or a tab fails the right lookup with BAD_PARAM
        // and leaves the map empty.
        Rights("sdb", 0, -1);
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << guid;
        EXPECT_EQ("", Map());
        // Nor is it registered under a number or mounted.
        int n = 0;
        // The same GUID stops the mount before the number map is created or mount is run.
        EXPECT_EQ(-1, VEXOUSBVolMount("sdb", "ext3", 1, &n)) << guid;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet()) << guid;
        EXPECT_FALSE(sb.Exists("/usr/vexo/etc/usbno_guid.map")) << guid;
        EXPECT_TRUE(Calls("mount").empty()) << guid;
    }
}

TEST_F(ShareRightTest, TheMapIsRecreatedButADirectoryIsNeverRemoved) {
    sb.Write("/tmp/target", "keep");
    // The map path is a link to another file, and that file must keep its content after the map is
    // written.
    ASSERT_EQ(0, symlink(sb.P("/tmp/target").c_str(), sb.P("/usr/vexo/etc/share_right.map").c_str()));
    Rights("sdb");
    EXPECT_EQ("keep", sb.Read("/tmp/target"));
    EXPECT_TRUE(Has(Map(), "\tguid=GUID-B\n"));

    ASSERT_EQ(0, unlink(sb.P("/usr/vexo/etc/share_right.map").c_str()));
    sb.Write("/usr/vexo/etc/share_right.map/inside", "x");
    // A directory at the map path is left with its content, and the call fails after logging that
    // the map could not be created.
    Rights("sdb", 0, -1);
    EXPECT_TRUE(sb.Exists("/usr/vexo/etc/share_right.map/inside"));
    EXPECT_TRUE(Logged("Failed to create /usr/vexo/etc/share_right.map"));
}

// ---- Unmounting ------------------------------------------------------------------------

TEST_F(UsbDiskTest, UnmountOfTheCopySourceCancelsTheCopyFirst) {
    // Both pid files name processes in the process list, and the applying table will mark sdb's
    // share as the copy source.
    sb.Write("/var/run/qarnd.pid", std::to_string(kQarnd) + "\n");
    sb.Write("/var/run/vexousbcopy.pid", std::to_string(kCopyTask) + "\n");
    sb.Write("/.sim/processes", std::to_string(kQarnd) + "\n" + std::to_string(kCopyTask) + "\n");
    DiskImage("sdb", 8 * kGiB, {{0x0C, 63, 1000000}});
    int n = 0;
    ASSERT_EQ(0, VEXOUSBVolMount("sdb", "vfat", 1, &n));
    sb.Write("/volume1/@pplepriv@te/USB1/db", "x");
    // usbcopydev and usbcopypath tie the running copy to this disk and share path.
    VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, "usbcopydev", "sdb", "%s=\"%s\"\n");
    VLIBFileSetKeyValue(SZF_USB_DISK_APPLYING, "usbcopypath", "/volumeUSB1/usbshare", "%s=\"%s\"\n");
    sb.Write("/usr/vexo/etc/audio/ipod/iTunesDB", "x");

    // Unmounting must record signal 12 for both processes and clear the copy keys and the used
    // number. It must also drop the share section, the mount and the share directory, and remove
    // the ipod directory.
    ASSERT_EQ(0, VEXOUSBVolUnMount("sdb", 1));
    const std::vector<std::string> signals = SplitLines(sb.Read("/.sim/signals"));
    EXPECT_NE(signals.end(), std::find(signals.begin(), signals.end(), std::to_string(kQarnd) + " 12"));
    EXPECT_NE(signals.end(), std::find(signals.begin(), signals.end(), std::to_string(kCopyTask) + " 12"));
    const std::string table = sb.Read("/tmp/usbdiskapplying");
    EXPECT_TRUE(Has(table, "usbcopydev=\"\"\n")) << table;
    EXPECT_TRUE(Has(table, "usbcopypath=\"\"\n")) << table;
    EXPECT_TRUE(Has(table, "used=\"\"\n")) << table;
    EXPECT_EQ("", Section("/usr/vexo/etc/smb.conf", "usbshare1"));
    EXPECT_EQ(kSystemMounts, sb.Read("/proc/mounts"));
    EXPECT_FALSE(sb.Exists("/volumeUSB1/usbshare"));
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/audio/ipod"));
    // vfat leaving for good: its AppleTalk database is moved aside.
    EXPECT_FALSE(sb.Exists("/volume1/@pplepriv@te/USB1"));
    // The number stays the disk's own.
    EXPECT_EQ("1=\"GUID-B\"\n", sb.Read("/usr/vexo/etc/usbno_guid.map"));
}

// umount -f goes to partition 1, then the whole disk, then partition 2, stopping at the first
// success. When all three fail the call returns -1. In every case number 2 leaves used, so "2,5"
// becomes "5", and the usbshare2 section is removed.
TEST_F(UsbDiskTest, UnmountFallsBackToTheWholeDiskThenPartitionTwo) {
    struct Case {
        const char* fail;
        std::vector<std::string> umounts;
        int rc;
    } cases[] = {
        {"", {"umount -f /dev/sdb1"}, 0},
        {"/dev/sdb1\n", {"umount -f /dev/sdb1", "umount -f /dev/sdb"}, 0},
        {"/dev/sdb1\n/dev/sdb\n",
         {"umount -f /dev/sdb1", "umount -f /dev/sdb", "umount -f /dev/sdb2"}, -1},
    };
    for (const auto& c : cases) {
        // A FAT stick mounted whole: the partition umount finds nothing.
        sb.Write("/proc/mounts", std::string(kSystemMounts) +
                                     (c.umounts.size() == 1 ? "/dev/sdb1" : "/dev/sdb") +
                                     " /volumeUSB2/usbshare vfat rw 0 0\n");
        // Two numbers are in use, so the check can show that only the unmounted disk's 2 is
        // removed.
        sb.Write("/tmp/usbdiskapplying", "used=\"2,5\"\n");
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n[usbshare2]\n\tpath=/volumeUSB2/usbshare\n");
        sb.Write("/.sim/umount.fail", c.fail);
        sb.Write("/.sim/tools.log", "");
        EXPECT_EQ(c.rc, VEXOUSBVolUnMount("sdb", 0)) << c.fail;
        EXPECT_EQ(c.umounts, Calls("umount")) << c.fail;
        EXPECT_TRUE(Has(sb.Read("/tmp/usbdiskapplying"), "used=\"5\"\n")) << c.fail;
        EXPECT_EQ("", Section("/usr/vexo/etc/smb.conf", "usbshare2"));
    }
    // Not mounted: -1, nothing unmounted.
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(-1, VEXOUSBVolUnMount("sdc", 0));
    EXPECT_TRUE(Calls("umount").empty());
}

// Sections whose path lies on an external volume are deleted: the USB share, the USB backup and
// the SATA share. [public] on /volume1 stays.
TEST_F(UsbDiskTest, RemoveAllDeletesOnlyExternalShares) {
    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n[public]\n\tpath=/volume1/public\n"
                                       "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n[usbbackup]\n\tpath=/volumeUSB2/usbbackup\n"
                                       "[satashare]\n\tpath=/volumeSATA/satashare\n");
    sb.Mkdir("/volume1/public");
    ASSERT_EQ(0, VEXOUSBShareRemoveAll());
    const std::string conf = sb.Read("/usr/vexo/etc/smb.conf");
    EXPECT_TRUE(Has(conf, "[public]"));
    EXPECT_FALSE(Has(conf, "[usbshare1]"));
    EXPECT_FALSE(Has(conf, "[satashare]"));
}

TEST_F(UsbDiskTest, AppleTalkPrivatePaths) {
    char ext[] = "/volumeUSB1/usbshare/a/b";
    // With type 2 the private path is built at the volume root, and the input buffer is cut to the
    // volume path, as the next check shows.
    EXPECT_STREQ("/volumeUSB1/@pplepriv@te/usbshare/a/b", VEXOIMacPrivPathGet(ext, 2));
    EXPECT_STREQ("/volumeUSB1", ext);
    char fat[] = "/volumeUSB12/usbshare";
    // With type 1 the path goes under /volume1, and /volumeUSB12 gives USB2. A path with no share
    // part gives nullptr.
    EXPECT_STREQ("/volume1/@pplepriv@te/USB2/usbshare", VEXOIMacPrivPathGet(fat, 1));
    char none[] = "/volumeUSB1";
    EXPECT_EQ(nullptr, VEXOIMacPrivPathGet(none, 1));

    // An absent database is not an error.
    EXPECT_EQ(0, VEXOIMacRemoveDb("/volumeUSB1/usbshare", 2, 0));  // nothing there
    // With the third argument set, the SATA database under /volume1 is removed. Otherwise the one
    // at the USB volume root is removed.
    for (const auto& c : std::vector<std::pair<std::string, int>>{{"/volume1/@pplepriv@te/SATA", 1},
                                                                  {"/volumeUSB3/@pplepriv@te", 2}}) {
        sb.Write(c.first + "/db", "x");
        EXPECT_EQ(0, VEXOIMacRemoveDb(c.second == 1 ? "/volumeSATA/satashare" : "/volumeUSB3/usbshare", c.second,
                                      c.second == 1))
            << c.first;
        EXPECT_FALSE(sb.Exists(c.first + "/db")) << c.first;
    }
}

// ---- Layout tests shared with the external SATA disk -----------------------------------

TEST_F(UsbDiskTest, SystemLayoutThroughThePartitionListing) {
    // A system layout needs partition 1 at sector 63 with 273042 sectors, a type 0x82 partition 2
    // and a partition 3. Partition 3's size may pass 32 bits, as the 3e9 case shows.
    struct Case {
        const char* what;
        std::vector<PartitionEntry> parts;
        int want;
    } cases[] = {
        {"exact", {{0x83, 63, 273042}, {0x82, 273105, 787185}, {0x83, 1060290, 5000000}}, 1},
        {"partition 1 at 64", {{0x83, 64, 273042}, {0x82, 273105, 787185}, {0x83, 1060290, 5000000}}, 0},
        {"no partition 3", {{0x83, 63, 273042}, {0x82, 273105, 787185}}, 0},
        {"partition 3 of 3e9 sectors", {{0x83, 63, 273042}, {0x82, 273105, 787185}, {0x83, 1060290, 3000000000u}}, 1},
        {"partition 2 not swap", {{0x83, 63, 273042}, {0x83, 273105, 787185}, {0x83, 1060290, 5000000}}, 0},
    };
    for (const auto& c : cases) {
        DiskImage("sdb", 8 * kGiB, c.parts);
        EXPECT_EQ(c.want, VEXODiskIsSystemLayout("sdb")) << c.what;
    }
    int start = 0, type = 0;
    DiskImage("sdb", 8 * kGiB, cases[3].parts);
    // 3e9 sectors do not fit in int, so INT_MAX is returned while start and type come back in
    // full.
    EXPECT_EQ(INT_MAX, VEXODiskSfdiskPartGet(3, "/dev/sdb", &start, &type));
    EXPECT_EQ(1060290, start);
    EXPECT_EQ(0x83, type);
    // The listing of one partition in sectors goes to the disk's /dev path, even for the prefixed
    // name.
    EXPECT_EQ(std::string("/sbin/sfdisk -l -uS -N3 /dev/sdb"), LogicalToolCalls().back());
    // Partition number 0 and a name with a separator are refused before any listing.
    EXPECT_EQ(-1, VEXODiskSfdiskPartGet(0, "sdb", &start, &type));
    EXPECT_EQ(-1, VEXODiskSfdiskPartGet(1, "sdb;x", &start, &type));
    EXPECT_EQ(0, VEXODiskIsSystemLayout(nullptr));
    // A start beyond 32 bits is no partition this code can use.
    sb.Write("/.sim/sfdisk.sdb", "1 3000000000 100 83\n");
    EXPECT_EQ(-1, VEXODiskSfdiskPartGet(1, "sdb", &start, &type));
    // The type must be followed by a blank.
    sb.ScriptTool("/sbin/sfdisk", "echo '/dev/sdb1 63 99 37 83'");
    EXPECT_EQ(-1, VEXODiskSfdiskPartGet(1, "sdb", &start, &type));
}

// Product ids choose a partition: 0 for the whole disk and 2 for the second partition. A product
// without a rule, another vendor or a null name gives -1.
TEST_F(UsbDiskTest, AppleRuleAndSuperblockMarks) {
    EXPECT_EQ(0, VEXOUSBAppleDevPartGet("sdc"));   // 0x1300
    EXPECT_EQ(2, VEXOUSBAppleDevPartGet("sdd"));   // 0x1201
    EXPECT_EQ(2, VEXOUSBAppleDevPartGet("sde"));   // 0x1260
    EXPECT_EQ(-1, VEXOUSBAppleDevPartGet("sdf"));  // an Apple product without a rule
    EXPECT_EQ(-1, VEXOUSBAppleDevPartGet("sdb"));  // not Apple
    EXPECT_EQ(-1, VEXOUSBAppleDevPartGet(nullptr));

    // The superblock checks see a file system only after its mark is written, and accept names
    // with or without /dev/.
    EXPECT_EQ(0, VEXODiskIsReiserFS("sdb1"));
    EXPECT_EQ(0, VEXODiskIsExtFS("sdb1"));
    vexo::test::MarkFs("sdb1", "reiserfs");
    EXPECT_EQ(1, VEXODiskIsReiserFS("/dev/sdb1"));
    EXPECT_EQ(0, VEXODiskIsExtFS("/dev/sdb1"));
    vexo::test::MarkFs("sdb1", "ext3");
    EXPECT_EQ(1, VEXODiskIsExtFS("sdb1"));
    EXPECT_EQ(0, VEXODiskIsExtFS("sdz1"));
    EXPECT_EQ(0, VEXODiskIsReiserFS(nullptr));
}

TEST_F(UsbDiskTest, SataFactsFindTheShareByItsPath) {
    DiskImage("hdc", 8 * kGiB, {{0x83, 63, 1000000}});
    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n[satashare]\n\tpath=/volumeSATA/satashare\n"
             "\tguest ok=yes\n\twriteable=yes\n");
    sb.Mkdir("/volumeSATA/satashare");
    VEXOUSBVOLINFO v;
    // Unmounted hdc still yields the fixed description and an empty mount point.
    ASSERT_EQ(0, VEXOSATAGetVolInfo("hdc", &v));
    EXPECT_STREQ("External SATA Disk", v.szDescription);
    EXPECT_STREQ("", v.szMountPoint);
    // Once mounted, the share is found through the share config's path under the mount point, and
    // the corrupt option gives status 1.
    sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/hdc1 /volumeSATA ext3 rw,corrupt 0 0\n");
    ASSERT_EQ(0, VEXOSATAGetVolInfo("hdc", &v));
    EXPECT_STREQ("satashare", v.szShare);
    EXPECT_STREQ("/volumeSATA/satashare", v.szSharePath);
    EXPECT_STREQ("/volumeSATA", v.szMountPoint);
    EXPECT_EQ(1, v.status);
    EXPECT_EQ(-1, VEXOSATAGetVolInfo("../hdc", &v));
}

// A disk is in use when a partition is an md array member, even a failed one marked (F), or is
// mounted on a system volume such as /volume12. A mount under /volumeUSB does not count.
TEST_F(UsbDiskTest, DisksInUseByTheSystem) {
    sb.Write("/proc/mdstat", "Personalities : [raid1]\nmd2 : active raid1 sda3[0] sdb3[1](F)\n      1000 blocks\n");
    sb.Write("/proc/mounts", std::string(kSystemMounts) + "/dev/sdd1 /volume12 ext3 rw 0 0\n"
                                                          "/dev/sde1 /volumeUSB1 ext3 rw 0 0\n");
    EXPECT_TRUE(vexo::DiskInUse("sda"));
    EXPECT_TRUE(vexo::DiskInUse("sdb"));
    EXPECT_FALSE(vexo::DiskInUse("sdc"));
    EXPECT_TRUE(vexo::DiskInUse("sdd"));
    EXPECT_FALSE(vexo::DiskInUse("sde"));
    EXPECT_FALSE(vexo::DiskInUse("sd"));  // sda and sdb are not "sd"'s partitions
    EXPECT_TRUE(vexo::DiskInUse("md0"));   // holds "/"
    // A name containing .. is reported as in use.
    EXPECT_TRUE(vexo::DiskInUse("../x"));
}

}  // namespace
