// Simulated interface requests: answers from <simdir>/netif.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "netif.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {

namespace {
// Numeric value of the last <ifname>.<what>= line, or fallback when the file or the line is
// missing. A value strtol cannot read gives 0.
long Setting(const char* ifname, const char* what, long fallback) {
    std::ifstream in(SimDir() + "/netif");
    const std::string key = std::string(ifname) + "." + what + "=";
    std::string line;
    long value = fallback;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) value = strtol(line.c_str() + key.size(), nullptr, 10);
    return value;
}

// IfSocketOpen returns this value; the Get and Set calls ignore their socket argument.
const int kSimSocket = 1 << 20;  // stands for a descriptor; never a real one

// Each request reads the whole file once, so its checks, lookups and any rewrite in Store all work
// on the same snapshot. A missing file gives no lines.
std::vector<std::string> ReadLines() {
    std::ifstream in(SimDir() + "/netif");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The value of "<ifname>.<what>=" (the last line wins), or false.
bool Lookup(const std::vector<std::string>& lines, const char* ifname, const char* what,
            std::string* value) {
    const std::string key = std::string(ifname) + "." + what + "=";
    bool found = false;
    for (const std::string& line : lines)
        if (line.compare(0, key.size(), key) == 0) {
            *value = line.substr(key.size());
            found = true;
        }
    return found;
}

// Checks the name and that the interface exists; errno set when not.
bool Known(const std::vector<std::string>& lines, const char* ifname) {
    // Names longer than 15 characters are refused, which leaves room for the terminator in a
    // 16-byte name as IFNAMSIZ does.
    if (strlen(ifname) > 15) {
        errno = EINVAL;
        return false;
    }
    std::string flags;
    // An interface counts as existing only when it has a flags line; other keys alone do not make
    // it known.
    if (!Lookup(lines, ifname, "flags", &flags)) {
        errno = ENODEV;
        return false;
    }
    return true;
}

// Replaces the first "<ifname>.<what>=" line (dropping later ones) or
// appends one, through a copy renamed over the file.
int Store(std::vector<std::string> lines, const char* ifname, const char* what, const std::string& value) {
    const std::string key = std::string(ifname) + "." + what + "=";
    // placed records that the first matching line was replaced. Later duplicates are dropped, so
    // after a write the key appears exactly once.
    bool placed = false;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.compare(0, key.size(), key) != 0) {
            out.push_back(line);
        } else if (!placed) {
            out.push_back(key + value);
            placed = true;
        }
    }
    if (!placed) out.push_back(key + value);
    const std::string file = SimDir() + "/netif";
    const std::string tmp = file + ".tmp";
    {
        // The new content goes to a temporary file first, and the rename swaps it in whole, so
        // readers see either the old file or the new one.
        std::ofstream o(tmp, std::ios::trunc);
        for (const std::string& line : out) o << line << "\n";
        // A failed write or flush is reported as EIO and the real file is left as it was.
        if (!o.flush()) {
            errno = EIO;
            return kNetRequestFailed;
        }
    }
    // A failed rename keeps the errno that rename set.
    if (rename(tmp.c_str(), file.c_str()) != 0) return kNetRequestFailed;
    return kNetOk;
}

int Failed(int err) {
    errno = err;
    return kNetRequestFailed;
}

int GetInet(const char* fault, const char* ifname, const char* what, uint32_t* addr) {
    // The fault is checked before the file is read, so an armed fault fails even for an unknown
    // interface.
    if (Fault(fault)) return Failed(EIO);
    const std::vector<std::string> lines = ReadLines();
    if (!Known(lines, ifname)) return kNetRequestFailed;
    std::string text;
    struct in_addr in;
    // inet_pton accepts only a full dotted quad, so a missing or malformed value both give
    // EADDRNOTAVAIL and leave *addr untouched.
    if (!Lookup(lines, ifname, what, &text) || inet_pton(AF_INET, text.c_str(), &in) != 1)
        return Failed(EADDRNOTAVAIL);
    *addr = in.s_addr;
    return kNetOk;
}

std::string Dotted(uint32_t addr) {
    // buf starts empty, so if inet_ntop fails the result is an empty string.
    char buf[INET_ADDRSTRLEN] = "";
    struct in_addr in;
    in.s_addr = addr;
    inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}
}  // namespace

// EthGetLink does no existence check. Its three faults are tested in a fixed order (socket,
// unsupported, ethtool), and the first armed one picks the error. An unlisted interface reports
// speed 1000 and duplex 1.
int EthGetLink(const char* ifname, EthLink* link) {
    if (Fault("netif.socket")) {
        errno = EMFILE;
        return kNetNoSocket;
    }
    if (Fault("netif.ethtool.unsupported")) {
        errno = EOPNOTSUPP;
        return kNetRequestFailed;
    }
    if (Fault("netif.ethtool")) {
        errno = EIO;
        return kNetRequestFailed;
    }
    link->speed = uint32_t(Setting(ifname, "speed", 1000));
    link->duplex = uint8_t(Setting(ifname, "duplex", 1));
    return kNetOk;
}

// Like EthGetLink, IfGetMtu does no existence check, and an unlisted interface or a missing mtu
// line reports 1500.
int IfGetMtu(const char* ifname, int* mtu) {
    if (Fault("netif.socket")) {
        errno = EMFILE;
        return kNetNoSocket;
    }
    if (Fault("netif.mtu")) {
        errno = EIO;
        return kNetRequestFailed;
    }
    *mtu = int(Setting(ifname, "mtu", 1500));
    return kNetOk;
}

int IfSocketOpen() {
    if (Fault("netif.socket")) {
        errno = EMFILE;
        return -1;
    }
    return kSimSocket;
}

// There is nothing to close, because the descriptor from IfSocketOpen is not a real one.
void IfSocketClose(int) {}

int IfGetFlags(int, const char* ifname, int* flags) {
    if (Fault("netif.flags")) return Failed(EIO);
    const std::vector<std::string> lines = ReadLines();
    if (!Known(lines, ifname)) return kNetRequestFailed;
    std::string text;
    // Known has already found the flags line. The text is parsed with base 0 (hex or decimal), cut
    // to 16 bits and sign-extended like a short ifr_flags, e.g. 0x8000 reads back as -32768.
    Lookup(lines, ifname, "flags", &text);
    *flags = int(int16_t(uint16_t(strtoul(text.c_str(), nullptr, 0))));
    return kNetOk;
}

int IfSetFlags(int, const char* ifname, int flags) {
    if (Fault("netif.setflags")) return Failed(EIO);
    const std::vector<std::string> lines = ReadLines();
    if (!Known(lines, ifname)) return kNetRequestFailed;
    char text[16];
    // Only the low 16 bits are stored, written in hex, e.g. flags 4163 are stored as 0x1043.
    snprintf(text, sizeof text, "0x%x", unsigned(flags) & 0xffffu);
    return Store(lines, ifname, "flags", text);
}

int IfGetAddr(int, const char* ifname, uint32_t* addr) { return GetInet("netif.addr", ifname, "addr", addr); }

int IfSetAddr(int, const char* ifname, uint32_t addr) {
    if (Fault("netif.setaddr")) return Failed(EIO);
    const std::vector<std::string> lines = ReadLines();
    if (!Known(lines, ifname)) return kNetRequestFailed;
    std::string old;
    // Setting the address the interface already has fails with EEXIST and leaves the file
    // unchanged.
    if (Lookup(lines, ifname, "addr", &old) && old == Dotted(addr)) return Failed(EEXIST);
    return Store(lines, ifname, "addr", Dotted(addr));
}

int IfGetNetmask(int, const char* ifname, uint32_t* mask) {
    return GetInet("netif.netmask", ifname, "netmask", mask);
}

int IfSetNetmask(int, const char* ifname, uint32_t mask) {
    if (Fault("netif.setnetmask")) return Failed(EIO);
    const std::vector<std::string> lines = ReadLines();
    if (!Known(lines, ifname)) return kNetRequestFailed;
    // Unlike the address, an unchanged netmask is simply written again.
    return Store(lines, ifname, "netmask", Dotted(mask));
}

int IfGetHwAddr(int, const char* ifname, uint8_t mac[6]) {
    if (Fault("netif.hwaddr")) return Failed(EIO);
    const std::vector<std::string> lines = ReadLines();
    if (!Known(lines, ifname)) return kNetRequestFailed;
    std::string text;
    unsigned b[6];
    char tail;
    // The %c after the sixth byte catches any trailing text, which makes the count 7 and refuses
    // the value. %2x also accepts one-digit bytes.
    if (!Lookup(lines, ifname, "hwaddr", &text) ||
        sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return Failed(EINVAL);
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(b[i]);
    return kNetOk;
}

int IfList(int, int room, std::vector<std::string>* names) {
    if (Fault("netif.ifconf")) return Failed(EIO);
    names->clear();
    for (const std::string& line : ReadLines()) {
        // When the line has no '=', find returns npos and key is the whole line; the size test
        // below then skips it.
        const std::string key = line.substr(0, line.find('='));
        const std::string suffix = ".addr";
        // Only keys that end in .addr, have a name before the suffix and are followed by '=' in
        // the line name an interface.
        if (key.size() <= suffix.size() || key.size() == line.size() ||
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = key.substr(0, key.size() - suffix.size());
        bool seen = false;
        for (const std::string& n : *names) seen = seen || n == name;
        // Names are kept in first-seen order with duplicates dropped. Once room names are listed,
        // the rest are ignored without an error.
        if (!seen && int(names->size()) < room) names->push_back(name);
    }
    return kNetOk;
}

int DefaultGateway(uint32_t* gateway) {
    // On a fault the gateway is cleared as well as failing with kRouteNoTable.
    if (Fault("netif.route")) {
        *gateway = 0;
        errno = EIO;
        return kRouteNoTable;
    }
    // Without a fault, the real route table under the root is read.
    return ReadDefaultGateway(Path(kRouteTable), gateway);
}

}  // namespace sim
}  // namespace plat
}  // namespace vexo
