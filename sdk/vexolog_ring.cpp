// Event-log ring buffer over a byte store: record codec, writer placement,
// compaction and the export walk.
#include "vexolog_ring.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace evlog {

namespace {

const char kMagic[4] = {'V', 'E', 'X', 'O'};

// Reads four bytes at `off` as a big-endian word; false when the store cannot supply all four, and
// `*v` is then left untouched.
bool ReadWord(RingStore& s, uint32_t off, uint32_t* v) {
    uint8_t b[4];
    if (!s.Read(off, b, 4)) return false;
    *v = GetBE32(b);
    return true;
}

bool WriteWord(RingStore& s, uint32_t off, uint32_t v) {
    uint8_t b[4];
    PutBE32(b, v);
    return s.Write(off, b, 4);
}

// Outcomes of reading a record length: kZero is the two-byte end-of-tail marker, kUnreadable means
// the store could not supply the two bytes, and kDamaged means a length that cannot be a record.
enum class Len { kOk, kZero, kUnreadable, kDamaged };

// A length below the record head, or one that runs past `limit`, is damage.
Len ReadLen(RingStore& s, uint32_t off, uint64_t limit, uint32_t* len) {
    uint8_t b[2];
    if (!s.Read(off, b, 2)) return Len::kUnreadable;
    *len = GetBE16(b);
    if (*len == 0) return Len::kZero;
    // The sum is taken in 64 bits so an offset near the 32-bit top cannot wrap past `limit`.
    if (*len < kRecordHead || uint64_t(off) + *len > limit) return Len::kDamaged;
    return Len::kOk;
}

// Both offsets must lie in [kHeaderSize, min(size, max)]; the writer uses this to decide whether
// to reset the log.
bool OffsetsOutOfRange(uint32_t o, uint32_t w, uint64_t size, uint64_t max) {
    return o < kHeaderSize || w < kHeaderSize || o > size || w > size || o > max || w > max;
}

// Readers only: a file cut short leaves the write offset of the unwrapped
// layout past its end, yet the records before the cut are whole. The walk
// stops at the first read that fails, so only the other offsets must hold.
bool ReadOffsetsOutOfRange(uint32_t o, uint32_t w, uint64_t size) {
    // Example: oldest 16, write 500, file 300 bytes long; the write offset is clamped to 300, so
    // the check passes and the walk stops at the cut.
    const bool cutShort = o <= w && w > size;
    return OffsetsOutOfRange(o, cutShort ? uint32_t(size) : w, size, size);
}

// Placement of one record (writer step 6).
class Placer {
public:
    // Holds the oldest (o_) and write (w_) offsets as they move while room is made; every change
    // to o_ is stored at once through DropTo, while the caller stores w_ afterwards.
    Placer(RingStore& s, uint32_t max, const std::vector<uint8_t>& rec, uint32_t o, uint32_t w)
        : s_(s), max_(max), rec_(rec), n_(uint32_t(rec.size())), o_(o), w_(w) {}

    uint32_t W() const { return w_; }

    // Empty log: both offsets 16 in one write.
    bool Reset() {
        // Offsets 8 and 12 are adjacent, so both words go out in one write followed by a sync.
        uint8_t b[8];
        PutBE32(b, kHeaderSize);
        PutBE32(b + 4, kHeaderSize);
        if (!s_.Write(8, b, 8) || !s_.Sync()) {
            Log(LOG_ERR, "sdk/vexolog1: line 160");
            return false;
        }
        o_ = w_ = kHeaderSize;
        return true;
    }

    bool Place(uint64_t limit) {
        // The marker needs 2 bytes after the last record of the tail.
        const int64_t room = w_ + int64_t(kMarkerSize) > max_ ? -1 : int64_t(max_) - w_ - kMarkerSize;
        // w_ >= o_ is the unwrapped layout, with records running from o_ to w_; otherwise the tail
        // runs from o_ to a zero marker and the head from 16 to w_.
        return w_ >= o_ ? Unwrapped(room) : Wrapped(room, limit);
    }

private:
    bool Put(uint32_t off, const char* msg) {
        if (!s_.Write(off, rec_.data(), n_)) {
            Log(LOG_ERR, "%s", msg);
            return false;
        }
        return true;
    }

    bool Marker(uint32_t off, const char* msg) {
        static const uint8_t zero[kMarkerSize] = {0, 0};
        if (!s_.Write(off, zero, kMarkerSize)) {
            Log(LOG_ERR, "%s", msg);
            return false;
        }
        return true;
    }

    // The new oldest offset is synced before the record that overwrites the dropped bytes is
    // written.
    bool DropTo(uint32_t o) {
        o_ = o;
        return StoreOldest(s_, o_);
    }

    // The chain is damaged or every record is gone: start an empty log with
    // this record (the caller checked that it fits).
    bool ResetAndPut(bool damaged) {
        if (damaged) Log(LOG_ERR, "sdk/vexolog1 : damaged record chain, log reset");
        if (!Reset() || !Put(kHeaderSize, "sdk/vexolog1 : line 371")) return false;
        w_ = kHeaderSize + n_;
        return true;
    }

    // A record that fits before max is appended. Otherwise a zero marker ends the tail at w_ and
    // the record goes to 16, after enough of the oldest records are dropped.
    bool Unwrapped(int64_t room) {
        if (n_ <= room) {
            if (!Put(w_, "sdk/vexolog1 : line 335")) return false;
            w_ += n_;
            return true;
        }
        if (!Marker(w_, "sdk/vexolog1 : lline 349")) return false;
        const uint32_t end = w_;
        // Free bytes from 16 up to the oldest record, plus what is dropped;
        // the new record must end strictly before the oldest one left.
        int64_t gap = int64_t(o_) - kHeaderSize;
        // Example: o_ 40 and n_ 30 give gap 24; dropping a 20-byte record makes o_ 60 and gap 44,
        // so the record fills 16..46 and the log is now wrapped.
        while (gap <= n_) {
            if (o_ >= end) return ResetAndPut(false);
            uint32_t len = 0;
            switch (ReadLen(s_, o_, end, &len)) {
            case Len::kOk: break;
            case Len::kUnreadable:
                Log(LOG_ERR, "sdk/vexolog1 : record length at %u unreadable", o_);
                return false;
            // A zero length before `end` is handled like damage, since the marker was just written
            // at `end` itself.
            default: return ResetAndPut(true);
            }
            gap += len;
            if (!DropTo(o_ + len)) return false;
        }
        if (!Put(kHeaderSize, "sdk/vexolog1 : line 371")) return false;
        w_ = kHeaderSize + n_;
        return true;
    }

    // Wrapped layout: the record goes at w_ only if it ends strictly before o_, so the write
    // offset never meets the oldest record.
    bool Wrapped(int64_t room, uint64_t limit) {
        if (int64_t(o_) - w_ > n_) {
            if (!Put(w_, "sdk/vexolog1 : lline 432")) return false;
            w_ += n_;
            return true;
        }
        int64_t gap = int64_t(o_) - w_;
        bool restarted = false;
        for (;;) {
            uint32_t len = 0;
            // `limit` is min(size, max) at first; after a restart it becomes the old write offset,
            // where the marker was placed.
            const Len r = ReadLen(s_, o_, limit, &len);
            if (r == Len::kOk) {
                gap += len;
                if (!DropTo(o_ + len)) return false;
                if (gap > n_) {
                    if (!Put(w_, "sdk/vexolog1 : lline 432")) return false;
                    w_ += n_;
                    return true;
                }
                continue;
            }
            // A zero length or an unreadable one both end the tail, since the file may end where
            // the tail does.
            if (r == Len::kDamaged) return ResetAndPut(true);
            // End of the tail. A second end means every record is gone.
            if (restarted) return ResetAndPut(false);
            restarted = true;
            uint32_t first = 0;
            // The head must start with a valid record before it can be dropped into; the head's
            // length is bounded by the current write offset.
            if (ReadLen(s_, kHeaderSize, w_, &first) != Len::kOk) {
                Log(LOG_ERR, "sdk/vexolog1 : lline %d", 531);
                return ResetAndPut(false);
            }
            // `room` was computed from the write offset before any restart, so this asks whether
            // the record still fits after the head's last record.
            if (n_ <= room) {
                // The tail is free again: append after the head, no record lost.
                if (!DropTo(kHeaderSize)) return false;
                if (!Put(w_, "sdk/vexolog1 : lline 432")) return false;
                w_ += n_;
                return true;
            }
            if (!Marker(w_, "sdk/vexolog1 : lline 410")) return false;
            limit = w_;
            w_ = kHeaderSize;
            // After wrapping to 16, the free gap is the length of the first head record, which is
            // dropped right away.
            gap = first;
            if (!DropTo(kHeaderSize + first)) return false;
            if (gap > n_) {
                if (!Put(kHeaderSize, "sdk/vexolog1 : lline 432")) return false;
                w_ = kHeaderSize + n_;
                return true;
            }
        }
    }

    RingStore& s_;
    uint32_t max_;
    const std::vector<uint8_t>& rec_;
    uint32_t n_;
    uint32_t o_;
    uint32_t w_;
};

}  // namespace

// ---- Record codec --------------------------------------------------------------

bool EncodeRecord(const Record& rec, std::vector<uint8_t>* out) {
    // Strings are laid out after the fixed head in this order; DecodeRecord reads them back in the
    // same order.
    const std::string* strs[6] = {&rec.source, &rec.user, &rec.args[0], &rec.args[1], &rec.args[2], &rec.args[3]};
    uint64_t total = kRecordHead;
    for (const std::string* s : strs) total += s->size();
    // On failure `out` is left as it was.
    if (total > kMaxRecord) return false;
    out->assign(size_t(total), 0);
    uint8_t* p = out->data();
    // Fixed head, all big-endian: total length at 0, level at 2, time at 4, source and user
    // lengths at 8 and 10, id at 12, and the four argument lengths at 16 to 22.
    PutBE16(p + 0, uint16_t(total));
    PutBE16(p + 2, rec.level);
    PutBE32(p + 4, rec.time);
    PutBE16(p + 8, uint16_t(rec.source.size()));
    PutBE16(p + 10, uint16_t(rec.user.size()));
    PutBE32(p + 12, rec.id);
    for (int i = 0; i < 4; ++i) PutBE16(p + 16 + 2 * i, uint16_t(rec.args[i].size()));
    size_t at = kRecordHead;
    for (const std::string* s : strs) {
        if (!s->empty()) memcpy(p + at, s->data(), s->size());
        at += s->size();
    }
    return true;
}

bool DecodeRecord(const uint8_t* p, size_t len, Record* out) {
    if (len < kRecordHead) return false;
    const size_t total = GetBE16(p);
    // The total from the record itself must fit in `len`; bytes between the last string and
    // `total` are ignored.
    if (total > len || total < kRecordHead) return false;
    out->level = GetBE16(p + 2);
    out->time = GetBE32(p + 4);
    out->id = GetBE32(p + 12);
    size_t lens[6] = {GetBE16(p + 8), GetBE16(p + 10), GetBE16(p + 16), GetBE16(p + 18),
                      GetBE16(p + 20), GetBE16(p + 22)};
    std::string* strs[6] = {&out->source, &out->user, &out->args[0], &out->args[1], &out->args[2], &out->args[3]};
    size_t at = kRecordHead;
    for (int i = 0; i < 6; ++i) {
        // Each string length is checked against what remains of `total`, so `at` never passes it;
        // on failure `out` may already hold the level, time, id and earlier strings.
        if (lens[i] > total - at) return false;
        strs[i]->assign(reinterpret_cast<const char*>(p + at), lens[i]);
        at += lens[i];
    }
    return true;
}

// ---- Stores ------------------------------------------------------------------------

bool ImageStore::Read(uint32_t off, void* buf, size_t n) {
    if (uint64_t(off) + n > bytes.size()) return false;
    if (n) memcpy(buf, bytes.data() + off, n);
    return true;
}

bool ImageStore::Write(uint32_t off, const void* buf, size_t n) {
    // When failWriteAt is positive, the write whose count reaches it fails without touching the
    // bytes; the counter still advances for every write.
    if (failWriteAt > 0 && ++writes == failWriteAt) return false;
    if (failWriteAt <= 0) ++writes;
    // Writes past the end grow the image and zero-fill any gap.
    if (uint64_t(off) + n > bytes.size()) bytes.resize(size_t(off) + n, 0);
    if (n) memcpy(bytes.data() + off, buf, n);
    return true;
}

bool FdStore::Read(uint32_t off, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd_, static_cast<char*>(buf) + got, n - got, off_t(off) + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        // End of file (a zero return) counts as failure, so a read running past a file cut short
        // fails instead of returning partial data.
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool FdStore::Write(uint32_t off, const void* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t r = pwrite(fd_, static_cast<const char*>(buf) + put, n - put, off_t(off) + off_t(put));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += size_t(r);
    }
    return true;
}

bool FdStore::Sync() { return fsync(fd_) == 0; }

uint64_t FdStore::Size() {
    // A non-negative knownSize_ overrides fstat; if fstat fails the size is reported as 0.
    if (knownSize_ >= 0) return uint64_t(knownSize_);
    struct stat st;
    return fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool StoreOldest(RingStore& s, uint32_t off) {
    // The sync after the write makes the new oldest offset durable before any record overwrites
    // the dropped bytes.
    if (!WriteWord(s, 8, off) || !s.Sync()) {
        Log(LOG_ERR, "sdk/vexolog1: line 160");
        return false;
    }
    return true;
}

bool StoreWrite(RingStore& s, uint32_t off) {
    // The data the offset covers reaches the disk first.
    if (!s.Sync() || !WriteWord(s, 12, off)) {
        Log(LOG_ERR, "sdk/vexolog1: line 138");
        return false;
    }
    return true;
}

// ---- Writer --------------------------------------------------------------------------

int WriteRecord(RingStore& s, uint32_t max, const std::vector<uint8_t>& rec) {
    const uint64_t n = rec.size();
    // Checked before anything is touched: such a record would only wipe the log.
    if (n + kHeaderSize + kMarkerSize > max) {
        Log(LOG_ERR, "sdk/vexolog1 : record of %u bytes larger than the log (%u)", unsigned(n), max);
        return -1;
    }
    // The whole header in one read when the file holds it.
    uint8_t hdr[kHeaderSize];
    const bool whole = s.Read(0, hdr, kHeaderSize);
    // When fewer than 16 bytes can be read, only the magic is checked.
    const bool known = whole ? memcmp(hdr, kMagic, 4) == 0 : s.Read(0, hdr, 4) && memcmp(hdr, kMagic, 4) == 0;
    if (!known) {
        // An unknown header is rewritten as an empty log with both offsets at kHeaderSize.
        if (!s.Write(0, kMagic, 4)) {
            Log(LOG_ERR, "sdk/vexolog1: line 99");
            return -1;
        }
        if (!WriteWord(s, 8, kHeaderSize)) {
            Log(LOG_ERR, "sdk/vexolog1: line 104");
            return -1;
        }
        if (!WriteWord(s, 12, kHeaderSize)) {
            Log(LOG_ERR, "sdk/vexolog1: line 110");
            return -1;
        }
    }
    uint32_t o = 0, w = 0;
    if (whole && known) {
        o = GetBE32(hdr + 8);
        w = GetBE32(hdr + 12);
    } else if (!ReadWord(s, 8, &o) || !ReadWord(s, 12, &w)) {
        if (!StoreOldest(s, kHeaderSize) || !StoreWrite(s, kHeaderSize)) return -1;
        o = w = kHeaderSize;
    }
    const uint64_t size = s.Size();
    Placer placer(s, max, rec, o, w);
    if (OffsetsOutOfRange(o, w, size, max)) {
        Log(LOG_ERR, "sdk/vexolog1 : offsets %u/%u out of range, log reset", o, w);
        if (!placer.Reset()) return -1;
    }
    // Records may never end beyond both the store size and `max`.
    if (!placer.Place(std::min<uint64_t>(size, max))) return -1;
    return StoreWrite(s, placer.W()) ? 0 : -1;
}

// ---- Compaction ----------------------------------------------------------------------

std::vector<uint8_t> CompactImage(RingStore& s, uint64_t drop, bool* wrappedOut) {
    // The result is an unwrapped image: records are packed from 16, the oldest offset is 16 and
    // the write offset is the image size.
    std::vector<uint8_t> out(kHeaderSize, 0);
    memcpy(out.data(), kMagic, 4);
    PutBE32(out.data() + 8, kHeaderSize);
    PutBE32(out.data() + 12, kHeaderSize);
    *wrappedOut = false;

    uint32_t o = kHeaderSize, w = kHeaderSize;
    if (!ReadWord(s, 8, &o) || !ReadWord(s, 12, &w)) o = w = kHeaderSize;
    const uint64_t size = s.Size();
    if (ReadOffsetsOutOfRange(o, w, size)) return out;
    const bool wrapped = w < o;
    *wrappedOut = wrapped;

    // One cursor for both phases: walk in ring order, restarting once at 16
    // in the wrapped layout.
    uint32_t pos = o;
    bool restarted = false;
    auto inHead = [&] { return !wrapped || restarted; };
    // Next record's length; false at the end of the ring or at damage.
    auto next = [&](uint32_t* len) {
        for (;;) {
            if (inHead() && pos >= w) return false;
            const Len r = ReadLen(s, pos, inHead() ? w : size, len);
            if (r == Len::kOk) return true;
            if (r == Len::kDamaged) return false;
            // Only the tail of a wrapped layout may end in a zero or unreadable length and
            // continue at 16; anywhere else that ends the walk.
            if (!wrapped || restarted) return false;
            restarted = true;
            pos = kHeaderSize;
        }
    };

    uint64_t dropped = 0;
    uint32_t len = 0;
    // Whole records are dropped until at least `drop` bytes are gone, so more may be dropped.
    // Example: drop 50 with records of 30 and 30 drops both, 60 bytes.
    while (dropped < drop && next(&len)) {
        pos += len;
        dropped += len;
    }
    uint8_t buf[kCopyLimit + 1];
    while (next(&len)) {
        // Records over kCopyLimit or unreadable ones are skipped but still passed over, so later
        // records are still copied.
        if (len <= kCopyLimit && s.Read(pos, buf, len)) out.insert(out.end(), buf, buf + len);
        pos += len;
    }
    PutBE32(out.data() + 12, uint32_t(out.size()));
    return out;
}

// ---- Export walk -----------------------------------------------------------------------

int WalkRecords(RingStore& s, const std::function<void(const uint8_t*, size_t)>& onRecord,
                uint32_t* end, uint32_t* write) {
    // Returns -1 if the header cannot be read, the offsets are out of range, or the log is empty;
    // `*end` ends up just past the last record delivered.
    uint32_t o = 0, w = 0;
    if (!ReadWord(s, 8, &o) || !ReadWord(s, 12, &w)) return -1;
    *write = w;
    *end = w;
    const uint64_t size = s.Size();
    if (ReadOffsetsOutOfRange(o, w, size)) {
        Log(LOG_ERR, "sdk/vexolog1 : offsets %u/%u out of range", o, w);
        return -1;
    }
    std::vector<uint8_t> buf;
    uint32_t pos = o;
    *end = o;
    enum Step { kRead, kZero, kNoLength, kStop };
    // One record at pos; records must end by `limit`.
    auto step = [&](uint64_t limit, int line) {
        uint8_t b[2];
        if (!s.Read(pos, b, 2)) return kNoLength;
        const uint32_t len = GetBE16(b);
        if (len == 0) return kZero;
        if (len < kRecordHead || pos + uint64_t(len) > limit) {
            Log(LOG_ERR, "Log format error line%d", line);
            return kStop;
        }
        // The buffer is reused for each record, so the bytes given to onRecord stay valid only
        // during that call.
        buf.resize(len);
        memcpy(buf.data(), b, 2);
        if (!s.Read(pos + 2, buf.data() + 2, len - 2)) return kStop;
        pos += len;
        *end = pos;
        onRecord(buf.data(), buf.size());
        return kRead;
    };

    if (o <= w) {
        if (o == w) return -1;
        Step r = step(w, 1616);
        // An unwrapped log whose first length is zero or unreadable is reported as an error; a
        // later stop still returns 0 with the records already delivered.
        if (r == kZero || r == kNoLength) return -1;
        while (r == kRead && pos < w) r = step(w, 1616);
        return 0;
    }
    Step r;
    while ((r = step(size, 1652)) == kRead) {}
    // Only a zero marker leads on to the head at 16; damage or an unreadable length in the tail
    // ends the walk there.
    if (r != kZero) return 0;
    pos = kHeaderSize;
    while (pos < w && step(w, 1693) == kRead) {}
    return 0;
}

// ---- Seams ---------------------------------------------------------------------------------

namespace {
// Default hooks bind the platform clock, sleep, program name, the USERNAME environment variable
// and the effective uid.
Seams DefaultSeams() {
    Seams s;
    s.now = [] { return plat::Now(); };
    s.sleepMs = [](int64_t ms) { plat::SleepMs(ms); };
    s.programName = [] { return std::string(program_invocation_short_name); };
    s.userNameEnv = []() -> const char* { return getenv("USERNAME"); };
    s.effectiveUid = [] { return geteuid(); };
    return s;
}
Seams gSeams = DefaultSeams();
void ResetSeams() { gSeams = DefaultSeams(); }
// Registers ResetSeams as a reset hook so replaced hooks can be restored to the defaults.
ResetHook gSeamReset(&ResetSeams);
}  // namespace

// Returns the live hooks by reference so callers can replace individual members.
Seams& GetSeams() { return gSeams; }

}  // namespace evlog
}  // namespace vexo
