/*
 * Exercises the event log, which is stored as a ring in one file: a 16-byte header (magic, then
 * the big-endian oldest-record and write offsets at 8 and 12) followed by length-prefixed records,
 * with two zero bytes marking where the tail ends when writing wraps back to 16. WriteRecord,
 * WalkRecords and CompactImage are driven on in-memory ImageStore images whose expected bytes are
 * built by hand, while VEXOLogSet, size changes and export run against sandbox files. The fixture
 * pins time, program name, USERNAME, uid and sleeping through the evlog seams, so record contents,
 * exported lines and retry totals are exact.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../sdk/vexolog_ring.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vlib_err.h"

using vexo::evlog::ImageStore;
using vexo::test::SandboxTest;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr time_t kNow = 1600000000;  // 2020/09/13 12:26:40 UTC, 0x5F5E1000

// This is a big-endian store that grows the buffer with zeros, so a field can be written past the
// current end; Put32 and both getters use the same byte order.
void Put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t Get32(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }

// A record of `len` bytes, built by hand: level 1, time kNow, id, empty
// source and user, argument 1 filled with `fill`.
Bytes Rec(uint16_t len, char fill, uint32_t id = 0x11B00002) {
    Bytes r;
    Put16(r, 0, len);
    Put16(r, 2, 1);
    Put32(r, 4, uint32_t(kNow));
    Put16(r, 8, 0);
    Put16(r, 10, 0);
    Put32(r, 12, id);
    // Argument 1 takes every byte after the 24-byte head, so the fill byte sits at offset 24,
    // where Walk reads it.
    Put16(r, 16, uint16_t(len - 24));
    Put16(r, 18, 0);
    Put16(r, 20, 0);
    Put16(r, 22, 0);
    r.resize(len, uint8_t(fill));
    return r;
}

// The log header is the magic VEXO, four zero bytes, the oldest-record offset at 8 and the write
// offset at 12, 16 bytes in all.
Bytes Header(uint32_t o, uint32_t w) {
    Bytes b = {'V', 'E', 'X', 'O', 0, 0, 0, 0};
    Put32(b, 8, o);
    Put32(b, 12, w);
    return b;
}

// Copies bytes into an image at a fixed offset, growing the image with zeros.
void Place(Bytes& img, size_t at, const Bytes& what) {
    if (img.size() < at + what.size()) img.resize(at + what.size(), 0);
    std::copy(what.begin(), what.end(), img.begin() + long(at));
}

// The records an export walk sees, by their fill character.
std::string Walk(ImageStore& s, int* result = nullptr, uint32_t* end = nullptr) {
    std::string seen;
    uint32_t e = 0, w = 0;
    int r = vexo::evlog::WalkRecords(
        s, [&](const uint8_t* p, size_t n) { seen += n > 24 ? char(p[24]) : '?'; }, &e, &w);
    if (result) *result = r;
    if (end) *end = e;
    return seen;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

class EventLogTest : public SandboxTest {
protected:
    // TZ is set to UTC so exported times are fixed strings, and each seam returns a fixed value or
    // a fixture field; sleeps only add to slept_, so retry totals can be checked without waiting.
    void SetUp() override {
        SandboxTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        auto& s = vexo::evlog::GetSeams();
        s.now = [] { return kNow; };
        s.programName = [] { return std::string("updater"); };
        // An empty user_ makes the seam return null, as when USERNAME is unset.
        s.userNameEnv = [this]() -> const char* { return user_.empty() ? nullptr : user_.c_str(); };
        s.effectiveUid = [this] { return uid_; };
        s.sleepMs = [this](int64_t ms) { slept_ += ms; };
        sb.Write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:100::/home/alice:/bin/sh\n");
    }
    // The 11000000 section gives level names, the 11B00000 section gives event texts with @1 and
    // @2 placeholders, and 11B00004 has an empty text.
    void WriteEvents() {
        sb.Write("/usr/vexo/vexosdk/texts/enu/events",
                 "[11000000]\n11000000=Other\n11000001=Information\n11000002=Warning\n11000003=Error\n"
                 "[11B00000]\n11B00002=User @1 changed @2\n11B00003=Share @1 removed\n11B00004=\n");
    }
    Bytes ReadLog(const std::string& logical) { return Raw(sb.Read(logical)); }
    bool HasLine(const std::string& text) {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::string user_ = "bob";
    uid_t uid_ = 0;
    // slept_ is the total number of milliseconds asked of the sleep seam.
    int64_t slept_ = 0;
};

// ---- Ring layouts on a byte image ----------------------------------------------------

TEST_F(EventLogTest, ThreeThirtyByteRecordsInAHundredByteLogWrapAndKeepTheFourth) {
    // A limit of 100 leaves records room up to 98, since two bytes stay free for the wrap marker;
    // a and b fill 16 to 76.
    ImageStore s;
    const Bytes a = Rec(30, 'a'), b = Rec(30, 'b'), c = Rec(30, 'c'), d = Rec(30, 'd');
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, a), 0);
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, b), 0);
    Bytes want = Header(16, 76);
    Place(want, 16, a);
    Place(want, 46, b);
    EXPECT_EQ(s.bytes, want);

    // No room before 98: marker at 76, both old records dropped (the dropped
    // bytes must exceed 30), the third at 16.
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, c), 0);
    // O at the marker offset 76 leaves an empty tail, and b's bytes at 46 stay in the file but are
    // outside the ring.
    want = Header(76, 46);
    Place(want, 16, c);
    Place(want, 46, b);
    Place(want, 76, Bytes{0, 0});
    EXPECT_EQ(s.bytes, want);
    EXPECT_EQ(Walk(s), "c");

    // The tail is empty again: the fourth follows the third, nothing dropped.
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, d), 0);
    // With O at the marker the ring is unwrapped again: O returns to 16 and d is appended at 46.
    want = Header(16, 76);
    Place(want, 16, c);
    Place(want, 46, d);
    Place(want, 76, Bytes{0, 0});
    EXPECT_EQ(s.bytes, want);
    EXPECT_EQ(Walk(s), "cd");
}

TEST_F(EventLogTest, WrappedWriteDropsTailRecordsUntilTheGapExceedsTheRecord) {
    // With a limit of 125 and 25-byte records, a to d end at 116, and e wraps to 16 because 116 +
    // 25 > 123. Dropping a gives a gap of 25, only equal to the record, so b is dropped as well
    // and O moves to c at 66.
    ImageStore s;
    for (char f : {'a', 'b', 'c', 'd'}) ASSERT_EQ(vexo::evlog::WriteRecord(s, 125, Rec(25, f)), 0);
    EXPECT_EQ(Get32(s.bytes, 12), 116u);
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 125, Rec(25, 'e')), 0);
    EXPECT_EQ(Get32(s.bytes, 8), 66u);
    EXPECT_EQ(Get32(s.bytes, 12), 41u);
    EXPECT_EQ(Walk(s), "cde");
    // f at W 41 would reach c at 66 with a gap of exactly 25, so c is dropped and O moves to d at
    // 91; c's bytes stay at 66 but are no longer walked.
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 125, Rec(25, 'f')), 0);
    Bytes want = Header(91, 66);
    Place(want, 16, Rec(25, 'e'));
    Place(want, 41, Rec(25, 'f'));
    Place(want, 66, Rec(25, 'c'));
    Place(want, 91, Rec(25, 'd'));
    Place(want, 116, Bytes{0, 0});
    EXPECT_EQ(s.bytes, want);
    EXPECT_EQ(Walk(s), "def");
}

TEST_F(EventLogTest, RecordThatNeedsEveryOldRecordGoneStartsAnEmptyLog) {
    ImageStore s;
    // a and b end at 76, and a 60-byte record does not fit before 98.
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(30, 'a')), 0);
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(30, 'b')), 0);
    // Unwrapped: both records together are not more than 60 bytes.
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(60, 'x')), 0);
    // Dropping both a and b frees only 60, not more than the record, so the log restarts empty
    // with x at 16 and W 76.
    EXPECT_EQ(Get32(s.bytes, 8), 16u);
    EXPECT_EQ(Get32(s.bytes, 12), 76u);
    EXPECT_EQ(Walk(s), "x");
    // Wrapped, restart at 16 with no room left at the end.
    ImageStore w;
    // After c the ring is wrapped with O on the marker and W at 46. y cannot follow in the head
    // because 46 + 60 > 98, so the log restarts at 16.
    for (char f : {'a', 'b', 'c'}) ASSERT_EQ(vexo::evlog::WriteRecord(w, 100, Rec(30, f)), 0);
    ASSERT_EQ(vexo::evlog::WriteRecord(w, 100, Rec(60, 'y')), 0);
    EXPECT_EQ(Get32(w.bytes, 8), 16u);
    EXPECT_EQ(Get32(w.bytes, 12), 76u);
    EXPECT_EQ(Walk(w), "y");
}

// An export cut can leave an unwrapped log whose oldest record is past 16:
// the free bytes before it count, so only what must go is dropped.
TEST_F(EventLogTest, FreeSpaceBeforeTheOldestRecordIsUsedWhenWrapping) {
    // b is at 41 and c at 66 with W 91, and bytes 16 to 41 are free. n wraps because 91 + 40 >
    // 123; the 25 free bytes do not exceed 40, so b is dropped for a gap of 50, O moves to c and n
    // ends at 56.
    Bytes img = Header(41, 91);
    Place(img, 41, Rec(25, 'b'));
    Place(img, 66, Rec(25, 'c'));
    ImageStore s(img);
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 125, Rec(40, 'n')), 0);
    EXPECT_EQ(Get32(s.bytes, 8), 66u);
    EXPECT_EQ(Get32(s.bytes, 12), 56u);
    EXPECT_EQ(Walk(s), "cn");
}

TEST_F(EventLogTest, RecordLargerThanTheLogFailsAndTouchesNothing) {
    ImageStore s;
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(30, 'a')), 0);
    const Bytes before = s.bytes;
    // 83 bytes need 16 + 83 + 2 = 101, one more than the log allows, so the call fails before any
    // write.
    EXPECT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(83, 'z')), -1);
    EXPECT_EQ(s.bytes, before);
    // 82 bytes fit exactly: 16 + 82 + 2 = 100.
    ImageStore e;
    ASSERT_EQ(vexo::evlog::WriteRecord(e, 100, Rec(82, 'z')), 0);
    EXPECT_EQ(Get32(e.bytes, 12), 98u);
}

TEST_F(EventLogTest, CorruptOffsetsResetTheLog) {
    const Bytes a = Rec(30, 'a');
    // Offsets below 16, past the 200-byte file, or a write offset past the limit of 100 each make
    // WriteRecord start a fresh ring with n at 16 and W 41.
    struct Case { const char* what; uint32_t o, w; } cases[] = {
        {"oldest below 16", 8, 46}, {"write below 16", 16, 4}, {"oldest past the file", 500, 46},
        {"write past the file", 16, 400}, {"write past the maximum", 16, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = Header(c.o, c.w);
        Place(img, 16, a);
        // Padding to 200 bytes puts offset 150 inside the file, so only the limit check rejects
        // it.
        img.resize(200, 0x55);
        ImageStore s(img);
        ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(25, 'n')), 0);
        EXPECT_EQ(Get32(s.bytes, 8), 16u);
        EXPECT_EQ(Get32(s.bytes, 12), 41u);
        EXPECT_EQ(Str(Bytes(s.bytes.begin(), s.bytes.begin() + 4)), "VEXO");
        EXPECT_EQ(Walk(s), "n");
    }
}

TEST_F(EventLogTest, DamagedLengthsWhileDroppingResetTheLog) {
    struct Case { const char* what; uint16_t len; } cases[] = {
        {"below the record head", 5}, {"past the file", 2000}, {"zero inside the run", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unwrapped, full: a at 16, a damaged length at 46, W at 90.
        Bytes img = Header(16, 90);
        Place(img, 16, Rec(30, 'a'));
        Bytes bad = Rec(44, 'b');
        Put16(bad, 0, c.len);
        Place(img, 46, bad);
        ImageStore s(img);
        // n wraps because 90 + 40 > 98. Dropping a frees 30, not more than 40, so the next length
        // is read, and its damage resets the ring: n alone at 16 with W 56, and the file no larger
        // than the limit.
        ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(40, 'n')), 0);
        EXPECT_EQ(Get32(s.bytes, 8), 16u);
        EXPECT_EQ(Get32(s.bytes, 12), 56u);
        EXPECT_LE(s.bytes.size(), 100u);
        EXPECT_EQ(Walk(s), "n");
    }
}

TEST_F(EventLogTest, NewOrForeignFileGetsTheMagicAndNothingElseTouched) {
    // For a foreign file only the magic is replaced: bytes 4 to 7 keep their old contents, and the
    // offsets and the record are written over the rest.
    Bytes img = Raw("JUNKJUNKJUNKJUNKJUNK");
    ImageStore s(img);
    ASSERT_EQ(vexo::evlog::WriteRecord(s, 100, Rec(24, 'n')), 0);
    Bytes want = Raw("VEXOJUNK");
    Put32(want, 8, 16);
    Put32(want, 12, 40);
    Place(want, 16, Rec(24, 'n'));
    EXPECT_EQ(s.bytes, want);
}

// Whatever write fails, the header still describes whole records.
TEST_F(EventLogTest, FailedWriteAtAnyStepLeavesAConsistentHeader) {
    // failWriteAt makes the k-th store write fail. For each k from 1 to 8 a walk must see only
    // whole known records: exactly c, d, e on success and never e on failure.
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        ImageStore s;
        for (char f : {'a', 'b', 'c', 'd'}) ASSERT_EQ(vexo::evlog::WriteRecord(s, 125, Rec(25, f)), 0);
        s.writes = 0;
        s.failWriteAt = k;
        const int r = vexo::evlog::WriteRecord(s, 125, Rec(25, 'e'));
        s.failWriteAt = 0;
        int walked = 0;
        const std::string seen = Walk(s, &walked);
        for (char ch : seen) EXPECT_NE(std::string("abcde").find(ch), std::string::npos) << seen;
        if (r == 0) {
            EXPECT_EQ(seen, "cde");
        } else {
            EXPECT_EQ(seen.find('e'), std::string::npos) << seen;
        }
    }
}

// ---- Compaction ---------------------------------------------------------------------------

TEST_F(EventLogTest, CompactionOfAWrappedLogIsUnwrappedInRingOrder) {
    // Six records in a 125-byte log leave d in the tail and e, f in the head; compaction writes
    // them from 16 in ring order and reports that the source was wrapped.
    ImageStore s;
    for (char f : {'a', 'b', 'c', 'd', 'e', 'f'}) ASSERT_EQ(vexo::evlog::WriteRecord(s, 125, Rec(25, f)), 0);
    ASSERT_EQ(Walk(s), "def");
    bool wrapped = false;
    Bytes all = vexo::evlog::CompactImage(s, 0, &wrapped);
    EXPECT_TRUE(wrapped);
    Bytes want = Header(16, 91);
    Place(want, 16, Rec(25, 'd'));
    Place(want, 41, Rec(25, 'e'));
    Place(want, 66, Rec(25, 'f'));
    EXPECT_EQ(all, want);
    // Dropping one byte drops the oldest record whole; 26 bytes drop two.
    Bytes one = vexo::evlog::CompactImage(s, 1, &wrapped);
    ImageStore c1(one);
    // Records are dropped oldest first until at least the requested bytes are gone: 1 byte drops d
    // (25 bytes), and 26 bytes need d and e (50 bytes).
    EXPECT_EQ(Get32(one, 12), 66u);
    EXPECT_EQ(Walk(c1), "ef");
    ImageStore c2(vexo::evlog::CompactImage(s, 26, &wrapped));
    EXPECT_EQ(Walk(c2), "f");
}

TEST_F(EventLogTest, CompactionLeavesOutRecordsLongerThan255Bytes) {
    // The log holds a, b, a 300-byte record L and c, 406 bytes in all. Shrinking it to 405 drops a
    // whole, and L is left out for its length, so b and c remain and end at 76.
    Bytes img = Header(16, 16 + 30 + 30 + 300 + 30);
    Place(img, 16, Rec(30, 'a'));
    Place(img, 46, Rec(30, 'b'));
    Place(img, 76, Rec(300, 'L'));
    Place(img, 376, Rec(30, 'c'));
    sb.Write("/var/log/vexoconn.log", Str(img));
    EXPECT_EQ(VEXOLogChangeSize(int(img.size()) - 1, VEXO_LOG_CLASS_CONN), 0);
    Bytes want = Header(16, 76);
    Place(want, 16, Rec(30, 'b'));
    Place(want, 46, Rec(30, 'c'));
    EXPECT_EQ(ReadLog("/var/log/vexoconn.log"), want);
    struct stat st;
    ASSERT_EQ(stat(sb.P("/var/log/vexoconn.log").c_str(), &st), 0);
    // The compacted log is created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No copy left beside the log.
    EXPECT_EQ(system(("test $(ls " + sb.P("/var/log") + " | grep -c vexoconn) -eq 1").c_str()), 0);
}

TEST_F(EventLogTest, ChangeSizeCompactsOnlyALargerExistingLog) {
    // A missing log is not an error: the call returns 0 and writes a note at priority 3.
    EXPECT_EQ(VEXOLogChangeSize(100, VEXO_LOG_CLASS_BKP), 0);
    EXPECT_TRUE(HasLine("3 VEXOLogChangeSize : logfile /var/log/vexobackup.log not existed"));
    Bytes img = Header(16, 76);
    Place(img, 16, Rec(30, 'a'));
    Place(img, 46, Rec(30, 'b'));
    sb.Write("/var/log/vexobackup.log", Str(img));
    // A 76-byte log at a limit of 76 is left as it is; only a file larger than the new size is
    // compacted.
    EXPECT_EQ(VEXOLogChangeSize(76, VEXO_LOG_CLASS_BKP), 0);
    EXPECT_EQ(ReadLog("/var/log/vexobackup.log"), img);
    // Class 4 gives 0, and a negative size gives -1.
    EXPECT_EQ(VEXOLogChangeSize(1000, 4), 0);
    EXPECT_EQ(VEXOLogChangeSize(-1, VEXO_LOG_CLASS_BKP), -1);
    // Class 2 resizes its own file.
    sb.Write("/var/log/vexoman1.log", Str(img));
    // Shrinking 76 bytes to 50 drops a, and b moves to 16.
    EXPECT_EQ(VEXOLogChangeSize(50, VEXO_LOG_CLASS_MAN), 0);
    Bytes want = Header(16, 46);
    Place(want, 16, Rec(30, 'b'));
    EXPECT_EQ(ReadLog("/var/log/vexoman1.log"), want);
}

// ---- VEXOLogSet through the files --------------------------------------------------------

TEST_F(EventLogTest, FirstRecordBytesExactly) {
    // The record has level 2, id 0x11B00002 and arguments a, null, empty and d, with source and
    // user taken from the seams. A null argument has length 0 while an empty one is stored as a
    // single space, giving 24 + 7 + 3 + 3 = 37 bytes.
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 2, 0x11B00002, "a", nullptr, "", "d"), 0);
    const Bytes rec = {
        0x00, 0x25,              // 37 bytes
        0x00, 0x02,              // level
        0x5F, 0x5E, 0x10, 0x00,  // time
        0x00, 0x07, 0x00, 0x03,  // source, user lengths
        0x11, 0xB0, 0x00, 0x02,  // id
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
        'u', 'p', 'd', 'a', 't', 'e', 'r', 'b', 'o', 'b', 'a', ' ', 'd'};
    Bytes want = Header(16, 16 + 37);
    Place(want, 16, rec);
    EXPECT_EQ(ReadLog("/var/log/vexoconn.log"), want);
    struct stat st;
    ASSERT_EQ(stat(sb.P("/var/log/vexoconn.log").c_str(), &st), 0);
    // The log is created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventLogTest, ConfigurationIsCreatedWithItsDefaults) {
    // The first call writes each class's file name and a 65536 limit as key, TAB, =, TAB, quoted
    // value, and then creates the backup class's log.
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_BKP, 1, 0x11B00002, "x", "y", "z", "w"), 0);
    EXPECT_EQ(sb.Read("/etc/vexolog.conf"),
              "syslogfile\t=\t\"/var/log/vexosys.log\"\n"
              "syslogfilesize_MAX\t=\t\"65536\"\n"
              "manlogfile\t=\t\"/var/log/vexoman1.log\"\n"
              "manlogfilesize_MAX\t=\t\"65536\"\n"
              "connlogfile\t=\t\"/var/log/vexoconn.log\"\n"
              "connlogfilesize_MAX\t=\t\"65536\"\n"
              "bkplogfile\t=\t\"/var/log/vexobackup.log\"\n"
              "bkplogfilesize_MAX\t=\t\"65536\"\n"
              "copylogfile\t=\t\"/var/log/vexocopy.log\"\n"
              "copylogfilesize_MAX\t=\t\"65536\"\n"
              "netbkplogfile\t=\t\"/var/log/vexonetbkp.log\"\n"
              "netbkplogfilesize_MAX\t=\t\"65536\"\n");
    EXPECT_TRUE(sb.Exists("/var/log/vexobackup.log"));
    // Later calls note the configuration at informational priority.
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_BKP, 1, 0x11B00002, "x", "y", "z", "w"), 0);
    // Once the configuration file exists, opening it is noted at priority 6.
    EXPECT_TRUE(HasLine("6 VEXO : log file /etc/vexolog.conf opened"));
}

TEST_F(EventLogTest, ClassesMapToTheirFiles) {
    // Keys missing from the file fall back to the defaults. Here the MAN class writes to the
    // system log, while the COPY class uses the configured path.
    sb.Write("/etc/vexolog.conf", "copylogfile=\"/var/log/mycopy.log\"\n");
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_MAN, 1, 0x11B00002, "m", 0, 0, 0), 0);
    EXPECT_TRUE(sb.Exists("/var/log/vexosys.log"));
    EXPECT_FALSE(sb.Exists("/var/log/vexoman1.log"));
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_COPY, 1, 0x11B00002, "c", 0, 0, 0), 0);
    EXPECT_TRUE(sb.Exists("/var/log/mycopy.log"));

    const size_t before = sb.SyslogLines().size();
    // The NONE class is refused without a syslog line, while classes 0, 8 and -1 give -1 with
    // BAD_PARAM and log logclass error!.
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_NONE, 1, 0x11B00002, "n", 0, 0, 0), -1);
    EXPECT_EQ(sb.SyslogLines().size(), before);
    for (int bad : {0, 8, -1}) {
        EXPECT_EQ(VEXOLogSet(bad, 1, 0x11B00002, "n", 0, 0, 0), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_TRUE(HasLine("3 logclass error!"));
}

TEST_F(EventLogTest, UserComesFromUSERNAMEOrTheRootsPasswd) {
    // A set USERNAME wins, except that root is stored as admin. Without it the name comes from the
    // effective uid's passwd entry, where uid 0's root also becomes admin, and an unknown uid
    // stores an empty name.
    struct Case { const char* env; uid_t uid; const char* stored; } cases[] = {
        {"root", 1000, "admin"}, {nullptr, 0, "admin"}, {nullptr, 1000, "alice"},
        {nullptr, 4242, ""}, {"carol", 0, "carol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        user_ = c.env ? c.env : "";
        uid_ = c.uid;
        unlink(sb.P("/var/log/vexoconn.log").c_str());
        ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 1, 0, 0, 0, 0), 0);
        Bytes log = ReadLog("/var/log/vexoconn.log");
        ASSERT_GE(log.size(), 16u + 24u);
        // The user string follows the source; the source length is at record offset 8 and the user
        // length at 10.
        const uint16_t srcLen = Get16(log, 16 + 8), userLen = Get16(log, 16 + 10);
        EXPECT_EQ(std::string(log.begin() + 16 + 24 + srcLen, log.begin() + 16 + 24 + srcLen + userLen), c.stored);
    }
    // USERNAME is cut at 255 characters.
    user_ = std::string(300, 'u');
    unlink(sb.P("/var/log/vexoconn.log").c_str());
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(Get16(ReadLog("/var/log/vexoconn.log"), 16 + 10), 255);
}

TEST_F(EventLogTest, FirstUseWrites131072ThenTheConfiguredSizeCompacts) {
    // A 100016-byte system log from before the configuration existed.
    Bytes img = Header(16, 16 + 1000 * 100);
    for (int i = 0; i < 1000; ++i) Place(img, 16 + size_t(i) * 100, Rec(100, 'o'));
    sb.Write("/var/log/vexosys.log", Str(img));

    // This call creates the configuration, so the next call sees the 65536 limit, finds the file
    // larger and compacts it before writing.
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, 0x11B00002, "first", 0, 0, 0), 0);
    Bytes log = ReadLog("/var/log/vexosys.log");
    EXPECT_EQ(Get32(log, 8), 16u);
    EXPECT_GT(Get32(log, 12), 100016u);  // appended: the maximum was 131072

    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, 0x11B00002, "second", 0, 0, 0), 0);
    log = ReadLog("/var/log/vexosys.log");
    EXPECT_LE(log.size(), 65536u);
    EXPECT_EQ(Get32(log, 8), 16u);
    EXPECT_EQ(Get32(log, 12), log.size());
    ImageStore s(log);
    std::string last;
    uint32_t e = 0, w = 0;
    // DecodeRecord parses the head and strings of each record; the last record walked is the
    // newest.
    vexo::evlog::WalkRecords(s, [&](const uint8_t* p, size_t n) {
        vexo::evlog::Record r;
        ASSERT_TRUE(vexo::evlog::DecodeRecord(p, n, &r));
        last = r.args[0];
    }, &e, &w);
    EXPECT_EQ(last, "second");
}

TEST_F(EventLogTest, SizeSettingsThatAreNotPositiveNumbersCountAsAbsent) {
    // Zero, negative, non-numeric, trailing-garbage and too-large values are ignored, so the
    // 76-byte log is not compacted and the new record u is appended after a and b.
    for (const char* v : {"0", "-5", "abc", "12x", "12345678901"}) {
        SCOPED_TRACE(v);
        Bytes img = Header(16, 76);
        Place(img, 16, Rec(30, 'a'));
        Place(img, 46, Rec(30, 'b'));
        sb.Write("/var/log/vexoconn.log", Str(img));
        sb.Write("/etc/vexolog.conf", std::string("connlogfilesize_MAX=\"") + v + "\"\n");
        ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00002, "n", 0, 0, 0), 0);
        ImageStore s(ReadLog("/var/log/vexoconn.log"));
        EXPECT_EQ(Walk(s), "abu");
    }
}

TEST_F(EventLogTest, ConfiguredSizeCompactsAndBoundsTheRing) {
    Bytes img = Header(16, 16 + 4 * 30);
    for (int i = 0; i < 4; ++i) Place(img, 16 + size_t(i) * 30, Rec(30, char('a' + i)));
    sb.Write("/var/log/vexoconn.log", Str(img));
    sb.Write("/etc/vexolog.conf", "connlogfilesize_MAX=\"130\"\n");
    // Compacted to b, c, d (106 bytes); the new 35-byte record then wraps.
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00002, "n", 0, 0, 0), 0);
    Bytes log = ReadLog("/var/log/vexoconn.log");
    EXPECT_LE(log.size(), 130u);
    EXPECT_EQ(Get32(log, 8), 76u);
    EXPECT_EQ(Get32(log, 12), 51u);
    ImageStore s(log);
    EXPECT_EQ(Walk(s), "du");
}

TEST_F(EventLogTest, RecordsLongerThan65535BytesAreRefused) {
    sb.Write("/etc/vexolog.conf", "syslogfilesize_MAX=\"1000000\"\n");
    const std::string big(40000, 'x');
    // 24 + 7 + 3 + 40000 + 40000 bytes exceeds 65535 and is refused before the file is created,
    // while a single 40000-byte argument fits.
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, 1, big.c_str(), big.c_str(), 0, 0), -1);
    EXPECT_FALSE(sb.Exists("/var/log/vexosys.log"));
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, 1, big.c_str(), 0, 0, 0), 0);
}

// ---- Locks and retries ------------------------------------------------------------------

TEST_F(EventLogTest, WriterGoesOnWhenTheLockStaysRefusedExportDoesNot) {
    WriteEvents();
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00002, "a", "b", 0, 0), 0);
    vexo::UniqueFd other(open(sb.P("/var/log/vexoconn.log").c_str(), O_RDONLY));
    ASSERT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);
    slept_ = 0;
    // Another descriptor holds an exclusive lock, so the writer sleeps 10000 ms in all through the
    // seam and still writes, leaving two records.
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00002, "c", "d", 0, 0), 0);
    EXPECT_EQ(slept_, 10000);
    ImageStore s(ReadLog("/var/log/vexoconn.log"));
    EXPECT_EQ(Walk(s).size(), 2u);

    // Export does not proceed without the lock: it gives -1 and a syslog line, then succeeds once
    // the lock is released.
    EXPECT_EQ(VEXOLogExport(VEXO_LOG_CLASS_CONN, "/tmp/out.txt", "enu"), -1);
    EXPECT_TRUE(HasLine("3 log file lock failed"));
    flock(other.get(), LOCK_UN);
    EXPECT_EQ(VEXOLogExport(VEXO_LOG_CLASS_CONN, "/tmp/out.txt", "enu"), 0);
}

TEST_F(EventLogTest, OpenFailureIsRetriedThenReported) {
    // The configured log path is a directory, so every open fails; after 10000 ms of retries the
    // call gives -1 and logs the path.
    sb.Write("/etc/vexolog.conf", "connlogfile=\"/var/log/adir\"\n");
    sb.Mkdir("/var/log/adir");
    EXPECT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(slept_, 10000);
    EXPECT_TRUE(HasLine("3 logfile /var/log/adir open error while writing!"));
}

// ---- Export --------------------------------------------------------------------------------

TEST_F(EventLogTest, ExportWritesOneLinePerRecordInRingOrder) {
    WriteEvents();
    // The 200-byte limit forces a wrap. The first record is 24 + 7 + 3 + 3 + 12 = 49 bytes and the
    // share records 39 or 38. docs wraps to 16 and drops the first record, then last drops music,
    // leaving photo and video in the tail and docs and last in the head.
    sb.Write("/etc/vexolog.conf", "connlogfilesize_MAX=\"200\"\n");
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00002, "ann", "her password", 0, 0), 0);
    vexo::evlog::GetSeams().now = [] { return kNow + 61; };
    for (const char* share : {"music", "photo", "video", "docs"})
        ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 3, 0x11B00003, share, 0, 0, 0), 0);
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 0x107, 0x11B00003, "last", 0, 0, 0), 0);
    Bytes log = ReadLog("/var/log/vexoconn.log");
    ASSERT_LT(Get32(log, 12), Get32(log, 8)) << "the log should have wrapped";

    // A null language gives the English texts. Each line holds level, level name, UTC time,
    // source, user and text, separated by tabs, and level 263 prints as Other.
    ASSERT_EQ(VEXOLogExport(VEXO_LOG_CLASS_CONN, "/tmp/out.txt", nullptr), 0);
    EXPECT_EQ(sb.Read("/tmp/out.txt"),
              "3\tError\t2020/09/13 12:27:41\tupdater\tbob\tShare photo removed\n"
              "3\tError\t2020/09/13 12:27:41\tupdater\tbob\tShare video removed\n"
              "3\tError\t2020/09/13 12:27:41\tupdater\tbob\tShare docs removed\n"
              "263\tOther\t2020/09/13 12:27:41\tupdater\tbob\tShare last removed\n");
}

TEST_F(EventLogTest, ExportSkipsEventsWithoutTextAndNamesUnknownLevels) {
    WriteEvents();
    // The German file has no 11000000 section, so the level name is Unknown. 11B00004 and the id
    // with no section give no line, and the latter is logged with its arguments.
    sb.Write("/usr/vexo/vexosdk/texts/ger/events", "[11B00000]\n11B00002=Benutzer @1 @2\n");
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 2, 0x11B00002, "a", "b", 0, 0), 0);
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 2, 0x11B00004, "gone", 0, 0, 0), 0);
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 2, 0x22200001, "nosection", 0, 0, 0), 0);
    ASSERT_EQ(VEXOLogExportFile("/var/log/vexoconn.log", "/tmp/o", "ger"), 0);
    EXPECT_EQ(sb.Read("/tmp/o"), "2\tUnknown\t2020/09/13 12:26:40\tupdater\tbob\tBenutzer a b\n");
    EXPECT_TRUE(HasLine("Can not get the log szEvent id = 22200001, szLang = ger, szArg1 = [nosection], "
                        "szArg2 = [], szArg3 = [], szArg4 = [], szSource = updater"));
    EXPECT_TRUE(HasLine("section 22200000 not found in /usr/vexo/vexosdk/texts/ger/events"));
    // The same process exports in English afterwards: no German text leaks in.
    ASSERT_EQ(VEXOLogExportFile("/var/log/vexoconn.log", "/tmp/o", "enu"), 0);
    EXPECT_EQ(sb.Read("/tmp/o"), "2\tWarning\t2020/09/13 12:26:40\tupdater\tbob\tUser a changed b\n");
}

TEST_F(EventLogTest, ExportOfADamagedChainStopsThereAndCutsTheLog) {
    WriteEvents();
    // A length below 2, a length below the 24-byte head, a record running past W, and a zero
    // inside the unwrapped run each stop the export after a, and the file's W is cut to 46.
    struct Case { const char* what; uint16_t len; bool cut; } cases[] = {
        {"length below two", 1, true}, {"length below the record head", 20, true},
        {"record past the write offset", 200, true}, {"wrap marker inside the run", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes good = Rec(30, 'a');
        Bytes img = Header(16, 16 + 30 + 30 + 30);
        Place(img, 16, good);
        Bytes bad = Rec(30, 'b');
        Put16(bad, 0, c.len);
        Place(img, 46, bad);
        Place(img, 76, Rec(30, 'c'));
        sb.Write("/var/log/x.log", Str(img));
        ASSERT_EQ(VEXOLogExportFile("/var/log/x.log", "/tmp/o", "enu"), 0);
        // Argument 1 is the six fill bytes of a 30-byte record; the empty argument 2 leaves @2 in
        // the text, and the empty source and user leave empty fields.
        EXPECT_EQ(sb.Read("/tmp/o"), "1\tInformation\t2020/09/13 12:26:40\t\t\tUser aaaaaa changed @2\n");
        EXPECT_EQ(Get32(ReadLog("/var/log/x.log"), 12), 46u);
    }
    EXPECT_TRUE(HasLine("3 Log format error line1616"));
}

TEST_F(EventLogTest, LogCutShortKeepsTheWholeRecordsBeforeTheCut) {
    WriteEvents();
    // Three records were written, then the file lost the last 10 bytes.
    Bytes img = Header(16, 16 + 90);
    Place(img, 16, Rec(30, 'a'));
    Place(img, 46, Rec(30, 'b'));
    Place(img, 76, Rec(30, 'c'));
    // The file now ends 10 bytes into c, while W still says 106.
    img.resize(img.size() - 10);
    const std::string line = "1\tInformation\t2020/09/13 12:26:40\t\t\tUser ";
    {
        SCOPED_TRACE("compaction");
        ImageStore s(img);
        bool wrapped = true;
        ImageStore c(vexo::evlog::CompactImage(s, 0, &wrapped));
        // Compaction likewise keeps only the whole records a and b.
        EXPECT_EQ(Walk(c), "ab");
    }
    sb.Write("/var/log/x.log", Str(img));
    ASSERT_EQ(VEXOLogExportFile("/var/log/x.log", "/tmp/o", "enu"), 0);
    EXPECT_EQ(sb.Read("/tmp/o"), line + "aaaaaa changed @2\n" + line + "bbbbbb changed @2\n");
    // Export cuts W to 76, the end of b.
    EXPECT_EQ(Get32(ReadLog("/var/log/x.log"), 12), 76u);
    // The next record goes after them: nothing is reset.
    sb.Write("/etc/vexolog.conf", "connlogfile=\"/var/log/x.log\"\nconnlogfilesize_MAX=\"1000\"\n");
    // With a 1000-byte limit there is no compaction: the record is appended after b, with O still
    // at 16 and a and b unchanged.
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00003, "s", 0, 0, 0), 0);
    const Bytes after = ReadLog("/var/log/x.log");
    EXPECT_EQ(Get32(after, 8), 16u);
    EXPECT_EQ(Get16(after, 16), 30u);
    EXPECT_EQ(Get16(after, 46), 30u);
    EXPECT_GT(Get32(after, 12), 76u);
}

TEST_F(EventLogTest, ExportFailures) {
    WriteEvents();
    // A missing log gives -1, and so does class 4.
    EXPECT_EQ(VEXOLogExportFile("/var/log/none.log", "/tmp/o", "enu"), -1);
    EXPECT_TRUE(HasLine("3 Kestrova log file /var/log/none.log not exist"));
    EXPECT_EQ(VEXOLogExport(4, "/tmp/o", "enu"), -1);
    // An empty log gives -1 and an empty output.
    sb.Write("/var/log/e.log", Str(Header(16, 16)));
    EXPECT_EQ(VEXOLogExportFile("/var/log/e.log", "/tmp/o", "enu"), -1);
    EXPECT_EQ(sb.Read("/tmp/o"), "");
    // A 4-byte file holding only the magic gives -1.
    sb.Write("/var/log/s.log", "VEXO");
    EXPECT_EQ(VEXOLogExportFile("/var/log/s.log", "/tmp/o", "enu"), -1);
    sb.Write("/var/log/ok.log", Str(Header(16, 16)));
    // An output path in a missing directory fails, and errno 2 is logged.
    EXPECT_EQ(VEXOLogExportFile("/var/log/ok.log", "/nodir/o", "enu"), -1);
    EXPECT_TRUE(HasLine("output log file open failed [2]."));
    // A language containing .. is refused before the output file is created.
    EXPECT_EQ(VEXOLogExportFile("/var/log/ok.log", "/tmp/o2", "../../etc"), -1);
    EXPECT_FALSE(sb.Exists("/tmp/o2"));
}

// ---- Event texts ------------------------------------------------------------------------------

TEST_F(EventLogTest, EventTextReplacesThePlaceholdersOnce) {
    WriteEvents();
    // @1 and @2 are each replaced once: an argument containing @2 is not substituted again, an
    // empty argument leaves its placeholder, and unused arguments are ignored.
    struct Case { long id; const char* a1; const char* a2; const char* want; } cases[] = {
        {0x11B00002, "ann", "bob", "User ann changed bob"},
        {0x11B00002, "@2", "x", "User @2 changed x"},
        {0x11B00002, "", "x", "User @1 changed x"},
        {0x11B00003, "a", "unused", "Share a removed"},
    };
    for (const Case& c : cases) {
        char* t = VEXOLogGetEventText(c.id, "enu", c.a1, c.a2, "", "");
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.want);
        free(t);
    }
    EXPECT_EQ(VEXOLogGetEventText(0x11B00004, "enu", "", "", "", ""), nullptr);  // empty text
    // A missing event gives null and a syslog line naming the id and the section; a language
    // containing .. and a null language also give null.
    EXPECT_EQ(VEXOLogGetEventText(0x11B00009, "enu", "", "", "", ""), nullptr);
    EXPECT_TRUE(HasLine("3 event 11B00009 not found in 11B00000"));
    EXPECT_EQ(VEXOLogGetEventText(0x11B00002, "../../../etc", "", "", "", ""), nullptr);
    EXPECT_EQ(VEXOLogGetEventText(0x11B00002, nullptr, "", "", "", ""), nullptr);
}

// ---- Small helpers --------------------------------------------------------------------------------

TEST_F(EventLogTest, SetSizeWritesTheKeyAndCompacts) {
    // 20 is refused with BAD_PARAM before the configuration file is created.
    EXPECT_EQ(VEXOLogSetSize(20, VEXO_LOG_CLASS_SYS), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_FALSE(sb.Exists("/etc/vexolog.conf"));

    Bytes img = Header(16, 106);
    for (int i = 0; i < 3; ++i) Place(img, 16 + size_t(i) * 30, Rec(30, char('a' + i)));
    sb.Write("/var/log/vexoconn.log", Str(img));
    // 80 creates the configuration, writes the key as = TAB "80", and compacts the 106-byte log by
    // 26 bytes, which drops a.
    EXPECT_EQ(VEXOLogSetSize(80, VEXO_LOG_CLASS_CONN), 0);
    EXPECT_TRUE(HasLine("6 logconf file not exist! created one!"));
    const std::string conf = sb.Read("/etc/vexolog.conf");
    const size_t at = conf.find("connlogfilesize_MAX");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(conf.substr(conf.find('=', at), 7), "=\t\"80\"\n");
    ImageStore s(ReadLog("/var/log/vexoconn.log"));
    EXPECT_EQ(Walk(s), "bc");
    // 70000 is refused for class 7 and for class 4.
    EXPECT_EQ(VEXOLogSetSize(70000, 7), -1);
    EXPECT_EQ(VEXOLogSetSize(70000, 4), -1);
}

TEST_F(EventLogTest, WriteByteAndWastingAppend) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The byte count is returned on success; a write to a closed descriptor gives -1 and logs the
    // count that was asked for.
    EXPECT_EQ(VEXOLogWriteByte(fds[1], "abc", 3), 3);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(VEXOLogWriteByte(fds[1], "abc", 3), -1);
    EXPECT_TRUE(HasLine("3 VEXOLogWriteByte(): write() error!, input count is [3]"));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // VEXOLogWastingAppend writes to wasting in the working directory, so the test moves into the
    // sandbox /tmp and back; each value is appended as its own line.
    ASSERT_EQ(chdir(sb.P("/tmp").c_str()), 0);
    EXPECT_EQ(VEXOLogWastingAppend(12), 0);
    EXPECT_EQ(VEXOLogWastingAppend(-3), 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(sb.Read("/tmp/wasting"), "12\n-3\n");
}

}  // namespace

namespace {

// A compaction renames its copy over the log while a writer waits for the
// lock: the writer must write into the new file, not the unlinked one.
TEST_F(EventLogTest, WriterWaitingForTheLockFollowsACompactedFile) {
    // The old log holds a and is locked exclusively by holder. On the writer's first retry sleep,
    // the seam renames a compacted log holding b over the path and releases the lock, so the
    // writer must reopen and append u after b.
    sb.Write("/etc/vexolog.conf", "connlogfilesize_MAX=\"65536\"\n");
    Bytes img = Header(16, 46);
    Place(img, 16, Rec(30, 'a'));
    sb.Write("/var/log/vexoconn.log", Str(img));
    vexo::UniqueFd holder(open(sb.P("/var/log/vexoconn.log").c_str(), O_RDONLY));
    ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    Bytes compacted = Header(16, 46);
    Place(compacted, 16, Rec(30, 'b'));
    bool swapped = false;
    vexo::evlog::GetSeams().sleepMs = [&](int64_t) {
        if (swapped) return;
        swapped = true;
        sb.Write("/var/log/new", Str(compacted));
        ASSERT_EQ(rename(sb.P("/var/log/new").c_str(), sb.P("/var/log/vexoconn.log").c_str()), 0);
        holder.reset();
    };
    ASSERT_EQ(VEXOLogSet(VEXO_LOG_CLASS_CONN, 1, 0x11B00002, "n", 0, 0, 0), 0);
    EXPECT_TRUE(swapped);
    ImageStore s(ReadLog("/var/log/vexoconn.log"));
    EXPECT_EQ(Walk(s), "bu");
}

TEST_F(EventLogTest, ExportOfAWrappedLogStopsAtDamageInEitherPart) {
    WriteEvents();
    // Tail c, d up to the marker at 116; head e, f up to 66.
    ImageStore base;
    // Six 25-byte records in 125 bytes leave d at 91 before the marker at 116, and e and f at 16
    // and 41 with W at 66.
    for (char f : {'a', 'b', 'c', 'd', 'e', 'f'}) ASSERT_EQ(vexo::evlog::WriteRecord(base, 125, Rec(25, f)), 0);
    const std::string line = "1\tInformation\t2020/09/13 12:26:40\t\t\tUser ";
    // Damaging d stops the export before any line and cuts W to 91; damaging f keeps d and e and
    // cuts W to 41.
    struct Case { const char* what; size_t at; int line; uint32_t cut; std::string out; } cases[] = {
        {"first tail record", 91, 1652, 91, ""},
        {"second head record", 41, 1693, 41, line + "d changed @2\n" + line + "e changed @2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = base.bytes;
        Put16(img, c.at, 7);
        sb.Write("/var/log/w.log", Str(img));
        ASSERT_EQ(VEXOLogExportFile("/var/log/w.log", "/tmp/o", "enu"), 0);
        EXPECT_EQ(sb.Read("/tmp/o"), c.out);
        EXPECT_TRUE(HasLine("Log format error line" + std::to_string(c.line)));
        EXPECT_EQ(Get32(ReadLog("/var/log/w.log"), 12), c.cut);
    }
}

}  // namespace
