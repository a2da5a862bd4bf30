/*
 * Tests how USB shares get their numbers: a device name leads to its GUID through
 * SZF_USB_GUID_TAB, and the GUID leads to a number through SZF_USBNO_GUID_MAP. The "used" list in
 * SZF_USB_DISK_APPLYING marks the numbers that are taken, and the cases show only 1 to 15
 * counting. The cases cover lookup, choosing the smallest free number, editing the used list,
 * registering or taking over a number, rolling back, and failing without writes while another
 * process holds lock_usbidmap. The fixture helpers read the used list back so the cases can
 * compare it.
 */
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_usbno.h"
#include "vlib_err.h"
#include "vlib_lock.h"

using vexo::test::SandboxTest;

namespace {

// Every case starts with GUIDs for sdb, sdc and sdd only, so sdz stands for a device that has no
// GUID at all.
class UsbNoTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(SZF_USB_GUID_TAB, "sdb=\"GUID-B\"\nsdc=\"GUID-C\"\nsdd=\"GUID-D\"\n");
    }
    // Puts an unrelated sdb="init" line before the used list, so the cases can check that
    // rewriting the list keeps the other keys.
    void Used(const std::string& list) { sb.Write(SZF_USB_DISK_APPLYING, "sdb=\"init\"\nused=\"" + list + "\"\n"); }
    // Returns the text between used=" and the next quote. For sdb="init" then used="1,4", at+6
    // points just past the opening quote, and the length end-at-6 gives "1,4". It returns
    // "<absent>" when there is no key.
    std::string UsedValue() const {
        const std::string t = sb.Read(SZF_USB_DISK_APPLYING);
        const size_t at = t.find("used=\"");
        if (at == std::string::npos) return "<absent>";
        return t.substr(at + 6, t.find('"', at + 6) - at - 6);
    }
    // Splits the used value on commas and sorts it, so "9,1,4" gives {1,4,9} whatever order the
    // library wrote. An empty value gives an empty vector, while "<absent>" makes std::stoi throw.
    std::vector<int> UsedNumbers() const {
        std::vector<int> out;
        std::string v = UsedValue();
        size_t pos = 0;
        while (pos < v.size()) {
            size_t comma = v.find(',', pos);
            out.push_back(std::stoi(v.substr(pos, comma - pos)));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The map gives GUID-B the number 12 and GUID-C the number 3. Lookup by device goes through the
// GUID table, so sdc resolves to 3.
TEST_F(UsbNoTest, LookupByGuidAndDevice) {
    sb.Write(SZF_USBNO_GUID_MAP, "1=\"GUID-X\"\n3=\"GUID-C\"\n12=\"GUID-B\"\n");
    int n = 0;
    EXPECT_EQ(0, VEXOUSBPostFixNumberGetByGuid("GUID-B", &n));
    EXPECT_EQ(12, n);
    // A failed lookup also sets the output to -1.
    EXPECT_EQ(-1, VEXOUSBPostFixNumberGetByGuid("guid-b", &n));  // case matters
    EXPECT_EQ(-1, n);
    EXPECT_EQ(0, VEXOUSBPostFixNumberGet("sdc", &n));
    EXPECT_EQ(3, n);
    // sdd has a GUID, but GUID-D has no number, so the lookup fails.
    EXPECT_EQ(-1, VEXOUSBPostFixNumberGet("sdd", &n));
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOUSBPostFixNumberGet("sdz", &n));
    EXPECT_EQ(VLIB_ERR_NOT_FOUND, VLIBErrGet());
    EXPECT_EQ(-1, VEXOUSBPostFixNumberGet(nullptr, &n));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_EQ(-1, VEXOUSBPostFixNumberGetByGuid(nullptr, &n));
}

// The smallest number from 1 up that is not in the used list wins. In "0,1,16,2", 0 and 16 are
// logged as unreasonable and ignored, so 1 and 2 are taken and the result is 3. With all fifteen
// numbers used, the result is -1.
TEST_F(UsbNoTest, ChoosesSmallestFreeNumber) {
    struct Case { const char* used; int want; } cases[] = {
        {"1,2,4", 3}, {"", 1}, {"2,3", 1},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", -1},
        {"0,1,16,2", 3},
    };
    for (const auto& c : cases) {
        Used(c.used);
        EXPECT_EQ(c.want, VEXOUSBIPostFixNumberChoose("sdd")) << c.used;
    }
    const auto log = sb.SyslogLines();
    bool saw0 = false, saw16 = false;
    for (const auto& l : log) {
        saw0 |= l.find("Find an unreasonable share number 0") != std::string::npos;
        saw16 |= l.find("Find an unreasonable share number 16") != std::string::npos;
    }
    EXPECT_TRUE(saw0 && saw16);
    // When the applying file has no used key, nothing is taken, so the answer is 1.
    sb.Write(SZF_USB_DISK_APPLYING, "sdb=\"init\"\n");
    EXPECT_EQ(1, VEXOUSBIPostFixNumberChoose("sdd"));  // no used key
    // A disk with a number keeps it, used or not.
    sb.Write(SZF_USBNO_GUID_MAP, "7=\"GUID-D\"\n");
    Used("7");
    EXPECT_EQ(7, VEXOUSBIPostFixNumberChoose("sdd"));
    EXPECT_EQ(-1, VEXOUSBIPostFixNumberChoose(nullptr));
}

// The second argument 0 adds a number and 1 removes it. Adding a number that is already there does
// not repeat it. Removing every number leaves used="" and keeps the other lines, and no .tmp file
// is left behind.
TEST_F(UsbNoTest, UsedListAddAndRemove) {
    Used("1,4");
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(9, 0));
    EXPECT_EQ(UsedNumbers(), (std::vector<int>{1, 4, 9}));
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(4, 0));  // already there: once
    EXPECT_EQ(UsedNumbers(), (std::vector<int>{1, 4, 9}));
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(4, 1));
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(1, 1));
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(9, 1));
    EXPECT_EQ(UsedValue(), "");  // the key stays, empty
    EXPECT_NE(sb.Read(SZF_USB_DISK_APPLYING).find("sdb=\"init\""), std::string::npos);
    EXPECT_FALSE(sb.Exists("/tmp/usbdiskapplying.tmp"));
}

// A missing applying file is created holding only the used line.
TEST_F(UsbNoTest, UsedListCreatedWhenMissing) {
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(2, 0));
    EXPECT_EQ(sb.Read(SZF_USB_DISK_APPLYING), "used=\"2\"\n");
}

// With 1 already used, sdb gets 2. The "junk" value shows that prev is cleared when the number had
// no owner. The Ex form then forces number 1 for sdc: it rewrites that map line in place and
// reports GUID-X as the old owner.
TEST_F(UsbNoTest, RegisterBindsGuidAndMarksUsed) {
    sb.Write(SZF_USBNO_GUID_MAP, "1=\"GUID-X\"\n");
    Used("1");
    int n = 0;
    char prev[64] = "junk";
    ASSERT_EQ(0, VEXOUSBRegisterPostFixNumber("sdb", &n, prev, sizeof prev));
    EXPECT_EQ(2, n);
    EXPECT_STREQ(prev, "");
    EXPECT_EQ(sb.Read(SZF_USBNO_GUID_MAP), "1=\"GUID-X\"\n2=\"GUID-B\"\n");
    EXPECT_EQ(UsedNumbers(), (std::vector<int>{1, 2}));
    // Taking over number 1 of an unplugged disk reports its previous owner.
    ASSERT_EQ(0, VEXOUSBRegisterPostFixNumberEx("sdc", &n, prev, sizeof prev, 1));
    EXPECT_EQ(1, n);
    EXPECT_STREQ(prev, "GUID-X");
    EXPECT_EQ(sb.Read(SZF_USBNO_GUID_MAP), "1=\"GUID-C\"\n2=\"GUID-B\"\n");
    // The lock is free again.
    EXPECT_EQ(0, ErrVLIBFileLock(VLIB_LOCK_USBIDMAP | VLIB_LOCK_EX_NB, 0));
    VLIBErrVLIBFileUnlock(VLIB_LOCK_USBIDMAP);
}

TEST_F(UsbNoTest, ReturningDiskGetsItsNumberUnlessTakenOver) {
    // Null output pointers are allowed. Along the way, the GUID map keeps the number of an
    // unplugged disk, so sdb gets 1 back until sdc takes 1 over, after which sdb gets the next
    // free number, 2.
    ASSERT_EQ(0, VEXOUSBRegisterPostFixNumber("sdb", nullptr, nullptr, 0));  // gets 1
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(1, 1));                               // unplugged
    int n = 0;
    ASSERT_EQ(0, VEXOUSBRegisterPostFixNumber("sdb", &n, nullptr, 0));
    EXPECT_EQ(1, n);
    ASSERT_EQ(0, VEXOIModifyUSBUsedList(1, 1));
    char prev[64];
    ASSERT_EQ(0, VEXOUSBRegisterPostFixNumberEx("sdc", &n, prev, sizeof prev, 1));  // takes 1 over
    EXPECT_STREQ(prev, "GUID-B");
    ASSERT_EQ(0, VEXOUSBRegisterPostFixNumber("sdb", &n, nullptr, 0));
    EXPECT_EQ(2, n);
}

// A device without a GUID, a null device, and a full used list all fail before the map file is
// created.
TEST_F(UsbNoTest, RegisterFailures) {
    int n = 0;
    EXPECT_EQ(-1, VEXOUSBRegisterPostFixNumber("sdz", &n, nullptr, 0));  // no GUID
    EXPECT_FALSE(sb.Exists(SZF_USBNO_GUID_MAP));
    EXPECT_EQ(-1, VEXOUSBRegisterPostFixNumber(nullptr, &n, nullptr, 0));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    Used("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
    EXPECT_EQ(-1, VEXOUSBRegisterPostFixNumber("sdd", &n, nullptr, 0));
    EXPECT_FALSE(sb.Exists(SZF_USBNO_GUID_MAP));
}

// Rolling back sets the number's map line to the given GUID, or to "" for none, and removes the
// number from the used list. A number that is not in the map, such as 9, is appended. A null GUID
// is rejected.
TEST_F(UsbNoTest, RollBackToPreviousOwnerOrNone) {
    sb.Write(SZF_USBNO_GUID_MAP, "5=\"GUID-B\"\n6=\"GUID-C\"\n");
    Used("5,6");
    ASSERT_EQ(0, VEXOUSBRollBackPostFixNumberMap(5, ""));
    EXPECT_EQ(sb.Read(SZF_USBNO_GUID_MAP), "5=\"\"\n6=\"GUID-C\"\n");
    EXPECT_EQ(UsedValue(), "6");
    ASSERT_EQ(0, VEXOUSBRollBackPostFixNumberMap(6, "GUID-X"));
    EXPECT_EQ(sb.Read(SZF_USBNO_GUID_MAP), "5=\"\"\n6=\"GUID-X\"\n");
    EXPECT_EQ(UsedValue(), "");
    ASSERT_EQ(0, VEXOUSBRollBackPostFixNumberMap(9, "GUID-Y"));  // appended
    EXPECT_EQ(sb.Read(SZF_USBNO_GUID_MAP), "5=\"\"\n6=\"GUID-X\"\n9=\"GUID-Y\"\n");
    EXPECT_EQ(-1, VEXOUSBRollBackPostFixNumberMap(5, nullptr));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
}

// While another process holds the exclusive lock, both the used-list edit and the rollback fail
// with VLIB_ERR_LOCK, log the failed lock call in syslog, and leave used="1" as it was.
TEST_F(UsbNoTest, BusyLockFailsWithoutWriting) {
    Used("1");
    // Another process of the appliance holds the lock.
    vexo::test::LockHolder other(sb.P("/tmp/lock/lock_usbidmap"), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOIModifyUSBUsedList(2, 0));
    EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
    bool logged = false;
    for (const auto& l : sb.SyslogLines())
        logged |= l.find("VEXOIModifyUSBUsedList(") != std::string::npos &&
                  l.find("ErrVLIBFileLock() failed.") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(-1, VEXOUSBRollBackPostFixNumberMap(1, ""));
    EXPECT_EQ(UsedValue(), "1");
}

}  // namespace
