// RAII owners of the library's string list and string hash blocks, for the
// library's own C++ code.
#ifndef VLIB_OWNERS_H
#define VLIB_OWNERS_H

#include <memory>

#include "vlib_hash.h"
#include "vlib_list.h"

namespace vexo {

struct ListFree {
    void operator()(VLIBSZLIST* list) const { VLIBSzListFree(list); }
};
struct HashFree {
    void operator()(VLIBSZHASH* hash) const { VLIBSzHashFree(hash); }
};
using ListPtr = std::unique_ptr<VLIBSZLIST, ListFree>;
using HashPtr = std::unique_ptr<VLIBSZHASH, HashFree>;

}  // namespace vexo

#endif
