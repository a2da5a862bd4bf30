// Internal to the library: what the string hash would do, without a block.
#pragma once

#include <string_view>
#include <vector>

namespace vexo {

// The distinct keys, as indexes into keys (the first of equal ones), in the
// order VLIBSzHashEnumKey gives them after each was set in turn, with the
// value "", into PshVLIBSzHashAlloc(cbData). false where that hash would fail
// (a block past the int range). distinct: the caller knows no two keys are
// equal, and they are not compared.
bool SzHashKeyOrder(const std::vector<std::string_view>& keys, int cbData, std::vector<int>* order,
                    bool distinct = false);

}  // namespace vexo
