// Pieces shared by the section, line and key=value-through-hash units.
#ifndef VLIB_SECTION_INTERNAL_H
#define VLIB_SECTION_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vlib_hash.h"
#include "vlib_list.h"

namespace vexo {

// Lines of any length, each with its newline (the last may lack it) and
// NUL-terminated for the string helpers.
class LineReader {
public:
    explicit LineReader(FILE* f) : f_(f) {}
    ~LineReader() { free(buf_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool Next() {
        errno = 0;
        ssize_t n = getline(&buf_, &cap_, f_);
        if (n < 0) {
            if (!feof(f_)) failed_ = errno == ENOMEM && !ferror(f_) ? kMemory : kRead;
            return false;
        }
        len_ = size_t(n);
        return true;
    }
    const char* data() const { return buf_; }
    size_t size() const { return len_; }
    bool EndsWithNewline() const { return len_ > 0 && buf_[len_ - 1] == '\n'; }
    // Why reading stopped before the end of the file, if it did.
    enum Failure { kNone, kRead, kMemory };
    Failure failed() const { return failed_; }

private:
    FILE* f_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
    Failure failed_ = kNone;
};

// Owner of a string list that functions may move through its address.
struct ListOwner {
    VLIBSZLIST* p;
    ~ListOwner() { VLIBSzListFree(p); }
};

// One key=value line into the hash, split as the section and key readers
// split (first "=", key and value trimmed). 1 stored, 0 passed over (no "="
// or an empty key; the last-error code is left as it was), -1 failed.
int SetPairFromLine(const char* line, VLIBSZLIST** scratch, VLIBSZHASH** hash);

// Whether a live key or value of the hash holds CR or LF.
bool HashHasLineBreak(const VLIBSZHASH* hash);

}  // namespace vexo

#endif
