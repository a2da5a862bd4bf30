/*
 * Tests the USB device lookups inside a sandbox. SetUp writes a kernel device listing, a
 * vendor/product name map, a name-to-bus-path table and one device node. Each test calls a library
 * entry point and checks its return value, the record it fills, the code left in VLIBErrGet and
 * the syslog text. Records are built from the listing's T:, P:, S: and I: lines, and their texts
 * are replaced by map names when an entry matches. Names reach a bus and device number through the
 * table.
 */
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_usb.h"
#include "vlib_err.h"
#include "vlib_list.h"

using vexo::test::SandboxTest;

namespace {

// A root hub, a printer (two interfaces) on bus 2 device 5, a disk on bus 1
// device 4 with a blank-carrying product text.
const char kDevices[] =
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n"
    "B:  Alloc=  0/800 us ( 0%), #Int=  0, #Iso=  0\n"
    "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=01 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=0000 ProdID=0000 Rev= 2.06\n"
    "S:  Manufacturer=Linux 2.6.12 ehci_hcd\n"
    "S:  Product=EHCI Host Controller\n"
    "I:  If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
    "\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=99 Cnt=01 Dev#=  4 Spd=480 MxCh= 0\n"
    "P:  Vendor=0930 ProdID=6545 Rev= 1.00\n"
    "S:  Manufacturer=Kingfish Corp\n"
    "S:  Product=Data Stick  2GB\n"
    "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
    "\n"
    "T:  Bus=02 Lev=01 Prnt=01 Port=01 Cnt=01 Dev#=  5 Spd=1.5 MxCh= 0\n"
    "P:  Vendor=04b8 ProdID=0005 Rev= 1.00\n"
    "S:  Manufacturer=S.Printer Inc\n"
    "S:  Product=Stylus 42\n"
    "I:  If#= 0 Alt= 0 #EPs= 2 Cls=07(print) Sub=01 Prot=02 Driver=usblp\n"
    "I:  If#= 1 Alt= 0 #EPs= 1 Cls=ff(vend.) Sub=ff Prot=ff Driver=(none)\n";

// The vendor line is matched by four hex digits at the line start, the product line by one tab and
// four digits, and the two-tab line is not taken as a product. The printer test expects the bare
// names, so the quotes, trailing blanks and carriage return seen here are stripped.
const char kMap[] =
    "# usb ids\n"
    "0930  Kingfish Corporation\n"
    "\t0001  Other stick\n"
    "04b8  \"Printer Works\"  \n"
    "\t\t0005  interface line, not a product\n"
    "\t0005  Stylus Photo 42\r\n"
    "05ac  Fruit\n";

class UsbDevTest : public SandboxTest {
protected:
    // The base setup runs first so every path lands inside the sandbox root. lp0 and sdb map to
    // bus paths 002/005 and 001/004, which are the printer and disk entries of kDevices. The empty
    // /dev/sdb node makes sdb a present disk for the enumeration.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/proc/bus/usb/devices", kDevices);
        sb.Write("/usr/vexo/etc/usb.map", kMap);
        sb.Write("/tmp/usbtab", "lp0=/proc/bus/usb/002/005\nsdb=/proc/bus/usb/001/004\n");
        sb.Write("/dev/sdb", "");
    }
    // True when any syslog line contains text as a substring, so assertions match only a fragment
    // of a message.
    bool Logged(const std::string& text) {
        for (const std::string& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// The table value /proc/bus/usb/002/005 is read back as bus 2 and device 5; the two numbers are
// taken from the last two path fields.
TEST_F(UsbDevTest, NumbersOfANameFromItsBusPath) {
    int bus = 0, dev = 0;
    ASSERT_EQ(VEXOUSBIGetNumByName("lp0", &bus, &dev), 0);
    EXPECT_EQ(bus, 2);
    EXPECT_EQ(dev, 5);

    // A single field (005) and two fields without the /proc/bus/usb/ prefix (002/005) both fail.
    // Only the first is checked for its log line.
    sb.Write("/tmp/usbtab", "sdc=005\nsdd=002/005\n");
    EXPECT_EQ(VEXOUSBIGetNumByName("sdc", &bus, &dev), -1);
    EXPECT_TRUE(Logged("format error, szValue = [005]"));
    EXPECT_EQ(VEXOUSBIGetNumByName("sdd", &bus, &dev), -1);
    EXPECT_EQ(VEXOUSBIGetNumByName("sde", &bus, &dev), -1);
    EXPECT_TRUE(Logged("fail to get the value for key [sde]"));
    EXPECT_EQ(VEXOUSBIGetNumByName(nullptr, &bus, &dev), -1);
    EXPECT_TRUE(Logged("parameter error"));
}

// lp0 leads through the table to bus 2 device 5. Numbers come from the T:, I: and P: lines, so
// Spd=1.5 gives speed 1 and Cls=07 gives 7. The driver comes from the I: line, while manufacturer
// and product are replaced by the map names for vendor 04b8, product 0005.
TEST_F(UsbDevTest, PrinterRecordTakesMapNamesAndKernelFields) {
    VEXOUSBDEVINFO info;
    ASSERT_EQ(VEXOUSBDevGetInfo("lp0", &info), 0);
    EXPECT_EQ(info.type, VEXO_USBDEV_PRINTER);
    EXPECT_EQ(info.bus, 2);
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(info.device, 5);
    EXPECT_EQ(info.speed, 1);
    EXPECT_EQ(info.port, 1);
    EXPECT_EQ(info.cls, 7);
    EXPECT_EQ(info.subclass, 1);
    EXPECT_EQ(info.vendorId, 0x04b8);
    EXPECT_EQ(info.productId, 5);
    EXPECT_STREQ(info.szDriver, "usblp");
    EXPECT_STREQ(info.szManufacturer, "Printer Works");
    EXPECT_STREQ(info.szProduct, "Stylus Photo 42");
    EXPECT_EQ(VEXOUSBDevGetPort(&info), 1);
    EXPECT_EQ(VEXOUSBDevGetPort(nullptr), -1);
}

// Vendor 0930 is in the map but product 6545 is not, so only the manufacturer is replaced. The
// product keeps the kernel text with its double blank, and Port=99 is taken as written.
TEST_F(UsbDevTest, VendorWithoutProductKeepsTheKernelProductText) {
    VEXOUSBDEVINFO info;
    ASSERT_EQ(VEXOUSBDevGetInfo("sdb", &info), 0);
    EXPECT_EQ(info.type, VEXO_USBDEV_DISK);
    EXPECT_EQ(info.port, 99);
    EXPECT_STREQ(info.szManufacturer, "Kingfish Corporation");
    EXPECT_STREQ(info.szProduct, "Data Stick  2GB");
    EXPECT_STREQ(info.szDriver, "usb-storage");
}

// Without the map both kernel texts stay and the call still returns 0. The code set before the
// call survives, so a missing map is not reported as an error.
TEST_F(UsbDevTest, MissingMapKeepsKernelTextsAndCallerErrorCode) {
    unlink(sb.P("/usr/vexo/etc/usb.map").c_str());
    VLIBErrSet(0x1234);
    VEXOUSBDEVINFO info;
    ASSERT_EQ(VEXOUSBDevGetInfo("lp0", &info), 0);
    EXPECT_STREQ(info.szManufacturer, "S.Printer Inc");
    EXPECT_STREQ(info.szProduct, "Stylus 42");
    EXPECT_EQ(VLIBErrGet(), 0x1234);
}

// A bus path skips the name table. The same disk then has type OTHER instead of the DISK it gets
// through the name sdb.
TEST_F(UsbDevTest, BusPathLookupAndFailures) {
    char path[] = "/proc/bus/usb/001/004";
    VEXOUSBDEVINFO info;
    ASSERT_EQ(VEXOUSBDevBusnoGetInfo(path, &info), 0);
    EXPECT_EQ(info.type, VEXO_USBDEV_OTHER);
    EXPECT_EQ(info.device, 4);

    // Text without the bus path form is refused, and its value is logged.
    char bad[] = "usb4";
    EXPECT_EQ(VEXOUSBDevBusnoGetInfo(bad, &info), -1);
    EXPECT_TRUE(Logged("format error, szDeviceBusno = [usb4]"));

    // A well-formed path with no matching T: entry fails with the not-found code.
    char absent[] = "/proc/bus/usb/003/009";
    VLIBErrSet(0);
    EXPECT_EQ(VEXOUSBDevBusnoGetInfo(absent, &info), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);

    // An unknown name fails as a bad parameter, and the log names what could not be resolved.
    VLIBErrSet(0);
    EXPECT_EQ(VEXOUSBDevGetInfo("sdz", &info), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(Logged("get devnum & busnum for [sdz]"));

    // With the listing gone, even a known name fails with the open code.
    unlink(sb.P("/proc/bus/usb/devices").c_str());
    EXPECT_EQ(VEXOUSBDevGetInfo("lp0", &info), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(UsbDevTest, ClearedDeviceDoesNotMatchBusZeroDeviceZero) {
    // The second interface of the printer has no current device: asking for
    // bus 0 device 0 must not return it.
    VEXOUSBDEVINFO info;
    EXPECT_EQ(VEXOUSBIDevGetInfo(nullptr, &info, 0, 0), -1);
}

// Each I: line gives one record, so three devices with four interfaces give 4. The array is
// allocated by the call and released with free. Devices named in /tmp/usbtab also carry LISTED,
// and the hub has no flags at all.
TEST_F(UsbDevTest, ListHasOneRecordPerInterfaceAndMarksListedDevices) {
    VEXOUSBDEVINFO* list = nullptr;
    const int n = VEXOUSBDevListGetInfo(&list);
    ASSERT_EQ(n, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].type, 0);
    EXPECT_STREQ(list[0].szDriver, "hub");
    EXPECT_EQ(list[1].type, VEXO_USBDEV_DISK | VEXO_USBDEV_LISTED);
    EXPECT_EQ(list[2].type, VEXO_USBDEV_PRINTER | VEXO_USBDEV_LISTED);
    // PRINTER combined with LISTED equals 0x8004, which pins the bit values the list reports.
    EXPECT_EQ(list[2].type, 0x8004);
    EXPECT_STREQ(list[2].szProduct, "Stylus Photo 42");
    // The printer's second interface: ids remembered, no T: or S: data.
    EXPECT_EQ(list[3].type, 0);
    EXPECT_EQ(list[3].bus, 0);
    EXPECT_EQ(list[3].vendorId, 0x04b8);
    EXPECT_EQ(list[3].cls, 0xff);
    // Driver=(none) is stored without its parentheses.
    EXPECT_STREQ(list[3].szDriver, "none");
    EXPECT_STREQ(list[3].szManufacturer, "Printer Works");
    free(list);

    unlink(sb.P("/proc/bus/usb/devices").c_str());
    // The pointer is preset to a non-null value to show that a failed open writes nullptr back,
    // with a count of 0 rather than -1.
    list = reinterpret_cast<VEXOUSBDEVINFO*>(1);
    EXPECT_EQ(VEXOUSBDevListGetInfo(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(UsbDevTest, EnumerationSizesPackingAndVanishedDisks) {
    // Only sdb and sdd qualify as disks. sdc has no node, and s, sdverylongname, the name with a
    // slash and hda are dropped; the blanks around = in the sdd line are accepted.
    sb.Write("/tmp/usbtab",
             "sdb=/proc/bus/usb/001/004\nlp0=/proc/bus/usb/002/005\nsdc=/proc/bus/usb/001/006\n"
             "s=1/2\nsdd = /proc/bus/usb/001/007\nsdverylongname=1/2\nsd/../x=1/2\nhda=1/1\n");
    sb.Write("/dev/sdd", "");  // sdc has gone: its node is missing
    int needed = -1;
    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK, nullptr, 0, &needed), 2);
    // Each name costs one pointer plus its three letters and terminator. On a 64-bit build that is
    // 2 × (8 + 4) = 24 bytes.
    EXPECT_EQ(needed, int(2 * (sizeof(char*) + 3 + 1)));

    std::vector<char> buf(static_cast<size_t>(needed));
    char** names = reinterpret_cast<char**>(buf.data());
    ASSERT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK, names, needed, &needed), 2);
    EXPECT_STREQ(names[0], "sdb");
    EXPECT_STREQ(names[1], "sdd");
    // Pointers fill the front of the buffer and strings are packed from its end. The first name is
    // placed last, so its four bytes end exactly at the buffer end.
    EXPECT_EQ(names[0] + 4, buf.data() + buf.size());  // strings from the end

    // One byte short fails with BUFFER_TOO_SMALL and logs a line.
    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK, names, needed - 1, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(Logged("not enough memory"));

    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_PRINTER, nullptr, 0, &needed), 1);
    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK | VEXO_USBENUM_PRINTER, nullptr, 0, &needed), 3);

    // Refused arguments; a missing table is an empty one.
    EXPECT_EQ(VEXOUSBDevEnum(1, nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK, nullptr, 0, nullptr), -1);
    // A non-zero size without a buffer is refused, as is a null size pointer on the line before.
    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK, nullptr, 8, &needed), -1);
    unlink(sb.P("/tmp/usbtab").c_str());
    // needed starts non-zero to show that an empty table resets it to 0.
    needed = 7;
    EXPECT_EQ(VEXOUSBDevEnum(VEXO_USBENUM_DISK, nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, 0);
}

// Both outputs start as (kept), so an untouched name shows. A vendor found without the product
// returns 0 and writes only the vendor name. An unknown vendor, or an id needing five hex digits,
// returns -1 and writes neither.
TEST_F(UsbDevTest, MapLookupCases) {
    struct Case {
        int vendor, product, result;
        const char* vendorName;
        const char* productName;
    } cases[] = {
        {0x0930, 0x0001, 0, "Kingfish Corporation", "Other stick"},
        {0x0930, 0x0005, 0, "Kingfish Corporation", "(kept)"},  // not under this vendor
        {0x05ac, 0x1234, 0, "Fruit", "(kept)"},                  // last line of the file
        {0x04b8, 0x0005, 0, "Printer Works", "Stylus Photo 42"},
        {0x1234, 0x0005, -1, "(kept)", "(kept)"},
        {0x10930, 0x0001, -1, "(kept)", "(kept)"},  // no four-digit id
    };
    for (const Case& c : cases) {
        char v[64] = "(kept)", p[64] = "(kept)";
        EXPECT_EQ(VEXOUSBMapNamesGet(c.vendor, v, sizeof v, c.product, p, sizeof p), c.result) << c.vendor;
        EXPECT_STREQ(v, c.vendorName) << c.vendor;
        EXPECT_STREQ(p, c.productName) << c.vendor;
    }
    // A six-byte buffer receives five characters and the terminator. A null buffer or a negative
    // size is refused.
    char v[6], p[64];
    EXPECT_EQ(VEXOUSBMapNamesGet(0x0930, v, sizeof v, 1, p, sizeof p), 0);
    EXPECT_STREQ(v, "Kingf");
    EXPECT_EQ(VEXOUSBMapNamesGet(0x0930, nullptr, 0, 1, p, sizeof p), -1);
    EXPECT_EQ(VEXOUSBMapNamesGet(0x0930, v, -1, 1, p, sizeof p), -1);
}

// The item after the first one equal to the key is returned, so the repeated Bus answers 01.
TEST_F(UsbDevTest, ListNextGivesTheFollowingItem) {
    VLIBSZLIST* l = PslVLIBSzListAlloc(512);
    for (const char* s : {"Bus", "01", "Dev#", "4", "Bus"}) VLIBSzListPush(&l, s);
    EXPECT_STREQ(VEXOUSBIListNext(l, "Bus"), "01");
    EXPECT_STREQ(VEXOUSBIListNext(l, "Dev#"), "4");
    // The last-but-one key returns the list's own pointer to the final item, not a copy.
    EXPECT_EQ(VEXOUSBIListNext(l, "4"), SzVLIBSzListGet(l, 4));
    EXPECT_EQ(VEXOUSBIListNext(l, "Spd"), nullptr);
    EXPECT_EQ(VEXOUSBIListNext(nullptr, "Bus"), nullptr);
    VLIBSzListFree(l);
}

// Each refusal has a different cause: a null name, a name with no node, a path leaving /dev, and a
// node that answers no size query.
TEST_F(UsbDevTest, BlockQueryRefusesWhatItCannotAsk) {
    EXPECT_EQ(VEXODiskBlockQuery(nullptr), -1);
    EXPECT_EQ(VEXODiskBlockQuery("sdq"), -1);        // no node
    EXPECT_EQ(VEXODiskBlockQuery("../etc/x"), -1);   // leaves /dev
    EXPECT_EQ(VEXODiskBlockQuery("sdb"), -1);        // the simulation answers nothing
}

}  // namespace
