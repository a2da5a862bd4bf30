// Helpers shared by the two RAID modules.
#ifndef VEXO_RAID_INTERNAL_H
#define VEXO_RAID_INTERNAL_H

#include <cstdint>

namespace vexo {
namespace raid {

// Whether disk slot `slot` is set in `mask`; a slot no int can hold a bit
// for (negative, or 31 and up) is never set.
inline bool SlotBit(int mask, int slot) { return slot >= 0 && slot < 31 && ((mask >> slot) & 1) != 0; }
inline int SlotMask(int slot) { return slot >= 0 && slot < 31 ? 1 << slot : 0; }

// Sectors of a disk (partition index -1) or one of its partitions, 64-bit;
// false (logged, errno set) when the node cannot be opened or asked.
// The slot and index must be valid.
bool SizeSectors(int slot, int partIndex, uint64_t* sectors);

}  // namespace raid
}  // namespace vexo

#endif
