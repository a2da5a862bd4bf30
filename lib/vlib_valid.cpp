// Validators of names and addresses, address converters, text helpers, the
// domain controller's address and password check, and the connection count.
#include "vlib_valid.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_proc.h"
#include "vlib_unicode.h"

namespace {

// ---- Mail addresses ----------------------------------------------------------------
const size_t kEmailMax = 511;

// The c != '\0' guard matters because strchr also finds the terminator, so a NUL byte would
// otherwise count as special.
bool IsEmailSpecial(unsigned char c) { return c != '\0' && strchr("\"(),.:;<>[\\]@", c); }

// An atom is one or more bytes, each either printable ASCII other than the specials or any byte
// from 0x80 up, so UTF-8 passes unchecked; an empty atom is refused.
bool EmailAtom(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c >= 0x80) continue;
        if (c < 0x21 || c > 0x7E || IsEmailSpecial(c)) return false;
    }
    return true;
}

// Splits at the first dot and checks both sides recursively, so every dot-separated piece must be
// a non-empty atom: "a.b.c" passes, while ".a", "a." and "a..b" fail on an empty piece.
bool EmailDotAtom(std::string_view s) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos) return EmailAtom(s);
    return EmailDotAtom(s.substr(0, dot)) && EmailDotAtom(s.substr(dot + 1));
}

// ---- IPv4 ------------------------------------------------------------------------------
bool Octet(int v) { return v >= 0 && v <= 255; }

// Writes at most 16 bytes including the terminator.
void WriteDotted(char* out, const int n[4]) {
    snprintf(out, 16, "%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
}

uint32_t Value(const int n[4]) {
    return uint32_t(n[0]) << 24 | uint32_t(n[1]) << 16 | uint32_t(n[2]) << 8 | uint32_t(n[3]);
}

// True only when all four numbers were read; on failure VLIBIPv4Parse has already set the error
// code.
bool ParseFour(const char* text, int n[4]) { return VLIBIPv4Parse(text, n) == 4; }

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decimal without sign or leading zero, at most maxDigits digits.
bool PlainDecimal(std::string_view s, size_t maxDigits, long* value) {
    // "0" passes, "012" fails on its leading zero, and "1234" with maxDigits 3 fails on length;
    // *value is written only on success.
    if (s.empty() || s.size() > maxDigits || (s.size() > 1 && s[0] == '0')) return false;
    long v = 0;
    for (char c : s) {
        if (!IsAsciiDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

bool DottedFour(std::string_view s) {
    for (int i = 0; i < 4; ++i) {
        size_t dot = s.find('.');
        if ((i < 3) != (dot != std::string_view::npos)) return false;
        long v;
        if (!PlainDecimal(s.substr(0, dot), 3, &v) || v > 255) return false;
        if (i < 3) s.remove_prefix(dot + 1);
    }
    return true;
}

// One DNS label: 1 to 63 ASCII letters, digits or hyphens, with no hyphen at either end.
bool Label(std::string_view s) {
    if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
    for (char c : s)
        if (!IsAsciiAlnum(c) && c != '-') return false;
    return true;
}

bool DnsName(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    std::string_view last;
    while (true) {
        size_t dot = s.find('.');
        last = s.substr(0, dot);
        if (!Label(last)) return false;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    // An all-digit last label would read as an address.
    for (char c : last)
        if (!IsAsciiDigit(c)) return true;
    return false;
}

// Splits "address/rest" (at most 63 characters) for the CIDR converters.
bool SplitSlash(const char* text, std::string& addr, std::string& rest) {
    // The split is at the first slash; on refusal addr and rest are left as they were.
    if (!text || strlen(text) > 63) return false;
    const char* slash = strchr(text, '/');
    if (!slash) return false;
    addr.assign(text, slash);
    rest.assign(slash + 1);
    return true;
}

// An address of the converters: every octet 0..254.
bool ConverterAddress(const std::string& text, int n[4]) {
    // Octets are read through VLIBIPv4Parse, so hex and octal forms are accepted here; 255 in any
    // octet is refused.
    if (!ParseFour(text.c_str(), n)) return false;
    for (int i = 0; i < 4; ++i)
        if (n[i] < 0 || n[i] > 254) {
            VLIBErrSet(VLIB_ERR_BAD_IPV4);
            return false;
        }
    return true;
}

// ---- Names -------------------------------------------------------------------------------
bool NameByteOk(unsigned char c) {
    // Letters, digits, space, hyphen, dot, underscore, and any byte from 0x80 up, so multibyte
    // UTF-8 passes the byte check.
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == '-' || c == '.' || c == '_';
}

bool IsAccountName(const char* name, int limit) {
    if (!name || !*name) return false;
    // A count failure does not reject; it leaves no code behind a verdict.
    int saved = VLIBErrGet();
    // limit counts characters, not bytes: a two-byte UTF-8 letter counts once.
    int chars = VLIBUnicodeUTF8StrCountChar(name);
    VLIBErrSet(saved);
    if (chars > limit) return false;
    size_t len = strlen(name);
    // len is at least 1 here because the empty name was refused above.
    if (name[0] == ' ' || name[0] == '-' || name[len - 1] == ' ') return false;
    for (size_t i = 0; i < len; ++i)
        if (!NameByteOk(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Digits and hyphens are allowed only after the first character, in BlVLIBIsIdentifier.
bool IdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// ---- HTML entities ---------------------------------------------------------------------
// Latin-1 entity names in code order from 160.
const char* const kEntities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Linear search; names over six characters are refused at once since no entry is longer. The index
// plus 160 is the Latin-1 code: "copy" is index 9, code 169.
int EntityIndex(std::string_view name) {
    if (name.size() > 6) return -1;
    for (int i = 0; i < 96; ++i)
        if (name == kEntities[i]) return i;
    return -1;
}

// ---- Connections ---------------------------------------------------------------------------
const int kDefaultMaxServices = 32;
// ResetMaxServices returns the cache to this unread state so the next MaxServices call reads the
// file again; gReset hands that function to vexo::ResetHook.
int gMaxServices = -1;  // read once per process
void ResetMaxServices() { gMaxServices = -1; }
vexo::ResetHook gReset(&ResetMaxServices);

// The limit comes from the "maxservices" key of the defaults file and is cached after the first
// read. A missing key, or a value below 0 or above INT_MAX, leaves the default 32; 0 is kept as
// given.
int MaxServices() {
    if (gMaxServices >= 0) return gMaxServices;
    char buf[16];
    int max = kDefaultMaxServices;
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "maxservices", buf, sizeof buf, 0) > 0) {
        long v = strtol(buf, nullptr, 10);
        if (v >= 0 && v <= INT_MAX) max = int(v);
    }
    gMaxServices = max;
    return max;
}

// pids holds up to 64 entries; the result is what VLIBPsGetPids returns, and callers treat a
// negative value as failure.
int CountOf(const char* program) {
    int pids[64];
    return VLIBPsGetPids(program, pids, 64);
}

}  // namespace

extern "C" {

// Returns 1 for local@domain where both sides are dot-atoms. The split is at the first '@', so a
// second '@' lands in the domain and fails there as a special. strnlen keeps the scan within 512
// bytes.
int BlVLIBIsEmail(const char* szText) {
    if (!szText) return 0;
    size_t len = strnlen(szText, kEmailMax + 1);
    // Judged whole: a longer text is refused, not cut.
    if (len > kEmailMax) return 0;
    std::string_view s(szText, len);
    size_t at = s.find('@');
    if (at == std::string_view::npos) return 0;
    return EmailDotAtom(s.substr(0, at)) && EmailDotAtom(s.substr(at + 1)) ? 1 : 0;
}

// Both refuse a null pointer with 0; neither sets an error code.
int BlVLIBIsEmailDotAtom(const char* szText) { return szText && EmailDotAtom(szText) ? 1 : 0; }
int BlVLIBIsEmailAtom(const char* szText) { return szText && EmailAtom(szText) ? 1 : 0; }

// Returns how many numbers were read before the first failure, 4 on success, and sets
// VLIB_ERR_BAD_IPV4 whenever it returns fewer. With base 0 strtol reads "0x" as hex and a leading
// 0 as octal, so "010.0x10.1.1" gives 8, 16, 1, 1; values are not limited to octets here, so
// callers check ranges.
int VLIBIPv4Parse(const char* szText, int rgNum[4]) {
    if (!szText || !rgNum) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return 0;
    }
    const char* p = szText;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        errno = 0;
        long v = strtol(p, &end, 0);
        // A number outside 32 bits would wrap into a valid-looking octet.
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
            VLIBErrSet(VLIB_ERR_BAD_IPV4);
            return i;
        }
        rgNum[i] = int(v);
        if (*end != (i < 3 ? '.' : '\0')) {
            VLIBErrSet(VLIB_ERR_BAD_IPV4);
            return i;
        }
        p = end + 1;
    }
    return 4;
}

int BlVLIBIsHostIP(char* szText) {
    int n[4];
    if (!ParseFour(szText, n)) return 0;
    if (n[0] < 1 || n[0] > 223 || n[0] == 127 || !Octet(n[1]) || !Octet(n[2]) || n[3] < 1 ||
        n[3] > 254) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return 0;
    }
    WriteDotted(szText, n);
    return 1;
}

// Strict form only: none of the hex, octal, leading-zero or signed forms that VLIBIPv4Parse
// accepts.
int BlVLIBIsDottedIPv4(const char* szText) {
    if (szText && DottedFour(szText)) return 1;
    VLIBErrSet(VLIB_ERR_BAD_IPV4);
    return 0;
}

// A single label, so any dot fails.
int BlVLIBIsHostName(const char* szName) { return szName && Label(szName) ? 1 : 0; }
int BlVLIBIsDnsName(const char* szName) { return szName && DnsName(szName) ? 1 : 0; }
int BlVLIBIsServerName(const char* szName) {
    return szName && (DnsName(szName) || DottedFour(szName)) ? 1 : 0;
}

// 1 to 15 bytes of ASCII letters, digits, dots, underscores and hyphens, not starting with a
// hyphen and not "." or "..". strnlen stops at 16, so a longer name is refused without scanning
// further.
int BlVLIBIsIfName(const char* szName) {
    if (!szName) return 0;
    const size_t n = strnlen(szName, 16);
    if (n == 0 || n > 15 || szName[0] == '-' || strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (!IsAsciiAlnum(szName[i]) && !strchr("._-", szName[i])) return 0;
    return 1;
}

int VLIBNetmaskPrefixLen(const int rgNum[4]) {
    if (!rgNum) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return 0;
    }
    for (int i = 0; i < 4; ++i)
        if (!Octet(rgNum[i])) {
            VLIBErrSet(VLIB_ERR_BAD_IPV4);
            return 0;
        }
    uint32_t v = Value(rgNum);
    uint32_t host = ~v;
    // Ones then only zeros: the host part plus one is a power of two.
    if (host & (host + 1)) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return 0;
    }
    int bits = 0;
    // Shifting left until v is zero counts its leading ones, which are all its ones once
    // contiguity holds: 0xFFFFFF00 gives 24.
    for (; v; v <<= 1) ++bits;
    return bits;
}

// Accepts any contiguous mask with prefix 1 to 32 and rewrites szText in plain decimal, as
// BlVLIBIsHostIP does.
int BlVLIBIsNetmask(char* szText) {
    int n[4];
    if (!ParseFour(szText, n)) return 0;
    if (VLIBNetmaskPrefixLen(n) < 1) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return 0;
    }
    WriteDotted(szText, n);
    return 1;
}

// True when szAddr is the network of szMask: every octet 0..255, first octet non-zero, all host
// bits zero; on success szAddr is rewritten in plain decimal.
int BlVLIBIsNetworkAddr(char* szAddr, const char* szMask) {
    int a[4], m[4];
    if (!ParseFour(szAddr, a) || !ParseFour(szMask, m)) return 0;
    // An address and mask whose first three octets are all zero are accepted at once, without the
    // checks below and without rewriting szAddr.
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && m[0] == 0 && m[1] == 0 && m[2] == 0) return 1;
    int p = VLIBNetmaskPrefixLen(m);
    bool ok = p >= 1 && a[0] != 0;
    for (int i = 0; i < 4 && ok; ++i) ok = Octet(a[i]);
    if (ok && p < 32) {
        int q = p / 8, r = p % 8;
        for (int i = q + 1; i < 4; ++i)
            if (a[i] != 0) ok = false;
        if (a[q] % (1 << (8 - r)) != 0) ok = false;
    }
    if (!ok) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return 0;
    }
    WriteDotted(szAddr, a);
    return 1;
}

int VLIBIPv4MaskToCIDR(char* szText, char* szOut) {
    std::string addr, mask;
    if (!SplitSlash(szText, addr, mask)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    int a[4], m[4];
    if (!ConverterAddress(addr, a) || !ParseFour(mask.c_str(), m)) return -1;
    int p = VLIBNetmaskPrefixLen(m);
    if (p < 1) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return -1;
    }
    snprintf(szOut ? szOut : szText, 32, "%d.%d.%d.%d/%d", a[0] & m[0], a[1] & m[1], a[2] & m[2],
             a[3] & m[3], p);
    return 0;
}

int VLIBIPv4CIDRToMask(char* szText, char* szOut) {
    std::string addr, len;
    if (!SplitSlash(szText, addr, len)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    int a[4];
    if (!ConverterAddress(addr, a)) return -1;
    char* end = nullptr;
    errno = 0;
    long p = strtol(len.c_str(), &end, 10);
    // The prefix must be decimal digits filling the whole rest, from 1 to 32.
    if (end == len.c_str() || *end != '\0' || errno == ERANGE || p < 1 || p > 32) {
        VLIBErrSet(VLIB_ERR_BAD_IPV4);
        return -1;
    }
    // With p in 1..32 the shift stays within 0..31, below the 32-bit width: p = 8 gives
    // 0xFF000000, p = 32 gives all ones.
    uint32_t mask = 0xFFFFFFFFu << (32 - p);
    int m[4] = {int(mask >> 24), int(mask >> 16 & 0xFF), int(mask >> 8 & 0xFF), int(mask & 0xFF)};
    snprintf(szOut ? szOut : szText, 32, "%d.%d.%d.%d/%d.%d.%d.%d", a[0] & m[0], a[1] & m[1],
             a[2] & m[2], a[3] & m[3], m[0], m[1], m[2], m[3]);
    return 0;
}

// The limits are counted in characters, as IsAccountName counts them.
int BlVLIBIsUserName(const char* szName) { return IsAccountName(szName, VLIB_USERNAME_MAX); }
int BlVLIBIsGroupName(const char* szName) { return IsAccountName(szName, VLIB_GROUPNAME_MAX); }
int BlVLIBIsShareName(const char* szName) {
    // ".", ".." and the like would name a directory, not a share.
    return IsAccountName(szName, VLIB_SHARENAME_MAX) && strspn(szName, ".") != strlen(szName) ? 1 : 0;
}

// Refuses empty names, a space at either end, control bytes, DEL and the listed punctuation; every
// other byte, including those from 0x80 up, passes.
int BlVLIBIsPlainName(const char* szName) {
    if (!szName || !*szName) return 0;
    size_t len = strlen(szName);
    if (szName[0] == ' ' || szName[len - 1] == ' ') return 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(szName[i]);
        if (c < 0x20 || c == 0x7F || strchr("\"*+,/:;<=>?[\\]|", c)) return 0;
    }
    return 1;
}

// Under 16 bytes, a letter or underscore first, then letters, digits, underscores or hyphens; the
// empty string is accepted.
int BlVLIBIsIdentifier(const char* szText) {
    if (!szText || strnlen(szText, 16) >= 16) return 0;
    if (!*szText) return 1;
    if (!IdentStart(szText[0])) return 0;
    for (const char* p = szText + 1; *p; ++p)
        if (!IdentStart(*p) && !(*p >= '0' && *p <= '9') && *p != '-') return 0;
    return 1;
}

// Decodes in place only the 96 named Latin-1 entities, each to the single byte 160 + index, so
// "&copy;" becomes byte 169. Unknown names such as "&amp;" and numeric forms stay as written and
// the scan moves on to the next '&'; an '&' with no later ';' ends it. The text only shrinks.
// Returns 0, or -1 for a null pointer.
int VLIBHtmlEntityDecode(char* szText) {
    if (!szText) return -1;
    for (char* p = strchr(szText, '&'); p; p = strchr(p + 1, '&')) {
        char* semi = strchr(p + 1, ';');
        if (!semi) break;
        int idx = EntityIndex(std::string_view(p + 1, size_t(semi - p - 1)));
        if (idx < 0) continue;
        *p = char(160 + idx);
        // The tail after the ';', terminator included, moves left to follow the new byte.
        memmove(p + 1, semi + 1, strlen(semi + 1) + 1);
    }
    return 0;
}

// Puts a backslash before every character, not only special ones, so the output needs 2n + 1
// bytes: "ab" becomes "\a\b" in 5 bytes. When cbOut runs short the output stops after a whole
// pair, is terminated, and -1 is returned.
int VLIBStrBackslashEscape(const char* szText, char* szOut, int cbOut) {
    if (!szText || !szOut || cbOut < 1) return -1;
    int used = 0;
    for (const char* p = szText; *p; ++p) {
        // Each step needs room for its pair and the terminator: with cbOut 5 and "abc", the third
        // step finds used at 4 and stops.
        if (used + 3 > cbOut) {
            szOut[used] = '\0';
            return -1;
        }
        szOut[used++] = '\\';
        szOut[used++] = *p;
    }
    szOut[used] = '\0';
    return 0;
}

// 1 when the "unique" value of the defaults file contains any of the three substrings; a missing
// or empty value gives 0.
int BlVLIBIsPPCModel(void) {
    char unique[256];
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "unique", unique, sizeof unique, 0) <= 0)
        return 0;
    return strstr(unique, "pikkel") || strstr(unique, "powerpc") || strstr(unique, "ppc824x") ? 1
                                                                                               : 0;
}

// stat follows symbolic links, so a link to a regular file counts; a null path or a failed stat
// gives 0.
int BlVLIBFileIsRegular(const char* szPath) {
    struct stat st;
    if (!szPath || stat(vexo::Path(szPath).c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

int VLIBGetPDCAddress(char* szOut) {
    if (!szOut) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> f(fopen(vexo::Path(SZF_VLIB_PDC_IP).c_str(), "re"));
    if (!f) {
        VLIBErrSet(VLIB_ERR_OPEN);
        vexo::Log(LOG_ERR, "%s(%d) cannot open %s", __FUNCTION__, __LINE__, SZF_VLIB_PDC_IP);
        return -1;
    }
    char line[256];
    if (!fgets(line, sizeof line, f.get()) || !line[0]) {
        VLIBErrSet(VLIB_ERR_READ);
        vexo::Log(LOG_ERR, "%s(%d) %s is empty", __FUNCTION__, __LINE__, SZF_VLIB_PDC_IP);
        return -1;
    }
    line[strcspn(line, "\n:")] = '\0';
    // Up to 15 characters plus the terminator fill exactly the 16 bytes a dotted address needs.
    if (strlen(line) > 15) {
        VLIBErrSet(VLIB_ERR_PDC_ADDRESS);
        vexo::Log(LOG_ERR, "%s(%d) address in %s too long", __FUNCTION__, __LINE__,
                  SZF_VLIB_PDC_IP);
        return -1;
    }
    memcpy(szOut, line, strlen(line) + 1);
    return 1;
}

// Returns 1 when vexo::Run of the net tool, given the user and the domain controller address,
// returns 0; otherwise 0 with an error code.
int BlVLIBNetRpcUserCheck(const char* szUser, const char* szPassword) {
    if (!szUser || !*szUser || !szPassword) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return 0;
    }
    char addr[16];
    struct in_addr parsed;
    // Only a plain dotted address may reach the tool's command line.
    if (VLIBGetPDCAddress(addr) != 1 || inet_pton(AF_INET, addr, &parsed) != 1) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        vexo::Log(LOG_ERR, "%s(%d) no domain controller address", __FUNCTION__, __LINE__);
        return 0;
    }
    try {
        // The request as one shell line would be; one that would not fit its
        // bound is refused rather than sent cut short.
        const std::string user(szUser);
        // Each 4 counts a four-character separator, " -U " or " -I ", between the quoted words.
        const size_t lineLen = std::string(SZF_VLIB_NET_TOOL " rpc user info ").size() +
                               vexo::ShellWord(user).size() + 4 +
                               vexo::ShellWord(user + "%" + szPassword).size() + 4 +
                               strlen(addr) + std::string(" > /dev/null 2>&1").size();
        if (lineLen > 382) {
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            vexo::Log(LOG_ERR, "%s(%d) user name or password too long", __FUNCTION__, __LINE__);
            return 0;
        }
        vexo::RunOptions o;
        o.argv = {SZF_VLIB_NET_TOOL, "rpc", "user", "info", user, "-U", user, "-I", addr};
        // The password goes through the environment: never in an argument
        // vector that ps shows.
        o.env = {std::string("PASSWD=") + szPassword};
        o.inChild = [] { VLIBFileLockCloseAll(); };
        if (vexo::Run(o) == 0) return 1;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    // Reached whenever vexo::Run returned non-zero.
    VLIBErrSet(VLIB_ERR_ACCOUNT_LINE);
    vexo::Log(LOG_ERR, "%s(%d) domain controller refused user %s", __FUNCTION__, __LINE__, szUser);
    return 0;
}

// The first process count that fails returns -1 and leaves *pCount unchanged. With 5 smbd, 1 afpd
// and 3 ftpd processes, the count is 3 + 0 + 2 = 5.
int VLIBGetConnectionCount(int* pCount) {
    if (!pCount) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __FUNCTION__, __LINE__);
        return -1;
    }
    int smbd = CountOf("/usr/vexo/sbin/smbd");
    if (smbd < 0) return -1;
    int afpd = CountOf("/usr/vexo/sbin/afpd");
    if (afpd < 0) return -1;
    int ftpd = CountOf("/usr/vexo/sbin/ftpd");
    if (ftpd < 0) return -1;
    // The daemons' own master processes are not connections.
    auto above = [](int n, int base) { return n > base ? n - base : 0; };
    *pCount = above(smbd, 2) + above(afpd, 1) + above(ftpd, 1);
    return 0;
}

// Returns the current count, or -1. Counting and deciding happen under the exclusive connection
// lock, as one step among callers of that lock. When adding, the count must be below the limit to
// leave room for one more; otherwise it may equal it: with max 32 and count 32, an adding check
// fails and a plain check returns 32.
int VLIBCheckConnectionLimit(int timeout, int blAdding) {
    vexo::FileLock lock(VLIB_LOCK_CONNECT | VLIB_LOCK_EX_NB, timeout);
    if (!lock.Held()) {
        VLIBErrSet(VLIB_ERR_LOCK);
        vexo::Log(LOG_ERR, "%s(%d) cannot take the connection lock", __FUNCTION__, __LINE__);
        return -1;
    }
    const int max = MaxServices();
    int count = 0;
    int ret;
    if (VLIBGetConnectionCount(&count) < 0) {
        VLIBErrSet(VLIB_ERR_READ);
        vexo::Log(LOG_ERR, "%s(%d) cannot count connections", __FUNCTION__, __LINE__);
        ret = -1;
    } else if (blAdding ? count >= max : count > max) {
        VLIBErrSet(VLIB_ERR_EXEC);
        vexo::Log(LOG_ERR, "%s(%d) connection limit %d reached", __FUNCTION__, __LINE__, max);
        ret = -1;
    } else {
        ret = count;
    }
    const int code = VLIBErrGet();
    if (lock.Release() != 0) {
        // Reported, but the answer stands; an earlier failure's code wins.
        VLIBErrSet(ret == -1 ? code : VLIB_ERR_UNLOCK);
        vexo::Log(LOG_ERR, "%s(%d) cannot release the connection lock", __FUNCTION__, __LINE__);
    }
    return ret;
}

// Writes the banner to standard output, with the year number formatted between the two fixed
// parts.
void VLIBPrintBanner(void) {
    static const char kFirst[] = "Vexo appliance system library, (c) ";
    static const char kSecond[] = " the Vexo developers";
    for (const char* p = kFirst; *p; ++p) putchar(*p);
    char year[16];
    snprintf(year, sizeof year, "%d", 2007);
    for (const char* p = year; *p; ++p) putchar(*p);
    for (const char* p = kSecond; *p; ++p) putchar(*p);
    putchar('\n');
}

}  // extern "C"

// ---- Share paths, workgroups, AppleTalk zones -----------------------------------------------

namespace {

// True for any byte below 0x20 or DEL.
bool HasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// "/volume<N>" with N 1..4; *rest gets what follows it.
bool DataVolumePrefix(std::string_view s, std::string_view* rest) {
    // Only one digit is taken, so "/volume12" leaves "2" in *rest, which BlVLIBIsSharePath then
    // refuses because it does not start with '/'.
    static const char kVol[] = "/volume";
    if (s.compare(0, sizeof kVol - 1, kVol) != 0) return false;
    s.remove_prefix(sizeof kVol - 1);
    if (s.empty() || s[0] < '1' || s[0] > '4') return false;
    s.remove_prefix(1);
    *rest = s;
    return true;
}

}  // namespace

extern "C" {

// Needs "/volumeN/" with N 1 to 4 and at least one component after it, each non-empty and not "."
// or "..", with the whole path shorter than PATH_MAX and free of control bytes. "/volume1/share"
// passes; "/volume1", "/volume1/" and "/volume1/a//b" fail.
int BlVLIBIsSharePath(const char* szPath) {
    if (!szPath) return 0;
    std::string_view rest;
    const size_t len = strnlen(szPath, PATH_MAX);
    if (len >= PATH_MAX || HasControl(szPath) || !DataVolumePrefix(szPath, &rest)) return 0;
    if (rest.empty() || rest[0] != '/') return 0;
    rest.remove_prefix(1);
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view comp = rest.substr(0, slash);
        if (comp.empty() || comp == "." || comp == "..") return 0;
        if (slash == std::string_view::npos) return 1;
        rest.remove_prefix(slash + 1);
    }
}

// 1 to 15 bytes, no space at either end, and no control bytes, DEL or listed punctuation; every
// other byte passes.
int BlVLIBIsWorkgroupName(const char* szName) {
    if (!szName) return 0;
    const size_t len = strnlen(szName, 16);
    if (len == 0 || len > 15 || szName[0] == ' ' || szName[len - 1] == ' ') return 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(szName[i]);
        if (c < 0x20 || c == 0x7f || strchr("\"/\\[]:|<>+=;,*?", c)) return 0;
    }
    return 1;
}

// 1 to 32 bytes with no control bytes or DEL; bytes from 0x80 up pass.
int BlVLIBIsAppleZone(const char* szZone) {
    if (!szZone) return 0;
    const size_t len = strnlen(szZone, 33);
    if (len == 0 || len > 32) return 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(szZone[i]);
        // A quote would end the quoted zone of atalkd.conf.
        if (c < 0x20 || c == 0x7f || c == '"') return 0;
    }
    return 1;
}

}  // extern "C"
