// Network settings of the Ethernet interfaces: interface files, default
// gateway, resolver file, /etc/hosts and the host name, applied at once with
// ifconfig, route and dhcpcd. Every tool is started from an argument vector.
#include "vexo_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "netif.h"
#include "platform.h"
#include "vexo_internal.h"
#include "vexo_netserv.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_linefile.h"
#include "vlib_lock.h"
#include "vlib_netif.h"
#include "vlib_proc.h"
#include "vlib_valid.h"


namespace {

// Readers take a shared non-blocking hold on the host lock and writers an exclusive one, so
// readers never see a resolver, hosts or interface file halfway through a rewrite.
const unsigned kHostsRead = VLIB_LOCK_HOST | VLIB_LOCK_SH_NB;
const unsigned kHostsWrite = VLIB_LOCK_HOST | VLIB_LOCK_EX_NB;
const int kHostNameMax = 64;
// How many one-second checks GetCardInfo makes for a DHCP info file before it reads it anyway.
const int kDhcpInfoChecks = 3;
const int kDhcpOldClientWait = 10;  // seconds an old client may take to exit
// Resolver lines longer than this are cut before they are matched and split.
const int kResolvLineMax = 255;
// Each search domain is cut to this many characters before its characters are checked.
const int kDnsTextMax = 127;

// An interface name names files and reaches ifconfig, dhcpcd and ping.
bool IsIfName(const char* ifname) { return BlVLIBIsIfName(ifname) == 1; }

// A refused outside value: one syslog line, 0x0D00, nothing written or run.
int Refuse(const char* func, int line, const char* what) {
    // Logs the refused item, sets the bad-parameter code and returns -1 for the caller to pass on.
    vexo::Log(LOG_ERR, "%s(%d) Bad parameters: %s.", func, line, what);
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return -1;
}

// A host address as ifconfig, route and ping take it: strict dotted text.
bool IsHostAddress(const char* text) {
    // The dotted-text check runs first, and the length check keeps the copy inside the buffer. The
    // copy exists because the validator may write a normal form back into its argument.
    char copy[32];
    if (!BlVLIBIsDottedIPv4(text) || strlen(text) >= sizeof copy) return false;
    strcpy(copy, text);
    return BlVLIBIsHostIP(copy) == 1;
}

bool IsNetmaskText(const char* text) {
    // Same pattern as IsHostAddress, with the netmask validator on the copy.
    char copy[32];
    if (!BlVLIBIsDottedIPv4(text) || strlen(text) >= sizeof copy) return false;
    strcpy(copy, text);
    return BlVLIBIsNetmask(copy) == 1;
}

// Interface file path, for example the prefix plus "eth0".
std::string IfcfgPath(const char* ifname) { return std::string(SZF_NET_IFCFG_PREFIX) + ifname; }
// The lease file the DHCP client writes for the interface, its prefix plus name plus ".info".
std::string DhcpInfoPath(const char* ifname) { return std::string(SZF_NET_DHCPC_PREFIX) + ifname + ".info"; }
std::string DhcpPidPath(const char* ifname) { return std::string(SZF_NET_DHCPC_PREFIX) + ifname + ".pid"; }

// Copies a field of a fixed-size record, stopping at its end.
template <size_t N>
std::string Field(const char (&text)[N]) {
    // strnlen stops at N, so a field filled to its end with no terminator still gives exactly N
    // characters.
    return std::string(text, strnlen(text, N));
}

void CopyCut(char* out, size_t room, const std::string& text) {
    // Keeps at most room - 1 characters and always terminates, so room must be at least 1.
    // Example: room 16 with 20 characters of text copies 15 and a NUL.
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool IsRegular(const std::string& logical) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; the logical name is first
    // mapped through vexo::Path.
    return stat(vexo::Path(logical).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Turns a service call's result into log text: 0 gives the caller's wording, 1 success, -1 failed,
// and any other value an empty string.
const char* ServiceText(int result, const char* none) {
    if (result == 0) return none;
    if (result == 1) return "success";
    if (result == -1) return "failed";
    return "";
}

int GetCard(int index, const char* ip, VEXONETCARD* card) {
    // ip selects the card by its address and then index is not checked; without ip, index must
    // name one of the card slots.
    if (!card || (!ip && (index < 0 || index >= VEXO_NET_MAX_CARD))) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    vexo::FileLock lock(kHostsRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        VLIBErrSet(VLIB_ERR_LOCK);
        return -1;
    }
    // Sized to the maximum so the enumeration below never needs a second pass.
    std::vector<VLIBNETIF> list(VLIB_NETIF_MAX);
    int count = VLIBNetEnumIf(list.data(), VLIB_NETIF_MAX);
    // No interfaces is not an error: the result 0 means no card was found.
    if (count == 0) {
        vexo::Log(LOG_ERR, "%s(%d): %s", __func__, __LINE__, "No interface.");
        return 0;
    }
    if (count < 0) {
        vexo::Log(LOG_ERR, "%s(%d): %s", __func__, __LINE__, "Get interface info fail.");
        return count;
    }
    // Example: index 1 matches the interface named "eth1".
    const std::string wanted = "eth" + std::to_string(index);
    for (int i = 0; i < count; ++i) {
        const VLIBNETIF& netif = list[size_t(i)];
        bool match;
        if (ip) {
            char addr[20] = "";
            // The address comes from the interface's file or lease and is compared as exact text,
            // so an address with leading zeros would not match.
            match = VEXOILnxGetIP(netif.szName, addr, int(sizeof addr)) == 0 && strcmp(addr, ip) == 0;
        } else {
            match = wanted == netif.szName;
        }
        // The first match wins: 1 when the card info fills in, -1 when it does not; 0 after the
        // loop means nothing matched.
        if (match) return VEXOIGetCardInfo(card, &netif) == 0 ? 1 : -1;
    }
    return 0;
}

// Fills a card from the interface record plus files. A DHCP interface reads address and netmask
// from its lease info file, a static one from its interface file. Then come the live gateway, the
// resolver entries and the wins server; only the gateway may fail without failing the call.
int GetCardInfo(VEXONETCARD* card, const VLIBNETIF* netif) {
    if (!card || !netif) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Zeroed so every field not filled below reads as an empty string.
    memset(card, 0, sizeof *card);
    CopyCut(card->name, sizeof card->name, Field(netif->szName));
    memcpy(card->mac, netif->rgbMac, sizeof card->mac);
    card->link = netif->nLink == VLIB_NETIF_LINK_UP ? 1 : 0;
    std::string source;
    if (BlVEXOLnxIsDHCP(card->name)) {
        card->isStatic = 0;
        source = DhcpInfoPath(card->name);
        // The client writes its info file a moment after it starts.
        for (int i = 0; i < kDhcpInfoChecks && !IsRegular(source); ++i) vexo::plat::SleepMs(1000);
    } else {
        card->isStatic = 1;
        source = IfcfgPath(card->name);
    }
    // A result of 0 or less means the key is missing or its value empty; either fails the card.
    if (VLIBFileGetKeyValue(source.c_str(), "IPADDR", card->ip, int(sizeof card->ip), 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) Get IP from %s fail", __func__, __LINE__, source.c_str());
        return -1;
    }
    if (VLIBFileGetKeyValue(source.c_str(), "NETMASK", card->netmask, int(sizeof card->netmask), 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) Get netmask from %s fail", __func__, __LINE__, source.c_str());
        return -1;
    }
    // A gateway that cannot be read is only logged; the gateway field stays empty from the memset.
    if (VEXOILnxGetGateway(card->gateway, int(sizeof card->gateway)) < 0)
        vexo::Log(LOG_ERR, "%s(%d) Failed to get gateway", __func__, __LINE__);
    // Without a resolver file the DNS fields stay empty rather than failing the call.
    if (IsRegular(SZF_NET_RESOLV) && VEXONetGetDNSDomain(card) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) Get domain fail", __func__, __LINE__);
        return -1;
    }
    // Only a negative result fails here; a missing wins server key gives 0 and leaves the field
    // empty.
    if (VEXOIGetKeyValueFirstItem(SZF_NET_SMB_CONF, "wins server", ',', card->winsServer,
                                  int(sizeof card->winsServer)) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) Get wins server fail", __func__, __LINE__);
        return -1;
    }
    return 0;
}

// Words of a line, split at blanks, TABs and line ends.
std::vector<std::string> Words(const std::string& line) {
    // Example: " search\ta.b  c\n" gives "search", "a.b" and "c"; runs of separators never give
    // empty words.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && strchr(" \t\r\n", line[i])) ++i;
        size_t b = i;
        while (i < line.size() && !strchr(" \t\r\n", line[i])) ++i;
        if (i > b) words.push_back(line.substr(b, i - b));
    }
    return words;
}

// Reads the resolver file: each search or domain line fills the domain slots from the first one,
// and each nameserver line fills the next server slot. Only the first slot of each is cleared
// beforehand; other slots keep their contents unless a line overwrites them.
int GetDNSDomain(VEXONETCARD* card) {
    if (!card) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    vexo::FileLock lock(kHostsRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d) ErrVLIBFileLock failed.", __func__, __LINE__);
        return -1;
    }
    card->dnsServer[0][0] = '\0';
    card->dnsDomain[0][0] = '\0';
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_NET_RESOLV).c_str(), "re"));
    if (!in) {
        vexo::Log(LOG_ERR, "%s(%d) VEXOFOpen failed.(strerror=%s)", __func__, __LINE__, strerror(errno));
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    int servers = 0;
    size_t len;
    while (const char* raw = fgetln(in.get(), &len)) {
        // Longer lines are cut to kResolvLineMax before any matching.
        std::string line(raw, len < size_t(kResolvLineMax) ? len : size_t(kResolvLineMax));
        // Matched by prefix at the start of the line only, so indented keywords are not seen.
        if (line.compare(0, 6, "search") == 0 || line.compare(0, 6, "domain") == 0) {
            std::vector<std::string> words = Words(line);
            // Starts at 1 to skip the keyword: "search a b" gives domain slot 0 "a" and slot 1
            // "b"; a later search or domain line writes over the same slots.
            for (size_t i = 1; i < words.size() && i <= VEXO_NET_DNS_DOMAINS; ++i)
                CopyCut(card->dnsDomain[i - 1], sizeof card->dnsDomain[0], words[i]);
        } else if (line.compare(0, 10, "nameserver") == 0 && servers < VEXO_NET_DNS_SERVERS) {
            std::vector<std::string> words = Words(line);
            // Only the word after the keyword is kept; a nameserver line with no address uses up
            // no slot.
            if (words.size() > 1) CopyCut(card->dnsServer[servers++], sizeof card->dnsServer[0], words[1]);
        }
    }
    // fgetln returns null both at end of file and on error, so ferror tells them apart.
    if (ferror(in.get())) {
        vexo::Log(LOG_ERR, "%s(%d) feof failed.(strerror=%s)", __func__, __LINE__, strerror(errno));
        VLIBErrSet(VLIB_ERR_READ);
        return -1;
    }
    return 0;
}

// The search domains of a card, in order. They share one resolver line: a
// control character would break it and a blank would split a domain in two.
bool SearchDomains(const VEXONETCARD& card, std::vector<std::string>* domains) {
    for (int i = 0; i < VEXO_NET_DNS_DOMAINS; ++i) {
        std::string d = Field(card.dnsDomain[i]);
        // Cut before the check, so characters beyond the limit are never judged.
        if (d.size() > size_t(kDnsTextMax)) d.resize(kDnsTextMax);
        for (unsigned char c : d)
            if (c <= 0x20 || c == 0x7F) return false;
        if (!d.empty()) domains->push_back(d);
    }
    return true;
}

// Rewrites the resolver file from the card alone: a nameserver line for each valid server, then
// one search line. Domains are checked before the lock is taken, so a refused card writes nothing.
// Nothing of the old file is carried over.
int SetDNSDomain(VEXONETCARD* card) {
    if (!card) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::vector<std::string> domains;
    if (!SearchDomains(*card, &domains)) return Refuse(__func__, __LINE__, "search domain");
    vexo::FileLock lock(kHostsWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d) ErrVLIBFileLock failed.(%X)", __func__, __LINE__, VLIBErrGet());
        return -1;
    }
    vexo::RewriteFile rw(SZF_NET_RESOLV);
    if (!rw.Open()) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    for (int i = 0; i < VEXO_NET_DNS_SERVERS; ++i) {
        char server[32] = "";
        // Copies at most 15 characters into a larger buffer, which leaves room for the validator
        // to write its normal form back.
        CopyCut(server, 16, Field(card->dnsServer[i]));
        // Empty or invalid server slots are skipped, not written.
        if (!BlVLIBIsHostIP(server)) continue;
        rw.Puts("nameserver\t");
        rw.Puts(server);
        rw.Puts("\n");
    }
    // One line for all: the resolver keeps only the last "search" line.
    if (!domains.empty()) {
        std::string line = "search\t\t";
        // Example: domains "a" and "b" give the line "search\t\ta b".
        for (size_t i = 0; i < domains.size(); ++i) line += (i ? " " : "") + domains[i];
        rw.Puts((line + "\n").c_str());
    }
    // Commit moves the new file over the old; on either failure the old resolver file is what
    // remains.
    switch (rw.Commit()) {
    case vexo::RewriteFile::kOk:
        return 0;
    case vexo::RewriteFile::kWriteFailed:
        vexo::Log(LOG_ERR, "%s(%d) fflush failed.(strerror=%s)", __func__, __LINE__, strerror(errno));
        break;
    case vexo::RewriteFile::kRenameFailed:
        vexo::Log(LOG_ERR, "%s(%d): VLIBSysRename(%s, %s) failed.(strerror=%s)", __func__, __LINE__,
                  SZF_NET_RESOLV_TMP, SZF_NET_RESOLV, strerror(errno));
        break;
    }
    VLIBErrSet(VLIB_ERR_WRITE);
    return -1;
}

// out must hold at least kHostNameMax bytes. Returns 1 for a non-empty name, 0 for an empty one,
// -1 on error.
int GetHostname(char* out) {
    if (!out) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    vexo::FileLock lock(kHostsRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        VLIBErrSet(VLIB_ERR_LOCK);
        vexo::Log(LOG_ERR, "%s(%d) ErrVLIBFileLock failed.", __func__, __LINE__);
        return -1;
    }
    char name[kHostNameMax + 1] = "";
    if (vexo::plat::GetHostname(name, kHostNameMax) != 0) {
        vexo::Log(LOG_ERR, "%s(%d) gethostname failed.(strerror=%s)", __func__, __LINE__, strerror(errno));
        VLIBErrSet(VLIB_ERR_SYSCALL);
        return -1;
    }
    // Forces a terminator so at most 63 characters reach out, even if the platform call filled the
    // buffer.
    name[kHostNameMax - 1] = '\0';
    // Only the first label is kept: "nas.local" gives "nas".
    if (char* dot = strchr(name, '.')) *dot = '\0';
    strcpy(out, name);
    return name[0] ? 1 : 0;
}

// Writes the name to the network file, /etc/hosts and the afpd server line, and only then to the
// kernel. A failure partway leaves the files written before it changed.
int SetHostname(const char* name) {
    // One label: the name goes unquoted into HOSTNAME=, /etc/hosts, afpd.conf
    // and the kernel.
    if (!BlVLIBIsHostName(name)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) Bad parameters.", __func__, __LINE__);
        return -1;
    }
    vexo::FileLock lock(kHostsWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d) ErrVLIBFileLock failed.", __func__, __LINE__);
        return -1;
    }
    if (VLIBFileSetKeyValue(SZF_NET_NETWORK, "HOSTNAME", name, nullptr) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) VLIBFileSetKeyValue(%s, HOSTNAME) failed.(%X)", __func__, __LINE__,
                  SZF_NET_NETWORK, VLIBErrGet());
        return -1;
    }
    // At least one card must exist before /etc/hosts is touched.
    int cards = VEXONetEnumCard();
    if (cards < 1) {
        vexo::Log(LOG_ERR, "%s(%d) VEXONetEnumCard fail.(nCard=%d)", __func__, __LINE__, cards);
        return -1;
    }
    vexo::RewriteFile rw(SZF_NET_HOSTS, vexo::RewriteFile::kUnique);
    if (!rw.Open()) {
        VLIBErrSet(VLIB_ERR_OPEN);
        vexo::Log(LOG_ERR, "%s(%d): fopen %s (w) failed.", __func__, __LINE__, SZF_NET_HOSTS);
        return -1;
    }
    // The new /etc/hosts always begins with the loopback line, whatever the old file held.
    if (!rw.Puts("127.0.0.1\tlocalhost\n")) {
        VLIBErrSet(VLIB_ERR_WRITE);
        vexo::Log(LOG_ERR, "%s(%d): fprintf 127.0.0.1\tlocalhost\n failed.", __func__, __LINE__);
        return -1;
    }
    VEXONETCARD card;
    // Only the first card's address is listed; if it cannot be found, the file keeps just the
    // loopback line.
    if (VEXONetGetCard1(0, nullptr, &card) == 1) {
        std::string line = Field(card.ip) + "\t" + name + "\n";
        if (!rw.Puts(line.c_str())) {
            VLIBErrSet(VLIB_ERR_WRITE);
            vexo::Log(LOG_ERR, "%s(%d): fprintf %s failed.", __func__, __LINE__, name);
            return -1;
        }
    }
    switch (rw.Commit()) {
    case vexo::RewriteFile::kOk:
        break;
    case vexo::RewriteFile::kWriteFailed:
        VLIBErrSet(VLIB_ERR_WRITE);
        vexo::Log(LOG_ERR, "%s(%d): fsync %s failed.", __func__, __LINE__, SZF_NET_HOSTS);
        return -1;
    case vexo::RewriteFile::kRenameFailed:
        VLIBErrSet(VLIB_ERR_RENAME);
        vexo::Log(LOG_ERR, "%s(%d): VLIBSysRename(%s, %s) failed.(strerror=%s)", __func__, __LINE__,
                  rw.TempPath().c_str(), SZF_NET_HOSTS, strerror(errno));
        return -1;
    }
    // The server name is changed through its own call, and any failure is reported with the write
    // code.
    if (APPLEISetServName(name) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): APPLEISetServName(%s) failed.(%X)", __func__, __LINE__, name, VLIBErrGet());
        VLIBErrSet(VLIB_ERR_WRITE);
        return -1;
    }
    // The kernel takes the name last, once every file holds it.
    if (vexo::plat::SetHostname(name, strlen(name)) != 0) {
        VLIBErrSet(VLIB_ERR_WRITE);
        vexo::Log(LOG_ERR, "%s(%d): sethostname(%s) failed.", __func__, __LINE__, name);
        return -1;
    }
    return 0;
}

// Rewrites the afpd configuration: the first non-blank line that is not a comment becomes the new
// name, followed by the first word's ":AFPServer" tail if it has one and then the remaining words.
// Example: "old:AFPServer -x y" with name "nas" becomes "nas:AFPServer -x y". Only that line is
// written to the new file.
int SetServName(const char* name) {
    if (!name) {
        VLIBErrSet(VLIB_ERR_AFP_SMB_CONF);
        return -1;
    }
    // The host name begins the server line: one label, nothing the line
    // or afpd would read as more.
    if (!BlVLIBIsHostName(name)) return Refuse(__func__, __LINE__, "server name");
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_NET_AFPD_CONF).c_str(), "re"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    vexo::RewriteFile rw(SZF_NET_AFPD_CONF, vexo::RewriteFile::kUnique);
    if (!rw.Open()) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    size_t len;
    while (const char* raw = fgetln(in.get(), &len)) {
        std::vector<std::string> words = Words(std::string(raw, len));
        // Blank lines and lines whose first word starts with '#' are passed over, so neither
        // reaches the new file.
        if (words.empty() || words[0][0] == '#') continue;
        std::string text = name;
        size_t at = words[0].find(":AFPServer");
        // Everything from ":AFPServer" to the end of the first word is kept; without it the name
        // stands alone.
        if (at != std::string::npos) text += words[0].substr(at);
        for (size_t i = 1; i < words.size(); ++i) text += " " + words[i];
        rw.Puts(text.c_str());
        break;
    }
    // A read error fails the call before Commit, so the old file stays in place.
    if (ferror(in.get())) {
        VLIBErrSet(VLIB_ERR_READ);
        return -1;
    }
    switch (rw.Commit()) {
    case vexo::RewriteFile::kOk:
        return 0;
    case vexo::RewriteFile::kWriteFailed:
        VLIBErrSet(VLIB_ERR_WRITE);
        return -1;
    case vexo::RewriteFile::kRenameFailed:
        // A failed rename is reported with the EXEC code here.
        VLIBErrSet(VLIB_ERR_EXEC);
        return -1;
    }
    return -1;
}

// Returns 1 only when the interface file says "dhcp"; a refused name, a lock failure or a missing
// key all give 0. When the key cannot be read, this also writes BOOTPROTO=static into the file, so
// it is a read that can change the file; NamesDhcp reads without writing.
int IsDHCP(const char* ifname) {
    if (!IsIfName(ifname)) {
        Refuse(__func__, __LINE__, "interface name");
        return 0;
    }
    vexo::FileLock lock(kHostsRead, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        vexo::Log(LOG_ERR, "%s(%d) ErrVLIBFileLock failed.", __func__, __LINE__);
        return 0;
    }
    const std::string file = IfcfgPath(ifname);
    char proto[16] = "";
    if (VLIBFileGetKeyValue(file.c_str(), "BOOTPROTO", proto, int(sizeof proto), 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) Get BOOTPROTO failed.(%X)", __func__, __LINE__, VLIBErrGet());
        if (VLIBFileSetKeyValue(file.c_str(), "BOOTPROTO", "static", nullptr) < 0)
            vexo::Log(LOG_ERR, "%s(%d) VLIBFileSetKeyValue(%s, BOOTPROTO, static) failed.(%X)", __func__,
                      __LINE__, file.c_str(), VLIBErrGet());
        return 0;
    }
    return strcmp(proto, "dhcp") == 0 ? 1 : 0;
}

// out is cleared on failure. No host lock is taken here, unlike IsDHCP, which the file choice
// calls.
int GetIP(const char* ifname, char* out, int size) {
    if (!out || size <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (!IsIfName(ifname)) return Refuse(__func__, __LINE__, "interface name");
    // A DHCP interface's address comes from its lease info file, a static one's from its interface
    // file.
    const std::string file = BlVEXOLnxIsDHCP(ifname) ? DhcpInfoPath(ifname) : IfcfgPath(ifname);
    if (VLIBFileGetKeyValue(file.c_str(), "IPADDR", out, size, 0) <= 0) {
        out[0] = '\0';
        vexo::Log(LOG_ERR, "%s(%d): Can not get IPADDR.(%X)", __func__, __LINE__, VLIBErrGet());
        return -1;
    }
    return 0;
}

int GetBCast(const char* ip, const char* netmask, char* out, int size) {
    if (!ip || !netmask || !out || size <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    in_addr a, m;
    if (inet_aton(ip, &a) == 0 || inet_aton(netmask, &m) == 0) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return -1;
    }
    in_addr b;
    b.s_addr = a.s_addr | ~m.s_addr;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &b, text, sizeof text)) {
        VLIBErrSet(VLIB_ERR_SYSCALL);
        return -1;
    }
    if (strlen(text) + 1 > size_t(size)) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    strcpy(out, text);
    return 0;
}

// A missing default route is not an error: it returns 0 with an empty string.
int GetGateway(char* out, int size) {
    if (!out || size <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    out[0] = '\0';
    uint32_t gw = 0;
    // The gateway word goes straight into s_addr below, so it is taken to be in network byte
    // order.
    switch (vexo::plat::DefaultGateway(&gw)) {
    case vexo::plat::kRouteOk:
        break;
    case vexo::plat::kRouteNoTable: {
        int e = errno;
        vexo::Log(LOG_ERR, "%s (%d) Failed to open /proc/net/route, errno=[%s/%d]", __func__, __LINE__,
                  strerror(e), e);
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    default: {
        int e = errno;
        vexo::Log(LOG_ERR, "%s (%d) Unknow kernel routing table format, errno=[%s/%d]", __func__, __LINE__,
                  strerror(e), e);
        VLIBErrSet(VLIB_ERR_READ);
        return -1;
    }
    }
    // Zero means there is no default route, and out stays empty.
    if (gw == 0) return 0;
    in_addr a;
    a.s_addr = gw;
    char text[INET_ADDRSTRLEN];
    // INET_ADDRSTRLEN is enough for any IPv4 text, so the result is not checked.
    inet_ntop(AF_INET, &a, text, sizeof text);
    if (strlen(text) + 1 > size_t(size)) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    strcpy(out, text);
    return 0;
}

// The live default gateway, "" when there is none or the table cannot be
// read; the last-error code stays as it was.
std::string LiveGateway() {
    // Saves and restores the last-error code so probing the route never overwrites the code a
    // caller is about to report.
    const int error = VLIBErrGet();
    char gw[20] = "";
    if (GetGateway(gw, int(sizeof gw)) != 0) gw[0] = '\0';
    VLIBErrSet(error);
    return gw;
}

// Starts the tool from its argument vector with no shell, so addresses and names are never parsed
// as shell text. Returns what vexo::Run gives.
int RunQuiet(std::vector<std::string> argv) {
    vexo::RunOptions o;
    o.argv = std::move(argv);  // the runner gives the tool /dev/null for its output
    return vexo::Run(o);
}

// An interface file whose BOOTPROTO is "dhcp", read without changing it.
bool NamesDhcp(const std::string& file) {
    // A missing file or key leaves proto empty, which reads as not DHCP.
    char proto[16] = "";
    VLIBFileGetKeyValue(file.c_str(), "BOOTPROTO", proto, int(sizeof proto), 0);
    return strcmp(proto, "dhcp") == 0;
}

// The address and netmask an interface file gives, read without changing
// it: those of the DHCP lease when the file names DHCP.
bool FileAddress(const char* ifname, const std::string& file, std::string* ip, std::string* netmask) {
    // Each read passes 20 as the size into 32-byte buffers, keeping room for the validators'
    // normal form. Both values must validate before either output is written.
    char addr[32] = "", mask[32] = "";
    const std::string source = NamesDhcp(file) ? DhcpInfoPath(ifname) : file;
    if (VLIBFileGetKeyValue(source.c_str(), "IPADDR", addr, 20, 0) <= 0 ||
        VLIBFileGetKeyValue(source.c_str(), "NETMASK", mask, 20, 0) <= 0 || !IsHostAddress(addr) ||
        !IsNetmaskText(mask))
        return false;
    *ip = addr;
    *netmask = mask;
    return true;
}

// ifconfig with an address, its netmask and their broadcast address.
bool PutAddress(const char* func, const char* ifname, const char* ip, const char* netmask) {
    // The broadcast address comes from the address and netmask; if it cannot be made, ifconfig is
    // not run.
    char bcast[20];
    if (VEXOILnxGetBCast(ip, netmask, bcast, int(sizeof bcast)) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOILnxGetBCast failed.(strerror=%s)", func, __LINE__, strerror(errno));
        return false;
    }
    if (RunQuiet({SZ_NET_IFCONFIG, ifname, ip, "netmask", netmask, "broadcast", bcast}) != 0) {
        // The command text is built only for the log; the tool itself ran from the vector.
        std::string line = std::string(SZ_NET_IFCONFIG) + " " + ifname + " " + ip + " netmask " + netmask +
                           " broadcast " + bcast;
        vexo::Log(LOG_ERR, "%s(%d): system(%s) failed.(strerror=%s)", func, __LINE__, line.c_str(),
                  strerror(errno));
        VLIBErrSet(VLIB_ERR_EXEC);
        return false;
    }
    return true;
}

// route add of a default route; false (logged, EXEC set) when it fails.
bool AddDefaultRoute(const char* func, const std::string& gateway) {
    // Adds the route through the gateway; failure is logged with the command text and sets EXEC.
    if (RunQuiet({SZ_NET_ROUTE, "add", "default", "gw", gateway}) == 0) return true;
    std::string line = std::string(SZ_NET_ROUTE) + " add default gw " + gateway;
    vexo::Log(LOG_ERR, "%s(%d): system(%s) failed.(strerror=%s)", func, __LINE__, line.c_str(), strerror(errno));
    VLIBErrSet(VLIB_ERR_EXEC);
    return false;
}

// Waits for the interface's old DHCP client to go (its pid file), then starts
// the client: 0, or -1 (logged, EXEC set).
int StartDhcpClient(const char* func, const char* ifname) {
    // Example: a live old client is checked once a second; after ten one-second waits the eleventh
    // check gives up. A pid file naming 0 or a dead process is stale and is removed before the
    // client starts.
    const std::string pidFile = DhcpPidPath(ifname);
    for (int waited = 0;; ++waited) {
        int pid = VLIBFileReadPid(pidFile.c_str());
        if (pid < 0) break;  // no pid file
        if (pid == 0 || !BlVLIBPidExists(pid)) {
            unlink(vexo::Path(pidFile).c_str());
            break;
        }
        // An old client that never exits would hold the interface forever.
        if (waited >= kDhcpOldClientWait) {
            vexo::Log(LOG_ERR, "%s(%d) dhcpcd pid[%d] did not exit.", func, __LINE__, pid);
            VLIBErrSet(VLIB_ERR_EXEC);
            return -1;
        }
        vexo::Log(LOG_ERR, "%s(%d) dhcpcd pid[%d] still exists, wait 1 second.", func, __LINE__, pid);
        vexo::plat::SleepMs(1000);
    }
    // dhcpcd runs with -n and a -t timeout taken from the DHCP timeout setting.
    if (RunQuiet({SZ_NET_DHCPCD, "-n", ifname, "-t", std::to_string(VEXO_NET_DHCP_TIMEOUT)}) != 0) {
        VLIBErrSet(VLIB_ERR_EXEC);
        vexo::Log(LOG_ERR, "%s(%d) run dhcpcd error %s", func, __LINE__, strerror(errno));
        return -1;
    }
    return 0;
}

// What VEXOLnxSetHostname refuses before the address goes live, judged
// without writing anything and with the last-error code it would leave.
bool HostnameWouldFail(const char* func, const char* host) {
    // Repeats the host name checks that can fail before the new address goes live, without writing
    // anything. Returns true when VEXOLnxSetHostname would fail, with the same error code.
    if (!BlVLIBIsHostName(host)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d): host name %s is no label.", func, __LINE__, host);
    } else if (!std::unique_ptr<FILE, vexo::FileCloser>(fopen(vexo::Path(SZF_NET_AFPD_CONF).c_str(), "re"))) {
        vexo::Log(LOG_ERR, "%s(%d): cannot read %s.(strerror=%s)", func, __LINE__, SZF_NET_AFPD_CONF,
                  strerror(errno));
        // The write code matches the one the host name call sets when the server-name step fails.
        VLIBErrSet(VLIB_ERR_WRITE);
    } else {
        return false;
    }
    vexo::Log(LOG_ERR, "%s(%d): VEXOLnxSetHostname failed.(%X)", func, __LINE__, VLIBErrGet());
    return true;
}

// Moves the interface file aside, writes the four static keys, stops the interface's DHCP client,
// sets the address live, then rewrites the host name files so /etc/hosts lists the new address. On
// a failure it puts back the old address, route, file and client, then returns -1 with the first
// failure's error code.
int SetIPNetmask(const char* ifname, const char* ip, const char* netmask) {
    if (!ip || !*ip || !netmask || !*netmask) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (!IsIfName(ifname)) return Refuse(__func__, __LINE__, "interface name");
    if (!IsHostAddress(ip) || !IsNetmaskText(netmask)) return Refuse(__func__, __LINE__, "address or netmask");
    // The host name step comes after ifconfig: what can be judged of it is
    // judged before anything is moved, written or run.
    char host[kHostNameMax + 1] = "";
    if (vexo::plat::GetHostname(host, kHostNameMax) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): gethostname failed.(errno_str=%s)", __func__, __LINE__, strerror(errno));
        VLIBErrSet(VLIB_ERR_SYSCALL);
        return -1;
    }
    // Example: "nas.local" gives "nas", the same label GetHostname gives.
    host[strcspn(host, ".")] = '\0';  // the label, as VEXOLnxGetHostname gives it
    if (HostnameWouldFail(__func__, host)) return -1;
    const std::string file = IfcfgPath(ifname);
    // The backup name is the interface file plus ".tmp" plus the current time in seconds.
    const std::string backup = file + ".tmp" + std::to_string(long(vexo::plat::Now()));
    // The old file is moved away, so the keys below are set with none of its earlier contents
    // present. If the move fails, the call goes on without a backup, and no restore is done later.
    bool haveBackup = rename(vexo::Path(file).c_str(), vexo::Path(backup).c_str()) == 0;
    if (!haveBackup)
        vexo::Log(LOG_ERR, "%s(%d): rename(%s, %s) failed.(strerror=%s)", __func__, __LINE__, file.c_str(),
                  backup.c_str(), strerror(errno));
    // Whether the old setup was DHCP is known only from the backup, since the live file now holds
    // static keys.
    const bool oldDhcp = haveBackup && NamesDhcp(backup);
    int result = 0;
    const char* keys[4] = {"IPADDR", "NETMASK", "BOOTPROTO", "ONBOOT"};
    const char* values[4] = {ip, netmask, "static", "yes"};
    for (int i = 0; i < 4; ++i) {
        if (VLIBFileSetKeyValue(file.c_str(), keys[i], values[i], nullptr) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VLIBFileSetKeyValue(%s, %s, %s) failed.(%X)", __func__, __LINE__,
                      file.c_str(), keys[i], values[i], VLIBErrGet());
            result = -1;
            break;
        }
    }
    bool stopped = false;  // the DHCP client was stopped
    bool live = false;     // the new address went live
    std::string oldRoute;  // the kernel drops it with the address it goes through
    if (result == 0) {
        // Read before ifconfig, which removes the route together with the old address.
        oldRoute = LiveGateway();
        std::string client = std::string(SZ_NET_DHCPCD) + " -n " + ifname;
        // Ends clients started as "dhcpcd -n <ifname>". stopped is set even when none was running,
        // so a failure later restarts one only if oldDhcp is also true.
        VLIBPsKillByName(client.c_str(), 1);
        stopped = true;
        live = PutAddress(__func__, ifname, ip, netmask);
        if (!live) result = -1;
    }
    std::string hostsBefore;
    if (result == 0) {
        // A snapshot of /etc/hosts, so the recovery below can tell whether the host name step
        // rewrote it.
        vexo::AppendFile(SZF_NET_HOSTS, &hostsBefore);
        if (VEXOLnxSetHostname(host) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOLnxSetHostname failed.(%X)", __func__, __LINE__, VLIBErrGet());
            result = -1;
        }
    }
    // Kept before recovery, whose own calls set other codes, and restored at the end.
    const int error = VLIBErrGet();
    // The interface keeps the address its file keeps, and the default route
    // it had.
    std::string oldIp, oldMask;
    if (live && result != 0) {
        // The old address comes from the backup file, or from its lease when the backup names
        // DHCP. Without a backup nothing is put back.
        if (!haveBackup || !FileAddress(ifname, backup, &oldIp, &oldMask))
            vexo::Log(LOG_ERR, "%s(%d): no old address of %s to put back.", __func__, __LINE__, ifname);
        else if (!PutAddress(__func__, ifname, oldIp.c_str(), oldMask.c_str()))
            vexo::Log(LOG_ERR, "%s(%d): old address of %s not put back.", __func__, __LINE__, ifname);
        else if (!oldRoute.empty())
            AddDefaultRoute(__func__, oldRoute);
    }
    if (haveBackup) {
        // On failure the old file returns; on success the backup is deleted.
        if (result != 0) {
            if (rename(vexo::Path(backup).c_str(), vexo::Path(file).c_str()) != 0)
                vexo::Log(LOG_ERR, "%s(%d): rename fail.", __func__, __LINE__);
        } else if (unlink(vexo::Path(backup).c_str()) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): unlink fail.", __func__, __LINE__);
        }
    }
    // A host name step that failed after it rewrote /etc/hosts left the new
    // address there: written again from the file as it is now.
    if (live && result != 0 && haveBackup) {
        std::string hostsNow;
        vexo::AppendFile(SZF_NET_HOSTS, &hostsNow);
        // Only when /etc/hosts changed; writing it again lists the address that is now live.
        if (hostsNow != hostsBefore && VEXOLnxSetHostname(host) < 0)
            vexo::Log(LOG_ERR, "%s(%d): VEXOLnxSetHostname failed.(%X)", __func__, __LINE__, VLIBErrGet());
    }
    // An interface whose file names DHCP keeps its lease only with a client.
    if (stopped && result != 0 && oldDhcp && StartDhcpClient(__func__, ifname) != 0)
        vexo::Log(LOG_ERR, "%s(%d): DHCP client of %s not started again.", __func__, __LINE__, ifname);
    // The code from the step that failed, not from any recovery step.
    if (result != 0) VLIBErrSet(error);
    return result;
}

// Ends every dhcpcd, clears the interface's address, starts a client for it, then writes a new
// interface file with only BOOTPROTO=dhcp and ONBOOT=yes. Returns -2 when the client is running
// but the file could not be written.
int SetDHCP(const char* ifname) {
    if (!IsIfName(ifname)) return Refuse(__func__, __LINE__, "interface name");
    int killed = RunQuiet({SZ_NET_KILLALL, "dhcpcd"});
    int reset = RunQuiet({SZ_NET_IFCONFIG, ifname, "0.0.0.0"});
    // Failures to end clients or clear the address are only logged; the client start decides the
    // result.
    if (killed != 0 || reset != 0)
        vexo::Log(LOG_ERR, "%s(%d) kill dhcpcd error %s", __func__, __LINE__, strerror(errno));
    if (StartDhcpClient(__func__, ifname) != 0) return -1;
    const std::string file = IfcfgPath(ifname);
    // Removed first so the old static keys such as IPADDR are not left behind.
    unlink(vexo::Path(file).c_str());
    if (VLIBFileSetKeyValue(file.c_str(), "BOOTPROTO", "dhcp", nullptr) < 0 ||
        VLIBFileSetKeyValue(file.c_str(), "ONBOOT", "yes", nullptr) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) Set %s error.", __func__, __LINE__, file.c_str());
        return -2;
    }
    return 0;
}

int SetGateway(const char* gateway) {
    // A null or empty gateway means remove it, so this returns what DelGateway returns.
    if (!gateway || !*gateway) return VEXOILnxDelGateway();
    if (!IsHostAddress(gateway)) return Refuse(__func__, __LINE__, "gateway");
    // What a refused route puts back: the live default route and the file's
    // GATEWAY as they were.
    const int error = VLIBErrGet();
    char oldRoute[20] = "", oldKey[32] = "";
    // Read with the last-error code kept, so probing does not leave a code behind.
    const bool routeKnown = GetGateway(oldRoute, int(sizeof oldRoute)) == 0;
    const bool hadKey = VLIBFileGetKeyValue(SZF_NET_NETWORK, "GATEWAY", oldKey, int(sizeof oldKey), 0) > 0;
    VLIBErrSet(error);
    if (VLIBFileSetKeyValue(SZF_NET_NETWORK, "GATEWAY", gateway, nullptr) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VLIBFileSetKeyValue(%s, GATEWAY, %s) failed.(%X)", __func__, __LINE__,
                  SZF_NET_NETWORK, gateway, VLIBErrGet());
        return -1;
    }
    // The result is ignored; with no default route there is nothing to delete.
    RunQuiet({SZ_NET_ROUTE, "delete", "default"});
    if (!AddDefaultRoute(__func__, gateway)) {
        // routeKnown is true whenever the route table was read, even with no default route; the
        // file's GATEWAY is used only when the table could not be read. An empty old value fails
        // IsHostAddress, and no route is added.
        const std::string old = routeKnown ? oldRoute : hadKey ? oldKey : "";
        if (IsHostAddress(old.c_str()) && RunQuiet({SZ_NET_ROUTE, "add", "default", "gw", old}) != 0)
            vexo::Log(LOG_ERR, "%s(%d): default route via %s not put back.", __func__, __LINE__, old.c_str());
        // The file's GATEWAY goes back to its old value, or is removed if there was none.
        if ((hadKey ? VLIBFileSetKeyValue(SZF_NET_NETWORK, "GATEWAY", oldKey, nullptr)
                    : VLIBFileRemoveLines(SZF_NET_NETWORK, "GATEWAY")) < 0)
            vexo::Log(LOG_ERR, "%s(%d): GATEWAY of %s not put back.(%X)", __func__, __LINE__, SZF_NET_NETWORK,
                      VLIBErrGet());
        VLIBErrSet(VLIB_ERR_EXEC);
        // Negative, so callers that test for failure see one.
        return -1;
    }
    return 0;
}

int DelGateway() {
    // Returns the result of removing the GATEWAY lines; the later route delete never changes it.
    int removed = VLIBFileRemoveLines(SZF_NET_NETWORK, "GATEWAY");
    if (removed < 0) return -1;
    RunQuiet({SZ_NET_ROUTE, "delete", "default"});
    return removed;
}

// Puts an interface's old address, netmask and default route back live after
// a change that took them away: those of the old card, else those its files
// still hold.
int RecoverIPSetting(const char* ifname, const VEXONETCARD* oldCard) {
    // Prefers the old card when its address and netmask validate, using the card's gateway, which
    // may be empty; otherwise uses the interface file and the network file's GATEWAY.
    if (!IsIfName(ifname)) return Refuse(__func__, __LINE__, "interface name");
    std::string ip, netmask, gateway;
    if (oldCard && IsHostAddress(Field(oldCard->ip).c_str()) && IsNetmaskText(Field(oldCard->netmask).c_str())) {
        ip = Field(oldCard->ip);
        netmask = Field(oldCard->netmask);
        gateway = Field(oldCard->gateway);
    } else if (FileAddress(ifname, IfcfgPath(ifname), &ip, &netmask)) {
        char key[32] = "";
        if (VLIBFileGetKeyValue(SZF_NET_NETWORK, "GATEWAY", key, int(sizeof key), 0) > 0) gateway = key;
    } else {
        vexo::Log(LOG_ERR, "%s(%d): no old address of %s.", __func__, __LINE__, ifname);
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return -1;
    }
    // Checked before ifconfig runs, so a bad gateway changes nothing live.
    if (!gateway.empty() && !IsHostAddress(gateway.c_str())) return Refuse(__func__, __LINE__, "gateway");
    if (!PutAddress(__func__, ifname, ip.c_str(), netmask.c_str())) return -1;
    if (!gateway.empty() && !AddDefaultRoute(__func__, gateway)) return -1;
    return 0;
}

// Validates the name and, for a static card, its search domains before taking the lock. A DHCP
// card goes to VEXOILnxSetDHCP. A static card sets its address, then its gateway and resolver
// unless PPPoE is enabled, then reloads or restarts services for whatever changed.
int SetCard(const VEXONETCARD* newCard, const VEXONETCARD* oldCard) {
    if (!newCard) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    const std::string name = Field(newCard->name);
    if (!IsIfName(name.c_str())) return Refuse(__func__, __LINE__, "interface name");
    std::vector<std::string> domains;
    if (newCard->isStatic && !SearchDomains(*newCard, &domains))
        return Refuse(__func__, __LINE__, "search domain");
    vexo::FileLock lock(kHostsWrite, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) {
        VLIBErrSet(VLIB_ERR_LOCK);
        return -1;
    }
    if (!newCard->isStatic) {
        int r = VEXOILnxSetDHCP(name.c_str());
        // 0 is success; -2 means the client is running but its file was not written, so the old
        // address is not put back over it.
        if (r == 0 || r == -2) return r;
        const int error = VLIBErrGet();
        if (VEXOIRecoverIPSetting(name.c_str(), oldCard) < 0)
            vexo::Log(LOG_ERR, "%s(%d): VEXOIRecoverIPSetting failed.(%X)", __func__, __LINE__, VLIBErrGet());
        VLIBErrSet(error);  // the caller learns why the change failed
        return -1;
    }
    // Room beyond the fields: the validators write the normal form back.
    char ip[32] = "", netmask[32] = "", gateway[32] = "";
    // Cut to 19 characters inside 32-byte buffers.
    CopyCut(ip, 20, Field(newCard->ip));
    CopyCut(netmask, 20, Field(newCard->netmask));
    CopyCut(gateway, 20, Field(newCard->gateway));
    // An empty gateway passes, and later makes VEXOILnxSetGateway remove the default route.
    if (!BlVLIBIsHostIP(ip) || !BlVLIBIsNetmask(netmask) || (gateway[0] && !BlVLIBIsHostIP(gateway)))
        return Refuse(__func__, __LINE__, "address, netmask or gateway");
    if (VEXOILnxSetIPNetmask(name.c_str(), ip, netmask) < 0) return -1;
    char pppoe[16] = "";
    // A read error is only logged; pppoe stays empty, which counts as not enabled.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, "pppoe_enable", pppoe, int(sizeof pppoe), 0) < 0)
        vexo::Log(LOG_ERR, "%s(%d): Error occurs when read vexoinfo.conf", __func__, __LINE__);
    // Both files are removed whether or not PPPoE is enabled.
    unlink(vexo::Path(SZF_NET_PPP_OLD_GW).c_str());
    unlink(vexo::Path(SZF_NET_RESOLV_BAK).c_str());
    // "yes" in any case means PPPoE is enabled, and gateway and resolver are left as they are.
    if (strcasecmp(pppoe, "yes") != 0) {
        if (VEXOILnxSetGateway(gateway) < 0) return -1;
        // A copy, because VEXONetSetDNSDomain takes a card it may write to.
        VEXONETCARD dns = *newCard;
        if (VEXONetSetDNSDomain(&dns) < 0) return -1;
    }
    // Without an old card, both the address and DNS count as changed.
    bool addrChanged = true, dnsChanged = true;
    if (oldCard) {
        addrChanged = Field(newCard->ip) != Field(oldCard->ip) || Field(newCard->netmask) != Field(oldCard->netmask) ||
                      Field(newCard->gateway) != Field(oldCard->gateway);
        // Compares the raw bytes of every server slot, including bytes after each terminator.
        dnsChanged = memcmp(newCard->dnsServer, oldCard->dnsServer, sizeof newCard->dnsServer) != 0;
    }
    if (addrChanged) {
        // Service results are only logged; they never fail the call.
        int r = VEXOUPnPIService(VEXO_DAEMON_RELOAD);
        vexo::Log(LOG_ERR, "%s(%d) : HUP upnpd result: %s%s%s ", __func__, __LINE__,
                  ServiceText(r, "no such service"), "", "");
        r = VEXODDNSIService(VEXO_DAEMON_RELOAD);
        vexo::Log(LOG_ERR, "%s(%d) : HUP ddnsd result: %s%s%s ", __func__, __LINE__,
                  ServiceText(r, "no such service or not enabled"), "", "");
    }
    if (dnsChanged) {
        int r = VEXODDNSIService(VEXO_DAEMON_RESTART);
        vexo::Log(LOG_ERR, "%s(%d) : RESTART ddnsd result: %s%s%s ", __func__, __LINE__,
                  ServiceText(r, "no such service"), "", "");
    }
    return 0;
}

// Returns 0 when ip is the interface's own address or gets no reply, 1 when a host answers one
// ping within 2 seconds, and -1 when the check cannot run.
int IpConflict(const char* ifname, const char* ip) {
    if (!ip || !*ip) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (!IsIfName(ifname)) return Refuse(__func__, __LINE__, "interface name");
    if (!BlVLIBIsDottedIPv4(ip)) return Refuse(__func__, __LINE__, "address");
    char own[20] = "";
    int r = VEXOILnxGetIP(ifname, own, int(sizeof own));
    if (r < 0) {
        vexo::Log(LOG_ERR, "%s(%d) VEXOILnxGetIP failed.(%X)", __func__, __LINE__, VLIBErrGet());
        return r;
    }
    if (strcmp(own, ip) == 0) return 0;
    int status = RunQuiet({SZ_NET_PING, "-c", "1", "-w", "2", ip});
    if (status == 0) return 1;
    // Only -1 and 255 count as a failed run; any other non-zero status, such as no reply, means no
    // conflict.
    if (status == -1 || status == 255) {
        // Quoted only for the log line; the tool ran from the vector.
        std::string line = std::string(SZ_NET_PING) + " -c 1 -w 2 " + vexo::ShellWord(ip);
        vexo::Log(LOG_ERR, "%s(%d): system(%s) failed.(strerror=%s)", __func__, __LINE__, line.c_str(),
                  strerror(errno));
        VLIBErrSet(VLIB_ERR_EXEC);
        return -1;
    }
    return 0;
}

// Runs dhcpcd with -T for the card's interface, then reads address, netmask, gateway and first DNS
// server from its lease info file. Only DNS slot 0 is filled.
int DHCPTestNetInfo(VEXONETCARD* card) {
    if (!card) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    const std::string name = Field(card->name);
    if (!IsIfName(name.c_str())) return Refuse(__func__, __LINE__, "interface name");
    const std::string timeout = std::to_string(VEXO_NET_DHCP_TIMEOUT);
    if (RunQuiet({SZ_NET_DHCPCD, "-T", name, "-t", timeout}) != 0) {
        std::string line = std::string(SZ_NET_DHCPCD) + " -T " + name + " -t " + timeout;
        vexo::Log(LOG_ERR, "%s(%d) %s failed(%s).", __func__, __LINE__, line.c_str(), strerror(errno));
        VLIBErrSet(VLIB_ERR_EXEC);
        return -1;
    }
    const std::string info = DhcpInfoPath(name.c_str());
    if (VLIBFileGetKeyValue(info.c_str(), "IPADDR", card->ip, int(sizeof card->ip), 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) VLIBFileGetKeyValue(IPADDR) failed(%X).", __func__, __LINE__, VLIBErrGet());
        return -1;
    }
    if (VLIBFileGetKeyValue(info.c_str(), "NETMASK", card->netmask, int(sizeof card->netmask), 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d) VLIBFileGetKeyValue(NETMASK) failed(%X).", __func__, __LINE__, VLIBErrGet());
        return -1;
    }
    if (VEXOIGetKeyValueFirstItem(info.c_str(), "GATEWAY", ',', card->gateway, int(sizeof card->gateway)) < 0) {
        vexo::Log(LOG_ERR, "%s(%d) Get gateway from %s fail.", __func__, __LINE__, info.c_str());
        return -1;
    }
    if (VEXOIGetKeyValueFirstItem(info.c_str(), "DNS", ',', card->dnsServer[0], int(sizeof card->dnsServer[0])) <
        0) {
        vexo::Log(LOG_ERR, "%s(%d) Get dns from %s fail.", __func__, __LINE__, info.c_str());
        return -1;
    }
    return 0;
}

// Leaves the resolver file empty: moves it aside, creates a new one with mode 0644, then removes
// the old one.
int RenewResolvConf() {
    const std::string file = vexo::Path(SZF_NET_RESOLV);
    const std::string tmp = vexo::Path(SZF_NET_RESOLV_TMP);
    if (rename(file.c_str(), tmp.c_str()) != 0) {
        VLIBErrSet(VLIB_ERR_RENAME);
        return -1;
    }
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // On a failed create the old file is moved back, so the resolver file is not left missing.
        rename(tmp.c_str(), file.c_str());
        VLIBErrSet(VLIB_ERR_CREATE);
        return -1;
    }
    close(fd);
    // A leftover temporary file does not fail the call; the new empty file is already in place.
    if (unlink(tmp.c_str()) != 0)
        vexo::Log(LOG_ERR, "%s(%d): unlink [%s] failed, but go on...", __func__, __LINE__, SZF_NET_RESOLV_TMP);
    return 0;
}

// Queries the value's length with a null buffer, reads into need + 1 bytes, then keeps the text
// before the first sepChar and cuts it to size. It returns the full value length, not the length
// copied, and passes through 0 or a negative result from the lookup.
int KeyValueFirstItem(const char* file, const char* key, int sepChar, char* out, int size) {
    if (!file || !key || !out || size <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    int need = VLIBFileGetKeyValue(file, key, nullptr, 0, 0);
    if (need <= 0) return need;
    std::vector<char> value(size_t(need) + 1, '\0');
    int got = VLIBFileGetKeyValue(file, key, value.data(), need, 0);
    if (got <= 0) return got < 0 ? -1 : 0;
    std::string item(value.data());
    size_t cut = item.find(char(sepChar));
    // Example: "a,b" with ',' keeps "a"; without a separator the whole value is kept.
    if (cut != std::string::npos) item.resize(cut);
    CopyCut(out, size_t(size), item);
    return need;
}

// Runs fn and keeps exceptions inside the C API.
template <typename Fn>
int Guard(int onError, Fn fn) {
    // Any exception, not only one from a failed allocation, becomes the out-of-memory code and
    // onError.
    try {
        return fn();
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return onError;
    }
}

}  // namespace

extern "C" {

int VEXONetEnumCard(void) {
    // A null list asks only for the number of interfaces.
    return Guard(-1, [] { return VLIBNetEnumIf(nullptr, VLIB_NETIF_MAX); });
}
int VEXONetGetCard1(int index, const char* ip, VEXONETCARD* card) {
    return Guard(-1, [&] { return GetCard(index, ip, card); });
}
int VEXOIGetCardInfo(VEXONETCARD* card, const VLIBNETIF* netif) {
    return Guard(-1, [&] { return GetCardInfo(card, netif); });
}
int VEXONetSetCard1(const VEXONETCARD* newCard, const VEXONETCARD* oldCard) {
    return Guard(-1, [&] { return SetCard(newCard, oldCard); });
}
int VEXONetGetDNSDomain(VEXONETCARD* card) { return Guard(-1, [&] { return GetDNSDomain(card); }); }
int VEXONetSetDNSDomain(VEXONETCARD* card) { return Guard(-1, [&] { return SetDNSDomain(card); }); }
int VEXOLnxGetHostname(char* out) { return Guard(-1, [&] { return GetHostname(out); }); }
int VEXOLnxSetHostname(const char* name) { return Guard(-1, [&] { return SetHostname(name); }); }
int APPLEISetServName(const char* name) { return Guard(-1, [&] { return SetServName(name); }); }
// Returns 0 on an exception, so a failure reads as not DHCP, matching IsDHCP's own failures.
int BlVEXOLnxIsDHCP(const char* ifname) { return Guard(0, [&] { return IsDHCP(ifname); }); }
int VEXOILnxGetIP(const char* ifname, char* out, int size) {
    return Guard(-1, [&] { return GetIP(ifname, out, size); });
}
int VEXOILnxGetBCast(const char* ip, const char* netmask, char* out, int size) {
    return Guard(-1, [&] { return GetBCast(ip, netmask, out, size); });
}
int VEXOILnxGetGateway(char* out, int size) { return Guard(-1, [&] { return GetGateway(out, size); }); }
int VEXOILnxSetIPNetmask(const char* ifname, const char* ip, const char* netmask) {
    return Guard(-1, [&] { return SetIPNetmask(ifname, ip, netmask); });
}
int VEXOILnxSetDHCP(const char* ifname) { return Guard(-1, [&] { return SetDHCP(ifname); }); }
int VEXOILnxSetGateway(const char* gateway) { return Guard(-1, [&] { return SetGateway(gateway); }); }
int VEXOILnxDelGateway(void) { return Guard(-1, [] { return DelGateway(); }); }
int VEXOIRecoverIPSetting(const char* ifname, const VEXONETCARD* oldCard) {
    return Guard(-1, [&] { return RecoverIPSetting(ifname, oldCard); });
}
int VEXOIIpConflict(const char* ifname, const char* ip) { return Guard(-1, [&] { return IpConflict(ifname, ip); }); }
int VEXOIGetDHCPTestNetInfo(VEXONETCARD* card) { return Guard(-1, [&] { return DHCPTestNetInfo(card); }); }
int VEXOILnxRenewResolvConf(void) { return Guard(-1, [] { return RenewResolvConf(); }); }
int VEXOIGetKeyValueFirstItem(const char* file, const char* key, int sepChar, char* out, int size) {
    return Guard(-1, [&] { return KeyValueFirstItem(file, key, sepChar, out, size); });
}

}  // extern "C"
