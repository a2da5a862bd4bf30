/*
 * Tests a flash-device layer and its library calls against a simulated flash chip. The record
 * tests need no device: they check the big-endian layout of directory entries and board requests,
 * and the ioctl request numbers. MtdTest lays out a normal simulated flash before each test. Tests
 * then drive the library, the simulator's own rules (writes only clear bits, aligned erases, short
 * writes at a window's end, injected faults, power cuts) and several partition windows over one
 * chip, and check the results through device bytes, device state and counters. SimDdTest adds the
 * appliance's dd tool and runs it through the shell against the same devices. Faults are injected
 * through the sandbox and cleared by writing an empty faults file, so tests clear them before each
 * later step that must run without them.
 */
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "flash.h"
#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

using vexo::test::SandboxTest;
namespace pf = vexo::plat::flash;
namespace vt = vexo::test;

namespace {

// Scans every syslog line the sandbox has captured for a substring. A match in any earlier line
// counts, so a check passes once the message has been logged at any point in the test.
bool Logged(const vexo::test::Sandbox& sb, const std::string& text) {
    for (const std::string& line : sb.SyslogLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// An open simulated flash device, closed at the end of the test.
struct Dev {
    // Opens "/dev/mtdN" through the flash layer. fd stays negative if the open fails, and the
    // destructor then skips close. Tests pass O_RDONLY or O_WRONLY to check other access modes.
    explicit Dev(int n, int flags = O_RDWR) : fd(pf::Open(("/dev/mtd" + std::to_string(n)).c_str(), flags)) {}
    ~Dev() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// Returns pf::Write's result unchanged, so tests can compare it with bytes.size() to see a short
// write, or -1 with errno set.
ssize_t WriteAt(int fd, off_t pos, const std::string& bytes) {
    lseek(fd, pos, SEEK_SET);
    return pf::Write(fd, bytes.data(), bytes.size());
}

}  // namespace

// ---- Records ---------------------------------------------------------------

TEST(MtdRecords, FisEntryIsBigEndianOnFlashAndRoundTrips) {
    // The helper's arguments end up on flash as name, flash base, size and data length; mem_base
    // comes out equal to the flash base (see the mem_base check below).
    VEXOFISENTRY e = vt::FisEntry("zImage", 0xFF840000u, 0x100000, 0xC5EDA);
    e.entry_point = 0x01020304;
    e.desc_cksum = 0xA1B2C3D4;
    e.file_cksum = 0x00000001;
    e.pad[0] = 0x5A;
    unsigned char raw[256];
    // Expected layout: a 16-byte zero-padded name; flash_base at 16; mem_base at 20; data length
    // at 32; pad from 36; desc_cksum from 248; file_cksum ending at 255. All words are big-endian,
    // so 0xFF840000 becomes FF 84 00 00, 0xC5EDA becomes 00 0C 5E DA, 0xA1B2C3D4 starts with 0xA1
    // and 0x00000001 ends with 0x01.
    VEXOMTDFISEntryToFlash(&e, raw);
    const unsigned char base[] = {0xFF, 0x84, 0x00, 0x00};
    const unsigned char len[] = {0x00, 0x0C, 0x5E, 0xDA};
    EXPECT_EQ(memcmp(raw, "zImage\0\0\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(memcmp(raw + 16, base, 4), 0);
    EXPECT_EQ(memcmp(raw + 20, base, 4), 0);  // mem_base
    EXPECT_EQ(memcmp(raw + 32, len, 4), 0);
    EXPECT_EQ(raw[36], 0x5A);
    EXPECT_EQ(raw[248], 0xA1);
    EXPECT_EQ(raw[255], 0x01);
    VEXOFISENTRY back;
    VEXOMTDFISEntryFromFlash(raw, &back);
    // Comparing the whole struct with memcmp requires the round trip to restore every byte, pad
    // included, not only the named fields.
    EXPECT_EQ(memcmp(&back, &e, sizeof e), 0);
}

TEST(MtdRecords, BoardRequestsAreBigEndianAndRoundTrip) {
    unsigned char rec[28];
    // A size request is 8 bytes: the offset, then the size, both big-endian, so 0x20000 becomes 00
    // 02 00 00.
    pf::EncodeSizeRequest(0xFFF40000u, 0x20000, rec);
    const unsigned char size[] = {0xFF, 0xF4, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    EXPECT_EQ(memcmp(rec, size, 8), 0);
    uint32_t off = 0, sz = 0;
    pf::DecodeSizeRequest(rec, &off, &sz);
    EXPECT_EQ(off, 0xFFF40000u);
    EXPECT_EQ(sz, 0x20000u);

    // A name that fills all 16 bytes is sent with at most 15 of them.
    VEXOFISREQUEST r;
    // The name is copied without a terminator, so all 16 bytes are non-zero.
    memcpy(r.name, "ABCDEFGHIJKLMNOP", 16);
    r.flash_base = 0xFF940000u;
    r.size = 0x280000;
    r.data_length = 0x1F0E2C;
    // The 28-byte record is the name in 16 bytes, then flash_base, size and data_length, 4 bytes
    // each. flash_base starts at 16 (first byte 0xFF) and data_length ends at 27 (0x1F0E2C ends in
    // 0x2C). The encoder keeps 15 name characters and a NUL.
    pf::EncodeFISRequest(r, rec);
    EXPECT_EQ(memcmp(rec, "ABCDEFGHIJKLMNO\0", 16), 0);
    EXPECT_EQ(rec[16], 0xFF);
    EXPECT_EQ(rec[27], 0x2C);
    VEXOFISREQUEST back;
    pf::DecodeFISRequest(rec, &back);
    // The decoded name is NUL-terminated at 15 characters, because the record carried only 15.
    EXPECT_STREQ(back.name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(back.flash_base, r.flash_base);
    EXPECT_EQ(back.size, r.size);
    EXPECT_EQ(back.data_length, r.data_length);
}

// Each request number is checked field by field with the _IOC macros (direction, type 'M', command
// number, argument size), so a wrong constant shows which field differs.
TEST(MtdRecords, RequestNumbersCarryTheBoardsFields) {
    struct {
        unsigned long req;
        unsigned dir, nr, size;
    } cases[] = {
        {MEMGETINFO, _IOC_READ, 0x01, 32},         {MEMERASE, _IOC_WRITE, 0x02, 8},
        {MEMLOCK, _IOC_WRITE, 0x05, 8},            {MEMUNLOCK, _IOC_WRITE, 0x06, 8},
        {pf::kSetPartitionSize, _IOC_WRITE, 0x16, 8}, {pf::kSetFISEntry, _IOC_WRITE, 0x17, 28},
        {pf::kDocGetPartitions, _IOC_READ, 0x1A, 4},  {pf::kDocFormat, _IOC_WRITE, 0x18, 4},
        {pf::kDocPartition, _IOC_WRITE, 0x19, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_IOC_DIR(c.req), c.dir) << std::hex << c.req;
        EXPECT_EQ(_IOC_TYPE(c.req), unsigned('M')) << std::hex << c.req;
        EXPECT_EQ(_IOC_NR(c.req), c.nr) << std::hex << c.req;
        EXPECT_EQ(_IOC_SIZE(c.req), c.size) << std::hex << c.req;
    }
#if defined(__x86_64__) || defined(__i386__)
    // Literal values are checked only on x86, where the generic _IOC layout holds. Other
    // architectures encode the direction bits differently. Example: 0x40084D16 is the write bit
    // 0x40000000, plus size 8 shifted left 16, plus 'M' (0x4D) shifted left 8, plus number 0x16.
    EXPECT_EQ(pf::kSetPartitionSize, 0x40084D16ul);
    EXPECT_EQ(pf::kSetFISEntry, 0x401C4D17ul);
    EXPECT_EQ(pf::kDocGetPartitions, 0x80044D1Aul);
#endif
}

// ---- Library over the simulated flash ------------------------------------------

class MtdTest : public SandboxTest {
protected:
    // Every test starts from the same normal layout. flash is kept so that tests can compare
    // device bytes and directory fields with parts[i].content, base, size and datalen.
    void SetUp() override {
        SandboxTest::SetUp();
        flash = vt::NormalFlash();
        vt::LayOutFlash(flash);
    }
    vt::SimFlash flash;
};

TEST_F(MtdTest, DeviceInfoReportsTheGeometry) {
    VEXOMTDINFO info;
    // mtd1 is NOR flash with a 1 MiB window and 64 KiB erase blocks. Later tests rely on these
    // numbers for alignment and end-of-window cases.
    ASSERT_EQ(VEXOMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.size, 0x100000u);
    EXPECT_EQ(info.erasesize, 0x10000u);

    // A length of 31, one byte short, is rejected as a parameter error and logged with the
    // function name.
    EXPECT_EQ(VEXOMTDGetDeviceInfo("/dev/mtd1", &info, 31), -1);
    EXPECT_TRUE(Logged(sb, "VEXOMTDGetDeviceInfo("));
    EXPECT_TRUE(Logged(sb, "): parameter error"));
    EXPECT_EQ(VEXOMTDGetDeviceInfo(nullptr, &info, sizeof info), -1);
    // A missing node fails the open with ENOENT (2), and the errno is logged.
    EXPECT_EQ(VEXOMTDGetDeviceInfo("/dev/mtd9", &info, sizeof info), -1);
    EXPECT_TRUE(Logged(sb, "fail to open mtd device, errno = 2"));
    // The getinfo fault lets the open succeed but makes the info request fail with EIO (5).
    sb.InjectFault("flash.mtd1.getinfo");
    EXPECT_EQ(VEXOMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), -1);
    EXPECT_TRUE(Logged(sb, "fail to get mtd size, errno = 5"));
}

TEST_F(MtdTest, PartitionInfoCountsThenCopiesTheDirectory) {
    int used = -1;
    // Count mode: a null buffer of length 0 returns the entry count and sets used to the bytes
    // needed, 256 per entry (8 entries need 2048).
    EXPECT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &used), 8);
    EXPECT_EQ(used, 8 * 256);

    VEXOFISENTRY entries[8];
    // The second call passes the byte count from the first call as the buffer length.
    ASSERT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", entries, used, &used), 8);
    for (size_t i = 0; i < flash.parts.size(); ++i) {
        EXPECT_EQ(std::string(entries[i].name), flash.parts[i].name);
        EXPECT_EQ(entries[i].flash_base, flash.parts[i].base);
        EXPECT_EQ(entries[i].size, flash.parts[i].size);
        EXPECT_EQ(entries[i].data_length, flash.parts[i].datalen);
    }
    // The last entry ends exactly at 2^32. The sum is taken in 64 bits so that it does not wrap to
    // zero.
    EXPECT_EQ(entries[7].flash_base + uint64_t(entries[7].size), uint64_t(1) << 32);

    // Room for three entries of eight.
    EXPECT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", entries, 3 * 256, &used), -1);
    // 768 bytes is less than the 2048 needed, so the call returns -1 and logs the shortage.
    EXPECT_TRUE(Logged(sb, "): not enough memory"));
}

TEST_F(MtdTest, PartitionInfoEdges) {
    int used = -1;
    VEXOFISENTRY entries[2];
    // A non-null buffer of length 0, a null used pointer and a null path each fail.
    EXPECT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", entries, 0, &used), -1);
    EXPECT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, nullptr), -1);
    EXPECT_EQ(VEXOMTDGetPartitionInfo(nullptr, nullptr, 0, &used), -1);

    // Erased directory: no entries.
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd7"), 0);
    // After the erase the directory is all 0xFF; the first entry reads as the end marker, so the
    // count is 0.
    EXPECT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &used), 0);
    EXPECT_EQ(used, 0);

    // A directory that runs to the end of the device without a 0xFF entry;
    // a name that fills all 16 bytes comes back whole.
    std::string full = vt::FisDirectoryBytes(
        {vt::FisEntry("ABCDEFGHIJKLMNOP", 1, 2, 3), vt::FisEntry("x", 4, 5, 6)}, 512);
    // The device is cut to exactly the two entries' 512 bytes. The reader then tries to read a
    // third entry past the end; the read fails, and the whole call returns -1 instead of a partial
    // count.
    vt::SetDeviceState(7, "size", "512");
    vt::SetDeviceBytes(7, full);
    EXPECT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", entries, sizeof entries, &used), -1);
    EXPECT_TRUE(Logged(sb, "failed to read from /dev/mtd7"));
    vt::SetDeviceState(7, "size", "768");
    // Adding one all-0xFF 256-byte entry supplies the end marker, so the same two entries now come
    // back.
    vt::SetDeviceBytes(7, full + std::string(256, '\xFF'));
    ASSERT_EQ(VEXOMTDGetPartitionInfo("/dev/mtd7", entries, sizeof entries, &used), 2);
    // The name has no NUL inside its 16 bytes, so it is compared at its full field width.
    EXPECT_EQ(std::string(entries[0].name, 16), "ABCDEFGHIJKLMNOP");
}

TEST_F(MtdTest, EraseFillsTheWholePartitionWithFF) {
    // Checks first that mtd1 is not already blank; otherwise the erase could not be told apart
    // from no change.
    ASSERT_NE(vt::DeviceBytes(1), std::string(0x100000, '\xFF'));
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0);
    EXPECT_EQ(vt::DeviceBytes(1), std::string(0x100000, '\xFF'));
    // The erased counter counts bytes, not blocks.
    EXPECT_EQ(vt::Counters(1).erased, 0x100000u);
    // mtd2 keeps its content, which shows the erase stayed inside mtd1's window.
    EXPECT_EQ(vt::DeviceBytes(2).substr(0, 16), flash.parts[2].content.substr(0, 16));

    EXPECT_EQ(VEXOMTDErasePartition(nullptr), -1);
    EXPECT_EQ(VEXOMTDErasePartition("/dev/mtd9"), -1);
    EXPECT_TRUE(Logged(sb, "fail to open mtd device /dev/mtd9, errno = 2"));
    sb.InjectFault("flash.mtd2.getinfo");
    EXPECT_EQ(VEXOMTDErasePartition("/dev/mtd2"), -1);
    // With getinfo failing, the erase call gives up with EIO (5) and logs it.
    EXPECT_TRUE(Logged(sb, "Could not get MTD device info for /dev/mtd2, errno = 5"));
}

TEST_F(MtdTest, LockedPartitionRefusesEraseAndWrite) {
    // Locking sets the device's "locked" state to "1". After that, erase fails with EROFS (30),
    // and so does a direct write through the layer.
    ASSERT_EQ(VEXOMTDLockPartition("/dev/mtd3"), 0);
    EXPECT_EQ(vt::DeviceState(3)["locked"], "1");
    EXPECT_EQ(VEXOMTDErasePartition("/dev/mtd3"), -1);
    EXPECT_TRUE(Logged(sb, "Could not erase MTD device: /dev/mtd3, errno = 30"));
    {
        Dev d(3);
        errno = 0;
        EXPECT_EQ(WriteAt(d.fd, 0, "x"), -1);
        EXPECT_EQ(errno, EROFS);
    }
    // Any value but 1 unlocks.
    ASSERT_EQ(VEXOMTDILock("/dev/mtd3", 2), 0);
    // The unlock shows in the device state, and erase works again.
    EXPECT_EQ(vt::DeviceState(3)["locked"], "0");
    EXPECT_EQ(VEXOMTDErasePartition("/dev/mtd3"), 0);
    ASSERT_EQ(VEXOMTDLockPartition("/dev/mtd3"), 0);
    ASSERT_EQ(VEXOMTDUnlockPartition("/dev/mtd3"), 0);
    EXPECT_EQ(vt::DeviceState(3)["locked"], "0");

    // A lock fault on mtd4 fails with EIO and is logged with the shared lock/unlock message.
    sb.InjectFault("flash.mtd4.lock");
    EXPECT_EQ(VEXOMTDLockPartition("/dev/mtd4"), -1);
    EXPECT_TRUE(Logged(sb, "Could not lock/unlock MTD device: /dev/mtd4, errno = 5"));
}

TEST_F(MtdTest, PartitionSizeRequestMovesTheDevice) {
    // rd.gz starts two blocks later and shrinks by two: the bytes at the
    // addresses it keeps stay where they are.
    const std::string before = vt::DeviceBytes(2);
    // rd.gz moves from 0xFF940000 to 0xFF960000 (+0x20000, two 64 KiB blocks) and shrinks from
    // 0x280000 to 0x260000, so its end stays at 0xFFBC0000.
    ASSERT_EQ(VEXOMTDModifyPartitionSize("/dev/mtd2", 0xFF960000u, 0x260000), 0);
    VEXOMTDINFO info;
    ASSERT_EQ(VEXOMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info), 0);
    EXPECT_EQ(info.size, 0x260000u);
    EXPECT_EQ(vt::DeviceState(2)["offset"], "0xFF960000");
    // The window now begins 0x20000 bytes further on the same chip, so its bytes are the old ones
    // minus their first 0x20000.
    EXPECT_EQ(vt::DeviceBytes(2), before.substr(0x20000));

    // zImage grows by two blocks over them: nothing is copied or erased, it
    // reads what the chip holds there (rd.gz's old first blocks).
    ASSERT_EQ(VEXOMTDModifyPartitionSize("/dev/mtd1", 0xFF840000u, 0x120000), 0);
    const std::string grown = vt::DeviceBytes(1);
    ASSERT_EQ(grown.size(), 0x120000u);
    EXPECT_TRUE(grown.substr(0x100000) == before.substr(0, 0x20000));
    // The first 1 MiB still holds zImage's content, padded with 0xFF up to 0x100000.
    EXPECT_TRUE(grown.substr(0, 0x100000) == flash.parts[1].content + std::string(0x100000 - flash.parts[1].datalen, '\xFF'));
}

TEST_F(MtdTest, PartitionSizeRequestRefusals) {
    struct {
        const char* what;
        unsigned offset, size;
    } cases[] = {
        {"over the fixed vendor partition", 0xFFBC0000u, 0x390000},
        {"over the boot loader", 0xFF830000u, 0x110000},
        {"below the flash", 0xFF7F0000u, 0x10000},
        {"past 2^32 (no 32-bit wrap)", 0xFFFF0000u, 0x20000},
        {"unaligned start", 0xFF848000u, 0x100000},
        {"unaligned size", 0xFF840000u, 0x100800},
        {"empty", 0xFF840000u, 0},
    };
    // Every refused case must leave mtd3's size at 0x380000 and all of its bytes unchanged.
    const std::string before = vt::DeviceBytes(3);
    for (const auto& c : cases) {
        // One example of the wrap check: 0xFFFF0000 + 0x20000 = 0x100010000, which a 32-bit sum
        // would turn into 0x10000. Another: 0xFF848000 is not a multiple of the 0x10000 erase
        // size.
        EXPECT_EQ(VEXOMTDModifyPartitionSize("/dev/mtd3", c.offset, c.size), -1) << c.what;
        EXPECT_EQ(vt::DeviceState(3)["size"], "0x380000") << c.what;
    }
    EXPECT_EQ(vt::DeviceBytes(3), before);
    EXPECT_TRUE(Logged(sb, "Failed to set the mtd info of /dev/mtd3 by ioctl, errno = 22"));
    EXPECT_EQ(VEXOMTDModifyPartitionSize(nullptr, 0, 0), -1);
    // mtd12 does not exist, so the open fails with ENOENT.
    EXPECT_EQ(VEXOMTDModifyPartitionSize("/dev/mtd12", 0, 0), -1);
    EXPECT_TRUE(Logged(sb, "fail to open mtd device /dev/mtd12, errno = 2"));
}

TEST_F(MtdTest, FisEntryRequestUpdatesTheNamedEntry) {
    VEXOFISREQUEST r;
    memset(&r, 0, sizeof r);
    strcpy(r.name, "rd.gz");
    r.flash_base = 0xFF960000u;
    r.size = 0x260000;
    r.data_length = 0x123456;
    // The request is matched by name in mtd7's directory. Only flash_base, size and data_length
    // are replaced; mem_base and the other entries keep their values.
    ASSERT_EQ(VEXOMTDModifyFISEntry("/dev/mtd7", &r), 0);
    auto dir = vt::ReadFisDirectory(7);
    ASSERT_EQ(dir.size(), 8u);
    EXPECT_EQ(dir[2].flash_base, 0xFF960000u);
    EXPECT_EQ(dir[2].size, 0x260000u);
    EXPECT_EQ(dir[2].data_length, 0x123456u);
    EXPECT_EQ(dir[2].mem_base, 0xFF940000u);  // not part of the request
    EXPECT_EQ(dir[1].flash_base, flash.parts[1].base);
    EXPECT_EQ(dir[3].data_length, flash.parts[3].datalen);

    strcpy(r.name, "nosuch");
    // An unknown name makes the request fail with ENOENT (2), and the call logs it with its
    // function name.
    EXPECT_EQ(VEXOMTDModifyFISEntry("/dev/mtd7", &r), -1);
    EXPECT_TRUE(Logged(sb, "VEXOMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd7 by ioctl, errno = 2"));
    strcpy(r.name, "zImage");
    // "=N" makes only the Nth call fail, so the next call after this one succeeds.
    sb.InjectFault("flash.mtd7.fisentry=1");
    EXPECT_EQ(VEXOMTDModifyFISEntry("/dev/mtd7", &r), -1);
    EXPECT_EQ(VEXOMTDModifyFISEntry("/dev/mtd7", &r), 0);
    EXPECT_EQ(VEXOMTDModifyFISEntry("/dev/mtd7", nullptr), -1);
}

TEST_F(MtdTest, FlashTypeAndDriverBuffer) {
    EXPECT_FALSE(BlVEXOMTDIsMSysFlash());
    sb.InjectFault("flash.flashtype");
    // With the flash-type call failing, the check answers false.
    EXPECT_FALSE(BlVEXOMTDIsMSysFlash());
    vt::LayOutFlash(vt::DocFlash());
    EXPECT_FALSE(BlVEXOMTDIsMSysFlash());  // the call still fails
    sb.Write("/.sim/faults", "");
    // Clearing the faults file lets the disk-on-chip layout be seen.
    EXPECT_TRUE(BlVEXOMTDIsMSysFlash());

    // DriverBuffer switches the board's "buffer" state and returns 0; the injected fault makes it
    // return -1 with ENOMEM.
    EXPECT_EQ(pf::DriverBuffer(1), 0);
    EXPECT_EQ(vt::BoardState()["buffer"], "1");
    EXPECT_EQ(pf::DriverBuffer(0), 0);
    EXPECT_EQ(vt::BoardState()["buffer"], "0");
    sb.InjectFault("flash.buffer");
    errno = 0;
    EXPECT_EQ(pf::DriverBuffer(1), -1);
    EXPECT_EQ(errno, ENOMEM);

    // A board kernel without the calls.
    sb.Write("/.sim/faults", "");
    vt::SimFlash old = vt::NormalFlash();
    // bufferCall=false lays out a board without the buffer call, so DriverBuffer fails with
    // ENOSYS.
    old.bufferCall = false;
    vt::LayOutFlash(old);
    errno = 0;
    EXPECT_EQ(pf::DriverBuffer(1), -1);
    EXPECT_EQ(errno, ENOSYS);
    sb.Write("/.sim/flash/board", "");
    // With the board file emptied, the flash-type check answers false.
    EXPECT_FALSE(BlVEXOMTDIsMSysFlash());
}

// ---- The simulated flash's own rules -------------------------------------------

TEST_F(MtdTest, WritesOnlyClearBitsSoAMissedEraseShows) {
    Dev d(1);
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0);
    // Each write ANDs into the cells: 0xF0&0x3C=0x30, 0x0F&0x3C=0x0C, 0xAA&0xFF=0xAA. The bytes at
    // 0x0F and 0x13 stay 0xFF.
    ASSERT_EQ(WriteAt(d.fd, 0x10, std::string("\xF0\x0F\xAA", 3)), 3);
    ASSERT_EQ(WriteAt(d.fd, 0x10, std::string("\x3C\x3C\xFF", 3)), 3);
    EXPECT_EQ(vt::DeviceBytes(1).substr(0x0F, 5), std::string("\xFF\x30\x0C\xAA\xFF", 5));
    // Reading back through the layer sees the same bytes.
    char buf[3];
    lseek(d.fd, 0x10, SEEK_SET);
    ASSERT_EQ(pf::Read(d.fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\x30\x0C\xAA", 3));
    // The written counter adds both writes, 3+3 bytes; the read counter counts the 3 bytes read
    // back.
    EXPECT_EQ(vt::Counters(1).written, 6u);
    EXPECT_EQ(vt::Counters(1).read, 3u);

    // Through a node opened write-only too.
    Dev w(1, O_WRONLY);
    // Writing 0x0F over 0x0C returns 1 and leaves 0x0C, because 0x0C&0x0F = 0x0C.
    ASSERT_EQ(WriteAt(w.fd, 0x11, std::string("\x0F", 1)), 1);
    EXPECT_EQ(vt::DeviceBytes(1).substr(0x11, 1), std::string("\x0C", 1));
}

TEST_F(MtdTest, EraseNeedsAlignedRangesInsideTheDevice) {
    Dev d(1);
    struct {
        uint32_t start, length;
        bool ok;
    } cases[] = {
        {0, 0x10000, true},        {0xF0000, 0x10000, true}, {0x8000, 0x10000, false},
        {0, 0x8000, false},        {0xF0000, 0x20000, false}, {0, 0, false},
        {0x100000, 0x10000, false},
    };
    for (const auto& c : cases) {
        errno = 0;
        // Only whole 64 KiB blocks that lie inside the 1 MiB window are erased. 0xF0000+0x10000
        // ends exactly at the end and succeeds; 0xF0000+0x20000 runs past it; 0x100000 starts at
        // the end; a length of 0 and half-block ranges fail with EINVAL.
        EXPECT_EQ(pf::Erase(d.fd, c.start, c.length), c.ok ? 0 : -1) << c.start << "+" << c.length;
        if (!c.ok) {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    const std::string bytes = vt::DeviceBytes(1);
    // Only the two accepted erases touched bytes: block 0 is blank and block 0x10000 keeps its
    // content.
    EXPECT_EQ(bytes.substr(0, 0x10000), std::string(0x10000, '\xFF'));
    EXPECT_EQ(bytes.substr(0x10000, 16), flash.parts[1].content.substr(0x10000, 16));
}

TEST_F(MtdTest, WritePastTheEndIsShort) {
    Dev d(7);
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd7"), 0);
    // mtd7's window is 0x10000 bytes, so a 100-byte write starting 10 bytes before the end writes
    // 10 bytes.
    EXPECT_EQ(WriteAt(d.fd, 0x10000 - 10, std::string(100, 'a')), 10);
    errno = 0;
    // At the end of the window a write fails with ENOSPC and a read returns 0; the window's size
    // does not change.
    EXPECT_EQ(pf::Write(d.fd, "b", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(vt::DeviceBytes(7).size(), 0x10000u);
    char buf[4];
    EXPECT_EQ(pf::Read(d.fd, buf, sizeof buf), 0);
}

TEST_F(MtdTest, InjectedWriteFaults) {
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0);
    Dev d(1);
    // Short at device byte 100: a write across it stops there, one after it fails.
    sb.InjectFault("flash.mtd1.short:100");
    // Writing bytes 90..109 stops at 100, so 10 bytes are written. A write starting at 100 then
    // fails with -1.
    EXPECT_EQ(WriteAt(d.fd, 90, std::string(20, 'a')), 10);
    EXPECT_EQ(WriteAt(d.fd, 100, "a"), -1);
    sb.Write("/.sim/faults", "");

    // Failing on the second write only.
    sb.InjectFault("flash.mtd1.write=2");
    EXPECT_EQ(WriteAt(d.fd, 0, "a"), 1);
    EXPECT_EQ(WriteAt(d.fd, 1, "a"), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(WriteAt(d.fd, 1, "a"), 1);
    sb.Write("/.sim/faults", "");

    // One bit flips after a write over byte 300; other writes are clean.
    sb.InjectFault("flash.mtd1.bitflip:300");
    EXPECT_EQ(WriteAt(d.fd, 200, std::string(50, '\x40')), 50);
    // Only the write covering byte 300 is altered. Byte 300 is the fifth of 296..303 and reads
    // 0x41 instead of 0x40.
    EXPECT_EQ(WriteAt(d.fd, 296, std::string(8, '\x40')), 8);
    const std::string bytes = vt::DeviceBytes(1);
    EXPECT_EQ(bytes.substr(200, 50), std::string(50, '\x40'));
    EXPECT_EQ(bytes.substr(296, 8), std::string("\x40\x40\x40\x40\x41\x40\x40\x40", 8));

    // Other devices are not touched by these faults.
    Dev other(2);
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd2"), 0);
    // mtd2 takes the same offsets with no fault, since faults are tied to the device named in
    // them.
    EXPECT_EQ(WriteAt(other.fd, 296, std::string(8, '\x40')), 8);
    EXPECT_EQ(vt::DeviceBytes(2).substr(296, 8), std::string(8, '\x40'));

    sb.InjectFault("flash.mtd2.erase");
    // The erase fault fails erase with EIO (5), and it is logged.
    EXPECT_EQ(VEXOMTDErasePartition("/dev/mtd2"), -1);
    EXPECT_TRUE(Logged(sb, "Could not erase MTD device: /dev/mtd2, errno = 5"));
}

TEST_F(MtdTest, PowerCutKillsTheProcessAfterNBytes) {
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0);
    sb.InjectFault("flash.mtd1.powercut:40000");
    // The block runs in a child process. Four writes of 16384 bytes would total 65536; the cut at
    // 40000 falls inside the third write (32768..49152). The child dies by SIGKILL before
    // _exit(0).
    EXPECT_EXIT(
        {
            Dev d(1);
            std::string chunk(16384, '\x11');
            for (int i = 0; i < 4; ++i) pf::Write(d.fd, chunk.data(), chunk.size());
            _exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const std::string bytes = vt::DeviceBytes(1);
    // The parent sees exactly the 40000 bytes the killed child wrote, blank cells after them, and
    // a counter of 40000.
    EXPECT_EQ(bytes.substr(0, 40000), std::string(40000, '\x11'));
    EXPECT_EQ(bytes.substr(40000, 16), std::string(16, '\xFF'));
    EXPECT_EQ(vt::Counters(1).written, 40000u);
}

// ---- One chip: partitions are windows on the same bytes -------------------------

TEST_F(MtdTest, APartitionGrownOverItsNeighbourWritesTheNeighboursBytes) {
    // zImage takes rd.gz's first block (rd.gz is not fixed, so the request
    // is allowed); rd.gz still reads from the same cells.
    ASSERT_EQ(VEXOMTDModifyPartitionSize("/dev/mtd1", 0xFF840000u, 0x110000), 0);
    Dev grown(1), neighbour(2, O_RDONLY);
    // The grown window is 0x110000 bytes, so its last block (offset 0x100000) is rd.gz's first
    // block, and erasing it is accepted.
    ASSERT_EQ(pf::Erase(grown.fd, 0x100000, 0x10000), 0);
    ASSERT_EQ(WriteAt(grown.fd, 0x100000, "written by zImage"), 17);
    char buf[20] = {};
    // rd.gz reads 20 bytes from its start: 17 written by zImage, then 3 of 0xFF left by the erase.
    ASSERT_EQ(pf::Read(neighbour.fd, buf, sizeof buf), ssize_t(sizeof buf));
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("written by zImage\xFF\xFF\xFF", 20));
    // rd.gz's second block keeps its content, because the erase covered one block only.
    EXPECT_EQ(vt::DeviceBytes(2).substr(0x10000, 16), flash.parts[2].content.substr(0x10000, 16));
    // In this layout chip offset 0x140000 is address 0xFF940000, so the chip starts at 0xFF800000.
    EXPECT_EQ(vt::ChipBytes().substr(0x140000, 17), "written by zImage");  // address 0xFF940000
    // The device node itself holds nothing: the bytes are on the chip.
    EXPECT_EQ(sb.Read("/dev/mtd1"), "");
}

TEST_F(MtdTest, RefusedRequestsLeaveEveryByteOfTheChip) {
    // mtd3 is locked so that the write case can fail with EROFS.
    ASSERT_EQ(VEXOMTDLockPartition("/dev/mtd3"), 0);
    Dev zimage(1), alllib(3);
    struct {
        const char* what;
        std::function<int()> call;
        int err;
    } cases[] = {
        {"misaligned erase", [&] { return pf::Erase(zimage.fd, 0x8000, 0x10000); }, EINVAL},
        {"erase past the window", [&] { return pf::Erase(zimage.fd, 0xF0000, 0x20000); }, EINVAL},
        {"write at the window's end", [&] { return int(WriteAt(zimage.fd, 0x100000, "x")); }, ENOSPC},
        {"write to a locked device", [&] { return int(WriteAt(alllib.fd, 0, "x")); }, EROFS},
        {"window over the fixed vendor partition",
         [&] { return pf::SetPartitionSize(zimage.fd, 0xFF840000u, 0x710000); }, EINVAL},
        {"window past the flash", [&] { return pf::SetPartitionSize(zimage.fd, 0xFFFF0000u, 0x20000); }, EINVAL},
    };
    // The chip snapshot is taken once; each refused call must return -1 with its errno and leave
    // every chip byte as it was.
    const std::string chip = vt::ChipBytes();
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
        EXPECT_TRUE(vt::ChipBytes() == chip) << c.what;
    }
    // The refused window requests did not change zImage's size.
    EXPECT_EQ(vt::DeviceState(1)["size"], "0x100000");
    // A write across the window's end stops there: the neighbour keeps its bytes.
    ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0);
    // 32 bytes at 0xFFFF0 in a 0x100000 window: only 16 fit, so the write is short.
    EXPECT_EQ(WriteAt(zimage.fd, 0xFFFF0, std::string(32, 'a')), 16);
    EXPECT_EQ(vt::DeviceBytes(1).substr(0xFFFF0), std::string(16, 'a'));
    // rd.gz still matches the snapshot taken before the erase and the short write.
    EXPECT_TRUE(vt::DeviceBytes(2) == chip.substr(0x140000, 0x280000));
}

TEST_F(MtdTest, RebootTakesTheWindowsFromTheFisDirectory) {
    // The directory on the chip moves rd.gz and vexocfg; the running kernel's
    // table does not follow until the board restarts.
    const struct {
        const char* name;
        uint32_t base, size;
    } moves[] = {{"rd.gz", 0xFF960000u, 0x260000}, {"vexocfg", 0xFFF70000u, 0x70000}};
    for (const auto& m : moves) {
        VEXOFISREQUEST r;
        memset(&r, 0, sizeof r);
        strcpy(r.name, m.name);
        r.flash_base = m.base;
        r.size = m.size;
        ASSERT_EQ(VEXOMTDModifyFISEntry("/dev/mtd7", &r), 0);
    }
    // Renaming device 5 means no directory entry names it, so the vexocfg move is not applied to
    // it.
    vt::SetDeviceState(5, "name", "unlisted");  // a device the directory does not name
    // Before the restart the kernel's table still shows rd.gz at its old base.
    EXPECT_EQ(vt::DeviceState(2)["offset"], "0xFF940000");
    vt::RebootFlash();
    EXPECT_EQ(vt::DeviceState(2)["offset"], "0xFF960000");
    EXPECT_EQ(vt::DeviceState(2)["size"], "0x260000");
    // 0xFF960000 - 0xFF800000 = 0x160000, so rd.gz's window now starts at chip offset 0x160000.
    EXPECT_TRUE(vt::DeviceBytes(2) == vt::ChipBytes().substr(0x160000, 0x260000));
    // Device 5 gets 0xFFF60000 and 0x80000, not the moved vexocfg values, since its name matches
    // no entry.
    EXPECT_EQ(vt::DeviceState(5)["offset"], "0xFFF60000");
    EXPECT_EQ(vt::DeviceState(5)["size"], "0x80000");
    // The devices whose entries did not move keep the bases and sizes from the original layout.
    for (int n : {0, 1, 3, 4, 6, 7}) {
        EXPECT_EQ(std::stoul(vt::DeviceState(n)["offset"], nullptr, 16), flash.parts[size_t(n)].base) << n;
        EXPECT_EQ(std::stoul(vt::DeviceState(n)["size"], nullptr, 16), flash.parts[size_t(n)].size) << n;
    }

    // Disk-on-chip: the driver's table stays as it is.
    vt::LayOutFlash(vt::DocFlash());
    vt::SetDeviceState(2, "size", "0x4000");
    vt::RebootFlash();
    // On the disk-on-chip layout the restart leaves the driver's table alone, so the size set just
    // before it stays.
    EXPECT_EQ(vt::DeviceState(2)["size"], "0x4000");
    EXPECT_EQ(vt::DeviceState(2)["offset"], "0x140000");
}

// ---- dd of the simulated appliance ------------------------------------------------

class SimDdTest : public MtdTest {
protected:
    void SetUp() override {
        MtdTest::SetUp();
        // Installs the appliance tools and writes a 300-byte 'Z' image that the dd cases copy.
        vt::InstallApplianceTools();
        sb.Write("/tmp/img", std::string(300, 'Z'));
    }
    // <root>/bin/dd as the updater runs it; its exit code, stderr in /tmp/dd.err.
    int Dd(const std::string& operands) {
        // The dd path and the error file are shell-quoted real sandbox paths; the operands are
        // passed as written. system's status gives the exit code, or -1 when dd was ended by a
        // signal.
        const int status = system((vexo::ShellWord(sb.P("/bin/dd")) + " " + operands + " 2>" +
                                   vexo::ShellWord(sb.P("/tmp/dd.err"))).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Op(const std::string& key, const std::string& logical) {
        // Builds "key=path", with the logical sandbox path turned into its real, quoted path.
        return key + "=" + vexo::ShellWord(sb.P(logical));
    }
};

TEST_F(SimDdTest, WritesGoThroughTheFlashRules) {
    struct {
        const char* what;
        std::function<void()> arrange;
        std::string operands;
        bool ok;
        std::string expected;  // the first 400 bytes of mtd1 afterwards
    } cases[] = {
        {"onto erased cells", [] { ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0); }, "bs=100 seek=1", true,
         std::string(100, '\xFF') + std::string(300, 'Z')},
        {"without an erase: old AND new", [] {}, "bs=100 seek=1", true, ""},
        {"a write fault", [this] { sb.InjectFault("flash.mtd1.write"); }, "bs=100", false, ""},
        {"a locked device", [] { ASSERT_EQ(VEXOMTDLockPartition("/dev/mtd1"), 0); }, "bs=100", false, ""},
        {"at the window's end", [] {}, "bs=100 seek=10486", false, ""},
    };
    // Expected bytes without an erase: bytes 100..399 become the old content ANDed with 'Z',
    // because writes only clear bits.
    std::string anded = flash.parts[1].content.substr(0, 400);
    for (size_t i = 100; i < 400; ++i) anded[i] = char(anded[i] & 'Z');
    cases[1].expected = anded;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case lays the flash out again and clears the faults, so no lock, fault or write
        // carries into the next case.
        vt::LayOutFlash(flash);
        sb.Write("/.sim/faults", "");
        // arrange runs after the reset and before the snapshot, so each case's setup is part of
        // "before".
        c.arrange();
        const std::string before = vt::DeviceBytes(1);
        // Case 5: seek=10486 with bs=100 starts at byte 1,048,600, which is past the 0x100000
        // (1,048,576) window end. The first write fails, and no byte changes.
        EXPECT_EQ(Dd(Op("if", "/tmp/img") + " " + Op("of", "/dev/mtd1") + " " + c.operands), c.ok ? 0 : 1);
        if (c.ok) {
            EXPECT_TRUE(vt::DeviceBytes(1).substr(0, 400) == c.expected);
            // Each successful case counts exactly 300 written bytes, because LayOutFlash starts
            // the counters again.
            EXPECT_EQ(vt::Counters(1).written, 300u);
        } else {
            EXPECT_NE(sb.Read("/tmp/dd.err").find("dd: "), std::string::npos);
            EXPECT_TRUE(vt::DeviceBytes(1) == before);
        }
        EXPECT_EQ(sb.Read("/dev/mtd1"), "");
    }
    // A copy that runs past the window's end is short: dd fails.
    EXPECT_EQ(Dd(Op("if", "/tmp/img") + " " + Op("of", "/dev/mtd1") + " bs=100 seek=10485"), 1);
    EXPECT_NE(sb.Read("/tmp/dd.err").find("short write"), std::string::npos);
    EXPECT_EQ(vt::DeviceBytes(1).substr(0x100000 - 76), std::string(76, 'Z'));
}

TEST_F(SimDdTest, ReadsTheWindowAndTruncatesAPlainOutputFile) {
    sb.Write("/tmp/out", std::string(0x300000, 'o'));
    // dd truncates the existing 3 MiB file to what it copied: the whole 0x280000-byte window,
    // which also matches the read counter.
    ASSERT_EQ(Dd(Op("if", "/dev/mtd2") + " " + Op("of", "/tmp/out") + " bs=16384"), 0);
    EXPECT_TRUE(sb.Read("/tmp/out") == vt::DeviceBytes(2));
    EXPECT_EQ(vt::Counters(2).read, 0x280000u);
    // count in blocks; conv=notrunc keeps the rest of the file.
    ASSERT_EQ(Dd(Op("if", "/tmp/img") + " " + Op("of", "/tmp/out") + " bs=100 count=2 conv=notrunc"), 0);
    const std::string out = sb.Read("/tmp/out");
    EXPECT_EQ(out.size(), 0x280000u);
    // count=2 with bs=100 writes 200 'Z' bytes; conv=notrunc leaves byte 200 and the rest of the
    // file as mtd2 wrote them.
    EXPECT_EQ(out.substr(0, 201), std::string(200, 'Z') + vt::DeviceBytes(2)[200]);
    // conv=sync is rejected as an invalid operand, and dd exits 1.
    EXPECT_EQ(Dd(Op("if", "/tmp/img") + " " + Op("of", "/tmp/out") + " bs=100 conv=sync"), 1);
    EXPECT_NE(sb.Read("/tmp/dd.err").find("invalid operand"), std::string::npos);
}

TEST_F(SimDdTest, APowerCutStopsTheProgramsWholeProcessGroup) {
    sb.Write("/tmp/img", std::string(0x40000, 'Z'));
    // The program under test runs dd and would go on after it.
    const std::string script = vexo::ShellWord(sb.P("/bin/dd")) + " " + Op("if", "/tmp/img") + " " +
                               Op("of", "/dev/mtd1") + " bs=16384 2>/dev/null; echo after > " +
                               vexo::ShellWord(sb.P("/tmp/after"));
    struct {
        const char* fault;
        size_t written;
    } cases[] = {{"dd.powercut=1", 0x20000}, {"flash.mtd1.powercut:40000", 40000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        vt::LayOutFlash(flash);
        ASSERT_EQ(VEXOMTDErasePartition("/dev/mtd1"), 0);
        // Each case installs only its own fault and sets dd.count back to "0".
        sb.Write("/.sim/faults", std::string(c.fault) + "\n");
        sb.Write("/.sim/dd.count", "0");
        // The machine run reports -SIGKILL, and /tmp/after never appears, so the shell that would
        // have run echo was killed along with dd.
        EXPECT_EQ(vt::RunAsMachine({"/bin/sh", "-c", script}), -SIGKILL);
        EXPECT_FALSE(sb.Exists("/tmp/after"));
        const std::string bytes = vt::DeviceBytes(1);
        EXPECT_EQ(bytes.substr(0, c.written), std::string(c.written, 'Z'));
        // Bytes up to the cut hold 'Z' and every byte after it is still 0xFF, so nothing is
        // written after the cut.
        EXPECT_EQ(bytes.find_first_not_of('\xFF', c.written), std::string::npos);
    }
    // Outside such a group only dd itself stops.
    sb.Write("/.sim/dd.count", "0");
    // The last case's power-cut fault is still in the faults file, so this dd run is cut as well.
    // Here only a nonzero result is required, and the test process goes on.
    EXPECT_NE(Dd(Op("if", "/tmp/img") + " " + Op("of", "/dev/mtd1") + " bs=16384"), 0);
}

TEST_F(SimDdTest, RefusesPathsOutsideTheRootAndRunsOnlyUnderTheSimulation) {
    // of=/dev/null names a real path outside the sandbox root, so dd refuses it and exits 1.
    EXPECT_EQ(Dd(Op("if", "/tmp/img") + " of=/dev/null"), 1);
    EXPECT_NE(sb.Read("/tmp/dd.err").find("outside the sandbox"), std::string::npos);
    const std::string direct = "env -u VEXO_PLATFORM " + vexo::ShellWord(std::string(VEXO_BUILD_DIR) + "/vexo_simdd") +
                               " " + Op("if", "/tmp/img") + " " + Op("of", "/dev/mtd1") + " 2>/dev/null";
    // Run directly with VEXO_PLATFORM removed from its environment, the simulated dd fails and
    // leaves the node file empty.
    EXPECT_NE(system(direct.c_str()), 0);
    EXPECT_EQ(sb.Read("/dev/mtd1"), "");
}

TEST_F(MtdTest, DiskOnChipRequests) {
    vt::SimFlash doc = vt::DocFlash();
    vt::LayOutFlash(doc);
    Dev d(0);
    uint32_t size[8], len[8];
    // DocGetPartitions fills eight sizes and eight data lengths, which match the layout's parts.
    ASSERT_EQ(pf::DocGetPartitions(d.fd, size, len), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(size[i], doc.parts[size_t(i)].size);
        EXPECT_EQ(len[i], doc.parts[size_t(i)].datalen);
    }
    errno = 0;
    // A format with 968 units fails with EINVAL, while 967 is accepted below.
    EXPECT_EQ(pf::DocFormat(d.fd, 968), -1);
    EXPECT_EQ(errno, EINVAL);
    const uint32_t tooMany[8] = {100, 100, 100, 100, 100, 100, 100, 268};  // 968 units
    // The units add up to 968, so the partition request fails and mtd7 keeps its content padded
    // with 0xFF.
    EXPECT_EQ(pf::DocPartition(d.fd, tooMany), -1);
    EXPECT_EQ(vt::DeviceBytes(7), doc.parts[7].content + std::string(doc.parts[7].size - doc.parts[7].datalen, '\xFF'));

    ASSERT_EQ(pf::DocFormat(d.fd, 967), 0);
    const uint32_t units[8] = {16, 80, 150, 218, 8, 32, 1, 1};
    // After the format, each partition is units × 16384 bytes and blank. 16+80+150+218+8+32+1+1 =
    // 506 units.
    ASSERT_EQ(pf::DocPartition(d.fd, units), 0);
    ASSERT_EQ(pf::DocGetPartitions(d.fd, size, len), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(size[i], units[i] * 16384u);
        EXPECT_EQ(vt::DeviceBytes(i), std::string(units[i] * 16384u, '\xFF'));
    }
    // mtd2 starts after 96 units: 96 × 16384 = 0x180000.
    EXPECT_EQ(vt::DeviceState(2)["offset"], "0x180000");  // (16 + 80) units
    const uint32_t all[8] = {100, 100, 100, 100, 100, 100, 100, 267};
    // 7 × 100 + 267 = 967 units, which fills the formatted count exactly, and is accepted.
    EXPECT_EQ(pf::DocPartition(d.fd, all), 0);

    sb.InjectFault("flash.mtd0.docinfo");
    // With the docinfo fault injected, reading the table fails.
    EXPECT_EQ(pf::DocGetPartitions(d.fd, size, len), -1);
}

TEST_F(MtdTest, RequestsOnAFileThatIsNoFlashDeviceFail) {
    sb.Write("/tmp/plain", "data");
    int fd = open(sb.P("/tmp/plain").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    VEXOMTDINFO info;
    errno = 0;
    // On a plain file the info ioctl fails with ENOTTY, while pf::Read still reads the file's 4
    // bytes.
    EXPECT_EQ(pf::GetInfo(fd, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    char buf[4];
    EXPECT_EQ(pf::Read(fd, buf, 4), 4);
    close(fd);
}
