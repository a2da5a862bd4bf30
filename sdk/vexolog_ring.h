// Event-log ring buffer: the record codec and the ring walks (writer,
// compaction, export) over an abstract byte store, so that the same code runs
// on a log file and on an in-memory image whose bytes tests can compare.
//
// File layout (every number big-endian):
//   0  "VEXO"   4  reserved   8  oldest offset O   12  write offset W
//   16 records... Each record: total length (2), level (2), time (4),
//   source length (2), user length (2), event id (4), four argument lengths
//   (2 each), then source, user and the arguments back to back.
// O <= W: the records run from O to W. W < O: from O to the wrap marker (two
// zero bytes), then from 16 to W. Records stay inside the first MAX bytes and
// 2 bytes stay free after the last record of the tail for the marker.
#ifndef VEXOLOG_RING_H
#define VEXOLOG_RING_H

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace vexo {
namespace evlog {

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kRecordHead = 24;
constexpr uint32_t kMarkerSize = 2;
// Header, the smallest record and the wrap marker.
constexpr uint32_t kMinLogSize = kHeaderSize + kRecordHead + kMarkerSize;
constexpr uint32_t kMaxRecord = 0xFFFF;
// Compaction carries records of at most this many bytes.
constexpr uint32_t kCopyLimit = 255;

inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint16_t GetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Record {
    uint16_t level = 0;
    uint32_t time = 0;
    uint32_t id = 0;
    std::string source;
    std::string user;
    std::string args[4];
};

// False when the total would not fit the 16-bit length field.
bool EncodeRecord(const Record& rec, std::vector<uint8_t>* out);
// False when the record is shorter than its head or its strings run past its
// length.
bool DecodeRecord(const uint8_t* data, size_t len, Record* out);

// Where the ring lives. Read is all-or-nothing.
class RingStore {
public:
    virtual ~RingStore() = default;
    virtual bool Read(uint32_t off, void* buf, size_t n) = 0;
    virtual bool Write(uint32_t off, const void* buf, size_t n) = 0;
    virtual bool Sync() = 0;
    virtual uint64_t Size() = 0;
};

// A log held in memory. failWriteAt > 0 makes that write (1-based) fail.
class ImageStore : public RingStore {
public:
    ImageStore() = default;
    explicit ImageStore(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    bool Read(uint32_t off, void* buf, size_t n) override;
    bool Write(uint32_t off, const void* buf, size_t n) override;
    bool Sync() override { ++syncs; return true; }
    uint64_t Size() override { return bytes.size(); }

    std::vector<uint8_t> bytes;
    int writes = 0;
    int syncs = 0;
    int failWriteAt = 0;
};

// A log file open on a descriptor (not owned).
class FdStore : public RingStore {
public:
    // knownSize >= 0: the size from an fstat the caller just made.
    explicit FdStore(int fd, int64_t knownSize = -1) : fd_(fd), knownSize_(knownSize) {}
    bool Read(uint32_t off, void* buf, size_t n) override;
    bool Write(uint32_t off, const void* buf, size_t n) override;
    bool Sync() override;
    uint64_t Size() override;

private:
    int fd_;
    int64_t knownSize_;
};

// Header check, placement of one encoded record and the final store of the
// write offset (steps 3, 4, 6 and 7 of the writer). 0 or -1; failures are
// logged.
int WriteRecord(RingStore& store, uint32_t max, const std::vector<uint8_t>& record);

// The compacted log: the records left after dropping at least `drop` bytes of
// the oldest, in ring order, unwrapped from 16. *wrapped tells the layout the
// source had (it picks the failure message).
std::vector<uint8_t> CompactImage(RingStore& store, uint64_t drop, bool* wrapped);

// Export walk: calls onRecord with every whole record in ring order. Returns
// 0, or -1 when the offsets cannot be read or the log is empty. *end gets the
// position after the last whole record, *write the stored write offset.
int WalkRecords(RingStore& store, const std::function<void(const uint8_t*, size_t)>& onRecord,
                uint32_t* end, uint32_t* write);

// Stores of the header words: oldest (write, then fsync) and write offset
// (fsync, then write).
bool StoreOldest(RingStore& store, uint32_t off);
bool StoreWrite(RingStore& store, uint32_t off);

// ---- Seams of the module -----------------------------------------------------
// Clock, sleeping, the program's short name, USERNAME and the effective user
// id. Tests replace members; ResetProcessState() restores the defaults.
struct Seams {
    std::function<time_t()> now;
    std::function<void(int64_t)> sleepMs;
    std::function<std::string()> programName;
    std::function<const char*()> userNameEnv;
    std::function<uid_t()> effectiveUid;
};
Seams& GetSeams();

// Number of tries of the opens and locks, and the pause between them.
constexpr int kTries = 11;
constexpr int64_t kRetryMs = 1000;

}  // namespace evlog
}  // namespace vexo

// Module-internal steps, under their system names.
extern "C" {
int VEXOLogIConfCreate(void);
int VEXOLogIWriteRecord(const char* szPath, int level, long eventId, const char* szArg1,
                        const char* szArg2, const char* szArg3, const char* szArg4);
int VEXOLogIShrink(long cbDrop, const char* szPath);
}

#endif
