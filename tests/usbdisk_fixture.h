// The sandbox of the external-disk tests: mount and disk fakes, accounts
// and smb.conf for the share writer, a USB device list with a stick and
// Apple devices, GUIDs of sdb, sdc and sdd, and an 8 GiB disk sdb with one
// Linux partition.
#ifndef VEXO_TEST_USBDISK_FIXTURE_H
#define VEXO_TEST_USBDISK_FIXTURE_H

#include <sys/file.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "simdisk.h"
#include "simmount.h"
#include "vexo_usbbkp.h"

namespace vexo {
namespace test {

constexpr uint64_t kGiB = 1ull << 30;

// sdb: a Kingfish stick; sdc: Apple product 0x1300; sdd: Apple product
// 0x1201; sde: Apple product 0x1260; sdf: an Apple product without a rule.
inline std::string Device(int bus, int dev, const char* vendor, const char* product, const char* maker) {
    return "T:  Bus=0" + std::to_string(bus) + " Lev=01 Prnt=01 Port=01 Cnt=01 Dev#=  " + std::to_string(dev) +
           " Spd=480 MxCh= 0\n" + "P:  Vendor=" + vendor + " ProdID=" + product + " Rev= 1.00\n" +
           "S:  Manufacturer=" + maker + "\n" +
           "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n\n";
}

// A disk with the appliance's own layout.
inline void SystemLayout(const std::string& name) {
    DiskImage(name, 8 * kGiB, {{0x83, 63, 273042}, {0x82, 273105, 787185}, {0x83, 1060290, 5000000}});
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UsbDiskTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        vexo::test::InstallMountTools();
        vexo::test::InstallDiskTools();
        sb.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n");
        sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nadmin:x:1024:100::/:/bin/sh\nalice:x:1025:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        sb.Write("/etc/group", "users:x:100:nobody,admin,alice,nobody\n");
        sb.Write("/etc/vexoinfo.conf", "defshare=\"public\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"yes\"\nnetbkp=\"no\"\nesatadiskname=\"hdc\"\n");
        sb.Write("/etc/vexonetbkp.conf", "");
        sb.Write("/proc/mounts", kSystemMounts);
        sb.Mkdir("/volume1");
        sb.FakeTool("/usr/vexo/bin/vexoitunesdb");
        sb.FakeTool("/bin/rm");
        sb.Write("/proc/bus/usb/devices", Device(1, 4, "0930", "6545", "Kingfish Corp") +
                                              Device(1, 5, "05ac", "1300", "Fruit") +
                                              Device(1, 6, "05ac", "1201", "Fruit") +
                                              Device(1, 7, "05ac", "1260", "Fruit") +
                                              Device(1, 8, "05ac", "1234", "Fruit"));
        sb.Write("/tmp/usbtab", "sdb=/proc/bus/usb/001/004\nsdc=/proc/bus/usb/001/005\nsdd=/proc/bus/usb/001/006\n"
                                "sde=/proc/bus/usb/001/007\nsdf=/proc/bus/usb/001/008\n");
        sb.Write("/tmp/usbguidtab", "sdb=\"GUID-B\"\nsdc=\"GUID-C\"\nsdd=\"GUID-D\"\n");
        DiskImage("sdb", 8 * kGiB, {{0x83, 63, 1000000}});
    }

    static constexpr const char* kSystemMounts = "/dev/md0 / ext3 rw 0 0\n/dev/md2 /volume1 ext3 rw 0 0\n";

    std::vector<std::string> Calls(const std::string& tool) const {
        std::vector<std::string> out;
        for (const auto& l : LogicalToolCalls())
            if (l.compare(0, tool.size() + 1, tool + " ") == 0) out.push_back(l);
        return out;
    }
    bool Logged(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (Has(l, text)) return true;
        return false;
    }
    // System event log records, oldest first, as "id(hex) arg1 arg2".
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        const std::string img = sb.Read("/var/log/vexosys.log");
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(img[at + i]);
            return v;
        };
        for (size_t at = 16; at + 24 <= img.size();) {
            const uint32_t total = be(at, 2);
            if (total < 24 || at + total > img.size()) break;
            size_t s = at + 24 + be(at + 8, 2) + be(at + 10, 2);
            const uint32_t a1 = be(at + 16, 2), a2 = be(at + 18, 2);
            char id[16];
            snprintf(id, sizeof id, "%x", be(at + 12, 4));
            out.push_back(std::string(id) + " " + img.substr(s, a1) + " " + img.substr(s + a1, a2));
            at += total;
        }
        return out;
    }
    // A backup disk: partition 1 at 16065 and an identity sector with id.
    void BackupDisk(const std::string& name, const std::string& id, const std::string& fs = "ext3") {
        DiskImage(name, 8 * kGiB, {{fs == "vfat" ? 0x0Bu : 0x83u, 16065, 1000000}});
        if (fs != "vfat") MarkFs(name + "1", fs);
        std::string sector(512, '\0');
        sector.replace(0, 15, "U6S5B4B3K2P1M0G");
        sector.replace(16, id.size(), id);
        PokeImage(name, 16064ull * 512, sector);
    }
    // Tool calls that change disks, in order (the layout queries left out).
    std::vector<std::string> DiskCalls() const {
        std::vector<std::string> out;
        for (const auto& l : LogicalToolCalls())
            if (!Has(l, " -l -uS ") && (l.compare(0, 7, "/sbin/s") == 0 || l.compare(0, 10, "/sbin/mkfs") == 0 ||
                                        l.compare(0, 6, "mount ") == 0 || l.compare(0, 7, "umount ") == 0))
                out.push_back(l);
        return out;
    }
    // The USB backup status record.
    void Status(unsigned flags, const char* dev, int value1 = 0) {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        info.flags = flags;
        info.value1 = value1;
        strcpy(info.szDev, dev);
        ASSERT_EQ(0, VEXOUSBSetBackupInfoEx(&info, USB_BKP_MASK_ALL));
    }
    VEXOUSBBKPINFO Record() {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(0, VEXOUSBGetBackupInfo(&info));
        return info;
    }
    USBBKPUBDI Ubdi(const std::string& dev) {
        USBBKPUBDI u;
        EXPECT_EQ(0, USBBKPGetUBDIFromDev(dev.c_str(), &u));
        return u;
    }
    // Another process can take the USB id map lock at once.
    bool LockFree() const { return ProbeFromChild(sb.P("/tmp/lock/lock_usbidmap"), LOCK_EX); }
    std::string Section(const std::string& file, const std::string& name) const {
        const std::string conf = sb.Read(file);
        const size_t at = conf.find("[" + name + "]\n");
        if (at == std::string::npos) return "";
        const size_t end = conf.find("\n[", at + 1);
        return conf.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
};

}  // namespace test
}  // namespace vexo

#endif
