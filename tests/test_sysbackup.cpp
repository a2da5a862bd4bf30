// Configuration backup: the byte format, the word and item layer on
// descriptors, the category table, and the export and import engines driven
// by a table of test categories. Network services are fake start scripts;
// the stop and start of an import show as their calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "sysbkp.h"
#include "vexo_internal.h"
#include "vexo_sysbackup.h"
#include "vlib_err.h"
#include "vlib_hash.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;
namespace sb_ = vexo::sysbkp;

namespace {

// Packs each value as one 4-byte big-endian word, so Words({1, 0}) is the eight bytes 00 00 00 01
// 00 00 00 00; the tests use it to build raw headers and malformed items by hand.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string out;
    for (uint32_t w : words) sb_::PutWord(out, w);
    return out;
}

// A block is a 12-byte header of id, version and payload length followed by the payload, so a
// 35-byte payload gives 47 bytes. The default version 1 matches every table row.
std::string Block(uint32_t id, const std::string& payload, int32_t version = 1) {
    return sb_::EncodeBlockHeader(id, version, int32_t(payload.size())) + payload;
}

// Borrows the string's buffer as unsigned bytes for the decoders. The string must outlive the
// call, which holds for the temporaries here because they last to the end of the full expression.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---- Test categories ------------------------------------------------------------
// Each import reads one string and one long and records them; the rows use
// real ids so that the block header finds their version in the real table.
struct Seen {
    // Fixed by the template argument of the import stub that made the record.
    uint32_t id;
    std::string text;
    // Stays 0 until the long item is read; a record is only pushed after both reads succeed.
    int32_t value;
    // The overwrite flag the engine passed through to the category.
    int overwrite;
};
// Imports in the order the engine called them. SetUp clears it because globals survive from test
// to test.
std::vector<Seen> gSeen;
// Filled before the failure check, so a failing row still appears as the last entry.
std::vector<uint32_t> gExported;
// Bit masks of ids whose stub export fails at once. The import stub fails only after reading and
// recording its items, so its row still shows in gSeen.
uint32_t gFailExport = 0;
uint32_t gFailImport = 0;
mode_t gHandleMode = 0;  // mode of the payload file a category was handed

// Writes a block header, then a string "text of <id>" and the long -id, then patches the size over
// the bytes since `begin`. For id 0x100 the payload is a 20-byte string item plus a 12-byte long
// item, so 32 bytes.
template <uint32_t Id>
int StubExport(int fd) {
    gExported.push_back(Id);
    if (gFailExport & Id) return -1;
    if (VEXOSysbkpIWriteHeader(fd, Id) != 0) return -1;
    // Taken after the header, so the size covers the payload only, as the Block helper expects.
    const off_t begin = lseek(fd, 0, SEEK_CUR);
    if (VEXOSysbkpIWriteString(fd, ("text of " + std::to_string(Id)).c_str()) != 0) return -1;
    if (VEXOSysbkpIWriteLong(fd, -int32_t(Id)) != 0) return -1;
    return VEXOSysbkpIWriteBlkSize(fd, begin, lseek(fd, 0, SEEK_CUR));
}

// Mirrors StubExport's items. Any read failure returns -1 without a record, so a payload that
// lacks the long leaves no trace in gSeen.
template <uint32_t Id>
int StubImport(int fd, int, int blOverwrite) {
    char* text = nullptr;
    int32_t value = 0;
    struct stat st;
    // Sampled before any read, so the mode is recorded even when the items are bad. 07777 keeps
    // only the permission and special bits.
    gHandleMode = fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
    if (VEXOSysbkpIReadString(fd, &text) != 0) return -1;
    // The text is copied into the record before the buffer is freed, and before the long is read.
    Seen s{Id, text, 0, blOverwrite};
    free(text);
    if (VEXOSysbkpIReadLong(fd, &value) != 0) return -1;
    s.value = value;
    gSeen.push_back(s);
    return (gFailImport & Id) ? -1 : 0;
}

// Uses real ids because the header writer looks up the version in the real table, and an unknown
// id fails there. RUNMYSQL's bit lies outside SYSBKP_CONTENT_ALL, which several tests depend on.
// The real end functions sit in the last row, and the all-null row ends the table as in the real
// table.
const VEXOSYSBKPDESC kStubTable[] = {
    {StubExport<SYSBKP_ID_TIME>, StubImport<SYSBKP_ID_TIME>, "time_desc", SYSBKP_ID_TIME, 1},
    {StubExport<SYSBKP_ID_USER>, StubImport<SYSBKP_ID_USER>, "user_desc", SYSBKP_ID_USER, 1},
    {StubExport<SYSBKP_ID_SHARE>, StubImport<SYSBKP_ID_SHARE>, "share_desc", SYSBKP_ID_SHARE, 1},
    {StubExport<SYSBKP_ID_RUNMYSQL>, StubImport<SYSBKP_ID_RUNMYSQL>, "runmysql_desc", SYSBKP_ID_RUNMYSQL, 1},
    {VEXOSysbkpIEndExport, VEXOSysbkpIEndImport, "", SYSBKP_ID_END, 1},
    {nullptr, nullptr, nullptr, 0, 0},
};


class SysbkpTest : public SandboxTest {
protected:
    // Resets the shared globals. It also gives every service script and helper tool a fake, so an
    // import's stop and start become recorded calls instead of real actions.
    void SetUp() override {
        SandboxTest::SetUp();
        gSeen.clear();
        gExported.clear();
        gFailExport = gFailImport = 0;
        sb.Write("/etc/vexoinfo.conf", "");
        sb.Write("/etc.defaults/vexoinfo.conf", "supportssh=\"no\"\n");
        // Each script is faked at its real path, so the calls land in the tool-call log that
        // ServiceActions reads.
        for (const char* s : vexo::test::kServiceScripts) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
        for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall", "/bin/ps"})
            sb.FakeTool(t);
    }

    // Every call rewrites the same input path. `mask` is an int, so -1 selects every bit,
    // including ids outside the everything value.
    int Import(const std::string& content, int mask, int overwrite = 1) {
        sb.Write("/tmp/in.bkp", content);
        return sb_::Import("/tmp/in.bkp", mask, overwrite, kStubTable);
    }

    // The atalk script stands for the whole stop and start: its actions in order.
    std::vector<std::string> ServiceActions() const {
        std::vector<std::string> out;
        for (const auto& c : sb.ToolCalls())
            if (c.find("S81atalk.sh ") != std::string::npos) out.push_back(c.substr(c.rfind(' ') + 1));
        return out;
    }

    // Matches a substring of any syslog line, so callers can check pieces of a message that has
    // varying parts between them.
    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // System event ids in the order raised; the tests read back() for the most recent one.
    std::vector<uint32_t> Events() const { return vexo::test::SysEventIds(sb); }
    // A descriptor on a sandbox file holding `content`, positioned at 0.
    int OpenWith(const std::string& content) {
        sb.Write("/tmp/items", content);
        // Opened read-write because the writer tests use the same helper. It returns -1 on
        // failure, which the writer tests assert against.
        return open(sb.P("/tmp/items").c_str(), O_RDWR);
    }
};

// ---- Byte format ------------------------------------------------------------------

TEST(SysbkpFormat, EncodingsAreBigEndianWithoutPadding) {
    // The 12-byte file header is the magic "VEXO", a category word of 1 and the content mask as
    // given.
    EXPECT_EQ(sb_::EncodeFileHeader(SYSBKP_CONTENT_ALL), std::string("VEXO\0\0\0\x01\x03\x7F\xFF\xFB", 12));
    // A string item is type word 1, a length word that counts the NUL, then the bytes. The empty
    // string therefore has length 1 and takes 9 bytes.
    EXPECT_EQ(sb_::EncodeString(""), std::string("\0\0\0\x01\0\0\0\x01\0", 9));
    EXPECT_EQ(sb_::EncodeString("ab"), std::string("\0\0\0\x01\0\0\0\x03" "ab\0", 11));
    // A long item is type word 2, length 4, and the value in two's complement, so -2 becomes FF FF
    // FF FE.
    EXPECT_EQ(sb_::EncodeLong(-2), std::string("\0\0\0\x02\0\0\0\x04\xFF\xFF\xFF\xFE", 12));
    EXPECT_EQ(sb_::EncodeBlockHeader(0x100, 1, 21), Words({0x100, 1, 21}));
    EXPECT_EQ(sb_::GetWord(U(Words({0x12345678}))), 0x12345678u);
}

// Short means fewer bytes than the fields need. Bad means the fields themselves are wrong: magic,
// category, type, length or terminator.
TEST(SysbkpFormat, DecodersCheckTypesLengthsAndTerminator) {
    uint32_t content = 0;
    EXPECT_EQ(sb_::DecodeFileHeader(U(sb_::EncodeFileHeader(5)), 12, &content), sb_::kDecodeOk);
    EXPECT_EQ(content, 5u);
    EXPECT_EQ(sb_::DecodeFileHeader(U(sb_::EncodeFileHeader(5)), 11, &content), sb_::kDecodeShort);
    const std::string cat2 = "VEXO" + Words({2, 0});
    EXPECT_EQ(sb_::DecodeFileHeader(U(cat2), 12, &content), sb_::kDecodeBad);
    const std::string magic = "VEXA" + Words({1, 0});
    EXPECT_EQ(sb_::DecodeFileHeader(U(magic), 12, &content), sb_::kDecodeBad);

    // `used` counts only the item's own bytes, so trailing junk is ignored. The empty string uses
    // 8+1 = 9 bytes and "name" uses 8+5 = 13.
    struct Case { std::string bytes; sb_::DecodeResult result; std::string text; size_t used; } cases[] = {
        {sb_::EncodeString("") + "junk", sb_::kDecodeOk, "", 9},
        {sb_::EncodeString("name"), sb_::kDecodeOk, "name", 13},
        {Words({1, 0}), sb_::kDecodeBad, "", 0},                   // no room for the NUL
        {Words({1, 3}) + "abc", sb_::kDecodeBad, "", 0},           // not terminated
        {Words({2, 3}) + std::string("ab\0", 3), sb_::kDecodeBad, "", 0},
        {Words({1, 0xFFFFFFFF}), sb_::kDecodeBad, "", 0},          // negative length
        {Words({1, 10}) + "ab", sb_::kDecodeShort, "", 0},
        {Words({1}), sb_::kDecodeShort, "", 0},
    };
    for (const Case& c : cases) {
        std::string text;
        size_t used = 0;
        // Streams the input size so a failing case can be told apart.
        EXPECT_EQ(sb_::DecodeString(U(c.bytes), c.bytes.size(), &text, &used), c.result) << c.bytes.size();
        if (c.result == sb_::kDecodeOk) {
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(used, c.used);
        }
    }
    int32_t v = 0;
    size_t used = 0;
    EXPECT_EQ(sb_::DecodeLong(U(sb_::EncodeLong(INT32_MIN)), 12, &v, &used), sb_::kDecodeOk);
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(used, 12u);
    // A long item whose length word is 8 is refused even though twelve bytes are present.
    EXPECT_EQ(sb_::DecodeLong(U(Words({2, 8, 0})), 12, &v, &used), sb_::kDecodeBad);
    EXPECT_EQ(sb_::DecodeLong(U(sb_::EncodeLong(1)), 11, &v, &used), sb_::kDecodeShort);
}

// ---- Category table ------------------------------------------------------------------

TEST(SysbkpTable, RowsIdsAndEverythingMask) {
    // Listed in table order, which also sets the export order. The ids are not ascending: share
    // (0x20) comes after user (0x100).
    const char* const names[] = {
        "time_desc", "hostname_desc", "language_desc", "mail_desc", "apple_desc", "windows_desc",
        "user_desc", "group_desc", "share_desc", "hddsleep_desc", "runftpd_desc", "usb_bkp_schedule_desc",
        "pppoe_desc", "usb_bkp_sharelist_desc", "runphoto_desc", "httpport_desc", "MTU_desc",
        "rcpower_desc", "usbcopyset_desc", "runweb_desc", "dcache_desc", "fetchora_desc", "runmysql_desc",
        "user_quota_desc", ""};
    const uint32_t ids[] = {0x1, 0x2, 0x8, 0x10, 0x40, 0x80, 0x100, 0x200, 0x20, 0x400, 0x800, 0x1000,
                            0x2000, 0x4000, 0x8000, 0x100000, 0x20000, 0x40000, 0x80000, 0x10000,
                            0x200000, 0x400000, 0x800000, 0x1000000, 0x2000000};
    uint32_t all = 0;
    // 25 rows, ending with the end row whose name is empty.
    for (int i = 0; i < 25; ++i) {
        const VEXOSYSBKPDESC& row = SysbkpCategoryTable[i];
        ASSERT_TRUE(row.pfnExport && row.pfnImport) << i;
        EXPECT_STREQ(row.szName, names[i]);
        EXPECT_EQ(row.id, ids[i]);
        EXPECT_EQ(row.version, 1);
        EXPECT_EQ(VEXOSysbkpIGetIdx(row.id), i);
        all |= row.id;
    }
    EXPECT_EQ(SysbkpCategoryTable[25].pfnExport, nullptr);
    // The everything value is exactly the union of all row ids except RUNMYSQL's.
    EXPECT_EQ(all & ~uint32_t(SYSBKP_ID_RUNMYSQL), uint32_t(SYSBKP_CONTENT_ALL));
}

TEST_F(SysbkpTest, UnknownIdIsLogged) {
    // No row uses bit 0x4. The lookup logs it in decimal.
    EXPECT_EQ(VEXOSysbkpIGetIdx(0x4), -1);
    EXPECT_TRUE(SyslogHas("VEXOSysbkpIGetIdx: unknown id [4]"));
}

// ---- Descriptor layer ------------------------------------------------------------------

TEST_F(SysbkpTest, ItemsWrittenThroughTheDescriptorMatchTheFormat) {
    // The header holds a provisional size that WriteBlkSize patches later. The expected block
    // shows the size counts payload bytes only: 14 + 9 + 12 = 35.
    int fd = OpenWith("");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(VEXOSysbkpIWriteHeader(fd, SYSBKP_ID_USER), 0);
    const off_t begin = lseek(fd, 0, SEEK_CUR);
    ASSERT_EQ(VEXOSysbkpIWriteString(fd, "alice"), 0);
    ASSERT_EQ(VEXOSysbkpIWriteString(fd, ""), 0);
    ASSERT_EQ(VEXOSysbkpIWriteLong(fd, -7), 0);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    ASSERT_EQ(VEXOSysbkpIWriteBlkSize(fd, begin, end), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), end);  // back at the end for the next block
    close(fd);
    const std::string items = sb_::EncodeString("alice") + sb_::EncodeString("") + sb_::EncodeLong(-7);
    EXPECT_EQ(sb.Read("/tmp/items"), Block(SYSBKP_ID_USER, items));

    fd = OpenWith(items);
    char* text = nullptr;
    int32_t value = 0;
    ASSERT_EQ(VEXOSysbkpIReadString(fd, &text), 0);
    EXPECT_STREQ(text, "alice");
    free(text);
    ASSERT_EQ(VEXOSysbkpIReadString(fd, &text), 0);
    EXPECT_STREQ(text, "");  // length 1: just the NUL
    free(text);
    ASSERT_EQ(VEXOSysbkpIReadLong(fd, &value), 0);
    EXPECT_EQ(value, -7);
    // Reading past the last item fails instead of returning a default.
    EXPECT_EQ(VEXOSysbkpIReadLong(fd, &value), -1);  // nothing left
    close(fd);
}

TEST_F(SysbkpTest, WordLayerArgumentsAndShortReads) {
    uint32_t w[3] = {1, 2, 3};
    // Argument checks log with the source file name and set the library error to
    // VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VEXOSysbkpRawIntWrite(-1, w, 4), -1);
    EXPECT_TRUE(SyslogHas("vexosysbackup.cpp:") && SyslogHas("(VEXOSysbkpRawIntWrite) parameter error"));
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    int fd = OpenWith(Words({7, 8}) + "xy");
    EXPECT_EQ(VEXOSysbkpRawIntWrite(fd, nullptr, 4), -1);
    EXPECT_EQ(VEXOSysbkpRawIntWrite(fd, w, 0), -1);
    // Sizes must be a positive multiple of the 4-byte word; 6 is refused.
    EXPECT_EQ(VEXOSysbkpRawIntWrite(fd, w, 6), -1);
    EXPECT_TRUE(SyslogHas("(VEXOSysbkpRawIntWrite) bytes error:[6]"));
    // Two big-endian words come back as host values 7 and 8.
    EXPECT_EQ(VEXOSysbkpRawIntRead(fd, w, 8), 8);
    EXPECT_EQ(w[0], 7u);
    EXPECT_EQ(w[1], 8u);
    // Only "xy" remains, so a partial word is an error and is logged as 2 of 4 bytes.
    EXPECT_EQ(VEXOSysbkpRawIntRead(fd, w, 4), -1);  // 2 of 4 bytes
    EXPECT_TRUE(SyslogHas("(VEXOSysbkpRawIntRead) read(2/4):"));
    const size_t lines = sb.SyslogLines().size();
    // A read at end of file returns 0 and adds no syslog line, which lets callers tell a clean end
    // from a cut-off word.
    EXPECT_EQ(VEXOSysbkpRawIntRead(fd, w, 4), 0);  // end of file, quietly
    EXPECT_EQ(sb.SyslogLines().size(), lines);
    close(fd);
    EXPECT_EQ(VEXOSysbkpIWriteString(3, nullptr), -1);
    EXPECT_TRUE(SyslogHas("VEXOSysbkpIWriteString(") && SyslogHas("): parameter error"));
}

TEST_F(SysbkpTest, BadItemsAreRefusedBeforeACategorySeesThem) {
    // Each log shows the type and length words read as signed. A string item must have type 1 and
    // a length from 1 up to the bytes that remain, and its last byte must be the NUL.
    struct Case { std::string bytes; const char* log; } cases[] = {
        {sb_::EncodeLong(3), "invalid type(2, 4)"},
        {Words({1, 0}), "invalid type(1, 0)"},
        {Words({1, 0xFFFFFFFE}), "invalid type(1, -2)"},
        {Words({1, 0x7FFFFFFF}) + "abc", "invalid type(1, 2147483647)"},  // past the payload's end
        {Words({1, 3}) + "abc", "string not terminated"},
        {Words({1}), "read fail"},
    };
    for (const Case& c : cases) {
        const int fd = OpenWith(c.bytes);
        // The sentinel shows that a refused item leaves the output pointer untouched, so the
        // caller has nothing to free.
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(VEXOSysbkpIReadString(fd, &text), -1) << c.log;
        EXPECT_EQ(text, reinterpret_cast<char*>(1));
        EXPECT_TRUE(SyslogHas(c.log)) << c.log;
        close(fd);
    }
    // A string item read as a long is refused by its type word; the length 4 here is "xyz" plus
    // its NUL.
    const int fd = OpenWith(sb_::EncodeString("xyz"));
    int32_t v = 0;
    EXPECT_EQ(VEXOSysbkpIReadLong(fd, &v), -1);
    EXPECT_TRUE(SyslogHas("VEXOSysbkpIReadLong(") && SyslogHas("invalid type(1, 4)"));
    close(fd);
}

TEST_F(SysbkpTest, HeaderWithUnknownIdFailsAfterItsIdWord) {
    const int fd = OpenWith("");
    EXPECT_EQ(VEXOSysbkpIWriteHeader(fd, 0x4), -1);
    EXPECT_TRUE(SyslogHas("): fail to get id"));
    close(fd);
    // The id word reaches the file before the table lookup fails, so the file holds only those 4
    // bytes.
    EXPECT_EQ(sb.Read("/tmp/items"), Words({4}));
}

// ---- Export ------------------------------------------------------------------------------

TEST_F(SysbkpTest, ExportSelectsRowsByMask) {
    // Rows run in table order, not in the order of the mask's bits. Neither mask 0 nor the end id
    // alone selects a stub row.
    struct Case { int mask; std::vector<uint32_t> rows; } cases[] = {
        {0, {}},
        {SYSBKP_ID_END, {}},
        {SYSBKP_ID_SHARE | SYSBKP_ID_TIME, {SYSBKP_ID_TIME, SYSBKP_ID_SHARE}},
        // The everything value takes every row, the one outside it too.
        {SYSBKP_CONTENT_ALL, {SYSBKP_ID_TIME, SYSBKP_ID_USER, SYSBKP_ID_SHARE, SYSBKP_ID_RUNMYSQL}},
        {SYSBKP_CONTENT_ALL & ~SYSBKP_ID_USER, {SYSBKP_ID_TIME, SYSBKP_ID_SHARE}},
    };
    for (const Case& c : cases) {
        gExported.clear();
        // Each case rewrites the same output path, and the header records the mask exactly as
        // passed.
        ASSERT_EQ(sb_::Export("/tmp/out.bkp", c.mask, kStubTable), 0) << c.mask;
        EXPECT_EQ(gExported, c.rows) << c.mask;
        std::string want = sb_::EncodeFileHeader(uint32_t(c.mask));
        for (uint32_t id : c.rows)
            want += Block(id, sb_::EncodeString(("text of " + std::to_string(id)).c_str()) +
                                  sb_::EncodeLong(-int32_t(id)));
        EXPECT_EQ(sb.Read("/tmp/out.bkp"), want) << c.mask;
    }
    struct stat st;
    ASSERT_EQ(stat(sb.P("/tmp/out.bkp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // holds account secrets

    // The real table: the empty last row writes nothing at all.
    ASSERT_EQ(VEXOSysbkpExport("/tmp/end.bkp", SYSBKP_ID_END), 0);
    EXPECT_EQ(sb.Read("/tmp/end.bkp"), sb_::EncodeFileHeader(SYSBKP_ID_END));
}

// A failing row stops the walk, so share and runmysql are never called. No output file and no
// ".tmp" file remain.
TEST_F(SysbkpTest, FailedExportStopsTheWalkAndLeavesNoNewFile) {
    gFailExport = SYSBKP_ID_USER;
    EXPECT_EQ(sb_::Export("/tmp/new.bkp", SYSBKP_CONTENT_ALL, kStubTable), -1);
    EXPECT_EQ(gExported, (std::vector<uint32_t>{SYSBKP_ID_TIME, SYSBKP_ID_USER}));
    EXPECT_TRUE(SyslogHas("VEXOSysbkpExport:Fail to export user_desc"));
    EXPECT_FALSE(sb.Exists("/tmp/new.bkp"));
    EXPECT_FALSE(sb.Exists("/tmp/new.bkp.tmp"));
    // An older backup at the path stays whole.
    sb.Write("/tmp/old.bkp", "older backup");
    EXPECT_EQ(sb_::Export("/tmp/old.bkp", SYSBKP_CONTENT_ALL, kStubTable), -1);
    EXPECT_EQ(sb.Read("/tmp/old.bkp"), "older backup");

    // A null path and a path in a missing directory both fail, and only the second is checked in
    // the log.
    EXPECT_EQ(VEXOSysbkpExport(nullptr, 1), -1);
    EXPECT_EQ(VEXOSysbkpExport("/no/such/dir/x.bkp", 1), -1);
    EXPECT_TRUE(SyslogHas("VEXOSysbkpExport(") && SyslogHas("): fail to open /no/such/dir/x.bkp("));
}

TEST_F(SysbkpTest, ExportAndPayloadFileArePrivateWhateverWasThere) {
    // An existing 0644 file at the path still ends up 0600 after export.
    sb.Write("/tmp/old.bkp", "older backup", 0644);
    chmod(sb.P("/tmp/old.bkp").c_str(), 0644);
    ASSERT_EQ(sb_::Export("/tmp/old.bkp", SYSBKP_CONTENT_ALL, kStubTable), 0);
    struct stat st;
    ASSERT_EQ(stat(sb.P("/tmp/old.bkp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A stale 0644 payload file must not carry its mode into the descriptor the categories
    // receive.
    sb.Write(SZF_SYSBKP_IMPORT_PROCESS, "left over", 0644);
    chmod(sb.P(SZF_SYSBKP_IMPORT_PROCESS).c_str(), 0644);
    sb.Write("/tmp/in.bkp", sb.Read("/tmp/old.bkp"));
    // SetUp does not reset this, so it is cleared here. The gSeen check below proves a stub
    // actually ran and set it.
    gHandleMode = 0;
    EXPECT_EQ(sb_::Import("/tmp/in.bkp", SYSBKP_CONTENT_ALL, 1, kStubTable), 0);
    EXPECT_EQ(gHandleMode, 0600u);
    EXPECT_FALSE(gSeen.empty());
}

// ---- Import --------------------------------------------------------------------------------

TEST_F(SysbkpTest, HeaderOnlyFileImportsWithServicesStoppedAndStarted) {
    // Even with no blocks, services stop and start, and the payload file is removed. Overwrite 0
    // makes the last event the keep event.
    EXPECT_EQ(Import(sb_::EncodeFileHeader(SYSBKP_CONTENT_ALL), SYSBKP_CONTENT_ALL, 0), 0);
    EXPECT_EQ(ServiceActions(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(gSeen.empty());
    const auto ev = Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), uint32_t(SYSBKP_EVT_IMPORT_KEEP));
    EXPECT_FALSE(sb.Exists(SZF_SYSBKP_IMPORT_PROCESS));

    // The header's mask of 0 does not restrict the import mask, and overwrite 1 raises the
    // overwrite event.
    EXPECT_EQ(Import(sb_::EncodeFileHeader(0), 1, 1), 0);
    EXPECT_EQ(Events().back(), uint32_t(SYSBKP_EVT_IMPORT_OVERWRITE));
}

TEST_F(SysbkpTest, InvalidFilesFailAfterServicesStopAndStartThemAgain) {
    const std::string ok = sb_::EncodeFileHeader(1);
    const std::string user = Block(SYSBKP_ID_USER, sb_::EncodeString("u") + sb_::EncodeLong(1));
    struct Case { std::string file; const char* log; } cases[] = {
        {"VEXO" + Words({2, 1}), "wrong category [2]"},
        {"VEXA" + Words({1, 1}), "wrong magic [VEXA]"},
        {"VE", "fail to read magic"},
        {"VEXO", "fail to read category"},
        {"VEXO" + Words({1}), "fail to read option"},
        // An id with no row stops the import even when the mask skips it.
        {ok + Block(0x4, "") + user, "unknown command [4]"},
        {ok + sb_::EncodeBlockHeader(SYSBKP_ID_TIME, 1, -1), "invalid block size [-1]"},
        {ok + sb_::EncodeBlockHeader(SYSBKP_ID_TIME, 1, 100) + "short", "invalid block size [100]"},
        {ok + user + Words({SYSBKP_ID_USER, 1}), "read(8/12)"},  // a header cut short
    };
    for (const Case& c : cases) {
        // Empties the tool-call log so each case sees only its own service actions.
        sb.Write("/.sim/tools.log", "");
        gSeen.clear();
        // Every case imports with only USER selected. Checks on the magic, category, option, block
        // id and block size still stop the import.
        EXPECT_EQ(Import(c.file, SYSBKP_ID_USER), -1) << c.log;
        EXPECT_TRUE(SyslogHas(c.log)) << c.log;
        EXPECT_EQ(ServiceActions(), (std::vector<std::string>{"stop", "start"})) << c.log;
        EXPECT_FALSE(sb.Exists(SZF_SYSBKP_IMPORT_PROCESS));
    }
    // No failed import raises the overwrite event, although each case passed overwrite 1.
    for (uint32_t id : Events()) EXPECT_NE(id, uint32_t(SYSBKP_EVT_IMPORT_OVERWRITE));

    sb.Write("/.sim/tools.log", "");
    // An unreadable input file fails before any service is stopped.
    EXPECT_EQ(VEXOSysbkpImport("/tmp/missing.bkp", 1, 1), -1);
    EXPECT_TRUE(SyslogHas("fail to open import file [/tmp/missing.bkp]"));
    EXPECT_TRUE(ServiceActions().empty());
    EXPECT_EQ(VEXOSysbkpImport(nullptr, 1, 1), -1);
}

TEST_F(SysbkpTest, RoundTripAppliesSelectedBlocksInFileOrder) {
    ASSERT_EQ(sb_::Export("/tmp/all.bkp", SYSBKP_CONTENT_ALL, kStubTable), 0);
    const std::string file = sb.Read("/tmp/all.bkp");

    // The everything mask skips the block whose id lies outside it.
    EXPECT_EQ(Import(file, SYSBKP_CONTENT_ALL, 0), 0);
    ASSERT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(gSeen[0].id, SYSBKP_ID_TIME);
    EXPECT_EQ(gSeen[1].id, SYSBKP_ID_USER);
    EXPECT_EQ(gSeen[1].text, "text of 256");
    EXPECT_EQ(gSeen[1].value, -256);
    EXPECT_EQ(gSeen[1].overwrite, 0);
    EXPECT_EQ(gSeen[2].id, SYSBKP_ID_SHARE);

    gSeen.clear();
    // Records follow the file order, share before runmysql, whatever order the mask names them in.
    EXPECT_EQ(Import(file, SYSBKP_ID_RUNMYSQL | SYSBKP_ID_SHARE), 0);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].id, SYSBKP_ID_SHARE);
    EXPECT_EQ(gSeen[1].id, SYSBKP_ID_RUNMYSQL);
    EXPECT_EQ(gSeen[1].overwrite, 1);
}

TEST_F(SysbkpTest, FailedCategoryFailsTheImportButLaterBlocksApply) {
    ASSERT_EQ(sb_::Export("/tmp/all.bkp", SYSBKP_CONTENT_ALL, kStubTable), 0);
    const std::string file = sb.Read("/tmp/all.bkp");
    // The user stub records its items and then fails. The import returns -1, but share is still
    // applied after it.
    gFailImport = SYSBKP_ID_USER;
    EXPECT_EQ(Import(file, SYSBKP_CONTENT_ALL), -1);
    EXPECT_TRUE(SyslogHas("): Failed to restore user_desc"));
    ASSERT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(gSeen[2].id, SYSBKP_ID_SHARE);
    EXPECT_EQ(ServiceActions(), (std::vector<std::string>{"stop", "start"}));

    // A failing category outside the everything mask does not fail the import.
    gSeen.clear();
    gFailImport = SYSBKP_ID_RUNMYSQL;
    // With mask -1 all four run; runmysql's failure is logged but the result stays 0.
    EXPECT_EQ(Import(file, -1), 0);
    EXPECT_EQ(gSeen.size(), 4u);
    EXPECT_TRUE(SyslogHas("): Failed to restore runmysql_desc"));
}

TEST_F(SysbkpTest, EachPayloadStandsAlone) {
    // A large block (several copy chunks), then a block whose payload holds
    // only a string: its category must not read the long of the earlier one.
    const std::string big(3000, 'b');
    // The big string item is 8 + 3001 bytes, so the time payload is 3021 bytes. The user payload
    // holds only a string, so its stub's long read hits the payload's end and fails without a
    // record.
    const std::string file = sb_::EncodeFileHeader(1) +
                             Block(SYSBKP_ID_TIME, sb_::EncodeString(big.c_str()) + sb_::EncodeLong(5)) +
                             Block(SYSBKP_ID_USER, sb_::EncodeString("short")) +
                             Block(SYSBKP_ID_SHARE, sb_::EncodeString("s") + sb_::EncodeLong(9));
    EXPECT_EQ(Import(file, -1), -1);
    // Only time and share are recorded, and the user failure makes the import fail.
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].text, big);
    EXPECT_EQ(gSeen[0].value, 5);
    EXPECT_EQ(gSeen[1].id, SYSBKP_ID_SHARE);
    EXPECT_TRUE(SyslogHas("): Failed to restore user_desc"));
}

TEST_F(SysbkpTest, ServiceStopFailureEndsTheImportWithoutARestart) {
    // O_CLOEXEC keeps the lock from passing into the fake tools the import runs. The shared lock
    // held here is what makes stopping the service fail.
    const int fd = open(sb.P("/tmp/lock/lock_smb").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);  // another holder
    EXPECT_EQ(Import(sb_::EncodeFileHeader(1), 1), -1);
    close(fd);
    EXPECT_TRUE(SyslogHas("VEXOSysbkpImport(") && SyslogHas("): failed to stop net service"));
    // A failed stop fails the import before any start, and still removes the payload file.
    EXPECT_TRUE(ServiceActions().empty());
    EXPECT_FALSE(sb.Exists(SZF_SYSBKP_IMPORT_PROCESS));
}

TEST_F(SysbkpTest, PlantedLinkAtThePayloadPathIsNotFollowed) {
    sb.Write("/etc/target", "keep");
    // A link planted at the payload path makes its open fail. The target's contents stay as they
    // were, and no service is touched, which shows the payload file is opened before the stop.
    ASSERT_EQ(symlink(sb.P("/etc/target").c_str(), sb.P(SZF_SYSBKP_IMPORT_PROCESS).c_str()), 0);
    EXPECT_EQ(Import(sb_::EncodeFileHeader(1), 1), -1);
    EXPECT_TRUE(SyslogHas("fail to open handle file [/tmp/importprocess]"));
    EXPECT_EQ(sb.Read("/etc/target"), "keep");
    EXPECT_TRUE(ServiceActions().empty());
}

TEST_F(SysbkpTest, EndBlockReleasesTheNewUsersSet) {
    // The set is created here as an import run might leave it.
    gpshSysbkpNewUsers = PshVLIBSzHashAlloc(256);
    ASSERT_NE(gpshSysbkpNewUsers, nullptr);
    ASSERT_GE(VLIBSzHashSetValue(&gpshSysbkpNewUsers, "alice", ""), 0);
    EXPECT_EQ(Import(sb_::EncodeFileHeader(1) + Block(SYSBKP_ID_TIME, sb_::EncodeString("t") +
                                                                          sb_::EncodeLong(0)),
                     -1),
              0);
    // A file without an end block leaves the set allocated.
    EXPECT_NE(gpshSysbkpNewUsers, nullptr);  // only the end block releases it
    // The end block has an empty payload and is selected by its own id, and its import frees the
    // set and sets the pointer to null.
    EXPECT_EQ(Import(sb_::EncodeFileHeader(1) + Block(SYSBKP_ID_END, ""), SYSBKP_ID_END), 0);
    EXPECT_EQ(gpshSysbkpNewUsers, nullptr);
}

}  // namespace
