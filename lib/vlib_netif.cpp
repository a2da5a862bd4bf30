// Network interface queries over the platform's interface requests; the
// interface names come from /proc/net/dev under the root.
#include <arpa/inet.h>
#include <net/if.h>
#include <syslog.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netif.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_netif.h"

namespace {

using vexo::plat::IfSocket;
using vexo::plat::kNetOk;

// Longest name kept from the file, one less than VLIB_NETIF_NAME_MAX so a record always has room
// for the terminator.
const int kIfNameMax = VLIB_NETIF_NAME_MAX - 1;
const int kIfConfRoom = 32;  // request records read from the kernel's list

// Interface names of /proc/net/dev, read once per process. Every name is
// kept: the record count is bounded by the caller's maximum, not here.
std::vector<std::string> gIfNames;

// Clearing the cache makes the next VLIBNetEnumIf read the file again.
vexo::ResetHook gReset([] { gIfNames.clear(); });

using FilePtr = std::unique_ptr<FILE, vexo::FileCloser>;

// Fills the name cache; false (cache left empty) when the file cannot be
// read or a line is not "name: counters".
bool LoadIfNames() {
    FilePtr in(fopen(vexo::Path(SZF_VLIB_PROC_NET_DEV).c_str(), "re"));
    if (!in) return false;
    std::vector<std::string> names;
    size_t len = 0;
    int lineNo = 0;
    // fgetln's line is not NUL-terminated, so it is copied by the length it reports.
    while (char* line = fgetln(in.get(), &len)) {
        if (++lineNo <= 2) continue;  // two header lines
        std::string text(line, len);
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            // The kernel never writes such a line: refuse the whole file
            // rather than list names taken from a garbled one.
            vexo::Log(LOG_ERR, "%s(%d) assert %s", "lib/vexonetif", 337, "NULL != pch");
            return false;
        }
        // The colon is not a blank, so start is always found and lies at or before it: "  eth0:
        // 1234 ..." gives start 2, colon 6, name "eth0".
        const size_t start = text.find_first_not_of(" \t");
        std::string name = text.substr(start, colon - start);
        // Empty names and names too long for a record are skipped without failing the load.
        if (name.empty() || name.size() > size_t(kIfNameMax)) continue;
        names.push_back(std::move(name));
    }
    // A read error discards the partial list and leaves the cache as it was.
    if (ferror(in.get())) return false;
    gIfNames = std::move(names);
    return true;
}

void CopyName(char* dst, const char* src) {
    // At most VLIB_NETIF_NAME_MAX - 1 bytes are copied and the result is always terminated, so a
    // longer name is cut.
    strncpy(dst, src, VLIB_NETIF_NAME_MAX - 1);
    dst[VLIB_NETIF_NAME_MAX - 1] = '\0';
}

// Returns false, so callers that return int yield 0 after the log line and the bad-parameter code.
bool BadParam(const char* func, int line) {
    vexo::Log(LOG_ERR, "%s(%d) bad parameter", func, line);
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return false;
}

// The MAC of the first interface of the kernel's list that is not loopback
// and has a hardware address.
bool FirstHardwareMac(unsigned char mac[VLIB_NETIF_MAC_LEN]) {
    IfSocket sock;
    if (!sock.ok()) return false;
    std::vector<std::string> names;
    // Only the first kIfConfRoom records of the kernel's list are examined.
    if (vexo::plat::IfList(sock.fd(), kIfConfRoom, &names) != kNetOk) return false;
    for (const std::string& name : names) {
        int flags = 0;
        uint8_t hw[VLIB_NETIF_MAC_LEN];
        // Interfaces whose flags or hardware address cannot be read are passed over, and the next
        // one is tried.
        if (vexo::plat::IfGetFlags(sock.fd(), name.c_str(), &flags) != kNetOk) continue;
        if (flags & IFF_LOOPBACK) continue;
        if (vexo::plat::IfGetHwAddr(sock.fd(), name.c_str(), hw) != kNetOk) continue;
        memcpy(mac, hw, VLIB_NETIF_MAC_LEN);
        return true;
    }
    return false;
}

// Clears the bits of -value without overflowing for INT_MIN.
int ApplyFlagChange(int flags, int value) {
    if (value >= 0) return flags | value;
    // Negating in unsigned avoids overflow: value = -IFF_UP gives clear = IFF_UP, and INT_MIN
    // gives the top bit alone.
    const unsigned clear = 0u - unsigned(value);
    return int(unsigned(flags) & ~clear);
}

}  // namespace

extern "C" {

int VLIBNetEnumIf(VLIBNETIF* pIf, int cMax) {
    try {
        if (cMax < 0) return -1;
        // The cache loads on first use; a failed load is cleared so the next call retries, and a
        // file that lists no names is read again on every call.
        if (gIfNames.empty() && !LoadIfNames()) {
            gIfNames.clear();
            return -1;
        }
        IfSocket sock;
        if (!sock.ok()) return -1;
        int count = 0;
        for (const std::string& name : gIfNames) {
            // cMax bounds both the records written and the count; with pIf null the call only
            // counts.
            if (count >= cMax) break;
            int flags = 0;
            if (vexo::plat::IfGetFlags(sock.fd(), name.c_str(), &flags) != kNetOk) continue;
            // Loopback and down interfaces, and any whose flags cannot be read, are neither
            // written nor counted.
            if ((flags & IFF_LOOPBACK) || !(flags & IFF_UP)) continue;
            if (pIf) {
                VLIBNETIF& rec = pIf[count];
                CopyName(rec.szName, name.c_str());
                rec.nFlags = flags;
                rec.nLink = (flags & IFF_RUNNING) ? VLIB_NETIF_LINK_UP : 0;
                // A record never keeps another interface's addresses.
                memset(rec.rgbMac, 0, sizeof rec.rgbMac);
                rec.szIP[0] = '\0';
                uint8_t mac[VLIB_NETIF_MAC_LEN];
                if (vexo::plat::IfGetHwAddr(sock.fd(), name.c_str(), mac) == kNetOk)
                    memcpy(rec.rgbMac, mac, sizeof rec.rgbMac);
                uint32_t addr = 0;
                if (vexo::plat::IfGetAddr(sock.fd(), name.c_str(), &addr) == kNetOk) {
                    struct in_addr in;
                    in.s_addr = addr;
                    // A failed conversion leaves an empty address rather than a partial one.
                    if (!inet_ntop(AF_INET, &in, rec.szIP, sizeof rec.szIP)) rec.szIP[0] = '\0';
                }
            }
            ++count;
        }
        return count;
    } catch (...) {
        return -1;
    }
}

int VLIBNetGetPsIf(VLIBNETIF* pIf, int /*cIf*/) {
    try {
        if (!pIf) {
            BadParam(__func__, __LINE__);
            return -1;
        }
        // One record is always filled with the fixed name and link up, and cIf is not read; when
        // no hardware MAC is found, the MAC stays zero and 1 is still returned.
        memset(pIf, 0, sizeof *pIf);
        CopyName(pIf->szName, SZ_VLIB_NETIF_ETH0);
        pIf->nLink = VLIB_NETIF_LINK_UP;
        if (!FirstHardwareMac(pIf->rgbMac)) vexo::Log(LOG_ERR, "%s: get mac addr error\n", __func__);
        return 1;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VLIBNetGetIfAddr(const char* szIf, struct in_addr* pAddr, struct in_addr* pMask) {
    try {
        if (!szIf || !pAddr || !pMask) return BadParam(__func__, __LINE__);
        IfSocket sock;
        if (!sock.ok()) return 0;
        uint32_t addr = 0, mask = 0;
        if (vexo::plat::IfGetAddr(sock.fd(), szIf, &addr) != kNetOk) return 0;
        if (vexo::plat::IfGetNetmask(sock.fd(), szIf, &mask) != kNetOk) return 0;
        pAddr->s_addr = addr;
        pMask->s_addr = mask;
        return 1;
    } catch (...) {
        return 0;
    }
}

int VLIBNetSetIfAddr(const char* szIf, const struct in_addr* pAddr, const struct in_addr* pMask) {
    try {
        if (!szIf || !pAddr || !pMask) return BadParam(__func__, __LINE__);
        IfSocket sock;
        if (!sock.ok()) return 0;
        // An EEXIST from setting the address is accepted, and the netmask is still set.
        if (vexo::plat::IfSetAddr(sock.fd(), szIf, pAddr->s_addr) != kNetOk && errno != EEXIST) return 0;
        return vexo::plat::IfSetNetmask(sock.fd(), szIf, pMask->s_addr) == kNetOk ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int VLIBNetSetIfFlag(const char* szIf, int value) {
    try {
        if (!szIf) return BadParam(__func__, __LINE__);
        IfSocket sock;
        if (!sock.ok()) return 0;
        int flags = 0;
        if (vexo::plat::IfGetFlags(sock.fd(), szIf, &flags) != kNetOk) return 0;
        flags = ApplyFlagChange(flags, value);
        return vexo::plat::IfSetFlags(sock.fd(), szIf, flags) == kNetOk ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int VLIBNetIfUp(const char* szIf) { return VLIBNetSetIfFlag(szIf, IFF_UP); }

// A negative value clears the bits instead of setting them.
int VLIBNetIfDown(const char* szIf) { return VLIBNetSetIfFlag(szIf, -IFF_UP); }

int VLIBNetIfRestart(const char* szIf) {
    try {
        if (!szIf) return BadParam(__func__, __LINE__);
        int flags = 0;
        {
            IfSocket sock;
            if (!sock.ok() || vexo::plat::IfGetFlags(sock.fd(), szIf, &flags) != kNetOk) return 0;
        }
        // An interface that is down is only brought up; a failed Down stops the call before Up.
        if ((flags & IFF_UP) && VLIBNetIfDown(szIf) != 1) return 0;
        return VLIBNetIfUp(szIf);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
