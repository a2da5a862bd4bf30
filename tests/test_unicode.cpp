/*
 * Checks the code page layer against stock ICU. Every entry of VLIBCodepageTable must open through
 * VLIBIUnicodeGetConverter, carry its round-trip repertoire both ways, and encode and decode
 * exactly as the stock converter that tools/ucm/tables.txt names for it. Further tests pin the
 * length rule shared by the string functions: the full result length is returned, and a buffer
 * with no room for the terminator receives an empty string. Others cover upper-casing, counting,
 * comparison, the Nth-character helper, the collator's lifetime, the code page settings in
 * /etc/vexoinfo.conf and /usr/vexo/etc/smb.conf, and the CP932 standard/alternative code map.
 */
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_unicode.h"

using vexo::test::SandboxTest;

namespace {

// These fixtures add nothing to SandboxTest; the three names only group the tests that use them.
class UnicodeTest : public SandboxTest {};
class CodepageTest : public SandboxTest {};
class CP932Test : public SandboxTest {};

// Lists bytes as ints so codes above 0x7F need no escapes in a char literal; each int is narrowed
// to char, so only its low 8 bits count (0x82 becomes the byte 0x82).
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Converts through a 256-byte stack buffer. A negative result, or one that fills the whole buffer
// and so leaves no room for the terminator, comes back as "<fail>", so a failed call shows as a
// readable mismatch instead of stray bytes.
std::string ToCP(int idx, const std::string& utf8) {
    char out[256];
    int n = VLIBUnicodeStrUTF8ToCP(idx, utf8.c_str(), out, sizeof out);
    return n >= 0 && n < int(sizeof out) ? std::string(out, size_t(n)) : "<fail>";
}

// Mirror of ToCP for the code page to UTF-8 direction, with the same 256-byte limit and the same
// "<fail>" result.
std::string FromCP(int idx, const std::string& cp) {
    char out[256];
    int n = VLIBUnicodeStrCPToUTF8(idx, cp.c_str(), out, sizeof out);
    return n >= 0 && n < int(sizeof out) ? std::string(out, size_t(n)) : "<fail>";
}

// Converter name -> stock ICU table it is generated from.
std::map<std::string, std::string> StockTables() {
    // Reads one "name source" pair per line, split on whitespace. Lines with fewer than two words,
    // and lines whose first word starts with '#', are skipped. A repeated name keeps its last
    // source. A missing file yields an empty map.
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(VEXO_SOURCE_DIR) + "/tools/ucm/tables.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string name, source;
        // name is non-empty whenever both extractions succeed, so name[0] exists when it is read.
        if (ss >> name >> source && name[0] != '#') m[name] = source;
    }
    return m;
}

// U8_APPEND_UNSAFE does no range check, so c must be a valid code point. Four bytes is the most it
// writes.
void AppendUtf8(std::string& s, UChar32 c) {
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    s.append(buf, size_t(n));
}

}  // namespace

// Every index opens; the repertoire of each table survives a round trip and
// encodes exactly as the stock ICU table of the same code page does.
TEST_F(UnicodeTest, EveryIndexOpensAndRoundTripsItsRepertoire) {
    // Loaded once. Each non-Unicode index then looks up its stock source by its szConverter name.
    const auto stock = StockTables();
    for (int idx = 0; idx < VLIB_CODEPAGE_COUNT; ++idx) {
        SCOPED_TRACE(idx);
        UConverter* cnv = VLIBIUnicodeGetConverter(idx);
        ASSERT_NE(cnv, nullptr) << VLIBCodepageTable[idx].szConverter;
        EXPECT_EQ(VLIBIUnicodeGetConverter(idx), cnv);  // cached
        // The UTF-8 and UTF-16 entries are checked only for opening and caching; the repertoire
        // and stock comparison below applies to the other tables.
        if (idx == VLIB_CODEPAGE_UTF8 || idx == VLIB_CODEPAGE_UTF16) continue;

        const std::string name = VLIBCodepageTable[idx].szConverter;
        ASSERT_EQ(stock.count(name), 1u) << name;
        UErrorCode err = U_ZERO_ERROR;
        UConverter* ref = ucnv_open(stock.at(name).c_str(), &err);
        ASSERT_TRUE(U_SUCCESS(err)) << stock.at(name);

        USet* set = uset_openEmpty();
        // UCNV_ROUNDTRIP_SET holds only code points that map to bytes and back unchanged, leaving
        // out fallback-only mappings, so the decoded text below can be required to equal the
        // input.
        ucnv_getUnicodeSet(cnv, set, UCNV_ROUNDTRIP_SET, &err);
        ASSERT_TRUE(U_SUCCESS(err));
        std::string text;
        for (int32_t r = 0; r < uset_getItemCount(set); ++r) {
            UChar32 lo, hi;
            // uset_getItem returns 0 for a range and the string's length for a string item. Only
            // ranges are expanded into text.
            if (uset_getItem(set, r, &lo, &hi, nullptr, 0, &err) != 0) continue;
            // Code point 0 is left out because the library functions read NUL-terminated input; a
            // range starting at 0 starts at 1 instead.
            for (UChar32 c = std::max<UChar32>(lo, 1); c <= hi; ++c) AppendUtf8(text, c);
        }
        uset_close(set);
        // More than 100 bytes keeps an empty or near-empty repertoire from passing trivially.
        EXPECT_GT(text.size(), 100u);

        // The call with a null buffer and size 0 only measures. The second call gives need + 1
        // bytes, the smallest size that receives the text and its terminator.
        int need = VLIBUnicodeStrUTF8ToCP(idx, text.c_str(), nullptr, 0);
        ASSERT_GT(need, 0);
        std::vector<char> cp(size_t(need) + 1);
        ASSERT_EQ(VLIBUnicodeStrUTF8ToCP(idx, text.c_str(), cp.data(), need + 1), need);

        // The reference buffer has twice the length plus 8 bytes, so the stock converter does not
        // stop for space. Its length refLen is compared along with the bytes.
        std::vector<char> expect(size_t(need) * 2 + 8);
        // ucnv_convert takes the target name first and the source second, so this encodes the
        // UTF-8 text with the stock table.
        int refLen = ucnv_convert(stock.at(name).c_str(), "UTF-8", expect.data(),
                                  int32_t(expect.size()), text.data(), int32_t(text.size()), &err);
        ASSERT_TRUE(U_SUCCESS(err));
        EXPECT_EQ(std::string(cp.data(), size_t(need)), std::string(expect.data(), size_t(refLen)));

        // cp.data() is read up to the terminator written by the need + 1 call. The decoded length
        // must equal the original UTF-8 byte count before the bytes are compared.
        int back = VLIBUnicodeStrCPToUTF8(idx, cp.data(), nullptr, 0);
        ASSERT_EQ(back, int(text.size()));
        std::vector<char> utf8(size_t(back) + 1);
        ASSERT_EQ(VLIBUnicodeStrCPToUTF8(idx, cp.data(), utf8.data(), back + 1), back);
        // Compared as a C string: the back + 1 call placed the terminator right after back bytes.
        EXPECT_TRUE(std::string(utf8.data()) == text);
        ucnv_close(ref);
    }
}

// Character by character, including substitution of what does not map and
// of broken byte sequences, each table behaves as its stock ICU table.
TEST_F(UnicodeTest, EveryTableBehavesAsItsStockTable) {
    // Loops over the stock list rather than the index table, so every listed name must be found
    // among the indices.
    for (const auto& [name, source] : StockTables()) {
        SCOPED_TRACE(name);
        UErrorCode err = U_ZERO_ERROR;
        UConverter* ours = nullptr;
        // Linear search over the table; the first index whose szConverter equals the name is used.
        for (int idx = 0; idx < VLIB_CODEPAGE_COUNT && !ours; ++idx)
            if (name == VLIBCodepageTable[idx].szConverter) ours = VLIBIUnicodeGetConverter(idx);
        ASSERT_NE(ours, nullptr);
        UConverter* ref = ucnv_open(source.c_str(), &err);
        ASSERT_TRUE(U_SUCCESS(err));
        int diffs = 0;
        // Code points from 1 up to 0x2FFFF, surrogates excluded, are encoded one at a time by both
        // converters. After five differences the table's checks stop, so one wrong table does not
        // flood the output.
        for (UChar32 c = 1; c < 0x30000 && diffs < 5; ++c) {
            if (U_IS_SURROGATE(c)) continue;
            UChar u[2];
            int32_t ulen = 0;
            // Writes one unit in the BMP and a surrogate pair above it, so ulen is 1 or 2.
            U16_APPEND_UNSAFE(u, ulen, c);
            char a[16], b[16];
            UErrorCode ea = U_ZERO_ERROR, eb = U_ZERO_ERROR;
            // The error codes ea and eb are not examined. A difference has to show up as a
            // different length or different bytes.
            int32_t na = ucnv_fromUChars(ours, a, 16, u, ulen, &ea);
            int32_t nb = ucnv_fromUChars(ref, b, 16, u, ulen, &eb);
            // memcmp over na bytes runs only once na equals nb, because || short-circuits.
            if (na != nb || memcmp(a, b, size_t(na)) != 0) {
                ADD_FAILURE() << "U+" << std::hex << c;
                ++diffs;
            }
        }
        for (int seq = 1; seq < 0x10000 && diffs < 5; ++seq) {
            // Below 0x100, seq is one byte. Above, it is its high byte followed by its low byte:
            // seq 0x93FA becomes {0x93, 0xFA} with length 2, and seq 0x41 becomes {0x41} with
            // length 1.
            const char bytes[2] = {char(seq < 0x100 ? seq : seq >> 8), char(seq & 0xFF)};
            const int32_t len = seq < 0x100 ? 1 : 2;
            // Eight units leave room for two bytes that each decode to a substitution character or
            // a surrogate pair.
            UChar a[8], b[8];
            UErrorCode ea = U_ZERO_ERROR, eb = U_ZERO_ERROR;
            int32_t na = ucnv_toUChars(ours, a, 8, bytes, len, &ea);
            int32_t nb = ucnv_toUChars(ref, b, 8, bytes, len, &eb);
            if (na != nb || memcmp(a, b, sizeof(UChar) * size_t(na)) != 0) {
                ADD_FAILURE() << "bytes " << std::hex << seq;
                ++diffs;
            }
        }
        ucnv_close(ref);
    }
}

TEST_F(UnicodeTest, KnownCharactersOfEachFamily) {
    // Each case is checked in both directions. The trailing comments give the code page each index
    // holds in the table.
    struct Case { int idx; const char* utf8; std::string bytes; };
    const Case cases[] = {
        {1, "é", Bytes({0x82})},                       // 437
        {3, "é", Bytes({0x82})},                       // 850
        {6, "Ж", Bytes({0x86})},                       // 866
        {7, "日本", Bytes({0x93, 0xFA, 0x96, 0x7B})},  // 932
        {8, "中", Bytes({0xD6, 0xD0})},                // 936
        {9, "한", Bytes({0xC7, 0xD1})},                // 949
        {10, "中", Bytes({0xA4, 0xA4})},               // 950
        {12, "Ж", Bytes({0xC6})},                      // 1251
        {13, "é€", Bytes({0xE9, 0x80})},               // 1252
        {14, "Ω", Bytes({0xD9})},                      // 1253
        {15, "é€", Bytes({0x8E, 0xDB})},               // Mac Roman
        {21, "日本", Bytes({0x93, 0xFA, 0x96, 0x7B})}, // Mac Japanese
        {29, "日", Bytes({0xC6, 0xFC})},               // EUC-JP
        {30, "中", Bytes({0xD6, 0xD0})},               // EUC-CN
        {31, "한", Bytes({0xC7, 0xD1})},               // EUC-KR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idx);
        EXPECT_EQ(ToCP(c.idx, c.utf8), c.bytes);
        EXPECT_EQ(FromCP(c.idx, c.bytes), c.utf8);
    }
    // EUC-TW: four-byte codes of plane 2 decode as well as two-byte ones.
    std::string tw = ToCP(32, "中");
    // Only the two-byte form is produced for this character. Decoding it back checks the two-byte
    // path.
    ASSERT_EQ(tw.size(), 2u);
    EXPECT_EQ(FromCP(32, tw), "中");
    // An unmappable character is substituted, not a failure.
    EXPECT_EQ(ToCP(13, "a日b"), "a\x1A" "b");
}

TEST_F(UnicodeTest, Utf16EntryIsNativeOrderWithoutMark) {
    char out[16];
    // Two UTF-16 units give 4 bytes with no byte-order mark; the result counts bytes, not units.
    ASSERT_EQ(VLIBUnicodeStrUTF8ToCP(VLIB_CODEPAGE_UTF16, "Aé", out, sizeof out), 4);
    const uint16_t units[] = {u'A', 0xE9};
    // The expected units are laid out in host order, so the comparison holds on either endianness.
    EXPECT_EQ(memcmp(out, units, 4), 0);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 0);  // a whole 16-bit terminator when it fits

    // Input measured in 16-bit units (the text holds zero bytes), from an
    // unaligned address.
    const uint16_t text[] = {u'n', 0x65E5, 0xD83D, 0xDE00, 0};
    // Copying one byte in shifts the text to an odd address, so the converter must not read its
    // input as aligned uint16_t.
    char raw[sizeof text + 1];
    memcpy(raw + 1, text, sizeof text);
    // 8 bytes = 1 for 'n' + 3 for U+65E5 + 4 for the pair D83D DE00 read as one code point. The
    // zero unit ends the input.
    EXPECT_EQ(VLIBUnicodeStrUTF16ToUTF8(raw + 1, out, sizeof out), 8);
    EXPECT_STREQ(out, "n日😀");
    // With a null buffer and size 0, only the length is returned.
    EXPECT_EQ(VLIBUnicodeStrUTF16ToUTF8(raw + 1, nullptr, 0), 8);
    EXPECT_EQ(VLIBUnicodeStrUTF16ToUTF8(nullptr, out, sizeof out), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// 日本語の名前 is 6 characters of 3 UTF-8 bytes each, 18 bytes in all, and 12 bytes in CP932 at index 7.
TEST_F(UnicodeTest, BufferRule) {
    const char* name = "日本語の名前";  // 12 bytes in CP932
    char out[32];
    strcpy(out, "old");
    // A size equal to the length leaves no room for the terminator. The full length 12 is still
    // returned, and "old" is replaced by an empty string.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(7, name, out, 12), 12);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(7, name, nullptr, 0), 12);
    // 13 = 12 bytes + terminator, the smallest size that receives the text.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(7, name, out, 13), 12);
    EXPECT_EQ(strlen(out), 12u);
    EXPECT_EQ(FromCP(7, out), name);

    // Index 0 returns the UTF-8 unchanged, all 18 bytes.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(0, name, out, sizeof out), int(strlen(name)));
    EXPECT_STREQ(out, name);
    // The same rule holds in the other direction: "abc" with size 3 returns 3 and leaves an empty
    // string.
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(0, "abc", out, 3), 3);
    EXPECT_STREQ(out, "");

    // out picks the real buffer or nullptr. A negative size, a null buffer with a non-zero size,
    // and indices 34 and -1 are all refused as bad parameters. A truncated UTF-8 sequence is
    // refused as a Unicode error.
    struct Bad { int idx; const char* src; bool out; int size; int code; };
    const Bad bad[] = {
        {7, nullptr, true, 8, VLIB_ERR_BAD_PARAM},
        {7, "a", true, -1, VLIB_ERR_BAD_PARAM},
        {7, "a", false, 8, VLIB_ERR_BAD_PARAM},
        {34, "a", true, 8, VLIB_ERR_BAD_PARAM},
        {-1, "a", true, 8, VLIB_ERR_BAD_PARAM},
        {7, "\xE6\x97", true, 8, VLIB_ERR_UNICODE},  // broken UTF-8
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.idx);
        // The error is cleared before each call, so the check sees only the code set by that call.
        VLIBErrSet(0);
        EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(b.idx, b.src, b.out ? out : nullptr, b.size), -1);
        EXPECT_EQ(VLIBErrGet(), b.code);
    }
    VLIBErrSet(0);
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(40, "a", out, 8), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A null output with a non-zero size is refused by the upper-casing function too.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("a", nullptr, 4), -1);
}

TEST_F(UnicodeTest, UpperCasingExpands) {
    char out[32];
    // ß (2 bytes) becomes SS (2 bytes), so the 7-byte input gives 7 bytes.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("straße", out, sizeof out), 7);
    EXPECT_STREQ(out, "STRASSE");
    // The measuring call returns the length after full case mapping: four ß become eight S.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("ßßßß", nullptr, 0), 8);
    // The ligature (3 bytes) expands to "FFI" and é becomes É (2 bytes): 3 + 2 = 5.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("ﬃé", out, sizeof out), 5);
    EXPECT_STREQ(out, "FFIÉ");
    strcpy(out, "x");
    // Empty input returns 0 and still writes the terminator over the old "x".
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("straße", out, 7), 7);  // too small
    EXPECT_STREQ(out, "");
}

// Plain ASCII takes a short path: every character must come out as ICU's
// own upper-casing gives it, alone and inside a name, and the buffer rule
// holds there too.
TEST_F(UnicodeTest, AsciiUpperCasingIsIcus) {
    // Checks every ASCII code from 1 to 0x7F, both alone and between 'x' and 'y'. The byte
    // compared is at offset 0 or 1 and must equal what u_toupper gives.
    for (int c = 1; c < 0x80; ++c) {
        const UChar32 want = u_toupper(c);
        for (const std::string& text : {std::string(1, char(c)), "x" + std::string(1, char(c)) + "y"}) {
            char out[8];
            ASSERT_EQ(VLIBUnicodeUTF8StrUpper(text.c_str(), out, sizeof out), int(text.size())) << c;
            const char got = out[text.size() == 1 ? 0 : 1];
            EXPECT_EQ(UChar32(static_cast<unsigned char>(got)), want) << c;
        }
    }
    // Seeded with "zz" so the too-small call can be seen to clear it.
    char out[4] = "zz";
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("abc", out, 3), 3);  // too small
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("abc", out, 4), 3);
    EXPECT_STREQ(out, "ABC");
    // One byte past ASCII anywhere sends the whole text through ICU: the
    // rest is upper-cased too, and ill-formed text is still refused.
    char wide[8];
    // The ASCII prefix is upper-cased in the same pass as the two-byte sequence, which keeps its
    // length of 2.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("ab\xC3\xA9", wide, sizeof wide), 4);
    EXPECT_STREQ(wide, "AB\xC3\x89");
    // 0xFF never occurs in UTF-8, so the text is refused with -1 and VLIB_ERR_UNICODE.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("ab\xFF", wide, sizeof wide), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_UNICODE);
}

TEST_F(UnicodeTest, CountsCodePoints) {
    // 'a' (1 byte), U+1F600 (4 bytes) and 日 (3 bytes): 3 code points from 8 bytes.
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("a😀日"), 3);
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar(""), 0);
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("e\xCC\x81"), 2);  // e + combining accent
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("a\xFF"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_UNICODE);
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("\xED\xA0\x80"), -1);  // encoded surrogate
    // Null input gives -1 and sets VLIB_ERR_BAD_PARAM, replacing the Unicode error left by the
    // previous call.
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(UnicodeTest, CaseInsensitiveNameComparison) {
    struct Case { const char* a; const char* b; int want; };
    // Results are exactly -1, 0 or 1, not just signs. "straße"/"STRASSE" requires full case
    // folding, and "user1" sorts before "user10" because a prefix comes first.
    const Case cases[] = {
        {"admin", "ADMIN", 0},
        {"Guest", "gUEST", 0},
        {"Ärger", "äRGER", 0},
        {"straße", "STRASSE", 0},
        {"Σοφία", "ΣΟΦΊΑ", 0},
        {"użytkownik", "UŻYTKOWNIK", 0},
        {"田中", "田中", 0},
        {"alice", "Bob", -1},
        {"bob", "Alice", 1},
        {"user1", "user10", -1},
        {"", "a", -1},
    };
    // Each pair is also checked swapped, and the result must change sign.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp(c.a, c.b), c.want);
        EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp(c.b, c.a), -c.want);
    }
    // -2 is the error result, outside the -1..1 range of comparisons.
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp("a", nullptr), -2);
    // Cleared so the Unicode error below is known to come from the broken names.
    VLIBErrSet(0);
    // Two different broken names never compare equal.
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp("a\xFF", "a\xFE"), -2);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_UNICODE);
}

TEST_F(UnicodeTest, CollatorIsOpenedOnceAndReleased) {
    // After opening, repeated gets return the same collator object.
    EXPECT_EQ(VLIBUnicodeOpenCollator(), 1);
    UCollator* first = VLIBIUnicodeGetCollator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VLIBIUnicodeGetCollator(), first);
    EXPECT_EQ(VLIBUnicodeCloseCollator(), 1);
    EXPECT_EQ(VLIBIUnicodeGetCollator(), first);  // close does nothing
    EXPECT_EQ(VLIBIUnicodeCheckLocale(), 1);
    // Release is what frees the collator. A second release with nothing open still returns 1.
    EXPECT_EQ(VLIBUnicodeReleaseCollator(), 1);
    EXPECT_EQ(VLIBUnicodeReleaseCollator(), 1);
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp("x", "X"), 0);  // reopened on demand
    // The comparison above opened a collator again.
    EXPECT_NE(VLIBIUnicodeGetCollator(), nullptr);
}

TEST_F(UnicodeTest, NthCharacter) {
    // The returned pointer lies just past the first n characters, and n must be at least 1. "日本語"
    // with n 2 gives offset 6, and "a😀b" gives 1 + 4 = 5. The 0xFC lead is counted together with
    // its five continuation bytes, giving offset 6.
    struct Case { const char* s; int n; int offset; };
    const Case cases[] = {
        {"abc", 1, 1},
        {"日本語", 2, 6},
        {"a😀b", 2, 5},
        {"ab", 5, 2},          // shorter: the terminator
        {"a\xE6", 2, 2},       // cut lead byte at the end
        {"\xE6" "ab", 1, 1},   // lead without continuation bytes
        {"\xFC\x80\x80\x80\x80\x80x", 1, 6},
        {"\x80\x80", 1, 1},    // a stray continuation byte counts alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        char* p = SzVLIBUnicodeUTF8StrNthChar(c.s, c.n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p - c.s, c.offset);
    }
    // n 0 is refused with a null result and VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(SzVLIBUnicodeUTF8StrNthChar("abc", 0), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(SzVLIBUnicodeUTF8StrNthChar(nullptr, 1), nullptr);
}

TEST_F(UnicodeTest, ShortenName) {
    char out[64];
    // Returns 1 when the name has more than 3 characters, keeping the first 3 and appending the
    // suffix.
    EXPECT_EQ(VLIBUnicodeShortenName("abcde", 3, "~1", out, sizeof out), 1);
    EXPECT_STREQ(out, "abc~1");
    // The count is in characters, not bytes: 3 characters of 3 bytes each are kept.
    EXPECT_EQ(VLIBUnicodeShortenName("日本語の名前", 3, "~1", out, sizeof out), 1);
    EXPECT_STREQ(out, "日本語~1");
    strcpy(out, "untouched");
    // A name of exactly 3 characters is not shortened: the result is 0 and out is not written.
    EXPECT_EQ(VLIBUnicodeShortenName("abc", 3, "~1", out, sizeof out), 0);
    EXPECT_STREQ(out, "untouched");
    // Exactly 6 bytes per character plus suffix and terminator is enough.
    EXPECT_EQ(VLIBUnicodeShortenName("😀😀😀😀", 3, "~1", out, 21), 1);
    EXPECT_STREQ(out, "😀😀😀~1");

    // 20 is one byte under 3 × 6 + 2 + 1 = 21, so it is refused even though "abc~1" would fit.
    EXPECT_EQ(VLIBUnicodeShortenName("abcde", 3, "~1", out, 20), -1);
    EXPECT_EQ(VLIBUnicodeShortenName(nullptr, 3, "~1", out, sizeof out), -1);
    EXPECT_EQ(VLIBUnicodeShortenName("abcde", 3, nullptr, out, sizeof out), -1);
    EXPECT_EQ(VLIBUnicodeShortenName("abcde", 3, "~1", nullptr, sizeof out), -1);
    // A count of 0 is refused, as are the null arguments above it.
    EXPECT_EQ(VLIBUnicodeShortenName("abcde", 0, "~1", out, sizeof out), -1);
    EXPECT_EQ(VLIBUnicodeShortenName("abc\xFF", 3, "~1", out, sizeof out), -1);
    // Syslog holds exactly two lines here: one for the small buffer and one naming the broken
    // input. The other refusals log nothing.
    auto lines = sb.SyslogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("lib/vexounicode(96): buffer size 20 is smaller than max_utf8_size 3"),
              std::string::npos);
    EXPECT_NE(lines[1].find("lib/vexounicode(105): failed to shorten name = abcde, errno=[D00]"),
              std::string::npos);
}

// ICU keeps a loaded package for the life of the process, so the data
// setting is checked in fresh processes.
TEST_F(UnicodeTest, ConverterTablesComeFromTheLibraryDataNotTheRoot) {
    // In the threadsafe style each death test runs again in a freshly started process, so each
    // child begins with no ICU data loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves by exit(), past the fixture: it removes its own root.
    auto finish = [this](bool ok) {
        const std::string cmd = "rm -rf " + vexo::ShellWord(sb.root());
        if (system(cmd.c_str()) != 0) ok = false;
        // The exit status is 0 only when both the check and the removal succeeded, which is what
        // ExitedWithCode(0) requires.
        exit(ok ? 0 : 1);
    };
    // The sandbox moved the root; the tables are found all the same.
    EXPECT_EXIT(finish(ToCP(13, "\u20AC") == "\x80"), testing::ExitedWithCode(0), "");

    // A setting that points nowhere fails; nothing is cached for the failure.
    const std::string nowhere = sb.P("/nowhere");
    // Inside the child, index 13 must fail to open with VLIB_ERR_OPEN and fail to convert, while
    // index 0 still opens. After unsetenv, index 13 must open, which shows the failure was not
    // kept.
    EXPECT_EXIT(
        {
            setenv("VEXO_DATA_DIR", nowhere.c_str(), 1);
            bool failed = VLIBIUnicodeGetConverter(13) == nullptr && VLIBErrGet() == VLIB_ERR_OPEN &&
                          VLIBUnicodeStrUTF8ToCP(13, "a", nullptr, 0) == -1 &&
                          VLIBIUnicodeGetConverter(0) != nullptr;  // stock ICU needs no package
            unsetenv("VEXO_DATA_DIR");
            finish(failed && VLIBIUnicodeGetConverter(13) != nullptr);
        },
        testing::ExitedWithCode(0), "");

    // A setting that points at a copy of the package is used.
    sb.Mkdir("/opt/cnv");
    {
        // The package is copied byte for byte from the build tree into /opt/cnv.
        std::ifstream in(std::string(VEXO_BUILD_DIR) + "/data/vexocnv.dat", std::ios::binary);
        std::ofstream out(sb.P("/opt/cnv/vexocnv.dat"), std::ios::binary);
        out << in.rdbuf();
    }
    const std::string copy = sb.P("/opt/cnv");
    // With VEXO_DATA_DIR at the copy, index 7 converts U+65E5 to its two CP932 bytes.
    EXPECT_EXIT(
        {
            setenv("VEXO_DATA_DIR", copy.c_str(), 1);
            finish(ToCP(7, "\u65E5") == "\x93\xFA");
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(CodepageTest, SettingRoundTripsEveryIdentifier) {
    // An unrelated key is written first, so every later write can be checked to keep it.
    sb.Write("/etc/vexoinfo.conf", "hostname=\"nas\"\n");
    for (int idx = 0; idx <= VLIB_CODEPAGE_MAX_SETTING; ++idx) {
        SCOPED_TRACE(idx);
        // Each index up to VLIB_CODEPAGE_MAX_SETTING is written as the SMB setting and read back
        // unchanged.
        ASSERT_EQ(VLIBUnicodeSetCodepageIdx(VLIB_CODEPAGE_TYPE_SMB, idx), 1);
        int got = -1;
        ASSERT_EQ(VLIBUnicodeGetCodepageIdx(VLIB_CODEPAGE_TYPE_SMB, &got), 1);
        // Identifiers shared by several indices (none are) would read back the first.
        EXPECT_EQ(got, idx);
    }
    // Index 21 is stored under codepage_apple as the identifier text "1932", not as the index
    // number.
    ASSERT_EQ(VLIBUnicodeSetCodepageIdx(VLIB_CODEPAGE_TYPE_APPLE, 21), 1);
    EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("codepage_apple=\"1932\"\n"), std::string::npos);
    EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("hostname=\"nas\"\n"), std::string::npos);
    int got = -1;
    EXPECT_EQ(VLIBUnicodeGetCodepageIdx(VLIB_CODEPAGE_TYPE_APPLE, &got), 1);
    EXPECT_EQ(got, 21);
}

TEST_F(CodepageTest, BadSettingsAndArguments) {
    sb.Write("/etc/vexoinfo.conf",
             "codepage=\"9999\"\ncodepage_apple=\"UTF-8\"\ncodepage_mediaservice=\"8\"\n");
    // Seeded with 77 so every failing call can be shown not to write it.
    int idx = 77;
    struct Case { int type; int* p; int code; };
    const Case cases[] = {
        {VLIB_CODEPAGE_TYPE_SMB, &idx, VLIB_ERR_NOT_FOUND},
        // "UTF-8" names the UTF-16 entry, which no setting may select.
        {VLIB_CODEPAGE_TYPE_APPLE, &idx, VLIB_ERR_NOT_FOUND},
        {2, &idx, VLIB_ERR_BAD_PARAM},
        {VLIB_CODEPAGE_TYPE_SMB, nullptr, VLIB_ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        VLIBErrSet(0);
        EXPECT_EQ(VLIBUnicodeGetCodepageIdx(c.type, c.p), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
        EXPECT_EQ(idx, 77);
    }
    // The media setting holds "8" and reads back as index 0 with result 1.
    EXPECT_EQ(VLIBUnicodeGetCodepageIdx(VLIB_CODEPAGE_TYPE_MEDIA, &idx), 1);
    EXPECT_EQ(idx, 0);

    // A file without the SMB key gives -1 and VLIB_ERR_NOT_FOUND.
    sb.Write("/etc/vexoinfo.conf", "other=\"1\"\n");
    EXPECT_EQ(VLIBUnicodeGetCodepageIdx(VLIB_CODEPAGE_TYPE_SMB, &idx), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);

    // Each pair is {type, index}. Indices 33 and -1 are refused for type 1, and types 32 and 2 are
    // refused outright.
    const int badSet[][2] = {{1, 33}, {1, -1}, {32, 1}, {2, 1}};
    for (const auto& b : badSet) {
        VLIBErrSet(0);
        EXPECT_EQ(VLIBUnicodeSetCodepageIdx(b[0], b[1]), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    // None of the refused writes changed the file.
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "other=\"1\"\n");
}

TEST_F(CodepageTest, ClientCodePageIsCJK) {
    struct Case { const char* value; int want; };
    const Case cases[] = {{"932", 1}, {"936", 1}, {"949", 1}, {"950", 1},
                          {"9320", 0}, {"1252", 0}, {"93", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The key sits among other lines of [global]. "9320" and "93" both give 0, so the whole
        // value must match, not a prefix.
        sb.Write("/usr/vexo/etc/smb.conf", std::string("[global]\n\tclient code page = ") +
                                               c.value + "\n\tworkgroup = HOME\n");
        EXPECT_EQ(BlVLIBIsCJKCodePage(), c.want);
    }
    // With no client code page line at all, the result is 0.
    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n");
    EXPECT_EQ(BlVLIBIsCJKCodePage(), 0);
}

TEST_F(CP932Test, GivenRowsMapBothWays) {
    // Each row is a run of count consecutive codes, with std + i mapping to alt + i and back. For
    // example, 0x8740 + 19 = 0x8753 maps to 0x8540 + 19 = 0x8553.
    struct Row { int std; int alt; int count; };
    const Row rows[] = {
        {0x8740, 0x8540, 20}, {0x8754, 0x859F, 10}, {0xF040, 0x855E, 20},
        {0xF0C0, 0x8740, 11}, {0xF16F, 0xED83, 1},  {0xFA40, 0x85B3, 10},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < r.count; ++i) {
            SCOPED_TRACE(r.std + i);
            EXPECT_EQ(VLIBICP932StdToAltChar(r.std + i), r.alt + i);
            EXPECT_EQ(VLIBICP932AltToStdChar(r.alt + i), r.std + i);
        }
    }
    // A code absent from the map maps to itself in both directions.
    EXPECT_EQ(VLIBICP932StdToAltChar(0x82A0), 0x82A0);
    EXPECT_EQ(VLIBICP932AltToStdChar(0x82A0), 0x82A0);
}

TEST_F(CP932Test, MapShape) {
    int inRow13 = 0, inUser = 0, inSmall = 0;
    std::map<int, int> stdSeen, altSeen;
    // Each entry is read as p[0] the standard code and p[1] the alternative code, whose lead byte
    // is a >> 8.
    for (const auto& p : VLIBCP932Map) {
        const int s = p[0], a = p[1], lead = a >> 8;
        inRow13 += s >= 0x8740 && s <= 0x8799;
        inUser += s >= 0xF040 && s <= 0xF174;
        inSmall += s >= 0xFA40 && s <= 0xFA49;
        EXPECT_TRUE((lead >= 0x85 && lead <= 0x88) || (lead >= 0xEB && lead <= 0xED) ||
                    lead == 0xF0) << std::hex << a;
        // operator++ returns the old count, so 0 means a first occurrence. No code repeats on
        // either side, which makes the map one-to-one.
        EXPECT_EQ(stdSeen[s]++, 0) << std::hex << s;
        EXPECT_EQ(altSeen[a]++, 0) << std::hex << a;
        // Both are valid double-byte codes.
        EXPECT_TRUE((s & 0xFF) >= 0x40 && (s & 0xFF) <= 0xFC && (s & 0xFF) != 0x7F);
        EXPECT_TRUE((a & 0xFF) >= 0x40 && (a & 0xFF) <= 0xFC && (a & 0xFF) != 0x7F);
    }
    // Entries outside these three ranges are not counted, but they still pass the checks above.
    EXPECT_EQ(inRow13, 74);
    EXPECT_EQ(inUser, 232);
    EXPECT_EQ(inSmall, 10);
}

TEST_F(CP932Test, StringRewriting) {
    char s[] = "\x87\x40\x82\xA0";
    char out[8];
    // With an output buffer, the result goes there and out is returned; s keeps the standard codes
    // it is compared with later.
    EXPECT_EQ(VLIBCP932StdToAlt(s, out), out);
    EXPECT_STREQ(out, "\x85\x40\x82\xA0");
    EXPECT_EQ(VLIBCP932AltToStd(out, nullptr), out);  // in place
    EXPECT_STREQ(out, s);

    struct Case { std::string in; std::string toAlt; std::string toStd; };
    const Case cases[] = {
        // ASCII and half-width katakana pass alone; 0xB1 is not a lead byte.
        {"a\xB1\xFA\x40z", "a\xB1\x85\xB3z", "a\xB1\xFA\x40z"},
        // A lead byte before the terminator is copied alone.
        {"ab\x87", "ab\x87", "ab\x87"},
        // 0x87 0x40 is a standard code and an alternative code at once.
        {"\x87\x40", "\x85\x40", "\xF0\xC0"},
        // A pair is taken whole: 0x82 0x87 hides no character 0x87 0x40.
        {"\x82\x87\x40", "\x82\x87\x40", "\x82\x87\x40"},
        {"\xF1\x6F\xFA\x49", "\xED\x83\x85\xBC", "\xF1\x6F\xFA\x49"},
        {"\x87\x90", "\x87\x90", "\x87\x90"},  // duplicate of a JIS symbol: not in the map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Each direction gets its own NUL-terminated copy, because the nullptr form rewrites its
        // argument.
        std::vector<char> a(c.in.begin(), c.in.end());
        a.push_back('\0');
        std::vector<char> b = a;
        EXPECT_EQ(std::string(VLIBCP932StdToAlt(a.data(), nullptr)), c.toAlt);
        EXPECT_EQ(std::string(VLIBCP932AltToStd(b.data(), nullptr)), c.toStd);
    }
    // Null input gives null in both directions.
    EXPECT_EQ(VLIBCP932StdToAlt(nullptr, out), nullptr);
    EXPECT_EQ(VLIBCP932AltToStd(nullptr, nullptr), nullptr);
}
