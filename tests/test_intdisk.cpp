// Internal disk facts: whole disks of the partition table, disk records and
// summary over simulated disks and statfs answers, health keys, the
// power-recovery setting and fstab lines.
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "vexo_intdisk.h"
#include "vlib_err.h"
#include "vlib_file.h"

using vexo::test::SandboxTest;

namespace {

// The table mixes whole disks with partitions, the md0 array, a tab-separated line, an IDE disk at
// minor 64 listed after the SCSI disks, and a final line with only two fields.
const char kPartitions[] =
    "major minor  #blocks  name\n"
    "\n"
    "   3     0   78150744 hda\n"
    "   3     1     530113 hda1\n"
    "   9     0     530048 md0\n"
    "   8     0  156290904 sda\n"
    "   8     1     530113 sda1\n"
    "   8    16  156290904 sdb\n"
    "   8    17     530113 sdb1\n"
    "  65     0  156290904 sdq\n"
    "\t8\t272\t156290904\tsdr\n"
    "   3    64   78150744 hdb\n"
    "   8    32\n";

class IntDiskTest : public SandboxTest {
protected:
    // A simulated disk node of the given size; its model comes from the
    // IDENTIFY data, its temperature from SMART attribute 194.
    void Disk(const std::string& name, uint64_t bytes, const std::string& model = "", int celsius = -1) const {
        sb.Write("/dev/" + name, "");
        // The node's size comes from truncating an empty file, so no disk bytes are written.
        ASSERT_EQ(0, truncate(sb.P("/dev/" + name).c_str(), off_t(bytes)));
        if (!model.empty()) {
            std::string id(512, '\0');
            std::string text = model;
            text.resize(40, '\0');
            // Puts the 40-character model at byte 54 with each pair of bytes swapped, the way
            // IDENTIFY data stores strings.
            for (size_t i = 0; i < 40; i += 2) {
                id[54 + i] = text[i + 1];
                id[54 + i + 1] = text[i];
            }
            sb.Write("/.sim/disk/" + name + ".identify", id);
        }
        if (celsius >= 0) {
            std::string smart(512, '\0');
            // A SMART attribute table starting at byte 2: attribute id 194, with its raw value 5
            // bytes later.
            smart[2] = char(194);
            smart[2 + 5] = char(celsius);
            sb.Write("/.sim/disk/" + name + ".smart", smart);
        }
    }
    bool SyslogHas(const std::string& text) const {
        for (const auto& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string Health(const std::string& key) const {
        char value[256] = "";
        // A read count of zero or less, or a failed read, shows as "<absent>", unlike a key stored
        // with an empty value.
        if (VLIBFileGetKeyValue(SZF_HD_HEALTH, key.c_str(), value, sizeof value, 0) <= 0) return "<absent>";
        return value;
    }
};

// ---- Disk list and records --------------------------------------------------

TEST_F(IntDiskTest, ListHasWholeDisksIdeFirst) {
    sb.Write(SZF_PROC_PARTITIONS, kPartitions);
    unsigned int* numbers = nullptr;
    ASSERT_EQ(6, VEXODiskListGet(VEXO_DISK_KIND_INTERNAL, &numbers));
    // hda, hdb, then sda, sdb, sdq and sdr (minor 272: low byte, major, high minor bits).
    const std::vector<unsigned> got(numbers, numbers + 6);
    // Numbers are major << 8 plus the low minor byte, with the high minor bits moved up by 12. For
    // sdr, minor 272 is 0x110: 0x10 | 0x800 | 0x100000 = 0x100810.
    EXPECT_EQ((std::vector<unsigned>{0x300, 0x340, 0x800, 0x810, 0x4100, 0x100810}), got);
    free(numbers);
}

TEST_F(IntDiskTest, IdeMajorsInsideTheScsiRangeCountOnce) {
    // Majors 88..91 are IDE: whole disks at minors 0 and 64, listed once.
    sb.Write(SZF_PROC_PARTITIONS, "major minor  #blocks  name\n\n"
                                  "  88     0    3145728 hdg\n"
                                  "  88     1     530113 hdg1\n"
                                  "  88    16     530113 hdg16\n"
                                  "  91    64    3145728 hdt\n"
                                  "  65    16  156290904 sdz\n");
    unsigned int* numbers = nullptr;
    // hdg16 at minor 16 is not a whole disk, since IDE majors count only minors 0 and 64. That
    // leaves hdg (88 << 8 = 0x5800), hdt (0x5B40) and sdz (0x4110).
    ASSERT_EQ(3, VEXODiskListGet(VEXO_DISK_KIND_INTERNAL, &numbers));
    EXPECT_EQ((std::vector<unsigned>{0x5800, 0x5B40, 0x4110}), std::vector<unsigned>(numbers, numbers + 3));
    free(numbers);
    // The raw total counts the disk once.
    Disk("hdg", uint64_t(3) << 30, "Maxtor 6Y080P0");
    sb.Write(SZF_PROC_MOUNTS, "/dev/md0 / ext3 rw 0 0\n");
    VEXODISKINFO disk = {};
    snprintf(disk.szDevice, sizeof disk.szDevice, "/dev/hdg");
    // With no data volume mounted the call returns -1 but still fills total from the raw disk
    // sizes.
    EXPECT_EQ(-1, VEXODiskInfoGet(&disk));
    EXPECT_FLOAT_EQ(3.0f, disk.total);
}

TEST_F(IntDiskTest, ListWithoutDisksOrWithBadArguments) {
    unsigned int marker = 0;
    unsigned int* numbers = &marker;
    sb.Write(SZF_PROC_PARTITIONS, "major minor  #blocks  name\n\n   9     0  530048 md0\n   8     1  530113 sda1\n");
    // Neither md0 nor a partition counts, so the result is 0 and nothing is allocated.
    EXPECT_EQ(0, VEXODiskListGet(VEXO_DISK_KIND_INTERNAL, &numbers));
    EXPECT_EQ(&marker, numbers) << "untouched when no disk is found";

    VLIBErrSet(0);
    // Kind 2 is refused with VLIB_ERR_BAD_PARAM, and a null output pointer gives -1 as well.
    EXPECT_EQ(-1, VEXODiskListGet(2, &numbers));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_EQ(-1, VEXODiskListGet(VEXO_DISK_KIND_INTERNAL, nullptr));

    // Without the partitions file the call fails and leaves the output pointer as it was.
    unlink(sb.P(SZF_PROC_PARTITIONS).c_str());
    EXPECT_EQ(-1, VEXODiskListGet(VEXO_DISK_KIND_INTERNAL, &numbers));
    EXPECT_EQ(&marker, numbers);
}

TEST_F(IntDiskTest, DevInfoRecord) {
    sb.Write(SZF_PROC_PARTITIONS, kPartitions);
    Disk("sdb", (uint64_t(160) << 30) + 4096);
    VEXODISKDEVINFO* info = nullptr;
    ASSERT_EQ(0, VEXODiskDevInfoGet(VEXO_DISK_KIND_INTERNAL, 0x810, &info));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0x810u, info->devNum);
    EXPECT_STREQ("sdb", info->szName);
    EXPECT_EQ(VEXO_DISK_DEV_KIND, info->kind);
    // 160 GiB plus 4096 bytes rounds down to 163840 MiB.
    EXPECT_EQ(160u * 1024u, info->sizeMB) << "whole MiB of 512-byte sectors";
    EXPECT_EQ(0, info->reserved);
    EXPECT_EQ(std::string(sizeof info->szReserved, '\0'), std::string(info->szReserved, sizeof info->szReserved));
    // The record is released with free().
    free(info);
}

TEST_F(IntDiskTest, DevInfoFailures) {
    sb.Write(SZF_PROC_PARTITIONS, kPartitions);
    VEXODISKDEVINFO* info = nullptr;
    // Every failure sets the code given here and leaves the output pointer null.
    const struct {
        unsigned devNum;
        int code;
        const char* why;
    } cases[] = {
        {0x801, VLIB_ERR_NO_PARTITION, "a partition is not a disk"},
        {0x900, VLIB_ERR_NO_PARTITION, "md0 is not a disk"},
        {0x820, VLIB_ERR_NO_PARTITION, "a line of fewer than four fields"},
        {0x800, VLIB_ERR_DISK_IO, "no node for sda"},
    };
    for (const auto& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXODiskDevInfoGet(VEXO_DISK_KIND_INTERNAL, c.devNum, &info)) << c.why;
        EXPECT_EQ(c.code, VLIBErrGet()) << c.why;
        EXPECT_EQ(nullptr, info) << c.why;
    }
    // With a node present, an injected open fault still gives VLIB_ERR_DISK_IO.
    Disk("sda", 1 << 20);
    sb.InjectFault("disk.sda.open");
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXODiskDevInfoGet(VEXO_DISK_KIND_INTERNAL, 0x800, &info));
    EXPECT_EQ(VLIB_ERR_DISK_IO, VLIBErrGet());

    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXODiskDevInfoGet(0, 0x800, &info));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_EQ(-1, VEXODiskDevInfoGet(VEXO_DISK_KIND_INTERNAL, 0x800, nullptr));
}

// ---- Disk summary ---------------------------------------------------------------

TEST_F(IntDiskTest, SummaryFromDataVolumes) {
    Disk("sda", uint64_t(1) << 30, "ST3320620AS", 38);
    sb.Write(SZF_PROC_MOUNTS,
             "/dev/md0 / ext3 rw 0 0\n"
             "/dev/md2 /volume1 ext3 rw 0 0\n"
             "/dev/md3 /volume2 ext3 rw 0 0\n"
             "/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0\n"
             "/dev/md4 /volume3 ext3 rw 0 0\n");
    // Block size, free, available and total blocks; /volume3 does not exist
    // under the root, so its statfs fails and it is skipped.
    sb.Write("/.sim/statfs",
             "/volume1 4096 600000 524288 2621440\n"   // 10 GiB, 2 GiB available
             "/volume2 1024 4194304 3145728 4194304\n"  // 4 GiB, 3 GiB available
             "/volumeUSB1/usbshare 4096 0 0 26214400\n");
    VEXODISKINFO disk = {};
    snprintf(disk.szDevice, sizeof disk.szDevice, "/dev/sda");
    ASSERT_EQ(0, VEXODiskInfoGet(&disk));
    EXPECT_STREQ("ST3320620AS", disk.szModel);
    // /volume1 has 4096 * 2621440 bytes, which is 10 GiB, and /volume2 has 1024 * 4194304, which
    // is 4 GiB, for a total of 14.
    EXPECT_FLOAT_EQ(14.0f, disk.total);
    // Used is total minus available blocks, not free blocks: (10 - 2) + (4 - 3) = 9 GiB.
    EXPECT_FLOAT_EQ(9.0f, disk.used);
    EXPECT_EQ(38, disk.temperature);
}

TEST_F(IntDiskTest, SummaryFromRawDisksWhenNoVolumeIsMounted) {
    sb.Write(SZF_PROC_PARTITIONS, kPartitions);
    Disk("hda", uint64_t(3) << 30, "Maxtor 6Y080P0");
    Disk("sda", uint64_t(5) << 30);
    sb.Write(SZF_PROC_MOUNTS, "/dev/md0 / ext3 rw 0 0\n/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0\n");
    VEXODISKINFO disk = {};
    snprintf(disk.szDevice, sizeof disk.szDevice, "/dev/hda");
    // With no data volume the call returns -1 but still fills the model, total, used and
    // temperature fields.
    EXPECT_EQ(-1, VEXODiskInfoGet(&disk));
    EXPECT_STREQ("Maxtor 6Y080P0", disk.szModel);
    // Of the disks in the table only hda (3 GiB) and sda (5 GiB) have nodes, so total is 8 and
    // used matches it.
    EXPECT_FLOAT_EQ(8.0f, disk.total) << "hda and sda; disks without a node are skipped";
    EXPECT_FLOAT_EQ(disk.total, disk.used);
    EXPECT_EQ(-1, disk.temperature) << "no SMART data";
}

TEST_F(IntDiskTest, SummaryRefusals) {
    EXPECT_EQ(-1, VEXODiskInfoGet(nullptr));
    VEXODISKINFO disk = {};
    // An empty device name logs "Bad parameters." and fails.
    EXPECT_EQ(-1, VEXODiskInfoGet(&disk));
    EXPECT_TRUE(SyslogHas("Bad parameters."));

    snprintf(disk.szDevice, sizeof disk.szDevice, "/dev/sdc");
    EXPECT_EQ(-1, VEXODiskInfoGet(&disk));
    EXPECT_TRUE(SyslogHas("Failed to get disk model."));

    Disk("sda", 1 << 20, "Disk");
    snprintf(disk.szDevice, sizeof disk.szDevice, "/dev/sda");
    // With no mounts file, setmntent fails, which is logged, and the call returns -1.
    unlink(sb.P(SZF_PROC_MOUNTS).c_str());
    EXPECT_EQ(-1, VEXODiskInfoGet(&disk));
    EXPECT_TRUE(SyslogHas("Failed to setmntent()."));
}

TEST_F(IntDiskTest, RaidTemperature) {
    Disk("sda", 1 << 20, "", 41);
    EXPECT_EQ(41, VEXODiskRAIDTemperatureGet("/dev/sda"));
    Disk("sdb", 1 << 20);
    // A disk with no SMART data gives -1 and a syslog line.
    EXPECT_EQ(-1, VEXODiskRAIDTemperatureGet("/dev/sdb"));
    EXPECT_TRUE(SyslogHas("Failed to get status of RAID Temperature"));
}

// ---- Health keys ------------------------------------------------------------------

TEST_F(IntDiskTest, HealthWordFromKeys) {
    // Each bit is the one VEXODiskHealthSet maps below. Values must match exactly: "YES", "yes "
    // and "RO" set nothing, so 0x1C is 0x10 | 0x08 | 0x04.
    const struct {
        const char* file;
        int word;
    } cases[] = {
        {"", 0},
        {"skipui=\"yes\"\nhda=\"fail\"\n", 0xC00},
        {"skipui=\"YES\"\n", 0},
        {"skipui=\"yes \"\n", 0},
        {"hda1partition=\"fail\"\nhda3partition=\"fail\"\nhda1mount=\"fail\"\n", 0x1C},
        {"hda3mount=\"fail\"\n", 0x02},
        {"hda3mount=\"ro\"\n", 0x01},
        {"hda3mount=\"RO\"\nhda=\"ok\"\n", 0},
    };
    for (const auto& c : cases) {
        sb.Write(SZF_HD_HEALTH, c.file);
        EXPECT_EQ(c.word, VEXODiskHealthGet()) << c.file;
    }
    unlink(sb.P(SZF_HD_HEALTH).c_str());
    // A missing health file reads as 0.
    EXPECT_EQ(0, VEXODiskHealthGet());
}

TEST_F(IntDiskTest, HealthSetWritesTheKeyOfOneBit) {
    sb.Write(SZF_HD_HEALTH, "hda=\"ok\"\n");
    const struct {
        int bit;
        const char* key;
        const char* value;
    } cases[] = {
        {0x01, "hda3mount", "ro"},    {0x02, "hda3mount", "fail"},    {0x04, "hda1mount", "fail"},
        {0x08, "hda3partition", "fail"}, {0x10, "hda1partition", "fail"}, {0x400, "hda", "fail"},
        {0x800, "skipui", "yes"},
    };
    for (const auto& c : cases) {
        // A valid single bit returns 1; setting writes the value shown, and clearing leaves the
        // key with an empty value.
        EXPECT_EQ(1, VEXODiskHealthSet(c.bit, 1)) << c.key;
        EXPECT_EQ(c.value, Health(c.key));
        EXPECT_EQ(c.bit, VEXODiskHealthGet() & c.bit) << c.key;
        EXPECT_EQ(1, VEXODiskHealthSet(c.bit, 0)) << c.key;
        EXPECT_EQ("", Health(c.key));
        EXPECT_EQ(0, VEXODiskHealthGet() & c.bit) << c.key;
    }
    EXPECT_NE(std::string::npos, sb.Read(SZF_HD_HEALTH).find("skipui=\"\"\n"));
    // Zero, a bit with no key, two bits at once, a bit out of range and -1 are all refused with
    // -1.
    for (int bit : {0, 0x20, 0x03, 0x1000, -1}) EXPECT_EQ(-1, VEXODiskHealthSet(bit, 1)) << bit;
}

// ---- Power recovery -------------------------------------------------------------

TEST_F(IntDiskTest, PowerRecoverySetting) {
    sb.Write(SZF_VEXO_INFO, "hostname=\"nas\"\nenableRCPower=\"no\"\n");
    // Only the enableRCPower value is rewritten; the other lines stay as they were.
    EXPECT_EQ(0, VEXOSetRCPowerConfig(1));
    EXPECT_EQ("hostname=\"nas\"\nenableRCPower=\"yes\"\n", sb.Read(SZF_VEXO_INFO));
    EXPECT_EQ(0, VEXOSetRCPowerConfig(0));
    EXPECT_EQ("hostname=\"nas\"\nenableRCPower=\"no\"\n", sb.Read(SZF_VEXO_INFO));

    for (int bad : {2, -1}) {
        EXPECT_EQ(-1, VEXOSetRCPowerConfig(bad));
        EXPECT_TRUE(SyslogHas("VEXOSetRCPower error param."));
    }
    {
        // While another holder has the lock, the call fails with VLIB_ERR_LOCK and leaves the file
        // as it was.
        vexo::test::LockHolder other(sb.P("/tmp/lock/lock_vexoinfo"), LOCK_EX);
        ASSERT_TRUE(other.Locked());
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOSetRCPowerConfig(1));
        EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
    }
    EXPECT_EQ("hostname=\"nas\"\nenableRCPower=\"no\"\n", sb.Read(SZF_VEXO_INFO));
}

// ---- fstab ------------------------------------------------------------------------

TEST_F(IntDiskTest, FstabAddAndRemove) {
    sb.Write(SZF_FSTAB, "/dev/md0 / ext3 defaults 0 0\n#/dev/sdq1 /volumeUSB1/usbshare vfat defaults 0 0\n");
    // Each add appends "device mount type defaults 0 0". A commented line and an identical line
    // that already exists are not looked at.
    EXPECT_EQ(0, VEXOFstabAddEntry("/dev/sdq1", "/volumeUSB1/usbshare", "vfat"));
    EXPECT_EQ(0, VEXOFstabAddEntry("/dev/sdr1", "/volumeUSB2/usbshare", "ext3"));
    EXPECT_EQ(0, VEXOFstabAddEntry("/dev/sdq1", "/volumeUSB1/usbshare", "vfat")) << "no check for a line that exists";
    EXPECT_EQ("/dev/md0 / ext3 defaults 0 0\n"
              "#/dev/sdq1 /volumeUSB1/usbshare vfat defaults 0 0\n"
              "/dev/sdq1 /volumeUSB1/usbshare vfat defaults 0 0\n"
              "/dev/sdr1 /volumeUSB2/usbshare ext3 defaults 0 0\n"
              "/dev/sdq1 /volumeUSB1/usbshare vfat defaults 0 0\n",
              sb.Read(SZF_FSTAB));

    // Every line whose second field is exactly this mount is removed, while the commented line is
    // kept.
    EXPECT_EQ(0, VEXOFstabRemoveEntry("/volumeUSB1/usbshare"));
    EXPECT_EQ("/dev/md0 / ext3 defaults 0 0\n"
              "#/dev/sdq1 /volumeUSB1/usbshare vfat defaults 0 0\n"
              "/dev/sdr1 /volumeUSB2/usbshare ext3 defaults 0 0\n",
              sb.Read(SZF_FSTAB));
    EXPECT_EQ(0, VEXOFstabRemoveEntry("/volumeUSB9")) << "nothing to remove is no failure";
    EXPECT_EQ(0, VEXOFstabRemoveEntry("/volumeUSB2"));
    // Neither a prefix of the mount path nor the device in the first field matches.
    EXPECT_EQ(0, VEXOFstabRemoveEntry("/dev/sdr1")) << "matches the second field only";
    EXPECT_EQ("/dev/md0 / ext3 defaults 0 0\n"
              "#/dev/sdq1 /volumeUSB1/usbshare vfat defaults 0 0\n"
              "/dev/sdr1 /volumeUSB2/usbshare ext3 defaults 0 0\n",
              sb.Read(SZF_FSTAB));
}

TEST_F(IntDiskTest, FstabRefusalsLeaveTheFile) {
    const std::string before = "/dev/md0 / ext3 defaults 0 0\n";
    sb.Write(SZF_FSTAB, before);
    const struct {
        const char *device, *mount, *type;
    } bad[] = {
        {nullptr, "/mnt", "ext3"},
        {"/dev/sdq1", nullptr, "ext3"},
        {"/dev/sdq1", "/mnt", nullptr},
        {"", "/mnt", "ext3"},
        {"/dev/sdq1", "/mnt\n/dev/sdz1 / ext3", "ext3"},
        {"/dev/sdq1", "/my share", "ext3"},
        {"/dev/sdq1", "/mnt", "ext3\tro"},
    };
    // Null or empty fields, and fields holding a newline, a space or a tab, are refused with
    // VLIB_ERR_BAD_PARAM before the file is touched.
    for (const auto& c : bad) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOFstabAddEntry(c.device, c.mount, c.type)) << (c.mount ? c.mount : "(null)");
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    // The longest line that fits (255 characters with its newline), and one more.
    const std::string fixed = "/dev/sdq1  ext3 defaults 0 0\n";
    // The fixed part is 29 characters, so a mount of 226 characters, a slash and 225 letters,
    // makes a line of exactly 255.
    const std::string mount = "/" + std::string(255 - fixed.size() - 1, 'm');
    EXPECT_EQ(0, VEXOFstabAddEntry("/dev/sdq1", mount.c_str(), "ext3"));
    EXPECT_EQ(-1, VEXOFstabAddEntry("/dev/sdq1", (mount + "m").c_str(), "ext3"));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_EQ(0, VEXOFstabRemoveEntry(mount.c_str()));
    EXPECT_EQ(before, sb.Read(SZF_FSTAB));

    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOFstabRemoveEntry(nullptr));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());

    {
        // Add and remove both fail with VLIB_ERR_LOCK while another holder has the fstab lock.
        vexo::test::LockHolder other(sb.P("/tmp/lock/lock_fstab"), LOCK_EX);
        ASSERT_TRUE(other.Locked());
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOFstabAddEntry("/dev/sdq1", "/mnt", "ext3"));
        EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOFstabRemoveEntry("/"));
        EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
    }
    EXPECT_EQ(before, sb.Read(SZF_FSTAB));

    // A file that cannot be read or rewritten.
    unlink(sb.P(SZF_FSTAB).c_str());
    // A directory at the fstab path makes both calls fail with VLIB_ERR_WRITE.
    sb.Mkdir(SZF_FSTAB);
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOFstabRemoveEntry("/"));
    EXPECT_EQ(VLIB_ERR_WRITE, VLIBErrGet());
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOFstabAddEntry("/dev/sdq1", "/mnt", "ext3"));
    EXPECT_EQ(VLIB_ERR_WRITE, VLIBErrGet());
}

}  // namespace
