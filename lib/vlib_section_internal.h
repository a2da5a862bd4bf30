// Pieces shared by the section, line and key=value-through-hash units.
#ifndef VLIB_SECTION_INTERNAL_H
#define VLIB_SECTION_INTERNAL_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// A file read once for many lookups of the kind
// VLIBFileGetLine(path, name + ":", ..., VLIB_LINE_PREFIX | VLIB_LINE_NOCASE)
// makes: each line is upper-cased once, and indexed by its upper-cased text
// through the first ":". Find() gives what that call gives for one name.
class PrefixLineIndex {
public:
    // Reads the file. false when it cannot be opened (the lookups then fail
    // as the line getter does).
    bool Load(const char* logical);
    // The first line (without its newline) whose upper-cased form begins
    // with the upper-cased name + ":". 1 found, 0 none, -1 failure (also when
    // the line with its end needs more than cap bytes); the codes are the
    // line getter's (found: left as they were).
    int Find(const char* name, size_t cap, std::string* line) const;
    // The same, the line seen in place (valid until the next Load).
    int Find(const char* name, size_t cap, std::string_view* line) const;
    // The same for a name of ASCII without ":", CR or LF, while ASCII cases
    // letter by letter (AsciiCasesPlainly).
    int FindPlainName(std::string_view name, size_t cap, std::string_view* line) const;

private:
    struct Line {
        uint32_t offset;     // of its text in text_
        uint32_t length;     // bytes before the newline
        uint32_t keyOffset;  // of its upper-cased "name:" in keys_
        uint32_t keyLength;  // 0: not indexed
        uint32_t hash;       // of the key
        bool usable;         // neither a comment nor refused by the Unicode layer
    };
    // As VLIBFileGetLine copies the line out: cut at a NUL.
    std::string_view Text(const Line& l) const {
        const char* d = text_.data() + l.offset;
        return std::string_view(d, anyNul_ ? strnlen(d, l.length) : l.length);
    }
    std::string_view Key(const Line& l) const { return std::string_view(keys_).substr(l.keyOffset, l.keyLength); }
    // Open addressing over a power-of-two table of line numbers, the keys
    // kept in one string: files of thousands of lines cost no allocation per
    // line. Built after every line is read; the first line with a key keeps it.
    void BuildTable();
    // The line keyed by the n bytes of name and a ":"; upper: name is plain
    // ASCII, upper-cased as it is compared, else upper-cased already.
    template <bool upper>
    const Line* Lookup(const char* name, size_t n) const;
    // Find's result and codes for a looked-up line.
    int Found(const Line* found, size_t cap, std::string_view* line) const;
    // Load's lines when the text is ASCII without a NUL and ASCII cases
    // letter by letter: each name is upper-cased as its colon is sought.
    void IndexPlainAscii();
    static constexpr uint32_t kFree = ~uint32_t(0);
    bool opened_ = false;
    bool outOfMemory_ = false;  // reading stopped for want of memory
    bool anyNul_ = false;       // the text holds a NUL
    std::string text_;          // every line's text, one after another
    std::vector<Line> lines_;
    std::string keys_;          // upper-cased "name:" of the indexed lines
    std::vector<uint32_t> slots_;  // line numbers, kFree when empty
    int slotShift_ = 28;           // a hash's top bits give its slot
};

}  // namespace vexo

#endif
