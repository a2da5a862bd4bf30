// External SATA disk: its volume facts, and the disk-layout tests shared
// with the USB disk code (the appliance's own layout, the Apple-device
// partition rule, the one-partition sfdisk query, the superblock marks).
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_sata.h"
#include "vexo_share.h"
#include "vexo_storage.h"
#include "vexo_usb.h"
#include "vexousbdisk_int.h"
#include "vlib_err.h"

namespace {

using vexo::Log;
namespace ud = vexo::usbdisk;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Apple products and the partition they are mounted from, in search order.
struct ApplePart {
    int product;
    int partition;
};
constexpr ApplePart kApple[] = {{0x1201, 2}, {0x1203, 2}, {0x1204, 2}, {0x1209, 2}, {0x1202, 2}, {0x1205, 2},
                                {0x1300, 0}, {0x1301, 0}, {0x120A, 2}, {0x1260, 2}, {0, 0}};
constexpr int kAppleVendor = 0x05AC;

// A decimal or hexadecimal field with nothing after it.
bool ParseField(const std::string& text, int base, long long* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text.c_str(), &end, base);
    if (errno || *end || v < 0) return false;
    *out = v;
    return true;
}

}  // namespace

extern "C" {

int VEXODiskSfdiskPartGet(int partition, const char* szDev, int* pStart, int* pTypeId) {
    std::string name;
    if (partition < 1 || !szDev || !ud::DevName(szDev, &name)) return -1;
    try {
        std::string out;
        vexo::RunOptions o;
        o.argv = {"/sbin/sfdisk", "-l", "-uS", "-N" + std::to_string(partition), vexo::Path("/dev/" + name)};
        o.captureOut = &out;
        if (vexo::Run(o) < 0) return -1;
        std::string line = out.substr(0, out.find('\n')).substr(0, 63);
        // The type must be followed by a blank or tab.
        std::vector<std::string> fields;
        size_t at = 0;
        bool typeEnded = false;
        while (at < line.size()) {
            const size_t begin = line.find_first_not_of(" \t", at);
            if (begin == std::string::npos) break;
            size_t end = line.find_first_of(" \t", begin);
            if (end == std::string::npos) end = line.size();
            fields.push_back(line.substr(begin, end - begin));
            if (fields.size() == 5) typeEnded = end < line.size();
            at = end;
        }
        long long start = 0, size = 0, type = 0;
        if (fields.size() < 5 || !typeEnded || !ParseField(fields[1], 10, &start) ||
            !ParseField(fields[3], 10, &size) || !ParseField(fields[4], 16, &type) || start > INT_MAX ||
            type > 0xFF)
            return -1;
        if (pStart) *pStart = int(start);
        if (pTypeId) *pTypeId = int(type);
        return size > INT_MAX ? INT_MAX : int(size);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXODiskIsSystemLayout(const char* szDev) {
    if (!szDev) return 0;
    int start = 0, type = 0;
    if (VEXODiskSfdiskPartGet(1, szDev, &start, &type) != 273042 || type != 0x83 || start != 63) return 0;
    if (VEXODiskSfdiskPartGet(2, szDev, &start, &type) != 787185 || type != 0x82 || start != 273105) return 0;
    if (VEXODiskSfdiskPartGet(3, szDev, &start, &type) < 0 || type != 0x83) return 0;
    return 1;
}

int VEXOUSBAppleDevPartGet(const char* szDev) {
    if (!szDev) return -1;
    VEXOUSBDEVINFO info;
    memset(&info, 0, sizeof info);
    if (VEXOUSBDevGetInfo(szDev, &info) < 0 || info.vendorId != kAppleVendor) return -1;
    for (const ApplePart* a = kApple; a->product; ++a)
        if (a->product == info.productId) return a->partition;
    return -1;
}

int VEXODiskIsReiserFS(const char* szPartition) {
    unsigned char s[512];
    if (!szPartition || VEXOReadOneSectorFromDev(szPartition, 128, s) < 0) return 0;
    return strncmp(reinterpret_cast<const char*>(s) + 52, "VeXoRs2Fs", 9) == 0 ? 1 : 0;
}

int VEXODiskIsExtFS(const char* szPartition) {
    unsigned char s[512];
    if (!szPartition || VEXOReadOneSectorFromDev(szPartition, 2, s) < 0) return 0;
    return s[56] == 0x53 && s[57] == 0xEF ? 1 : 0;
}

int VEXOSATAGetVolInfo(const char* szDev, VEXOUSBVOLINFO* pInfo) {
    std::string name;
    if (!szDev || !pInfo || !ud::DevName(szDev, &name)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        memset(pInfo, 0, sizeof *pInfo);
        ud::CopyText(pInfo->szDescription, sizeof pInfo->szDescription, SZ_SATA_DESC);
        int64_t mb = 0;
        unsigned char sector[512];
        if (VEXODiskDevSizeGet(name.c_str(), &mb) < 0 || VEXOReadOneSectorFromDev(name.c_str(), 0, sector) < 0)
            pInfo->status = USB_VOL_UNUSABLE;
        const int p = VEXODiskIsSystemLayout(name.c_str()) ? 3 : 1;
        const std::string candidates[] = {"/dev/" + name + std::to_string(p), "/dev/" + name};
        std::vector<vexo::MountEntry> table;
        if (!vexo::ReadMountTable(&table)) {
            const int err = errno;
            Log(LOG_ERR, "%s(%d): Failed to open %s. (errno = %d)\n", __func__, __LINE__, "/proc/mounts", err);
            return Fail(VLIB_ERR_OPEN);
        }
        const vexo::MountEntry* hit = nullptr;
        for (const auto& e : table) {
            if (e.device == candidates[0] || e.device == candidates[1]) {
                hit = &e;
                break;
            }
        }
        if (!hit) return 0;
        ud::CopyText(pInfo->szMountPoint, sizeof pInfo->szMountPoint, hit->dir);
        ud::CopyText(pInfo->szFsType, sizeof pInfo->szFsType, hit->type);
        int needed = 0;
        if (VEXOShareEnum1(nullptr, 0, &needed, VEXO_SHARE_KIND_SATA) < 0) return -1;
        std::vector<char> names(size_t(needed) + sizeof(char*));
        const int n = VEXOShareEnum1(reinterpret_cast<char**>(names.data()), int(names.size()), &needed,
                                     VEXO_SHARE_KIND_SATA);
        for (int i = 0; i < n; ++i) {
            const char* share = reinterpret_cast<char**>(names.data())[i];
            int cb = 0;
            if (VEXOShareGet(1, share, nullptr, 0, &cb) < 0) {
                Log(LOG_ERR, "%d:VEXOShareGet(%s) ask size failed.(%X)", __LINE__, share, unsigned(VLIBErrGet()));
                continue;
            }
            std::vector<char> buf(static_cast<size_t>(cb));
            auto* rec = reinterpret_cast<VEXOSHARE*>(buf.data());
            if (VEXOShareGet(1, share, rec, cb, &cb) < 0) {
                Log(LOG_ERR, "%d:VEXOShareGet(%s) failed.(%X)", __LINE__, share, unsigned(VLIBErrGet()));
                continue;
            }
            if (rec->szPath && strncmp(rec->szPath, hit->dir.c_str(), hit->dir.size()) == 0) {
                ud::CopyText(pInfo->szShare, sizeof pInfo->szShare, share);
                ud::CopyText(pInfo->szSharePath, sizeof pInfo->szSharePath, rec->szPath);
                break;
            }
        }
        if (hit->options.find("corrupt") != std::string::npos) pInfo->status = USB_VOL_CORRUPT;
        ud::FillSizes(hit->dir, pInfo);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
