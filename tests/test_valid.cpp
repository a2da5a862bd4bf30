/*
 * Tests for the validation and helper routines: address, name and netmask checkers, CIDR
 * converters, text escaping and entity decoding, reading the domain controller address, the domain
 * account check run through an external tool, and connection counting under a file lock. Each test
 * works inside a sandbox fixture whose `sb` member writes files, reads them back and installs
 * script tools in place of system programs. Most tests call `VLIBErrSet(0)` before the call under
 * test, so that `VLIBErrGet` afterwards reports only the code that call left. Fixtures that cache
 * per-process state clear it with `vexo::ResetProcessState` to see the effect of a changed file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_valid.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Adds nothing to the sandbox base; it exists only so the validator tests share one fixture name.
class ValidTest : public SandboxTest {};

// Joins n copies of s; an n of zero or less yields an empty string. Used to build names right at
// and just past length limits.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---- Mail addresses ---------------------------------------------------------------------

TEST_F(ValidTest, Email) {
    struct Case {
        std::string text;
        int valid;
    } cases[] = {
        {"user@example.com", 1},
        {"first.last@mail.example.org", 1},
        {"a@b", 1},
        {"o'brien+tag@x.y", 1},
        {"j\xC3\xBCrgen@m\xC3\xBCller.de", 1},  // 8-bit bytes
        {"", 0},
        {"user", 0},
        {"@example.com", 0},
        {"user@", 0},
        {".user@example.com", 0},
        {"user.@example.com", 0},
        {"us..er@example.com", 0},
        {"user@example..com", 0},
        {"user@.example.com", 0},
        {"user@example.com.", 0},
        {"user@exa@mple.com", 0},
        {"us er@example.com", 0},
        {"user@exam\tple.com", 0},
        {"user@example\x7F.com", 0},
        {"us\x01er@example.com", 0},
        {"\"user\"@example.com", 0},
        {"user@[10.0.0.1]", 0},
        {"a<b@c", 0},
        {Repeat("a", 500) + "@" + Repeat("b", 10), 1},   // 511 characters
        {Repeat("a", 500) + "@" + Repeat("b", 11), 0},   // 512: judged whole, refused
        {Repeat("a", 600) + "@b..c", 0},
    };
    // Streams the text with each failure so the failing case can be found among the table rows.
    for (const Case& c : cases) EXPECT_EQ(BlVLIBIsEmail(c.text.c_str()), c.valid) << c.text;
    EXPECT_EQ(BlVLIBIsEmail(nullptr), 0);
    // A dot-atom accepts single dots between parts but no empty part, while a plain atom accepts
    // no dot at all and refuses empty text.
    EXPECT_EQ(BlVLIBIsEmailDotAtom("a.b.c"), 1);
    EXPECT_EQ(BlVLIBIsEmailDotAtom("a..c"), 0);
    EXPECT_EQ(BlVLIBIsEmailAtom("a.b"), 0);
    EXPECT_EQ(BlVLIBIsEmailAtom(""), 0);
}

// ---- IPv4 ----------------------------------------------------------------------------------

TEST_F(ValidTest, IPv4Parse) {
    struct Case {
        const char* text;
        int count;
        std::vector<int> nums;
    } cases[] = {
        {"192.168.1.10", 4, {192, 168, 1, 10}},
        {"0x0A.010.0.1", 4, {10, 8, 0, 1}},
        {"1.2..3", 4, {1, 2, 0, 3}},
        {" 1.-2.3.4", 4, {1, -2, 3, 4}},
        {"1.2.3", 2, {}},
        {"1.2.3.4.5", 3, {}},
        {"10.0.0.1x", 3, {}},
        {"a.b.c.d", 0, {}},
        {"4294967306.0.0.1", 0, {}},  // would wrap to 10 in 32 bits
        {"1.99999999999999999999999.0.1", 1, {}},
    };
    for (const Case& c : cases) {
        // Filled with -9 so that any slot the parser leaves unwritten shows up as a mismatch.
        int n[4] = {-9, -9, -9, -9};
        VLIBErrSet(0);
        EXPECT_EQ(VLIBIPv4Parse(c.text, n), c.count) << c.text;
        // A count of 4 means all parts were read. The parser is loose: hex, octal, an empty part
        // read as 0, a leading space and a minus sign all pass, so range checks are left to the
        // callers. Any lower count is a refusal and must come with the bad-IPv4 code.
        if (c.count == 4) {
            EXPECT_EQ(std::vector<int>(n, n + 4), c.nums) << c.text;
        } else {
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_IPV4) << c.text;
        }
    }
}

TEST_F(ValidTest, HostAddress) {
    struct Case {
        const char* text;
        int valid;
        const char* normal;
    } cases[] = {
        {"192.168.1.10", 1, "192.168.1.10"},
        {"010.1.1.1", 1, "8.1.1.1"},
        {"1.2..3", 1, "1.2.0.3"},
        {"0xC0.0xA8.0.1", 1, "192.168.0.1"},
        {"223.255.255.254", 1, "223.255.255.254"},
        {"127.0.0.1", 0, nullptr},
        {"224.0.0.1", 0, nullptr},
        {"0.1.1.1", 0, nullptr},
        {"10.0.0.0", 0, nullptr},
        {"10.0.0.255", 0, nullptr},
        {"10.0.0.300", 0, nullptr},
        {"10.256.0.1", 0, nullptr},
        {"10.0.0.1x", 0, nullptr},
        {"4294967306.0.0.1", 0, nullptr},
        {"host.example", 0, nullptr},
    };
    for (const Case& c : cases) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s", c.text);
        VLIBErrSet(0);
        EXPECT_EQ(BlVLIBIsHostIP(buf), c.valid) << c.text;
        // Refused cases cover loopback, multicast, a zero first octet, the all-zero and all-ones
        // host parts, octets above 255 and trailing junk, and each must leave the bad-IPv4 code.
        if (c.valid) {
            EXPECT_STREQ(buf, c.normal);
        } else {
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_IPV4) << c.text;
        }
    }
}

TEST_F(ValidTest, StrictDottedAddress) {
    const struct {
        const char* text;
        int valid;
    } cases[] = {
        {"192.168.1.10", 1}, {"0.0.0.0", 1},   {"255.255.255.255", 1}, {"1.2.3.4 cmd", 0}, {" 1.2.3.4", 0},
        {"1.2.3.4\n", 0},    {"+1.2.3.4", 0},  {"-1.2.3.4", 0},        {"0x1.2.3.4", 0},   {"01.2.3.4", 0},
        {"1.2.3.256", 0},    {"1.2.3", 0},     {"1.2.3.4.5", 0},       {"1..3.4", 0},      {"1.2.3.4.", 0},
        {"1234.1.1.1", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(BlVLIBIsDottedIPv4(c.text), c.valid) << c.text;
        // Unlike the loose parser, only four plain decimal parts without sign, space, leading zero
        // or hex pass; success must leave the error code at 0 and each refusal the bad-IPv4 code.
        EXPECT_EQ(VLIBErrGet(), c.valid ? 0 : VLIB_ERR_BAD_IPV4) << c.text;
    }
    EXPECT_EQ(BlVLIBIsDottedIPv4(nullptr), 0);
}

TEST_F(ValidTest, HostDomainServerAndInterfaceNames) {
    const std::string label63(63, 'a'), label64(64, 'a');
    // Three 63-character labels each followed by a dot give 192 characters, and 61 more make 253;
    // adding one more letter gives the 254-character case that every checker refuses.
    const std::string name253 = Repeat(label63 + ".", 3) + std::string(61, 'b');
    const std::string name254 = name253 + "b";
    const struct {
        std::string text;
        int host, dns, server, ifname;
    } cases[] = {
        {"nas", 1, 1, 1, 1},          {"NAS-2", 1, 1, 1, 1},          {label63, 1, 1, 1, 0},
        {label64, 0, 0, 0, 0},        {"-nas", 0, 0, 0, 0},           {"nas-", 0, 0, 0, 1},
        {"nas;reboot", 0, 0, 0, 0},   {"nas name", 0, 0, 0, 0},       {"$(reboot)", 0, 0, 0, 0},
        {"pool.ntp.org", 0, 1, 1, 1}, {"a..b", 0, 0, 0, 1},           {"a.b.", 0, 0, 0, 1},
        {"1.2.3.4", 0, 0, 1, 1},      {"1.2.3.999", 0, 0, 0, 1},      {"10.example", 0, 1, 1, 1},
        {name253, 0, 1, 1, 0},        {name254, 0, 0, 0, 0},          {"eth0", 1, 1, 1, 1},
        {"eth0.100", 0, 0, 0, 1},     {"br_lan", 0, 0, 0, 1},         {"eth0:1", 0, 0, 0, 0},
        {"eth0\n", 0, 0, 0, 0},       {"..", 0, 0, 0, 0},             {"a/b", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},             {std::string(15, 'e'), 1, 1, 1, 1}, {std::string(16, 'e'), 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const char* t = c.text.c_str();
        EXPECT_EQ(BlVLIBIsHostName(t), c.host) << c.text;
        EXPECT_EQ(BlVLIBIsDnsName(t), c.dns) << c.text;
        EXPECT_EQ(BlVLIBIsServerName(t), c.server) << c.text;
        EXPECT_EQ(BlVLIBIsIfName(t), c.ifname) << c.text;
    }
    for (auto fn : {BlVLIBIsHostName, BlVLIBIsDnsName, BlVLIBIsServerName, BlVLIBIsIfName})
        EXPECT_EQ(fn(nullptr), 0);
}

TEST_F(ValidTest, Netmask) {
    struct Case {
        const char* text;
        int prefix;  // -1: does not parse
        int valid;
    } cases[] = {
        {"255.255.255.0", 24, 1},  {"255.255.255.255", 32, 1}, {"128.0.0.0", 1, 1},
        {"255.240.0.0", 12, 1},    {"0xff.0377.255.0", 24, 1}, {"0.0.0.0", 0, 0},
        {"255.0.255.0", 0, 0},     {"255.255.255.1", 0, 0},    {"256.0.0.0", 0, 0},
        {"255.255.-1.0", 0, 0},    {"255.255.255", -1, 0},
    };
    for (const Case& c : cases) {
        int n[4];
        // Only rows that parse into four numbers go through the prefix routine; the checker is
        // still tried on every row.
        if (c.prefix >= 0) {
            ASSERT_EQ(VLIBIPv4Parse(c.text, n), 4) << c.text;
            VLIBErrSet(0);
            EXPECT_EQ(VLIBNetmaskPrefixLen(n), c.prefix) << c.text;
            // A prefix of 0 is the answer both for the all-zero mask and for a non-contiguous or
            // out-of-range one. Only the latter sets the bad-IPv4 code, which is how the two are
            // told apart.
            if (c.prefix == 0 && strcmp(c.text, "0.0.0.0") != 0) {
                EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_IPV4) << c.text;
            }
        }
        char buf[16];
        snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(BlVLIBIsNetmask(buf), c.valid) << c.text;
    }
    char mask[16] = "0xff.0377.255.0";
    ASSERT_EQ(BlVLIBIsNetmask(mask), 1);
    EXPECT_STREQ(mask, "255.255.255.0");
}

TEST_F(ValidTest, NetworkAddress) {
    struct Case {
        const char* addr;
        const char* mask;
        int valid;
        const char* after;
    } cases[] = {
        {"192.168.1.0", "255.255.255.0", 1, "192.168.1.0"},
        {"10.16.0.0", "255.240.0.0", 1, "10.16.0.0"},
        {"012.0.0.0", "255.0.0.0", 1, "10.0.0.0"},
        {"192.168.1.128", "255.255.255.128", 1, "192.168.1.128"},
        {"192.168.1.5", "255.255.255.5", 0, nullptr},
        {"10.0.0.7", "255.255.255.255", 1, "10.0.0.7"},
        {"0.0.0.0", "0.0.0.0", 1, "0.0.0.0"},
        {"192.168.1.5", "255.255.255.0", 0, nullptr},
        {"10.17.0.0", "255.240.0.0", 0, nullptr},
        {"10.16.0.1", "255.240.0.0", 0, nullptr},
        {"0.1.0.0", "255.255.0.0", 0, nullptr},
        {"10.0.0.300", "255.255.255.255", 0, nullptr},  // every octet in range
        {"10.0.0.0", "255.0.255.0", 0, nullptr},
        {"10.0.0", "255.0.0.0", 0, nullptr},
    };
    for (const Case& c : cases) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s", c.addr);
        EXPECT_EQ(BlVLIBIsNetworkAddr(buf, c.mask), c.valid) << c.addr << " " << c.mask;
        if (c.valid) {
            EXPECT_STREQ(buf, c.after);
        }
    }
}

TEST_F(ValidTest, CidrConverters) {
    struct Case {
        bool toCidr;
        const char* in;
        int result;
        int err;
        const char* out;
    } cases[] = {
        {true, "192.168.1.77/255.255.255.0", 0, 0, "192.168.1.0/24"},
        {true, "10.1.2.3/255.255.255.255", 0, 0, "10.1.2.3/32"},
        {true, "10.1.2.3/128.0.0.0", 0, 0, "0.0.0.0/1"},
        {true, "10.1.2.255/255.0.0.0", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {true, "10.1.2.3/255.0.255.0", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {true, "10.1.2.3/0.0.0.0", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {true, "10.1.2.3", -1, VLIB_ERR_BAD_PARAM, nullptr},
        {false, "192.168.1.77/24", 0, 0, "192.168.1.0/255.255.255.0"},
        {false, "254.254.254.254/32", 0, 0, "254.254.254.254/255.255.255.255"},
        {false, "10.200.3.4/1", 0, 0, "0.0.0.0/128.0.0.0"},
        {false, "192.168.1.77/0", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {false, "192.168.1.77/33", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {false, "192.168.1.77/24x", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {false, "192.168.1.77/", -1, VLIB_ERR_BAD_IPV4, nullptr},
        {false, "192.168.1.77", -1, VLIB_ERR_BAD_PARAM, nullptr},
    };
    // Each row is copied so the routine may write; `out` starts empty so a stale answer cannot
    // pass. With an output buffer given, the input must come back unchanged, even when the call
    // fails.
    for (const Case& c : cases) {
        char in[64], out[32] = "";
        snprintf(in, sizeof in, "%s", c.in);
        VLIBErrSet(0);
        int r = c.toCidr ? VLIBIPv4MaskToCIDR(in, out) : VLIBIPv4CIDRToMask(in, out);
        EXPECT_EQ(r, c.result) << c.in;
        EXPECT_EQ(VLIBErrGet(), c.err) << c.in;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
        EXPECT_STREQ(in, c.in);  // untouched when an output is given
    }
    // Without an output the result goes over the text.
    char text[64] = "192.168.1.77/255.255.255.0";
    ASSERT_EQ(VLIBIPv4MaskToCIDR(text, nullptr), 0);
    EXPECT_STREQ(text, "192.168.1.0/24");
    EXPECT_EQ(VLIBIPv4MaskToCIDR(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    std::string tooLong = "192.168.1.77/" + std::string(60, '0') + "24";
    EXPECT_EQ(VLIBIPv4CIDRToMask(&tooLong[0], nullptr), -1);
}

// ---- Names ----------------------------------------------------------------------------------

TEST_F(ValidTest, AccountNames) {
    const std::string threeByte = "\xE3\x81\x82";  // one character, three bytes
    const std::string astral = "\xF0\x9F\x98\x80";  // one character outside the BMP
    struct Case {
        std::string name;
        int user, group, share;
    } cases[] = {
        {"alice", 1, 1, 1},
        {"A.b_c-d e9", 1, 1, 1},
        {Repeat("g", 15), 1, 1, 1},
        {Repeat("g", 16), 1, 0, 1},
        {Repeat(threeByte, 15), 1, 1, 1},  // 45 bytes, 15 characters
        {Repeat(threeByte, 16), 1, 0, 1},
        {Repeat(astral, 15), 1, 1, 1},
        {Repeat("s", 32), 1, 0, 1},
        {Repeat("s", 33), 1, 0, 0},
        {Repeat("u", 64), 1, 0, 0},
        {Repeat("u", 65), 0, 0, 0},
        {"", 0, 0, 0},
        {"-abc", 0, 0, 0},
        {" abc", 0, 0, 0},
        {"abc ", 0, 0, 0},
        {"ab-", 1, 1, 1},
        {"a/b", 0, 0, 0},
        {"a@b", 0, 0, 0},
        {"a\tb", 0, 0, 0},
        {"a'b", 0, 0, 0},
        {"a$b", 0, 0, 0},
    };
    // Group names stop at 15 characters, share names at 32 and user names at 64, counted in
    // characters rather than bytes: fifteen three-byte characters (45 bytes) still pass as a group
    // name. None of the refusals may set an error code.
    for (const Case& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(BlVLIBIsUserName(c.name.c_str()), c.user) << c.name;
        EXPECT_EQ(BlVLIBIsGroupName(c.name.c_str()), c.group) << c.name;
        EXPECT_EQ(BlVLIBIsShareName(c.name.c_str()), c.share) << c.name;
        EXPECT_EQ(VLIBErrGet(), 0) << c.name;  // names fail quietly
    }
    EXPECT_EQ(BlVLIBIsUserName(nullptr), 0);
    EXPECT_EQ(BlVLIBIsGroupName(nullptr), 0);
    EXPECT_EQ(BlVLIBIsShareName(nullptr), 0);
}

TEST_F(ValidTest, PlainNamesAndIdentifiers) {
    struct Case {
        std::string text;
        int plain, ident;
    } cases[] = {
        {"abc", 1, 1},
        {"_a-1", 1, 1},
        {"a b", 1, 0},
        {"1abc", 1, 0},
        {"-abc", 1, 0},
        {"caf\xC3\xA9", 1, 0},
        {"a.b", 1, 0},
        {Repeat("x", 15), 1, 1},
        {Repeat("x", 16), 1, 0},
        {"", 0, 1},
        {" a", 0, 0},
        {"a ", 0, 0},
        {"a\x1F", 0, 0},
        {"a\x7F", 0, 0},
    };
    // A plain name allows inner spaces, dots, a leading digit or hyphen and 8-bit bytes, but no
    // edge spaces, control bytes or DEL. An identifier is stricter, taking no leading digit or
    // hyphen and at most 15 characters, yet it accepts empty text.
    for (const Case& c : cases) {
        EXPECT_EQ(BlVLIBIsPlainName(c.text.c_str()), c.plain) << c.text;
        EXPECT_EQ(BlVLIBIsIdentifier(c.text.c_str()), c.ident) << c.text;
    }
    // Each of these punctuation bytes, set between two letters, must make a plain name fail.
    for (char bad : std::string("\"*+,/:;<=>?[\\]|"))
        EXPECT_EQ(BlVLIBIsPlainName((std::string("a") + bad + "b").c_str()), 0) << bad;
    EXPECT_EQ(BlVLIBIsPlainName(nullptr), 0);
    EXPECT_EQ(BlVLIBIsIdentifier(nullptr), 0);
}

// ---- Text helpers ----------------------------------------------------------------------------

TEST_F(ValidTest, HtmlEntities) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"AT&amp;T&eacute;", "AT&amp;T\xE9"},
        {"&nbsp;x&yuml;", "\xA0x\xFF"},
        {"&AElig;&aelig;", "\xC6\xE6"},
        {"&EACUTE;", "&EACUTE;"},           // case matters
        {"&eacute", "&eacute"},             // no ";"
        {"&frac14;&frac12;", "\xBC\xBD"},  // six characters
        {"&bogus&eacute;", "&bogus\xE9"},
        {"&&uuml;;", "&\xFC;"},
        {"no entities", "no entities"},
        {"", ""},
    };
    // Decoding is done in place within a single pass: each known entity becomes one byte, unknown
    // or uppercase names and a missing ";" are left as written, and "&amp;" stays as it is. In
    // "&&uuml;;" only the inner entity is decoded, leaving the outer "&" and ";".
    for (const Case& c : cases) {
        std::string buf(c.in);
        ASSERT_EQ(VLIBHtmlEntityDecode(&buf[0]), 0);
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
    EXPECT_EQ(VLIBHtmlEntityDecode(nullptr), -1);
}

TEST_F(ValidTest, BackslashEscape) {
    char out[16];
    // Every character gets a backslash before it, so n characters need 2n+1 bytes: "abc" fits in
    // 7. With 6 bytes only whole pairs are written ("\\a\\b" plus the terminator) and the call
    // returns -1.
    EXPECT_EQ(VLIBStrBackslashEscape("abc", out, 7), 0);
    EXPECT_STREQ(out, "\\a\\b\\c");
    EXPECT_EQ(VLIBStrBackslashEscape("abc", out, 6), -1);
    EXPECT_STREQ(out, "\\a\\b");
    EXPECT_EQ(VLIBStrBackslashEscape("a'$", out, sizeof out), 0);
    EXPECT_STREQ(out, "\\a\\'\\$");
    // Empty input fits in a one-byte buffer, but a zero size, a null source or a null destination
    // is refused.
    EXPECT_EQ(VLIBStrBackslashEscape("", out, 1), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VLIBStrBackslashEscape("a", out, 0), -1);
    EXPECT_EQ(VLIBStrBackslashEscape(nullptr, out, 8), -1);
    EXPECT_EQ(VLIBStrBackslashEscape("a", nullptr, 8), -1);
}

TEST_F(ValidTest, ModelAndRegularFiles) {
    // With no matching unique key in the sandbox config the model counts as not PPC; each of the
    // listed unique values turns it on, and an x86 one turns it off again.
    EXPECT_EQ(BlVLIBIsPPCModel(), 0);
    for (const char* unique : {"vexo_pikkel_1", "vexo_powerpc_2", "vexo_ppc824x_3"}) {
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + unique + "\"\n");
        EXPECT_EQ(BlVLIBIsPPCModel(), 1) << unique;
    }
    sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"vexo_x86_1\"\n");
    EXPECT_EQ(BlVLIBIsPPCModel(), 0);

    // Only an existing plain file counts: a directory, a missing path and a null path all give 0.
    EXPECT_EQ(BlVLIBFileIsRegular("/etc.defaults/vexoinfo.conf"), 1);
    EXPECT_EQ(BlVLIBFileIsRegular("/etc"), 0);
    EXPECT_EQ(BlVLIBFileIsRegular("/etc/missing"), 0);
    EXPECT_EQ(BlVLIBFileIsRegular(nullptr), 0);
}

TEST_F(ValidTest, Banner) {
    testing::internal::CaptureStdout();
    VLIBPrintBanner();
    std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("2007"), std::string::npos);
    // The banner must be exactly one line: not empty, ending in a newline, with no other newline
    // in it.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// ---- Domain controller ---------------------------------------------------------------------

TEST_F(ValidTest, PdcAddress) {
    struct Case {
        const char* content;  // nullptr: no file
        int result;
        int err;
        const char* addr;
    } cases[] = {
        {"10.0.0.1\n", 1, 0, "10.0.0.1"},
        {"10.0.0.2:389 more\n", 1, 0, "10.0.0.2"},
        {"255.255.255.255", 1, 0, "255.255.255.255"},
        {nullptr, -1, VLIB_ERR_OPEN, nullptr},
        {"", -1, VLIB_ERR_READ, nullptr},
        {"1234567890123456\n", -1, VLIB_ERR_PDC_ADDRESS, nullptr},
    };
    // With no content the file is removed to test the open failure. The address is read up to the
    // first character that cannot belong to it, so a port or trailing words are dropped; sixteen
    // digits do not fit the 16-byte output and give the address error.
    for (const Case& c : cases) {
        if (c.content) sb.Write(SZF_VLIB_PDC_IP, c.content);
        else unlink(sb.P(SZF_VLIB_PDC_IP).c_str());
        char out[16] = "";
        VLIBErrSet(0);
        EXPECT_EQ(VLIBGetPDCAddress(out), c.result) << (c.content ? c.content : "none");
        EXPECT_EQ(VLIBErrGet(), c.err) << (c.content ? c.content : "none");
        if (c.addr) {
            EXPECT_STREQ(out, c.addr);
        }
    }
    EXPECT_EQ(VLIBGetPDCAddress(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

class RpcCheckTest : public SandboxTest {
protected:
    // Every test starts with a valid controller address on file and a tool that exits 0, so the
    // check succeeds unless a test changes one of them.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(SZF_VLIB_PDC_IP, "10.0.0.5\n");
        Tool(0);
    }
    // The domain tool: its arguments one per line, then the password it was
    // handed through its environment.
    void Tool(int exitCode) {
        // The log path is shell-quoted because it is written into the generated script.
        const std::string log = vexo::ShellWord(sb.P("/.sim/net.log"));
        sb.ScriptTool(SZF_VLIB_NET_TOOL, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                             log + "\nprintf 'PASSWD=%s\\n' \"$PASSWD\" >> " +
                                             log + "\nexit " + std::to_string(exitCode));
    }
    // Returns one entry per logged line: the arguments in order, then the PASSWD line.
    std::vector<std::string> Calls() { return SplitLines(sb.Read("/.sim/net.log")); }
};

TEST_F(RpcCheckTest, PasswordNeverOnTheCommandLine) {
    EXPECT_EQ(BlVLIBNetRpcUserCheck("alice", "s3cr%t 'x'"), 1);
    // The password shows up only through the PASSWD environment line, never among the arguments,
    // and no syslog line may contain any of it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"rpc", "user", "info", "alice", "-U", "alice",
                                                 "-I", "10.0.0.5", "PASSWD=s3cr%t 'x'"}));
    for (const std::string& line : sb.SyslogLines())
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
}

TEST_F(RpcCheckTest, UserNameStaysOneArgument) {
    const std::string user = "bob'; touch " + sb.P("/pwned") + "; $(id)";
    EXPECT_EQ(BlVLIBNetRpcUserCheck(user.c_str(), "pw"), 1);
    // Nine lines are eight arguments plus the PASSWD line; the hostile name must arrive whole in
    // both user slots, and the missing /pwned file shows that no shell ran its text.
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[3], user);
    EXPECT_EQ(calls[5], user);
    EXPECT_FALSE(sb.Exists("/pwned"));
}

TEST_F(RpcCheckTest, RefusalsAndBadInput) {
    // A tool exiting 1 stands for the controller refusing the account: the check gives 0 with the
    // account-line code.
    Tool(1);
    VLIBErrSet(0);
    EXPECT_EQ(BlVLIBNetRpcUserCheck("alice", "wrong"), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ACCOUNT_LINE);

    struct Case {
        const char* user;
        const char* password;
        const char* pdc;  // nullptr: no file
        int err;
    } cases[] = {
        {nullptr, "pw", "10.0.0.5\n", VLIB_ERR_BAD_PARAM},
        {"", "pw", "10.0.0.5\n", VLIB_ERR_BAD_PARAM},
        {"alice", nullptr, "10.0.0.5\n", VLIB_ERR_BAD_PARAM},
        {"alice", "pw", nullptr, VLIB_ERR_NOT_FOUND},
        {"alice", "pw", "$(reboot)\n", VLIB_ERR_NOT_FOUND},
        {"alice", "pw", "10.0.0.5;id\n", VLIB_ERR_NOT_FOUND},
        {"alice", "pw", "10.0.0\n", VLIB_ERR_NOT_FOUND},
    };
    Tool(0);
    for (const Case& c : cases) {
        if (c.pdc) sb.Write(SZF_VLIB_PDC_IP, c.pdc);
        else unlink(sb.P(SZF_VLIB_PDC_IP).c_str());
        // The log is removed before each case so that its absence afterwards proves the tool never
        // ran for bad input; a controller file that holds no plain address reads as not found.
        unlink(sb.P("/.sim/net.log").c_str());
        VLIBErrSet(0);
        EXPECT_EQ(BlVLIBNetRpcUserCheck(c.user, c.password), 0) << (c.pdc ? c.pdc : "none");
        EXPECT_EQ(VLIBErrGet(), c.err) << (c.pdc ? c.pdc : "none");
        EXPECT_FALSE(sb.Exists("/.sim/net.log")) << "tool ran";
    }
}

TEST_F(RpcCheckTest, OverlongRequestIsRefusedNotCut) {
    // The request as a shell line would be bounded to 382 characters.
    const std::string user(100, 'u');
    // One hundred characters each of user and password fit, and the tool runs.
    EXPECT_EQ(BlVLIBNetRpcUserCheck(user.c_str(), std::string(100, 'p').c_str()), 1);
    unlink(sb.P("/.sim/net.log").c_str());
    VLIBErrSet(0);
    // A longer password is refused with a parameter error before the tool starts, instead of being
    // cut short.
    EXPECT_EQ(BlVLIBNetRpcUserCheck(user.c_str(), std::string(200, 'p').c_str()), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_FALSE(sb.Exists("/.sim/net.log"));
}

// ---- Connections ------------------------------------------------------------------------------

class ConnectionTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The sandbox grep hands off to the real one with a fixed PATH, and ps is replaced by a
        // script printing a canned listing.
        sb.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
        Listing(4, 2, 1);
    }
    // A ps of the appliance listing daemons at pids no machine hands out.
    void Listing(int smbd, int afpd, int ftpd) {
        std::string out;
        // Pids start high so that no real process can match them, and each daemon line uses the
        // program path the counter looks for.
        int pid = 5000000;
        auto add = [&](int n, const char* prog) {
            for (int i = 0; i < n; ++i)
                out += std::to_string(pid++) + " ?        S      0:00 " + prog + "\n";
        };
        add(smbd, "/usr/vexo/sbin/smbd -D");
        add(afpd, "/usr/vexo/sbin/afpd");
        add(ftpd, "/usr/vexo/sbin/ftpd -D");
        sb.Write("/.sim/ps.out", out);
        sb.ScriptTool("/bin/ps", "cat " + vexo::ShellWord(sb.P("/.sim/ps.out")));
    }
    bool ConnectLockHeld() {
        // Walks the lock table up to its terminating zero id; the connect lock counts as held if
        // its file is open or its reference count is above zero.
        for (VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row)
            if (row->idBit == VLIB_LOCK_CONNECT) return row->pFile != nullptr || row->nRef != 0;
        return false;
    }
};

TEST_F(ConnectionTest, CountLeavesOutTheMasterProcesses) {
    struct Case {
        int smbd, afpd, ftpd, count;
    } cases[] = {{4, 2, 1, 3}, {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 1, 1, 0}, {3, 3, 3, 5}};
    // The rows fit leaving out two smbd and one each of afpd and ftpd, never dropping below zero.
    // Worked case: 4, 2, 1 gives 2 + 1 + 0 = 3, and 3, 3, 3 gives 1 + 2 + 2 = 5.
    for (const Case& c : cases) {
        Listing(c.smbd, c.afpd, c.ftpd);
        int count = -7;
        EXPECT_EQ(VLIBGetConnectionCount(&count), 0);
        EXPECT_EQ(count, c.count) << c.smbd << " " << c.afpd << " " << c.ftpd;
    }
    EXPECT_EQ(VLIBGetConnectionCount(nullptr), -1);
}

TEST_F(ConnectionTest, LimitComparesWithMaxServices) {
    sb.Write("/etc.defaults/vexoinfo.conf", "maxservices=\"3\"\n");
    VLIBErrSet(0);
    // The count is 3 and the maximum is 3. The rows fit a refusal when the count plus the second
    // argument exceeds the maximum: 0 passes and returns the count, 1 fails with the exec code.
    // Either way the lock must be released afterwards.
    EXPECT_EQ(VLIBCheckConnectionLimit(5, 0), 3);
    EXPECT_EQ(VLIBCheckConnectionLimit(5, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
    EXPECT_FALSE(ConnectLockHeld());

    // The maximum is read once per process.
    sb.Write("/etc.defaults/vexoinfo.conf", "maxservices=\"2\"\n");
    // Still 3, because the maximum of 3 stays cached; only after the reset is the new maximum of 2
    // read, and 3 connections then exceed it.
    EXPECT_EQ(VLIBCheckConnectionLimit(5, 0), 3);
    vexo::ResetProcessState();
    EXPECT_EQ(VLIBCheckConnectionLimit(5, 0), -1);
    EXPECT_FALSE(ConnectLockHeld());

    // An empty config and a negative value both fall back to the default, so a count of 3 passes
    // even with the stricter second argument.
    for (const char* conf : {"", "maxservices=\"-4\"\n"}) {
        sb.Write("/etc.defaults/vexoinfo.conf", conf);
        vexo::ResetProcessState();
        EXPECT_EQ(VLIBCheckConnectionLimit(5, 1), 3) << conf;  // 32 by default
    }
}

TEST_F(ConnectionTest, FailedCountReleasesTheLock) {
    ASSERT_EQ(VLIBFileLockInit(), 0);
    // Room for exactly one more descriptor: the lock file takes it, and the
    // process search cannot make its temporary file.
    int next = dup(0);
    ASSERT_GE(next, 0);
    close(next);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(next) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    VLIBErrSet(0);
    int r = VLIBCheckConnectionLimit(5, 0);
    // The old limit is put back before any expectation runs, so a failed check cannot starve later
    // tests of descriptors.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    EXPECT_FALSE(ConnectLockHeld());
    // Once descriptors are free again the same call succeeds, which shows the failed attempt left
    // the lock free.
    EXPECT_EQ(VLIBCheckConnectionLimit(5, 0), 3);
}

TEST_F(ConnectionTest, BusyLockFailsWithLockCode) {
    ASSERT_EQ(VLIBFileLockInit(), 0);
    // flock conflicts between open files even within one process.
    int fd = open(sb.P("/tmp/lock/lock_connect").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    VLIBErrSet(0);
    EXPECT_EQ(VLIBCheckConnectionLimit(0, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_FALSE(ConnectLockHeld());
    close(fd);
    // After the outside holder closes its descriptor the lock is free, and the count of 3 comes
    // back.
    EXPECT_EQ(VLIBCheckConnectionLimit(0, 0), 3);
}

}  // namespace
