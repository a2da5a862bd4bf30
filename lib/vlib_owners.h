// C++ helpers of the library's own code over the string list and hash
// blocks: RAII owners, owners that lend their pointer's address to the
// functions that grow a block, and the upper-cased form names are compared in.
#ifndef VLIB_OWNERS_H
#define VLIB_OWNERS_H

#include <memory>
#include <string>

#include "vlib_hash.h"
#include "vlib_list.h"
#include "vlib_unicode.h"

namespace vexo {

struct ListFree {
    void operator()(VLIBSZLIST* list) const { VLIBSzListFree(list); }
};
struct HashFree {
    void operator()(VLIBSZHASH* hash) const { VLIBSzHashFree(hash); }
};
using ListPtr = std::unique_ptr<VLIBSZLIST, ListFree>;
using HashPtr = std::unique_ptr<VLIBSZHASH, HashFree>;

// A list owned by its scope whose pointer a growing call may replace:
// pass addr() to the functions that take VLIBSZLIST**.
class SzList {
public:
    explicit SzList(int size) : p_(PslVLIBSzListAlloc(size)) {}
    ~SzList() { if (p_) VLIBSzListFree(p_); }
    SzList(const SzList&) = delete;
    SzList& operator=(const SzList&) = delete;
    VLIBSZLIST* get() const { return p_; }
    VLIBSZLIST** addr() { return &p_; }
    int size() const { return p_->nItem; }
    const char* at(int i) const { return SzVLIBSzListGet(p_, i); }

private:
    VLIBSZLIST* p_;
};

// The same for a hash (functions that take VLIBSZHASH**).
class SzHash {
public:
    explicit SzHash(int size) : p_(PshVLIBSzHashAlloc(size)) {}
    ~SzHash() { if (p_) VLIBSzHashFree(p_); }
    SzHash(const SzHash&) = delete;
    SzHash& operator=(const SzHash&) = delete;
    VLIBSZHASH* get() const { return p_; }
    VLIBSZHASH** addr() { return &p_; }

private:
    VLIBSZHASH* p_;
};

// The upper-cased form of a UTF-8 name, in which names are compared without
// regard to case; false when the Unicode layer refuses the text.
inline bool UpperName(const char* name, std::string* out) {
    const int n = VLIBUnicodeUTF8StrUpper(name, nullptr, 0);
    if (n < 0) return false;
    std::string buf(size_t(n) + 1, '\0');
    if (VLIBUnicodeUTF8StrUpper(name, &buf[0], n + 1) != n) return false;
    buf.resize(size_t(n));
    *out = std::move(buf);
    return true;
}

}  // namespace vexo

#endif
