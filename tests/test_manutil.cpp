/*
 * Checks the manufacturing-data calls: the two MAC addresses with their check bytes, the serial
 * number with its sum byte, the boot flash version text, the stress data block and the factory
 * configuration lines. Every case runs on simulated flash devices laid out by vt::LayOutFlash,
 * under one of two editions the settings select: Normal keeps vendor data in a plain file at
 * SZF_MANUTIL_VENDOR, while Pikkel keeps it on the NOR device /dev/mtd3, which must be unlocked
 * and erased before a write. A test builds its edition, patches bytes into the device image and
 * then compares what the get and set calls return with the image's bytes. Tests that delete a
 * device call vexo::ResetProcessState first.
 */
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "simflash.h"
#include "vexo_internal.h"
#include "vexo_manutil.h"
#include "vlib_err.h"
#include "vlib_list.h"

using vexo::test::SandboxTest;
namespace vt = vexo::test;

namespace {

using Bytes = std::vector<unsigned char>;

// Seven bytes per address. GetMac must return both records back to back, 14 bytes, and the damage
// tests treat the seventh byte of each record as its check byte.
const Bytes kMac1 = {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C, 0x64};
const Bytes kMac2 = {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0D, 0x65};
const std::string kSerial = "1130LAN042";

// Joins the parts in order so that an expected image can be written as its fields, for example
// address, address, gap, serial.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the 11-byte serial record: the ten characters followed by their sum kept to 8 bits. For
// "AB" the appended byte would be 0x41 + 0x42 = 0x83, and larger sums wrap modulo 256.
Bytes SerialBlock(const std::string& sn) {
    Bytes b(sn.begin(), sn.end());
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    b.push_back(uint8_t(sum));
    return b;
}

// Cuts a byte range out of a device image for comparison. The caller must keep offset + len within
// the string.
Bytes At(const std::string& bytes, size_t offset, size_t len) {
    return Bytes(bytes.begin() + long(offset), bytes.begin() + long(offset + len));
}

class ManutilTest : public SandboxTest {
protected:
    // Normal edition: the vendor device stands for the board's own vendor
    // driver, which stores what is written (a plain file, no flash rules).
    void Normal() {
        vt::LayOutFlash(vt::NormalFlash());
        sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"kestrova_powerpc_q7g+_1hd\"\n");
        sb.Write(SZF_MANUTIL_VENDOR, vt::DefaultImage("vendor", 0x20000));
    }
    // Pikkel edition: the vendor partition is the NOR flash device /dev/mtd3.
    void Pikkel() {
        vt::LayOutFlash(vt::PikkelFlash());
        sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"kestrova_powerpc_1hd_pikkel\"\n");
    }
    // Changes vendor bytes in place (in the flash file on the pikkel edition).
    void Patch(const std::string& device, size_t offset, const Bytes& bytes) {
        // Reads the whole image, overwrites bytes.size() bytes in place and writes it back, so the
        // length stays the same as long as the range lies inside the image.
        std::string img = sb.Read(device);
        img.replace(offset, bytes.size(), std::string(bytes.begin(), bytes.end()));
        sb.Write(device, img);
    }
    bool Logged(const std::string& text) {
        for (const std::string& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

Bytes GetMac() {
    // Prefilled with 0xEE so that any byte the call does not write stands out in the comparison.
    Bytes b(VEXO_MANUTIL_MAC_SIZE, 0xEE);
    EXPECT_EQ(VEXOManutilGetMacAddr(b.data()), 0);
    return b;
}

Bytes GetSN() {
    Bytes b(VEXO_MANUTIL_SN_SIZE, 0xEE);
    EXPECT_EQ(VEXOManutilGetSN(b.data()), 0);
    return b;
}

// ---- Reading -----------------------------------------------------------------------------

TEST_F(ManutilTest, ReadsAddressesAndSerialThroughTheFlashLayer) {
    // The read counter must equal MAC plus serial size exactly. That shows both getters read only
    // their own fields from mtd4 and never the whole partition.
    vt::LayOutFlash(vt::NormalFlash());
    sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"kestrova_powerpc_q7g+_1hd\"\n");
    // The vendor node names the flash device that holds the data.
    ASSERT_EQ(symlink("mtd4", sb.P(SZF_MANUTIL_VENDOR).c_str()), 0);
    EXPECT_EQ(GetMac(), Concat({kMac1, kMac2}));
    EXPECT_EQ(GetSN(), SerialBlock(kSerial));
    EXPECT_EQ(vt::Counters(4).read, uint64_t(VEXO_MANUTIL_MAC_SIZE + VEXO_MANUTIL_SN_SIZE));
    // A read failure of the device.
    sb.InjectFault("flash.mtd4.read");
    Bytes b(VEXO_MANUTIL_MAC_SIZE);
    EXPECT_EQ(VEXOManutilGetMacAddr(b.data()), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
}

TEST_F(ManutilTest, DamagedFieldsReadAsZeros) {
    Normal();
    // Layout from these patches: the first address is at 0-5 with its check byte at 6, the second
    // address is at 7-12 with its check byte at 13, and the serial starts at offset 32.
    const Bytes zero6(6, 0);
    // First check byte wrong, second right: six zeros, then the untouched
    // second address; both check bytes stay as read.
    Patch(SZF_MANUTIL_VENDOR, 6, {0x85});
    EXPECT_EQ(GetMac(), Concat({zero6, {0x85}, kMac2}));
    // Both wrong.
    Patch(SZF_MANUTIL_VENDOR, 13, {0x00});
    EXPECT_EQ(GetMac(), Concat({zero6, {0x85}, zero6, {0x00}}));
    // A serial number whose check byte does not match.
    Patch(SZF_MANUTIL_VENDOR, 33, {'2'});
    Bytes sn = GetSN();
    EXPECT_EQ(Bytes(sn.begin(), sn.begin() + 10), Bytes(10, 0));
    EXPECT_EQ(sn[10], SerialBlock(kSerial)[10]);
}

// Null pointers are refused before any device is touched, with VLIB_ERR_BAD_PARAM for all four
// calls.
TEST_F(ManutilTest, BadArgumentsAndMissingDevice) {
    Normal();
    EXPECT_EQ(VEXOManutilGetMacAddr(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOManutilGetSN(nullptr), -1);
    EXPECT_EQ(VEXOManutilSetMacAddr(nullptr), -1);
    EXPECT_EQ(VEXOManutilSetSN(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    vexo::ResetProcessState();
    unlink(sb.P(SZF_MANUTIL_VENDOR).c_str());
    Bytes b(VEXO_MANUTIL_MAC_SIZE);
    EXPECT_EQ(VEXOManutilGetMacAddr(b.data()), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    // The setters need the part they keep; nothing is written without it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(VEXOManutilSetMacAddr(b.data()), -1);
    EXPECT_EQ(VEXOManutilSetSN(b.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "get serial number error\nget MAC error\n");
    EXPECT_FALSE(sb.Exists(SZF_MANUTIL_VENDOR));
}

// ---- Writing ----------------------------------------------------------------------------------

TEST_F(ManutilTest, SettingTheSerialKeepsAddressesAsRead) {
    Normal();
    // The 18-byte gap at 14-31 is filled with 0x77 here. After the set, the layout is 14 address
    // bytes, an 18-byte zero gap and the 11-byte serial, 43 bytes in all.
    Patch(SZF_MANUTIL_VENDOR, 14, Bytes(18, 0x77));  // the gap is rewritten as zeros
    Patch(SZF_MANUTIL_VENDOR, 6, {0x85});           // first address damaged
    const Bytes sn = SerialBlock("9999XYZ001");
    EXPECT_EQ(VEXOManutilSetSN(sn.data()), 0);
    const std::string img = sb.Read(SZF_MANUTIL_VENDOR);
    // The damaged first address is written back as it read, six zeros plus the bad check byte. The
    // intact second address and the new serial follow it.
    EXPECT_EQ(At(img, 0, 43), Concat({Bytes(6, 0), {0x85}, kMac2, Bytes(18, 0), sn}));
    // Nothing after the image changes: the boot flash version stays.
    EXPECT_EQ(img.size(), 0x20000u);
    EXPECT_EQ(img.compare(0x12000, 19, "RedBoot flash 1.0.3"), 0);
    EXPECT_EQ(GetSN(), sn);
}

TEST_F(ManutilTest, SettingAddressesKeepsTheSerial) {
    Normal();
    const Bytes mac = {0x00, 0x11, 0x32, 0x01, 0x02, 0x03, 0x49, 0x00, 0x11, 0x32, 0x01, 0x02, 0x04, 0x4A};
    EXPECT_EQ(VEXOManutilSetMacAddr(mac.data()), 0);
    EXPECT_EQ(GetMac(), mac);
    EXPECT_EQ(GetSN(), SerialBlock(kSerial));
}

TEST_F(ManutilTest, PikkelVendorPartitionIsUnlockedAndErasedBeforeTheWrite) {
    Pikkel();
    // The partition starts locked. The set must unlock it, erase 0x10000 bytes and write, and the
    // partition stays unlocked afterwards.
    vt::SetDeviceState(3, "locked", "1");
    const Bytes sn = SerialBlock("0000000001");
    EXPECT_EQ(VEXOManutilSetSN(sn.data()), 0);
    const std::string img = vt::DeviceBytes(3);
    EXPECT_EQ(At(img, 0, 43), Concat({kMac1, kMac2, Bytes(18, 0), sn}));
    // Everything after the 43 written bytes stays in the erased 0xFF state, so only the record is
    // rewritten.
    EXPECT_EQ(img.find_first_not_of('\xFF', 43), std::string::npos);  // the rest erased
    EXPECT_EQ(vt::DeviceState(3)["locked"], "0");                    // and left unlocked
    EXPECT_EQ(vt::Counters(3).erased, 0x10000u);
    EXPECT_EQ(GetSN(), sn);
}

TEST_F(ManutilTest, PikkelFlashFailuresStopTheWrite) {
    Pikkel();
    const Bytes mac = Concat({kMac2, kMac1});
    struct Case {
        const char* fault;
        const char* log;
        int code;
        bool dataKept;
    } const cases[] = {
        {"flash.mtd3.unlock", "(VEXOManutilSetMacAddr) VEXOMTDUnlockPartition(/dev/mtd3) fail", 0, true},
        {"flash.mtd3.erase", "(VEXOManutilSetMacAddr) VEXOMTDErasePartition(/dev/mtd3) fail", 0, true},
        {"flash.mtd3.write", "(VEXOManutilSetMacAddr) write /dev/mtd3 failed", VLIB_ERR_WRITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case lays the Pikkel flash out again and resets process state, so one case's
        // injected failure or partly erased device cannot carry over into the next.
        Pikkel();
        vexo::ResetProcessState();
        const std::string before = vt::DeviceBytes(3);
        sb.Write("/.sim/faults", std::string(c.fault) + "\n");
        EXPECT_EQ(VEXOManutilSetMacAddr(mac.data()), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
        EXPECT_TRUE(Logged("sdk/vexomanutil:") && Logged(c.log));
        EXPECT_EQ(vt::DeviceBytes(3) == before, c.dataKept);
    }
}

TEST_F(ManutilTest, EditionDecidesTheVendorDevice) {
    // Pikkel flash laid out, but only the hardware version says so.
    vt::LayOutFlash(vt::PikkelFlash());
    // The plain vendor file holds 64 zero bytes. A case that does not count as Pikkel therefore
    // reads 14 zeros, while a Pikkel case reads the real addresses from /dev/mtd3.
    sb.Write(SZF_MANUTIL_VENDOR, std::string(64, '\0'));
    struct Case {
        const char* unique;
        const char* hw;
        bool pikkel;
    } const cases[] = {
        {"kestrova_powerpc_q7g+_1hd", "VX-207-P\n", true},
        {"kestrova_powerpc_q7g+_1hd", "VX-207-Q\n", false},
        {"sdkdebug_x", "", true},
        {"short", "VX-207-P\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unique + std::string(" ") + c.hw);
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + c.unique + "\"\n");
        sb.Write("/proc/sys/kernel/vexo_hw_version", c.hw);
        EXPECT_EQ(GetMac(), c.pikkel ? Concat({kMac1, kMac2}) : Bytes(14, 0));
    }
}

// ---- Boot flash version -------------------------------------------------------------------------

TEST_F(ManutilTest, FlashVersionText) {
    Normal();
    char text[64];
    memset(text, 'Z', sizeof text);
    EXPECT_EQ(VEXOManutilGetFlashVersion(text, sizeof text), 0);
    EXPECT_STREQ(text, "RedBoot flash 1.0.3");

    // 39 non-zero characters come back whole with a terminator.
    const std::string full(39, 'V');
    Patch(SZF_MANUTIL_VENDOR, 0x12000, Bytes(full.begin(), full.end()));
    memset(text, 'Z', sizeof text);
    EXPECT_EQ(VEXOManutilGetFlashVersion(text, 40), 0);
    EXPECT_EQ(std::string(text), full);
    // The smallest buffer allowed holds 38 of them and the terminator; the
    // byte after it is untouched.
    memset(text, 'Z', sizeof text);
    // With 39 bytes the result is cut to 38 characters. The check of text[39] shows the call
    // writes no further than the buffer it was given.
    EXPECT_EQ(VEXOManutilGetFlashVersion(text, 39), 0);
    EXPECT_EQ(std::string(text), std::string(38, 'V'));
    EXPECT_EQ(text[39], 'Z');

    // 39 is the smallest size accepted: 38 is refused with VLIB_ERR_BAD_PARAM, as is a null
    // buffer.
    EXPECT_EQ(VEXOManutilGetFlashVersion(text, 38), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOManutilGetFlashVersion(nullptr, 64), -1);

    vexo::ResetProcessState();
    unlink(sb.P(SZF_MANUTIL_VENDOR).c_str());
    EXPECT_EQ(VEXOManutilGetFlashVersion(text, sizeof text), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(ManutilTest, FlashVersionOnDiskOnChipIsNotRead) {
    // On the DiskOnChip layout, a fixed version text is returned without reading the device, and
    // it fits in the smallest allowed buffer.
    vt::LayOutFlash(vt::DocFlash());
    sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"kestrova_powerpc_q7g+_1hd\"\n");
    char text[39];
    EXPECT_EQ(VEXOManutilGetFlashVersion(text, sizeof text), 0);
    EXPECT_STREQ(text, "M-Sys Ver 1.1");
}

// ---- Test data block ---------------------------------------------------------------------------------

TEST_F(ManutilTest, StressDataOnFlashReadsBackWhatTheFlashHolds) {
    Normal();
    const std::string before = vt::DeviceBytes(5);
    Bytes block(VEXO_MANUTIL_STRESS_SIZE);
    // Every byte has its high nibble set, so the AND with the earlier contents is visible. For
    // example, an old 0x3C and a new 0xF5 give 0x34.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0xF0 | (i & 0x0F));
    Bytes written = block;
    EXPECT_EQ(VEXOManutilStressData(written.data(), VEXO_MANUTIL_STRESS_WRITE), 0);
    // Written without an erase, NOR flash keeps old AND new; the caller gets
    // that back.
    const std::string after = vt::DeviceBytes(5);
    Bytes expected(block.size());
    // The stress block lies at offset 544 of mtd5. The expected result is the bitwise AND of old
    // and new, because nothing is erased first.
    for (size_t i = 0; i < block.size(); ++i) expected[i] = uint8_t(block[i] & uint8_t(before[544 + i]));
    EXPECT_EQ(At(after, 544, block.size()), expected);
    // On a write, the caller's buffer is overwritten with what the flash holds afterwards, not
    // left as it was passed in.
    EXPECT_EQ(written, expected);
    // The 544 bytes in front of the block must stay unchanged.
    EXPECT_EQ(after.compare(0, 544, before, 0, 544), 0);
    Bytes read(block.size());
    EXPECT_EQ(VEXOManutilStressData(read.data(), VEXO_MANUTIL_STRESS_READ), 0);
    EXPECT_EQ(read, expected);

    sb.InjectFault("flash.mtd5.read");
    EXPECT_EQ(VEXOManutilStressData(read.data(), VEXO_MANUTIL_STRESS_READ), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
}

TEST_F(ManutilTest, StressDataFileOnPikkel) {
    Pikkel();
    Bytes read(VEXO_MANUTIL_STRESS_SIZE, 0xAB);
    // Reading creates the missing file; there is nothing to read yet.
    EXPECT_EQ(VEXOManutilStressData(read.data(), VEXO_MANUTIL_STRESS_READ), 0);
    EXPECT_TRUE(sb.Exists(SZF_MANUTIL_STRESS_PIKKEL));
    EXPECT_EQ(read, Bytes(VEXO_MANUTIL_STRESS_SIZE, 0xAB));

    Bytes block(VEXO_MANUTIL_STRESS_SIZE);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    Bytes written = block;
    EXPECT_EQ(VEXOManutilStressData(written.data(), VEXO_MANUTIL_STRESS_WRITE), 0);
    EXPECT_EQ(written, block);
    const std::string file = sb.Read(SZF_MANUTIL_STRESS_PIKKEL);
    // The file is 544 + 652 = 1196 bytes: the block is 652 bytes and starts at offset 544, the
    // same position it has on flash.
    ASSERT_EQ(file.size(), 544u + 652u);
    EXPECT_EQ(At(file, 544, 652), block);
    EXPECT_EQ(VEXOManutilStressData(read.data(), VEXO_MANUTIL_STRESS_READ), 0);
    EXPECT_EQ(read, block);

    // Any operation other than read or write is refused, here 2 and -1.
    for (int op : {2, -1}) {
        EXPECT_EQ(VEXOManutilStressData(read.data(), op), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VEXOManutilStressData(nullptr, VEXO_MANUTIL_STRESS_READ), -1);
    // The directory cannot be written: the file cannot be created.
    unlink(sb.P(SZF_MANUTIL_STRESS_PIKKEL).c_str());
    // A directory sitting at the file's path makes the create fail, and the call reports
    // VLIB_ERR_OPEN.
    sb.Mkdir(SZF_MANUTIL_STRESS_PIKKEL);
    EXPECT_EQ(VEXOManutilStressData(block.data(), VEXO_MANUTIL_STRESS_WRITE), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

// ---- Configuration lines --------------------------------------------------------------------------------

TEST_F(ManutilTest, ConfLines) {
    const std::string longLine(2000, 'L');
    // Input mixes comment lines starting with '#', an empty line, lines with spaces and tabs
    // around them, a 2000-character line, a whitespace-only line and a last line with no newline.
    sb.Write(SZF_MANUTIL_CONF, "# factory tool\n\n  mac=1  \n#x\n\tsn=2\n" + longLine + "\n   \nlast");
    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(VEXOManutilGetConfLines(&list), 0);
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.push_back(SzVLIBSzListGet(list, i));
    // A long line keeps its first 1023 characters; the rest is no line of its own.
    EXPECT_EQ(items, (std::vector<std::string>{"mac=1", "sn=2", std::string(1023, 'L'), "", "last"}));
    VLIBSzListFree(list);

    EXPECT_EQ(VEXOManutilGetConfLines(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    unlink(sb.P(SZF_MANUTIL_CONF).c_str());
    list = PslVLIBSzListAlloc(512);
    // If the file is missing, the call fails with VLIB_ERR_OPEN and the list stays empty.
    EXPECT_EQ(VEXOManutilGetConfLines(&list), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(list->nItem, 0);
    VLIBSzListFree(list);
}

}  // namespace
