/*
 * Table-driven tests for the string helpers: key/value splitting, tokenizing into a list, colon
 * escaping, the bounded edit functions, hex conversion, lowercasing and subdirectory listing. The
 * fixture owns one list, allocated in SetUp and freed in TearDown, and each row clears it first so
 * Read shows only what the call under test pushed. Most rows give a buffer size exactly equal to
 * what is needed and then one byte less, so every bound is checked from both sides. The error code
 * is reset before each call so a stale code from an earlier row cannot satisfy an expectation.
 */
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vlib_err.h"
#include "vlib_list.h"
#include "vlib_str.h"

using vexo::test::SandboxTest;
using Items = std::vector<std::string>;

namespace {

// Shares one string list across all calls of a test; rows reuse it after clearing instead of
// allocating their own.
class StrTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The list is passed by address to the functions that push, so the pointer held here may
        // change during a test; TearDown frees whatever it points at by then.
        l = PslVLIBSzListAlloc(0);
    }
    void TearDown() override { VLIBSzListFree(l); }
    // Copies the items in order into std::string values so a whole row can be compared with one
    // EXPECT_EQ, and so the results outlive the next clear of the list.
    Items Read() const {
        Items out;
        for (int i = 0; i < l->nItem; ++i) out.push_back(l->pszItem[i]);
        return out;
    }
    VLIBSZLIST* l = nullptr;
};

// Result, output text and error code of one call.
struct Outcome {
    int result;
    std::string text;
    int err;
};
// Compares all three fields, so one expectation covers result, text and error code together.
bool operator==(const Outcome& a, const Outcome& b) {
    return a.result == b.result && a.text == b.text && a.err == b.err;
}
// Prints the error code in hex for failure messages, then switches back to decimal so later output
// on the same stream is unaffected.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{" << o.result << ", \"" << o.text << "\", 0x" << std::hex << o.err << std::dec << "}";
}

}  // namespace

TEST_F(StrTest, SplitKeyValue) {
    // Quotes and surrounding whitespace are stripped, and only the first '=' splits, so the value
    // keeps "a=b". An empty value is accepted, but an empty key or a line without '=' fails. For
    // "novalue" the key is pushed before the failure, so a -1 result does not mean the list was
    // left untouched.
    struct { const char* line; int result; Items pushed; int err; } rows[] = {
        {"name = value", 0, {"name", "value"}, 0},
        {" \"key\" = \"a=b\"\n", 0, {"key", "a=b"}, 0},
        {"key=", 0, {"key", ""}, 0},
        {"=value", -1, {}, VLIB_ERR_BAD_PARAM},
        {"  = value", -1, {}, VLIB_ERR_BAD_PARAM},
        {"novalue", -1, {"novalue"}, VLIB_ERR_BAD_PARAM},
        {"   ", -1, {}, VLIB_ERR_BAD_PARAM},
    };
    for (auto& r : rows) {
        // Both the list and the error code are reset so each row is judged only on its own call.
        VLIBSzListClear(l);
        VLIBErrSet(0);
        EXPECT_EQ(VLIBStrSplitKeyValue(r.line, &l), r.result) << r.line;
        EXPECT_EQ(Read(), r.pushed) << r.line;
        EXPECT_EQ(VLIBErrGet(), r.err) << r.line;
    }
    // A null line and a null list pointer are each rejected with -1.
    EXPECT_EQ(VLIBStrSplitKeyValue(nullptr, &l), -1);
    EXPECT_EQ(VLIBStrSplitKeyValue("a=b", nullptr), -1);
}

TEST_F(StrTest, SepKeepsOrSkipsEmptyTokens) {
    // n counts every field, empty ones included, so an empty input gives one empty field with
    // VLIBStrSep and none when skipping. Each character of delim separates on its own: "u:p;q"
    // with ":;" gives three items. An empty delimiter leaves the whole string as one token.
    struct { const char* s; const char* delim; int n; Items all; int nSkip; Items skipped; } rows[] = {
        {"a,,b", ",", 3, {"a", "", "b"}, 2, {"a", "b"}},
        {"", ",", 1, {""}, 0, {}},
        {",x,", ",", 3, {"", "x", ""}, 1, {"x"}},
        {"u:p;q", ":;", 3, {"u", "p", "q"}, 3, {"u", "p", "q"}},
        {"abc", "", 1, {"abc"}, 1, {"abc"}},
    };
    for (auto& r : rows) {
        VLIBSzListClear(l);
        EXPECT_EQ(VLIBStrSep(r.s, r.delim, &l), r.n) << r.s;
        EXPECT_EQ(Read(), r.all) << r.s;
        VLIBSzListClear(l);
        EXPECT_EQ(VLIBStrSepSkipEmpty(r.s, r.delim, &l), r.nSkip) << r.s;
        EXPECT_EQ(Read(), r.skipped) << r.s;
    }
    // A leading empty field is a real item, found like any other.
    VLIBSzListClear(l);
    VLIBStrSep(":x", ":", &l);
    // The find returns index 0 here, so a result of 0 means found at the front, not absent.
    EXPECT_EQ(VLIBSzListFind(l, ""), 0);

    VLIBErrSet(0);
    // Null input fails and sets BAD_PARAM.
    EXPECT_EQ(VLIBStrSep(nullptr, ",", &l), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBStrSepSkipEmpty("a", nullptr, &l), -1);

    // Many tokens grow the caller's list.
    VLIBSzListClear(l);
    std::string many;
    // Each of the 200 tokens is followed by a comma, and the trailing empty field is skipped, so
    // the count is exactly 200 and the last item is "token199".
    for (int i = 0; i < 200; ++i) many += "token" + std::to_string(i) + ",";
    EXPECT_EQ(VLIBStrSepSkipEmpty(many.c_str(), ",", &l), 200);
    EXPECT_STREQ(l->pszItem[199], "token199");
}

namespace {
// Prefills the buffer with '#' so the returned text shows only what the call wrote up to its
// terminator. The text is read only when the result is not negative, and is empty otherwise, so
// rows need not care what a failed call left behind.
Outcome Encode(const char* s, int size) {
    std::vector<char> out(size_t(size) + 1, '#');
    VLIBErrSet(0);
    int r = VLIBStrEncodeColon(s, out.data(), size);
    return {r, r >= 0 ? std::string(out.data()) : "", VLIBErrGet()};
}
Outcome Decode(const char* s, int size) {
    std::vector<char> out(size_t(size) + 1, '#');
    VLIBErrSet(0);
    int r = VLIBStrDecodeColon(s, out.data(), size);
    return {r, r >= 0 ? std::string(out.data()) : "", VLIBErrGet()};
}
}  // namespace

TEST_F(StrTest, ColonEscapeAtExactFitAndOneShort) {
    const int E = VLIB_ERR_BUFFER_TOO_SMALL;
    // Encoding writes ':' as ";," and ';' as ";;", so "a:b;c" grows from 5 to 7 characters and
    // needs 8 bytes with the terminator; 7 fails with BUFFER_TOO_SMALL. Even an empty input needs
    // one byte for the terminator, so size 0 fails.
    struct { const char* in; int size; Outcome enc; } enc[] = {
        {"a:b;c", 8, {7, "a;,b;;c", 0}},
        {"a:b;c", 7, {-1, "", E}},
        {"plain", 6, {5, "plain", 0}},
        {"plain", 5, {-1, "", E}},
        {":", 3, {2, ";,", 0}},
        {":", 2, {-1, "", E}},
        {"", 1, {0, "", 0}},
        {"", 0, {-1, "", E}},
    };
    for (auto& r : enc) EXPECT_EQ(Encode(r.in, r.size), r.enc) << r.in << " size " << r.size;

    // Decoding stops without an error at an unknown escape (";x") or a lone trailing ';' and
    // returns the count decoded so far: "a;xb" gives "a" with result 1. ";;;," gives ";:", result
    // 2.
    struct { const char* in; int size; Outcome dec; } dec[] = {
        {"a;,b;;c", 8, {5, "a:b;c", 0}},
        {"a;,b;;c", 7, {-1, "", E}},
        {"a;xb", 5, {1, "a", 0}},
        {"ab;", 4, {2, "ab", 0}},
        {";;;,", 5, {2, ";:", 0}},
        {"", 1, {0, "", 0}},
        {"", 0, {-1, "", E}},
    };
    for (auto& r : dec) EXPECT_EQ(Decode(r.in, r.size), r.dec) << r.in << " size " << r.size;

    char buf[16] = "a:b";
    VLIBErrSet(0);
    // Encoding with the same buffer as input and output is refused, while decoding in place is
    // allowed below; encoding can lengthen the text, while decoding only shortens it.
    EXPECT_EQ(VLIBStrEncodeColon(buf, buf, sizeof buf), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBStrEncodeColon(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(VLIBStrDecodeColon(nullptr, buf, sizeof buf), -1);
    char in[] = "x;,y";  // decoding in place never writes ahead of the reader
    // sizeof in is 5, the terminator included; the result 3 is the decoded length.
    EXPECT_EQ(VLIBStrDecodeColon(in, in, sizeof in), 3);
    EXPECT_STREQ(in, "x:y");
}

namespace {
// Selects which edit function RunEdit calls for a row.
enum Editor { kReplace, kRemove, kInsert, kBefore, kAfter };
struct EditRow {
    const char* name;
    Editor ed;
    const char* s;
    const char* find;  // or the position for kInsert
    const char* text;
    // Buffer size handed to the call, counting the terminator.
    int size;
    Outcome want;  // want.text: the output (or the string for in place)
};
// Runs one row either into a separate output buffer or in place, with the output pointer set to
// null. The input buffer is made at least size+1 bytes so an in-place edit really has the room the
// row grants. The output buffer starts as an empty string and must still be empty whenever the
// call does not return 1.
Outcome RunEdit(const EditRow& r, bool inPlace) {
    std::vector<char> str(std::max<size_t>(strlen(r.s) + 1, size_t(r.size) + 1), '\0');
    strcpy(str.data(), r.s);
    std::vector<char> out(size_t(r.size) + 1, '#');
    out[0] = '\0';
    char* o = inPlace ? nullptr : out.data();
    VLIBErrSet(0);
    int res = 0;
    switch (r.ed) {
    case kReplace: res = VLIBStrReplace(str.data(), r.find, r.text, o, r.size); break;
    case kRemove: res = VLIBStrRemove(str.data(), r.find, o, r.size); break;
    // For kInsert the find field holds the position as text; atoi turns "-1" into a negative
    // position.
    case kInsert: res = VLIBStrInsert(str.data(), atoi(r.find), r.text, o, r.size); break;
    case kBefore: res = VLIBStrInsertBefore(str.data(), r.find, r.text, o, r.size); break;
    case kAfter: res = VLIBStrInsertAfter(str.data(), r.find, r.text, o, r.size); break;
    }
    // On no match (0) or failure (-1) the text comes from the input buffer, so those rows expect
    // the input unchanged.
    std::string text = inPlace || res != 1 ? std::string(str.data()) : std::string(out.data());
    if (!inPlace && res != 1) {
        EXPECT_STREQ(out.data(), "") << r.name << ": output written on failure";
    }
    return {res, text, VLIBErrGet()};
}
}  // namespace

TEST_F(StrTest, BoundedEditorsAtExactFitAndOneShort) {
    const int E = VLIB_ERR_BUFFER_TOO_SMALL, P = VLIB_ERR_BAD_PARAM;
    // "hello there!" is 12 characters, so 13 fits and 12 is one short. "replace size before
    // search" fails although "xyz" is absent, because replacing would need 5 - 3 + 8 = 10
    // characters, so the bound is checked from lengths before any search. Only the first match is
    // replaced, an empty find text inserts at the front, and an insert position equal to the
    // length appends while a larger or negative one is BAD_PARAM.
    const EditRow rows[] = {
        {"replace fits", kReplace, "hello world", "world", "there!", 13, {1, "hello there!", 0}},
        {"replace short", kReplace, "hello world", "world", "there!", 12, {-1, "hello world", E}},
        {"replace shrinks", kReplace, "a-long-b", "-long-", "+", 4, {1, "a+b", 0}},
        {"replace absent", kReplace, "hello", "xyz", "abc", 20, {0, "hello", 0}},
        {"replace size before search", kReplace, "hello", "xyz", "abcdefgh", 6, {-1, "hello", E}},
        {"replace empty find", kReplace, "tail", "", "head-", 10, {1, "head-tail", 0}},
        {"replace first only", kReplace, "a.a.a", ".", ":", 6, {1, "a:a.a", 0}},
        {"remove fits", kRemove, "helloXX", "XX", nullptr, 6, {1, "hello", 0}},
        {"remove short", kRemove, "helloXX", "XX", nullptr, 5, {-1, "helloXX", E}},
        {"insert fits", kInsert, "abcdef", "3", "XY", 9, {1, "abcXYdef", 0}},
        {"insert short", kInsert, "abcdef", "3", "XY", 8, {-1, "abcdef", E}},
        {"insert at end", kInsert, "abc", "3", "!", 5, {1, "abc!", 0}},
        {"insert at start", kInsert, "abc", "0", ">", 5, {1, ">abc", 0}},
        {"insert past end", kInsert, "abc", "4", "!", 50, {-1, "abc", P}},
        {"insert negative", kInsert, "abc", "-1", "!", 50, {-1, "abc", P}},
        {"before fits", kBefore, "abcdef", "cd", "__", 9, {1, "ab__cdef", 0}},
        {"before short", kBefore, "abcdef", "cd", "__", 8, {-1, "abcdef", E}},
        {"before absent", kBefore, "abcdef", "zz", "__", 9, {0, "abcdef", 0}},
        {"after fits", kAfter, "abcdef", "cd", "__", 9, {1, "abcd__ef", 0}},
        {"after short", kAfter, "abcdef", "cd", "__", 8, {-1, "abcdef", E}},
        {"after at end", kAfter, "abcdef", "ef", "!", 8, {1, "abcdef!", 0}},
    };
    for (const EditRow& r : rows) {
        // Each row must give the same outcome with an output buffer and in place.
        EXPECT_EQ(RunEdit(r, false), r.want) << r.name << " (output buffer)";
        EXPECT_EQ(RunEdit(r, true), r.want) << r.name << " (in place)";
    }

    char s[32] = "abc";
    VLIBErrSet(0);
    EXPECT_EQ(VLIBStrReplace(nullptr, "a", "b", nullptr, 32), -1);
    EXPECT_EQ(VLIBStrReplace(s, nullptr, "b", nullptr, 32), -1);
    EXPECT_EQ(VLIBStrReplace(s, "a", nullptr, nullptr, 32), -1);
    EXPECT_EQ(VLIBStrInsert(s, 0, nullptr, nullptr, 32), -1);
    EXPECT_EQ(VLIBStrInsertBefore(s, nullptr, "x", nullptr, 32), -1);
    EXPECT_EQ(VLIBStrInsertAfter(nullptr, "a", "x", nullptr, 32), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // Replacement text taken from the string itself.
    char t[32] = "ab-cd";
    // The replacement "cd" lies inside t itself at t + 3; "ab-cd" still becomes "abcdcd", so the
    // replacement is read correctly while the string around it is rewritten.
    EXPECT_EQ(VLIBStrReplace(t, "-", t + 3, nullptr, sizeof t), 1);
    EXPECT_STREQ(t, "abcdcd");
}

TEST_F(StrTest, HexBothWaysAtExactFitAndOneShort) {
    const int E = VLIB_ERR_BUFFER_TOO_SMALL;
    // The result is the output length, two hex digits per input byte, so a 3-byte input gives 6
    // characters and needs 7 bytes.
    struct { const char* in; int size; Outcome want; } to[] = {
        {"AB\xff", 7, {6, "4142FF", 0}},
        {"AB\xff", 6, {-1, "", E}},
        {"\x01", 3, {2, "01", 0}},
        {"", 1, {0, "", 0}},
        {"", 0, {-1, "", E}},
    };
    for (auto& r : to) {
        std::vector<char> out(size_t(r.size) + 1, '#');
        VLIBErrSet(0);
        int res = VLIBStrToHex(r.in, out.data(), r.size);
        EXPECT_EQ((Outcome{res, res >= 0 ? out.data() : "", VLIBErrGet()}), r.want) << r.in;
    }
    // The size needed equals the input length, at least one byte for an empty input, not the
    // decoded length: "4142" needs 4 and fails at 3. An 'x' may precede each pair. Decoding stops
    // without an error at a pair it rejects ("a2", "4G"), a lone digit or a doubled 'x', and
    // returns the bytes decoded so far.
    struct { const char* in; int size; Outcome want; } from[] = {
        {"x41x42", 6, {2, "AB", 0}},
        {"x41x42", 5, {-1, "", E}},
        {"4142", 4, {2, "AB", 0}},
        {"4142", 3, {-1, "", E}},
        {"41a2", 4, {1, "A", 0}},
        {"4", 1, {0, "", 0}},
        {"xx41", 4, {0, "", 0}},
        {"4G", 2, {0, "", 0}},
        {"", 1, {0, "", 0}},
        {"", 0, {-1, "", E}},
    };
    for (auto& r : from) {
        std::vector<char> out(size_t(r.size) + 1, '#');
        VLIBErrSet(0);
        int res = VLIBStrFromHex(r.in, out.data(), r.size);
        EXPECT_EQ((Outcome{res, res >= 0 ? out.data() : "", VLIBErrGet()}), r.want) << r.in;
    }
    char buf[8];
    EXPECT_EQ(VLIBStrFromHex("0041", buf, sizeof buf), 2);  // a zero byte is data
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'A');
    char same[8] = "41";
    VLIBErrSet(0);
    // Using the same buffer as input and output is refused in both directions.
    EXPECT_EQ(VLIBStrFromHex(same, same, sizeof same), -1);
    EXPECT_EQ(VLIBStrToHex(same, same, sizeof same), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(StrTest, ToLowerAtExactFitAndOneShort) {
    char out[8];
    // Size 6 covers five bytes and the terminator; size 3 for "AbC" is one short and returns null.
    EXPECT_EQ(VLIBStrToLower((char*)"AbC\xc3\x89", nullptr, out, 6), out);
    EXPECT_STREQ(out, "abc\xc3\x89");  // only A..Z change
    VLIBErrSet(0);
    EXPECT_EQ(VLIBStrToLower((char*)"AbC", nullptr, out, 3), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);

    char s[] = "MiXeD";
    EXPECT_EQ(VLIBStrToLower(s, "ignored", nullptr, 5), s);  // in place: the length is enough
    EXPECT_STREQ(s, "mixed");
    char t[] = "ABCD";
    // In place the size must cover only the characters: 5 is enough for "MiXeD", but 3 is short
    // for "ABCD", which is then left untouched.
    EXPECT_EQ(VLIBStrToLower(t, nullptr, nullptr, 3), nullptr);
    EXPECT_STREQ(t, "ABCD");
    VLIBErrSet(0);
    EXPECT_EQ(VLIBStrToLower(nullptr, nullptr, out, 8), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(StrTest, DirEnumSubDirListsDirectoriesOnly) {
    sb.Mkdir("/volume1/alpha");
    sb.Mkdir("/volume1/beta");
    sb.Mkdir("/volume1/#hidden");
    sb.Write("/volume1/file.txt", "x");
    // A link to a directory is listed; the dangling link and the plain file never are.
    ASSERT_EQ(symlink(sb.P("/volume1/alpha").c_str(), sb.P("/volume1/link").c_str()), 0);
    ASSERT_EQ(symlink(sb.P("/volume1/gone").c_str(), sb.P("/volume1/dead").c_str()), 0);

    struct { const char* pattern; int flags; Items want; } rows[] = {
        {nullptr, 0, {"#hidden", "alpha", "beta", "link"}},  // a link to a directory counts
        {nullptr, 0x40, {"#hidden", "alpha", "beta", "link"}},
        {nullptr, 0x80, {}},
        {"l", 0, {"alpha", "link"}},        // anywhere in the name
        {"l", 0x02, {"link"}},              // at the start
        {"A", 0x400 | 0x04, {"alpha", "beta"}},  // at the end, case-insensitive
        {"hid", 0, {}},                     // comment-like names never match
    };
    for (auto& r : rows) {
        VLIBSzListClear(l);
        // A preexisting item shows the call appends rather than clears, and the returned count
        // includes it, giving 1 plus the matches.
        VLIBSzListPush(&l, "kept");
        int n = VLIBDirEnumSubDir("/volume1", r.pattern, &l, r.flags);
        EXPECT_EQ(n, 1 + (int)r.want.size()) << (r.pattern ? r.pattern : "-") << " " << r.flags;
        Items got = Read();
        // The kept item is dropped and the rest sorted, so rows do not depend on listing order.
        got.erase(got.begin());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, r.want) << (r.pattern ? r.pattern : "-") << " " << r.flags;
    }

    VLIBErrSet(0);
    // A missing directory fails with the OPEN error and leaves a syslog line naming the path.
    EXPECT_EQ(VLIBDirEnumSubDir("/volume1/missing", nullptr, &l, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    auto logged = sb.SyslogLines();
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("opendir /volume1/missing failed"), std::string::npos) << logged.back();
    VLIBErrSet(0);
    EXPECT_EQ(VLIBDirEnumSubDir(nullptr, nullptr, &l, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBDirEnumSubDir("/volume1", nullptr, nullptr, 0), -1);
    // A negative flags value is rejected like the null arguments.
    EXPECT_EQ(VLIBDirEnumSubDir("/volume1", nullptr, &l, -1), -1);
}
