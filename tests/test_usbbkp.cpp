/*
 * Tests the USB backup library against a sandbox that simulates System V IPC, block devices, a
 * settings file, syslog and external tools as files under its root. UsbBkpInfoTest covers the
 * shared status record: a semaphore guarding a 64-byte shared segment, masked writes, status bit
 * operations and recovery of a held lock. UsbBkpDiskTest builds disk images with a partition table
 * and an optional identity sector, then checks disk recognition and backup ids kept on the disk
 * and in the settings file. AppleDoubleTest checks AppleDouble copies, including conversion to a
 * two-entry version 2 layout, name rules for FAT targets and cleanup on failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_usbbkp.h"
#include "vlib_file.h"

using vexo::test::SandboxTest;

namespace {

// Matches by substring, so a test can give just the distinctive part of a log message.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class UsbBkpInfoTest : public SandboxTest {
protected:
    // The simulated IPC objects are plain files: the segment's raw bytes and a text form of the
    // semaphore with val= and pid= lines, which tests read and overwrite to stage states.
    std::string Segment() const { return sb.Read("/.sim/ipc/shm.9998"); }
    std::string Semaphore() const { return sb.Read("/.sim/ipc/sem.19998"); }
    VEXOUSBBKPINFO Read() {
        VEXOUSBBKPINFO info;
        // Filling with 0xA5 first means any field the call leaves unwritten shows up as that
        // pattern instead of passing as zero.
        memset(&info, 0xA5, sizeof info);
        EXPECT_EQ(0, VEXOUSBGetBackupInfo(&info));
        return info;
    }
    // Writes the whole record through the unmasked setter with counters 11, 22, 33 and 44, so
    // later checks can tell which fields an operation touched.
    void Seed(unsigned flags, const char* dev) {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        info.flags = flags;
        info.value1 = 11;
        info.value2 = 22;
        info.value3 = 33;
        info.value4 = 44;
        // Copying at most size - 1 bytes into a zeroed record always leaves a terminator in szDev.
        strncpy(info.szDev, dev, sizeof info.szDev - 1);
        ASSERT_EQ(0, VEXOUSBSetBackupInfo(&info));
    }
};

// The first call logs that it created both objects, leaves a 64-byte zeroed segment and gives the
// semaphore back at 1; a second call adds no log line because both objects already exist.
TEST_F(UsbBkpInfoTest, FirstCallCreatesSemaphoreAndZeroedSegment) {
    VEXOUSBBKPINFO info = Read();
    const std::string zeros(64, '\0');
    // Comparing 64 bytes against zeros proves the read overwrote the whole 0xA5 fill.
    EXPECT_EQ(0, memcmp(&info, zeros.data(), 64));
    EXPECT_EQ(Segment().size(), 64u);
    EXPECT_NE(Semaphore().find("val=1"), std::string::npos);
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(HasLine(log, "First time create the semaphore."));
    EXPECT_TRUE(HasLine(log, "First time create the shared memory."));
    // The second call finds both objects.
    Read();
    EXPECT_EQ(sb.SyslogLines().size(), log.size());
}

// Peers attach the segment natively: words are in the machine's own order.
std::string Word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// Mask 0x11 writes flags and szDev only, so value1 stays 11 although the caller passed 99. The
// segment layout checked here is flags at 0, value1 at 4, value2 at 8, szDev at 16 and value4 at
// 24.
TEST_F(UsbBkpInfoTest, MaskedWriteTouchesOnlyItsFieldsInHostOrderWords) {
    Seed(0x02, "sdz");
    VEXOUSBBKPINFO info;
    memset(&info, 0, sizeof info);
    info.flags = 0x41;
    info.value1 = 99;
    strcpy(info.szDev, "sdb");
    ASSERT_EQ(0, VEXOUSBSetBackupInfoEx(&info, 0x11));
    VEXOUSBBKPINFO got = Read();
    EXPECT_EQ(got.flags, 0x41u);
    EXPECT_STREQ(got.szDev, "sdb");
    EXPECT_EQ(got.value1, 11);
    EXPECT_EQ(got.value2, 22);
    EXPECT_EQ(got.value3, 33);
    EXPECT_EQ(got.value4, 44);
    const std::string seg = Segment();
    EXPECT_EQ(seg.substr(0, 4), Word(0x41));
    EXPECT_EQ(seg.substr(4, 4), Word(11));
    EXPECT_EQ(seg.substr(16, 4), std::string("sdb\0", 4));
    EXPECT_EQ(seg.substr(24, 4), Word(44));
    // A peer writing its native word is read back as the same value.
    std::string peer = seg;
    // Overwrites value2, bytes 8 to 11, in the segment file directly, as another attached process
    // would.
    peer.replace(8, 4, Word(0x01020304));
    sb.Write("/.sim/ipc/shm.9998", peer);
    EXPECT_EQ(Read().value2, 0x01020304);
}

TEST_F(UsbBkpInfoTest, LongDeviceNameIsCutToSevenCharacters) {
    VEXOUSBBKPINFO info;
    // With every byte set to 'x', szDev has no terminator; the stored name becomes seven
    // characters plus a NUL in the eight bytes at offset 16, and flags stays 0 because the mask
    // covers only the device.
    memset(&info, 'x', sizeof info);  // szDev without a terminator
    ASSERT_EQ(0, VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_DEV));
    EXPECT_EQ(Segment().substr(16, 8), std::string("xxxxxxx\0", 8));
    EXPECT_EQ(Segment().substr(0, 4), std::string(4, '\0'));
}

// Seeded counters 11 to 44 all become 0 while flags 0x03 and device sdc survive the clean.
TEST_F(UsbBkpInfoTest, CleanKeepsFlagsAndDeviceAndZeroesCounters) {
    Seed(0x03, "sdc");
    ASSERT_EQ(0, VEXOUSBCleanBackupInfo());
    VEXOUSBBKPINFO got = Read();
    EXPECT_EQ(got.flags, 0x03u);
    EXPECT_STREQ(got.szDev, "sdc");
    EXPECT_EQ(got.value1, 0);
    EXPECT_EQ(got.value2, 0);
    EXPECT_EQ(got.value3, 0);
    EXPECT_EQ(got.value4, 0);
}

TEST_F(UsbBkpInfoTest, StatusBits) {
    // The how argument picks the operation: 1 clears bits (0x41 with 0x40 gives 0x01), 0 sets them
    // (0x01 with 0x22 gives 0x23), 2 assigns them (0x63 becomes 0x00) and 3 is rejected with -1,
    // leaving 0x41. Each case also checks that device and value2 survive.
    struct Case { unsigned start, bits; int how, rc; unsigned want; } cases[] = {
        {0x41, 0x40, 1, 0, 0x01}, {0x01, 0x22, 0, 0, 0x23},
        {0x63, 0x00, 2, 0, 0x00}, {0x41, 0x40, 3, -1, 0x41},
    };
    for (const auto& c : cases) {
        Seed(c.start, "sdb");
        EXPECT_EQ(c.rc, VEXOUSBSetBackupInfoStatus(c.bits, c.how)) << c.how;
        VEXOUSBBKPINFO got = Read();
        EXPECT_EQ(got.flags, c.want) << c.how;
        EXPECT_STREQ(got.szDev, "sdb");
        EXPECT_EQ(got.value2, 22);
    }
}

// Null buffers are rejected with -1 and logged by the shared worker; operation code 4 also fails,
// while the clean operation needs no buffer and succeeds with null.
TEST_F(UsbBkpInfoTest, BadArguments) {
    EXPECT_EQ(-1, VEXOUSBGetBackupInfo(nullptr));
    EXPECT_EQ(-1, VEXOUSBSetBackupInfoEx(nullptr, 1));
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "VEXOUSBIProcessSharedInfo: parameter error"));
    VEXOUSBBKPINFO info = Read();
    EXPECT_EQ(-1, VEXOUSBIProcessSharedInfo(&info, 4, 0));
    // The failed operation gave the semaphore back.
    EXPECT_NE(Semaphore().find("val=1"), std::string::npos);
    EXPECT_EQ(0, VEXOUSBIProcessSharedInfo(nullptr, USB_BKP_OP_CLEAN, 0));
}

// Staging val=0 with the pid of a child that has already exited makes the lock look held by a dead
// process; the call fails once (attempt 0 in the log), frees the semaphore and then reads, without
// reaching the error limit.
TEST_F(UsbBkpInfoTest, DeadHolderIsReleased) {
    Seed(0x01, "sdb");
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Reaping the child first ensures its pid names no running process when the library checks it.
    waitpid(child, nullptr, 0);
    sb.Write("/.sim/ipc/sem.19998", "val=0\npid=" + std::to_string(child) + "\n");
    VEXOUSBBKPINFO got = Read();
    EXPECT_EQ(got.flags, 0x01u);
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "Failed to lock semaphore[11/0]"));
    EXPECT_FALSE(HasLine(sb.SyslogLines(), "Exceeded semop error limit."));
    EXPECT_NE(Semaphore().find("val=1"), std::string::npos);
}

TEST_F(UsbBkpInfoTest, LiveHolderMakesTheCallFailAfterSevenAttempts) {
    Seed(0x01, "sdb");
    // Listing pid 4242 in the simulated process table makes the holder look alive, so every
    // attempt fails: attempts are numbered 0 to 6, seven in all, then the call returns -1 and
    // leaves the semaphore at 0.
    sb.Write("/.sim/processes", "4242\n");
    sb.Write("/.sim/ipc/sem.19998", "val=0\npid=4242\n");
    VEXOUSBBKPINFO info;
    EXPECT_EQ(-1, VEXOUSBGetBackupInfo(&info));
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(HasLine(log, "Failed to lock semaphore[11/6]"));
    EXPECT_FALSE(HasLine(log, "Failed to lock semaphore[11/7]"));
    EXPECT_TRUE(HasLine(log, "Exceeded semop error limit."));
    EXPECT_NE(Semaphore().find("val=0"), std::string::npos);
}

TEST_F(UsbBkpInfoTest, CallerThatLosesTheFirstCreationAttachesToTheWinners) {
    // Another process creates the set between our look-up and our creation
    // and holds it (value 0): we must not set it to 1 and take it as well.
    sb.InjectFault("ipc.semrace");
    VEXOUSBBKPINFO info;
    EXPECT_EQ(-1, VEXOUSBGetBackupInfo(&info));
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "Exceeded semop error limit."));
    // The value stays 0: the losing caller neither reset the winner's set nor released a lock it
    // never took.
    EXPECT_NE(Semaphore().find("val=0"), std::string::npos);
}

// Three setup faults in turn: creating the semaphore fails with a logged error; attaching the
// segment fails after the semaphore was taken, and the lock is given back; and a failed initial
// value leaves no semaphore file behind.
TEST_F(UsbBkpInfoTest, SetupFailures) {
    sb.InjectFault("ipc.semcreate");
    VEXOUSBBKPINFO info;
    EXPECT_EQ(-1, VEXOUSBGetBackupInfo(&info));
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "Failed to create the semaphore [5]."));
    // Writing the faults file replaces the active fault list, so only the attach fault applies to
    // the next call.
    sb.Write("/.sim/faults", "ipc.shmat\n");
    EXPECT_EQ(-1, VEXOUSBGetBackupInfo(&info));
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "Failed to attach the shared memory"));
    EXPECT_NE(Semaphore().find("val=1"), std::string::npos);
    sb.Write("/.sim/faults", "ipc.semsetval\n");
    // Emptying and then removing the semaphore file forces the next call to create the set again
    // and hit the set-value fault.
    sb.Write("/.sim/ipc/sem.19998", "");
    unlink(sb.P("/.sim/ipc/sem.19998").c_str());
    EXPECT_EQ(-1, VEXOUSBGetBackupInfo(&info));
    EXPECT_FALSE(sb.Exists("/.sim/ipc/sem.19998"));  // a set left at 0 would lock everyone out
}

// ---- Identity sector ----------------------------------------------------------

constexpr off_t kSector = 512;

class UsbBkpDiskTest : public SandboxTest {
protected:
    // A disk image /dev/<name> with a partition table and optionally an
    // identity sector, and a partition image /dev/<name>1.
    void Disk(const std::string& name, unsigned char type, unsigned start, bool magic,
              const std::string& id = "", bool signature = true) {
        sb.Write("/dev/" + name, "");
        sb.Write("/dev/" + name + "1", "");
        int fd = open(sb.P("/dev/" + name).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The disk image is sized to USBBKP_PART1_START plus eight sectors before the table and
        // identity sector are written into it.
        ASSERT_EQ(0, ftruncate(fd, (USBBKP_PART1_START + 8) * kSector));
        unsigned char mbr[512] = {0};
        // Byte 450 is the type of the first partition entry and bytes 454 to 457 its start sector,
        // little-endian, as in a DOS partition table; bytes 510 and 511 hold the signature.
        mbr[450] = type;
        for (int i = 0; i < 4; ++i) mbr[454 + i] = (unsigned char)(start >> (8 * i));
        if (signature) mbr[510] = 0x55, mbr[511] = 0xAA;
        ASSERT_EQ(512, pwrite(fd, mbr, 512, 0));
        if (magic) {
            unsigned char s[512] = {0};
            // The identity sector is the 16-byte magic followed by the id text, zero-padded to 512
            // bytes.
            memcpy(s, USBBKP_UBDI_MAGIC, 16);
            memcpy(s + 16, id.data(), id.size());
            ASSERT_EQ(512, pwrite(fd, s, 512, USBBKP_UBDI_SECTOR * kSector));
        }
        close(fd);
    }
    // Writes a file-system mark into the partition image, then sizes it to 256 sectors, so a mark
    // at 128 sectors plus 52 stays inside.
    void PartitionMark(const std::string& part, off_t offset, const std::string& bytes) {
        int fd = open(sb.P(part).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)bytes.size(), pwrite(fd, bytes.data(), bytes.size(), offset));
        ASSERT_EQ(0, ftruncate(fd, 256 * kSector));
        close(fd);
    }
    std::string IdSector(const std::string& name) {
        return sb.Read("/dev/" + name).substr(USBBKP_UBDI_SECTOR * kSector, 512);
    }
    void Online(const char* dev) {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        info.flags = USB_BKP_STATUS_ONLINE;
        strcpy(info.szDev, dev);
        ASSERT_EQ(0, VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_FLAGS | USB_BKP_MASK_DEV));
    }
};

// Each case rebuilds sdb; fs starts at -9 so a case can show recognition stopped before a file
// system was chosen. Type 0x83 gives fs 0 with the reiser mark, 2 with the ext mark and, with
// neither, 2 from defaultfs ext3; 0x07 gives 3 and 0x0B gives 1. Start 63, a missing signature or
// an extended type fail with fs untouched, while a missing magic fails after fs was already set to
// 2.
TEST_F(UsbBkpDiskTest, BackupDiskRecognition) {
    struct Case {
        const char* what; unsigned char type; unsigned start; bool magic, signature;
        const char* mark; int rc, fs;
    } cases[] = {
        {"linux, reiserfs", 0x83, 16065, true, true, "reiser", 0, 0},
        {"linux, ext", 0x83, 16065, true, true, "ext", 0, 2},
        {"linux, default fs", 0x83, 16065, true, true, "", 0, 2},
        {"ntfs", 0x07, 16065, true, true, "", 0, 3},
        {"fat32", 0x0B, 16065, true, true, "", 0, 1},
        {"partition at 63", 0x83, 63, true, true, "", -1, -9},
        {"no magic", 0x83, 16065, false, true, "", -1, 2},
        {"no DOS signature", 0x83, 16065, true, false, "", -1, -9},
        {"extended partition", 0x05, 16065, true, true, "", -1, -9},
    };
    sb.Write(SZF_VEXO_INFO_DEFAULTS, "defaultfs=\"ext3\"\n");
    for (const auto& c : cases) {
        Disk("sdb", c.type, c.start, c.magic, "", c.signature);
        if (!strcmp(c.mark, "reiser")) PartitionMark("/dev/sdb1", 128 * kSector + 52, "VeXoRs2Fs");
        if (!strcmp(c.mark, "ext")) PartitionMark("/dev/sdb1", 2 * kSector + 56, "\x53\xEF");
        USBBKPUBDI u;
        int fs = -9;
        EXPECT_EQ(c.rc, USBBKPIsDevBkpDisk("/dev/sdb", &u, &fs)) << c.what;
        EXPECT_EQ(c.fs, fs) << c.what;
    }
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(HasLine(log, "No DOS signature."));
    EXPECT_TRUE(HasLine(log, "partition type is neither NTFS, FAT nor Linux."));
    EXPECT_TRUE(HasLine(log, "magic not matched"));
}

// Without defaultfs ext3 an unmarked Linux partition is reported as 0. A bare name like sdb works
// as the /dev path does, and a name with no disk image fails at the sector read.
TEST_F(UsbBkpDiskTest, DefaultFileSystemOtherThanExt3GivesReiserfs) {
    Disk("sdb", 0x83, 16065, true);
    USBBKPUBDI u;
    int fs = -9;
    EXPECT_EQ(0, USBBKPIsDevBkpDisk("sdb", &u, &fs));
    EXPECT_EQ(0, fs);
    EXPECT_EQ(-1, USBBKPIsDevBkpDisk("sdq", &u, &fs));  // no such disk
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "USBBKPIsDevBkpDisk: VEXOReadOneSectorFromDev failed."));
    EXPECT_EQ(-1, USBBKPIsDevBkpDisk(nullptr, &u, &fs));
}

// Init writes a sector holding only the magic, so reading the identity back succeeds, but an empty
// id on the disk never matches, not even an equally empty local id.
TEST_F(UsbBkpDiskTest, FreshIdentityHasMagicAndEmptyIdAndNeverMatches) {
    Disk("sdb", 0x83, 16065, false);
    ASSERT_EQ(0, USBBKPInitUBDIToDev("/dev/sdb"));
    std::string want(512, '\0');
    memcpy(&want[0], USBBKP_UBDI_MAGIC, 16);
    EXPECT_EQ(IdSector("sdb"), want);
    USBBKPUBDI u;
    EXPECT_EQ(0, USBBKPGetUBDIFromDev("/dev/sdb", &u));
    Online("sdb");
    sb.Write(SZF_VEXO_INFO, "hostname=\"nas\"\n");
    EXPECT_EQ(-1, USBBKPIsSameBkpID());  // no local id either: still no match
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "USBBKPIsSameBkpID: magic un-matched! local=[], usb = []"));
}

// SetBkpID writes both copies: the settings file gains a usbbkpid key after its existing line, and
// the sector holds the 27-character id plus NUL at offset 16. Reads need a 28-byte buffer, so 27
// fails; changing only the local copy makes the ids differ.
TEST_F(UsbBkpDiskTest, BackupIdOnDiskAndLocally) {
    const std::string id = "20261214193000-020000000001";
    Disk("sdc", 0x83, 16065, true);
    Online("sdc");
    sb.Write(SZF_VEXO_INFO, "hostname=\"nas\"\n");
    ASSERT_EQ(0, USBBKPSetBkpID(id.c_str()));
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), "hostname=\"nas\"\nusbbkpid=\"" + id + "\"\n");
    EXPECT_EQ(IdSector("sdc").substr(16, 28), id + std::string(1, '\0'));
    char buf[28];
    ASSERT_EQ(0, USBBKPGetBkpIDFromUSB(buf, sizeof buf));
    EXPECT_EQ(id, buf);
    ASSERT_EQ(0, USBBKPGetBkpIDFromLocal(buf, sizeof buf));
    EXPECT_EQ(id, buf);
    EXPECT_EQ(0, USBBKPIsSameBkpID());
    ASSERT_EQ(0, USBBKPSetBkpIDToLocal("20261214193001-020000000001"));
    EXPECT_EQ(-1, USBBKPIsSameBkpID());
    EXPECT_EQ(-1, USBBKPGetBkpIDFromUSB(buf, 27));
}

// A sector without the magic counts as no identity, so setting an id logs the failed read and
// writes a fresh sector of magic plus id.
TEST_F(UsbBkpDiskTest, IdOnDiskWithoutIdentityGetsFreshSector) {
    Disk("sdd", 0x83, 16065, false);
    // Garbage where the identity belongs: replaced, not kept.
    int fd = open(sb.P("/dev/sdd").c_str(), O_RDWR);
    ASSERT_EQ(512, pwrite(fd, std::string(512, 'g').data(), 512, USBBKP_UBDI_SECTOR * kSector));
    close(fd);
    Online("sdd");
    ASSERT_EQ(0, USBBKPSetBkpIDToUSB("ABC"));
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "USBBKPSetBkpIDToUSB: USBBKPGetUBDI() failed"));
    std::string want(512, '\0');
    memcpy(&want[0], USBBKP_UBDI_MAGIC, 16);
    memcpy(&want[16], "ABC", 3);
    EXPECT_EQ(IdSector("sdd"), want);
}

// Until a device is recorded online, path lookup and both disk id calls fail. Once sde is online
// the path is /dev/sde, which needs 9 bytes with its NUL, so a buffer of 8 fails.
TEST_F(UsbBkpDiskTest, NoDiskOnLine) {
    char path[32];
    EXPECT_EQ(-1, USBBKPIGetDevPath(path, sizeof path));
    EXPECT_TRUE(HasLine(sb.SyslogLines(), "USBBKPIGetDevPath: The disk [] is not on-line"));
    char id[28];
    EXPECT_EQ(-1, USBBKPGetBkpIDFromUSB(id, sizeof id));
    EXPECT_EQ(-1, USBBKPSetBkpIDToUSB("x"));
    Online("sde");
    ASSERT_EQ(0, USBBKPIGetDevPath(path, sizeof path));
    EXPECT_STREQ(path, "/dev/sde");
    EXPECT_EQ(-1, USBBKPIGetDevPath(path, 8));
}

// A missing settings file fails, but a file without the key yields an empty id. The result is
// stored as uppercase hex, 255 giving 0xFF, a value containing a newline is rejected, and a
// 27-byte buffer fails.
TEST_F(UsbBkpDiskTest, LocalKeys) {
    char id[28] = "junk";
    EXPECT_EQ(-1, USBBKPGetBkpIDFromLocal(id, sizeof id));  // no settings file
    sb.Write(SZF_VEXO_INFO, "a=\"1\"\n");
    ASSERT_EQ(0, USBBKPGetBkpIDFromLocal(id, sizeof id));
    EXPECT_STREQ(id, "");
    ASSERT_EQ(0, USBBKPSetBkpResult(255));
    EXPECT_EQ(sb.Read(SZF_VEXO_INFO), "a=\"1\"\nusbbkpresult=\"0xFF\"\n");
    EXPECT_EQ(-1, USBBKPSetBkpIDToLocal("a\nb=1"));
    EXPECT_EQ(-1, USBBKPGetBkpIDFromLocal(id, 27));
}

// The sandbox provides one static interface with hardware address 02:00:00:00:00:01. The id is 14
// clock digits, a dash and that address as 12 hex digits without colons, 27 characters in all, so
// a 27-byte buffer is refused.
TEST_F(UsbBkpDiskTest, NewBackupIdFromClockAndCardMac) {
    sb.Write("/.sim/netif", "eth0.flags=0x1043\neth0.addr=192.168.1.10\neth0.netmask=255.255.255.0\n"
                            "eth0.hwaddr=02:00:00:00:00:01\n");
    sb.Write("/proc/net/dev", "Inter-|\n face |\n  eth0:  1 1 0 0 0 0 0 0  1 1 0 0 0 0 0 0\n");
    sb.Write("/etc/sysconfig/network-scripts/ifcfg-eth0",
             "IPADDR=192.168.1.10\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n");
    sb.Write("/etc/sysconfig/network", "HOSTNAME=nas1\nGATEWAY=192.168.1.1\n");
    sb.Write("/proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n");
    sb.Write("/etc/resolv.conf", "nameserver\t192.168.1.2\n");
    sb.Write("/etc/hosts", "127.0.0.1\tlocalhost\n");
    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n");
    char id[28];
    EXPECT_EQ(-1, USBBKPGenBkpID(id, 27));
    ASSERT_EQ(0, USBBKPGenBkpID(id, sizeof id)) << sb.Read("/var/log/syslog.sim");
    EXPECT_EQ(strlen(id), 27u);
    EXPECT_STREQ(id + 14, "-020000000001");
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(id[i] >= '0' && id[i] <= '9') << id;
}

TEST(UsbBkpLE32, Decodes) {
    const unsigned char b[4] = {0xC1, 0x3E, 0x00, 0x00};
    // 0xC1 + 0x3E * 256 = 193 + 15872 = 16065, the start sector the disk tests use.
    EXPECT_EQ(USBBKPIReadLE32(b), 16065u);
}

}  // namespace

// ---- AppleDouble copy ------------------------------------------------------------

namespace {

// Big-endian words, as AppleDouble headers store them, unlike the host-order words of the shared
// segment.
std::string BE32(unsigned v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The header is a 4-byte magic, a 4-byte version, 16 filler bytes and a 2-byte big-endian entry
// count: 26 bytes.
std::string AdHeader(unsigned version, unsigned count) {
    return BE32(0x00051607) + BE32(version) + std::string(16, '\0') +
           std::string{char(count >> 8), char(count)};
}

// Each entry descriptor is 12 bytes: id, offset and length.
std::string Desc(unsigned id, unsigned off, unsigned len) { return BE32(id) + BE32(off) + BE32(len); }

class AppleDoubleTest : public SandboxTest {
protected:
    // gUSBBKPCancel is global, so a test that sets it must not leave later copies cancelled.
    void TearDown() override { gUSBBKPCancel = 0; }
    const std::string finder = std::string(32, 'F');
    const std::string rsrc = std::string(40000, 'R');  // more than two chunks
    // Version 2 with five entries: name, comment, dates before the data.
    std::string V2Five(unsigned finderLen = 32) {
        // 26 header bytes plus five 12-byte descriptors end at 86, where the three empty entries
        // point; padding to 100 puts the finder bytes at 100 and the resource bytes at 132.
        std::string f = AdHeader(0x00020000, 5) + Desc(3, 86, 0) + Desc(4, 86, 0) + Desc(7, 86, 0) +
                        Desc(9, 100, finderLen) + Desc(2, 132, unsigned(rsrc.size()));
        f.resize(100, '\0');
        return f + finder + rsrc;
    }
};

// In modes 0 and 3 a target named Icon plus carriage return, in either case shown, gets -32 and
// one containing ':' or '|' gets -33; mode 1 accepts such a name and hands the copy to cp.
TEST_F(AppleDoubleTest, NamesFatCannotHold) {
    sb.Write("/v/._x", V2Five());
    EXPECT_EQ(-32, USBBKPAppleDoubleCopy("/v/._x", "/fat/._Icon\r", 0));
    EXPECT_EQ(-32, USBBKPAppleDoubleCopy("/v/._x", "/fat/._ICON\r", 3));
    EXPECT_EQ(-33, USBBKPAppleDoubleCopy("/v/._x", "/fat/._a:b", 0));
    EXPECT_EQ(-33, USBBKPAppleDoubleCopy("/v/._x", "/fat/._a|b", 3));
    EXPECT_EQ(-1, USBBKPAppleDoubleCopy(nullptr, "/fat/._a", 0));
    sb.FakeTool("/bin/cp");
    EXPECT_EQ(0, USBBKPAppleDoubleCopy("/v/._x", "/ext/._a:b", 1));  // not FAT: allowed
    EXPECT_EQ(sb.ToolCalls().size(), 1u);
}

TEST_F(AppleDoubleTest, PlainCopyPassesNamesAsWordsAfterTheOptions) {
    sb.FakeTool("/bin/cp");
    // The quote and semicolon reach cp unchanged inside one argument after --, not as shell
    // syntax; a cp exiting with 1 makes the call return -1.
    EXPECT_EQ(0, USBBKPAppleDoubleCopy("/v/._it's; rm x", "/d/._it's; rm x", 2));
    const auto calls = sb.ToolCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "/bin/cp -f -- " + sb.P("/v/._it's; rm x") + " " + sb.P("/d/._it's; rm x"));
    sb.FakeTool("/bin/cp", 1);
    EXPECT_EQ(-1, USBBKPAppleDoubleCopy("/v/._a", "/d/._a", 2));
}

// Conversion keeps two entries: 26 header bytes plus two descriptors put the finder bytes at 50
// and the resource bytes 32 later at 82, and the copy gets mode 0777.
TEST_F(AppleDoubleTest, VersionTwoToTwoEntries) {
    sb.Write("/v/._x", V2Five());
    sb.Mkdir("/fat");
    ASSERT_EQ(0, USBBKPAppleDoubleCopy("/v/._x", "/fat/._x", 0));
    const std::string out = sb.Read("/fat/._x");
    EXPECT_EQ(out.substr(0, 26), AdHeader(0x00020000, 2));
    EXPECT_EQ(out.substr(26, 24), Desc(9, 50, 32) + Desc(2, 82, unsigned(rsrc.size())));
    EXPECT_EQ(out.substr(50), finder + rsrc);
    struct stat st;
    ASSERT_EQ(0, stat(sb.P("/fat/._x").c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0777u);
}

// Mode 0 rewrites version 1 input to the same two-entry version 2 layout, while mode 1 keeps the
// first 86 bytes and the data at 557 as they were.
TEST_F(AppleDoubleTest, VersionOneConversions) {
    std::string v1 = AdHeader(0x00010000, 5) + Desc(3, 86, 0) + Desc(4, 341, 0) + Desc(7, 541, 0) +
                     Desc(9, 557, 32) + Desc(2, 589, unsigned(rsrc.size()));
    v1.resize(557, '\0');
    v1 += finder + rsrc;
    sb.Write("/v/._x", v1);
    sb.Mkdir("/d");
    ASSERT_EQ(0, USBBKPAppleDoubleCopy("/v/._x", "/d/._fat", 0));
    std::string out = sb.Read("/d/._fat");
    EXPECT_EQ(out.substr(0, 50), AdHeader(0x00020000, 2) + Desc(9, 50, 32) + Desc(2, 82, unsigned(rsrc.size())));
    EXPECT_EQ(out.substr(50), finder + rsrc);
    ASSERT_EQ(0, USBBKPAppleDoubleCopy("/v/._x", "/d/._v1", 1));
    out = sb.Read("/d/._v1");
    EXPECT_EQ(out.substr(0, 86), v1.substr(0, 86));
    EXPECT_EQ(out.substr(557), finder + rsrc);
}

// Error codes: -2 missing source, -5 short or truncated source, -1 unsupported version, -30 finder
// entry not 32 bytes and -12 cancelled; after each checked failure the target does not exist.
TEST_F(AppleDoubleTest, FailuresRemoveThePartialFile) {
    sb.Mkdir("/d");
    EXPECT_EQ(-2, USBBKPAppleDoubleCopy("/v/._none", "/d/._a", 0));
    sb.Write("/v/._short", "abc");
    EXPECT_EQ(-5, USBBKPAppleDoubleCopy("/v/._short", "/d/._a", 0));
    sb.Write("/v/._v3", AdHeader(0x00030000, 2));
    EXPECT_EQ(-1, USBBKPAppleDoubleCopy("/v/._v3", "/d/._a", 0));
    sb.Write("/v/._f31", V2Five(31));
    EXPECT_EQ(-30, USBBKPAppleDoubleCopy("/v/._f31", "/d/._a", 0));
    EXPECT_FALSE(sb.Exists("/d/._a"));
    std::string cut = V2Five();
    // Dropping 100 bytes ends the file short of the resource length the descriptor promises.
    cut.resize(cut.size() - 100);
    sb.Write("/v/._cut", cut);
    EXPECT_EQ(-5, USBBKPAppleDoubleCopy("/v/._cut", "/d/._a", 0));
    EXPECT_FALSE(sb.Exists("/d/._a"));
    gUSBBKPCancel = 1;
    sb.Write("/v/._x", V2Five());
    EXPECT_EQ(-12, USBBKPAppleDoubleCopy("/v/._x", "/d/._a", 0));
    EXPECT_FALSE(sb.Exists("/d/._a"));
}

}  // namespace
