// String list: one block with header, item pointers growing up and string
// copies packed down from the end. Growth doubles the block and repacks it.
#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vexo_internal.h"
#include "vlib_list.h"
#include "vlib_unicode.h"

namespace {

// Bytes of the block taken by the header; everything after it is shared by the pointer array
// growing up and the strings growing down, so a new block's nFree is nSize minus this.
constexpr int kHeader = VLIB_SZLIST_HEADER;

// Logs the source line passed in and sets the out-of-memory error; callers still return their own
// failure value.
void OutOfMemory(int line) {
    vexo::Log(LOG_ERR, "vlib_list(%d) out of memory", line);
    VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
}
// Each item costs one pointer slot of nFree. The value is kept 64-bit so that products with nItem
// cannot overflow int.
constexpr int64_t kSlot = static_cast<int64_t>(sizeof(char*));

// nSize counts the whole block including the header, so this is one past its last byte.
char* BlockEnd(const VLIBSZLIST* l) {
    return reinterpret_cast<char*>(const_cast<VLIBSZLIST*>(l)) + l->nSize;
}

// Fillers are recognised by pointer identity with pszEmpty, not by content, so an empty string
// stored elsewhere in the block is a real item.
bool IsFiller(const VLIBSZLIST* l, int i) { return l->pszItem[i] == l->pszEmpty; }

// Empties the list in place without freeing. pszEmpty takes the block's last byte, which the first
// copied string's terminator later shares.
void InitBlock(VLIBSZLIST* l, int size, int mode) {
    l->nSize = size;
    l->nItem = 0;
    l->nFree = size - kHeader;
    l->fMode = mode;
    // EndofFree starts above pszEmpty, so the first copy's NUL lands on the filler byte; that byte
    // is '\0' either way.
    l->EndofFree = BlockEnd(l);
    l->pszEmpty = l->EndofFree - 1;
    *l->pszEmpty = '\0';
}

// Bytes the string area gives a string of `len` bytes. The first copy into an
// empty area would end on the shared filler byte; an empty string there would
// then be taken for a filler and dropped by sorts and searches, so it is
// placed one byte lower.
int64_t StrCost(const VLIBSZLIST* l, size_t len) {
    // For example, "ab" costs 3 bytes. An empty string copied into an empty area costs 2, so it
    // sits at BlockEnd-2 and its pointer differs from pszEmpty.
    int64_t cost = static_cast<int64_t>(len) + 1;
    if (len == 0 && l->EndofFree == BlockEnd(l)) ++cost;
    return cost;
}

// Copies the string below EndofFree; the caller has checked the room.
char* CopyDown(VLIBSZLIST* l, const char* s, size_t len) {
    // The cost depends on EndofFree, so callers must take StrCost before this call moves it. Only
    // len+1 bytes are written; a spare byte stays above an empty first string.
    int64_t cost = StrCost(l, len);
    l->EndofFree -= cost;
    memcpy(l->EndofFree, s, len + 1);
    return l->EndofFree;
}

// Grows *pp by doubling until nFree covers `need`; the caller's pointer
// follows every successful doubling.
bool Reserve(VLIBSZLIST** pp, int64_t need) {
    // One doubling may not cover a large string. Grow frees the old block only on success, so on
    // failure *pp still names a valid, unchanged list.
    while (static_cast<int64_t>((*pp)->nFree) < need) {
        VLIBSZLIST* grown = VLIBISzListGrow(*pp);
        if (!grown) return false;
        *pp = grown;
    }
    return true;
}

// Normalises strcmp to -1/0/1 so it can stand beside the collation compare, which uses -2 for
// failure.
int ByteCmp(const char* a, const char* b) {
    int r = strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Collation order that stays a strict weak order when collation fails:
// strings that cannot be collated sort after all others, in byte order.
int CaseOrder(const char* a, const char* b) {
    // -2 means collation failed. Each string is then compared with itself to learn which one is
    // bad, and the saved error is restored so these probes leave the error state as the first call
    // set it. Example: a collates and b does not, giving -1, so a sorts first.
    int r = VLIBUnicodeUTF8StrCaseCmp(a, b);
    if (r != -2) return r;
    int saved = VLIBErrGet();
    bool badA = VLIBUnicodeUTF8StrCaseCmp(a, a) == -2;
    bool badB = VLIBUnicodeUTF8StrCaseCmp(b, b) == -2;
    VLIBErrSet(saved);
    if (badA != badB) return badA ? 1 : -1;
    return ByteCmp(a, b);
}

// Eight bytes of a string from `at` on as a big-endian number, NUL-padded:
// such numbers compare like the strings' unsigned bytes.
uint64_t Prefix(const char* s, size_t at, size_t len) {
    // Example: "AB" from 0 gives 0x4142000000000000, which is below the value for "ABC" because
    // the padding zero is less than 'C'.
    uint64_t v = 0;
    for (size_t i = at; i < at + 8; ++i) v = v << 8 | (i < len ? static_cast<unsigned char>(s[i]) : 0u);
    return v;
}

// The radix passes move these records, not the strings, so the scattered string bytes are read
// only while the keys are built.
struct Keyed {
    uint64_t p0, p1;  // bytes 0..7 and 8..15
    char* s;
};

// Byte d of a key counted from its end: d 0..7 in p1, 8..15 in p0.
unsigned KeyByte(const Keyed& k, int d) {
    // d 0 is the least significant byte of p1 (the key's sixteenth byte). Passes run from d 0
    // upward, so the last pass orders by the first byte, as least-significant-digit radix sorting
    // needs.
    return static_cast<unsigned>((d < 8 ? k.p1 >> (8 * d) : k.p0 >> (8 * (d - 8))) & 0xFF);
}

// Byte order in time linear in the items: a stable radix sort of sixteen-byte
// prefixes (bytes that are the same in every item are skipped), then runs of
// longer strings sharing a prefix are sorted on the rest. The prefixes lie
// next to the pointers, so the strings, spread over a large block, are read
// once.
void SortBytes(char** b, char** e) {
    // With 64 items or fewer, or when any of the three allocations fails, std::sort with strcmp is
    // used; both paths give the same byte order. count holds sixteen 256-entry histograms, one per
    // key byte.
    size_t n = size_t(e - b);
    Keyed* k = n > 64 ? static_cast<Keyed*>(malloc(n * sizeof(Keyed))) : nullptr;
    Keyed* t = k ? static_cast<Keyed*>(malloc(n * sizeof(Keyed))) : nullptr;
    size_t* count = t ? static_cast<size_t*>(calloc(16 * 256, sizeof(size_t))) : nullptr;
    if (!count) {
        free(k);
        free(t);
        std::sort(b, e, [](const char* x, const char* y) { return strcmp(x, y) < 0; });
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // strnlen caps the length at 16, so at most the prefix bytes are read here.
        size_t len = strnlen(b[i], 16);
        k[i] = {Prefix(b[i], 0, len), Prefix(b[i], 8, len), b[i]};
        for (int d = 0; d < 16; ++d) ++count[d * 256 + KeyByte(k[i], d)];
    }
    for (int d = 0; d < 16; ++d) {
        size_t* c = count + d * 256;
        // When the first key's byte has count n, every key shares it and the pass would not change
        // the order. Otherwise the counts become start offsets, and scattering in input order
        // keeps the pass stable.
        if (c[KeyByte(k[0], d)] == n) continue;  // the same byte everywhere
        size_t sum = 0;
        for (int v = 0; v < 256; ++v) {
            size_t m = c[v];
            c[v] = sum;
            sum += m;
        }
        for (size_t i = 0; i < n; ++i) t[c[KeyByte(k[i], d)]++] = k[i];
        // After the swap k always holds the latest order, however many passes were skipped.
        std::swap(k, t);
    }
    // Equal 16-byte keys whose last byte is zero belong to strings that ended inside the prefix,
    // so they are identical and need no sort. A nonzero last byte means every string in the run
    // has 16 non-NUL bytes, so offset 16 is valid.
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && k[j].p0 == k[i].p0 && k[j].p1 == k[i].p1) ++j;
        if (j - i > 1 && (k[i].p1 & 0xFF) != 0)
            std::sort(k + i, k + j, [](const Keyed& x, const Keyed& y) { return strcmp(x.s + 16, y.s + 16) < 0; });
        i = j;
    }
    // Writes the ordered pointers back over the item array.
    for (size_t i = 0; i < n; ++i) b[i] = k[i].s;
    free(count);
    free(t);
    free(k);
}

// All nItem entries are sorted, fillers included. The caseless path relies on CaseOrder to keep
// std::sort's strict weak order even when collation fails.
void SortItems(VLIBSZLIST* l, bool caseless) {
    char** b = l->pszItem;
    char** e = b + l->nItem;
    if (caseless)
        std::sort(b, e, [](const char* x, const char* y) { return CaseOrder(x, y) < 0; });
    else
        SortBytes(b, e);
}

// Only the pointers shift. The string's bytes stay behind as dead space until a repack, so nFree
// regains just one slot.
void RemoveAt(VLIBSZLIST* l, int i) {
    memmove(&l->pszItem[i], &l->pszItem[i + 1], sizeof(char*) * size_t(l->nItem - i - 1));
    --l->nItem;
    l->nFree += static_cast<int>(kSlot);
}

// Only these two modes keep the items ordered and route inserts through the binary search.
bool IsSortedMode(int mode) { return mode == VLIB_SZLIST_SORTED || mode == VLIB_SZLIST_CASE; }

// A copy of the list in a fresh block of `size` bytes: fillers become the new
// block's filler, every other string is copied down from the end, dead bytes
// of removed items are dropped. NULL with 0x0200 when the size is past the
// int range, too small for the contents, or not allocated.
VLIBSZLIST* Repack(const VLIBSZLIST* src, int64_t size) {
    // The block must hold the header and every slot; the strings are checked one by one below,
    // because repacking drops dead bytes.
    if (size > INT_MAX || size < kHeader + kSlot * src->nItem) {
        OutOfMemory(__LINE__);
        return nullptr;
    }
    auto* n = static_cast<VLIBSZLIST*>(malloc(size_t(size)));
    if (!n) {
        OutOfMemory(__LINE__);
        return nullptr;
    }
    InitBlock(n, static_cast<int>(size), src->fMode);
    n->nItem = src->nItem;
    // All slots are reserved first, so strings fill the remaining bytes downward from the end.
    n->nFree -= static_cast<int>(kSlot * n->nItem);
    for (int i = 0; i < src->nItem; ++i) {
        // Fillers point at the new block's own pszEmpty, so IsFiller still holds for them in the
        // copy.
        if (IsFiller(src, i)) {
            n->pszItem[i] = n->pszEmpty;
            continue;
        }
        size_t len = strlen(src->pszItem[i]);
        // The cost is taken on the new block as it fills, so an empty string copied first there
        // gets the extra byte.
        int64_t cost = StrCost(n, len);
        if (cost > n->nFree) {
            free(n);
            OutOfMemory(__LINE__);
            return nullptr;
        }
        n->pszItem[i] = CopyDown(n, src->pszItem[i], len);
        n->nFree -= static_cast<int>(cost);
    }
    return n;
}

// A string handed in may lie inside the block that growth is about to free
// (an item of the same list): such a string is copied out first. False when
// that copy cannot be made (0x0200).
struct FreeDeleter { void operator()(char* p) const { free(p); } };
using HeldCopy = std::unique_ptr<char, FreeDeleter>;

// Any pointer inside the block counts, header included. The strdup copy is owned by keep until the
// caller's scope ends.
bool Detach(const VLIBSZLIST* l, const char*& s, HeldCopy& keep) {
    const char* b = reinterpret_cast<const char*>(l);
    if (s < b || s >= b + l->nSize) return true;
    keep.reset(strdup(s));
    if (!keep) {
        OutOfMemory(__LINE__);
        return false;
    }
    s = keep.get();
    return true;
}

}  // namespace

extern "C" {

// Requests below the minimum, negative ones included, are raised to it. A new list has mode 0,
// which keeps insertion order.
VLIBSZLIST* PslVLIBSzListAlloc(int cbSize) {
    int size = std::max(cbSize, VLIB_SZLIST_MIN_SIZE);
    auto* l = static_cast<VLIBSZLIST*>(malloc(size_t(size)));
    if (!l) {
        OutOfMemory(__LINE__);
        return nullptr;
    }
    InitBlock(l, size, 0);
    return l;
}

void VLIBSzListFree(VLIBSZLIST* pslList) { free(pslList); }

// Keeps the block's size and mode and drops every item and string.
VLIBSZLIST* VLIBSzListClear(VLIBSZLIST* pslList) {
    if (!pslList) return nullptr;
    InitBlock(pslList, pslList->nSize, pslList->fMode);
    return pslList;
}

// Example: nSize 4096 repacks into 8192 bytes. A doubled size past INT_MAX fails in Repack, and
// the old block is freed only when the new one exists.
VLIBSZLIST* VLIBISzListGrow(VLIBSZLIST* pslList) {
    VLIBSZLIST* n = Repack(pslList, static_cast<int64_t>(pslList->nSize) * 2);
    if (n) free(pslList);
    return n;
}

// Searches the inclusive range [lower, upper]. It returns the match's index, or the bitwise
// complement of the insertion point. Example: items "a","c" and key "b" narrow to lower 1, so it
// returns ~1 = -2. An empty list returns -1, which is ~0. A collation failure returns ~lower at
// that step.
int VLIBISzListBinarySearch(const VLIBSZLIST* pslList, int upper, int lower,
                            const char* szKey, int fCase) {
    if (upper == -1) return -1;
    if (fCase) VLIBUnicodeOpenCollator();
    int result;
    for (;;) {
        if (lower > upper) {
            result = ~lower;
            break;
        }
        int mid = lower + (upper - lower) / 2;
        int r = fCase ? VLIBUnicodeUTF8StrCaseCmp(szKey, pslList->pszItem[mid])
                      : ByteCmp(szKey, pslList->pszItem[mid]);
        if (r == -2) {
            result = ~lower;
            break;
        }
        if (r < 0) {
            upper = mid - 1;
        } else if (r > 0) {
            lower = mid + 1;
        } else {
            result = mid;
            break;
        }
    }
    if (fCase) VLIBUnicodeCloseCollator();
    return result;
}

// Keeps the non-filler items in order. Only their slots return to nFree; the filler byte is shared
// and owns no string bytes.
void VLIBISzListCompact(VLIBSZLIST* pslList) {
    int out = 0;
    for (int i = 0; i < pslList->nItem; ++i)
        if (!IsFiller(pslList, i)) pslList->pszItem[out++] = pslList->pszItem[i];
    pslList->nFree += static_cast<int>(kSlot * (pslList->nItem - out));
    pslList->nItem = out;
}

// qsort-style comparator: its arguments point at item slots, not at the strings.
int VLIBISzListCmp(const void* a, const void* b) {
    return ByteCmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// qsort-style caseless comparator over item slots, with CaseOrder's placement of strings that
// cannot be collated.
int VLIBISzListCaseCmp(const void* a, const void* b) {
    return CaseOrder(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// In a sorted mode nIndex is ignored and the binary search picks the position; an equal item found
// there is pushed up, so the new copy lands before it. An index past the end pads the gap with
// fillers.
int VLIBSzListInsert(VLIBSZLIST** ppslList, int nIndex, const char* szItem) {
    if (!ppslList || !*ppslList || !szItem || nIndex < 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    VLIBSZLIST* l = *ppslList;
    if (IsSortedMode(l->fMode)) {
        int r = VLIBISzListBinarySearch(l, l->nItem - 1, 0, szItem, l->fMode == VLIB_SZLIST_CASE);
        nIndex = r >= 0 ? r : ~r;
    }
    HeldCopy keep;
    if (!Detach(l, szItem, keep)) return -1;
    size_t len = strlen(szItem);
    // Example: nItem 2 and nIndex 5 need 4 slots, for fillers at 2, 3 and 4 and the item at 5.
    int64_t slots = nIndex < l->nItem ? 1 : static_cast<int64_t>(nIndex) - l->nItem + 1;
    // This is a lambda because StrCost depends on the block, which is replaced by each growth.
    auto need = [&]() { return StrCost(*ppslList, len) + slots * kSlot; };
    // Counted in 64 bits: a list past the int range cannot be built.
    if (int64_t(l->nSize) - l->nFree + need() > INT_MAX) {
        OutOfMemory(__LINE__);
        return -1;
    }
    // Each doubling replaces *ppslList, so the caller's pointer stays valid even when a later
    // doubling fails.
    while (static_cast<int64_t>((*ppslList)->nFree) < need()) {
        VLIBSZLIST* grown = VLIBISzListGrow(*ppslList);
        if (!grown) return -1;
        *ppslList = grown;
    }
    l = *ppslList;
    // The cost is taken before CopyDown moves EndofFree, because StrCost could then answer
    // differently for an empty string.
    int64_t cost = need();
    char* copy = CopyDown(l, szItem, len);
    // A middle insert shifts the later pointers up by one. An append past the end writes fillers
    // into the skipped slots before nItem is raised.
    if (nIndex < l->nItem) {
        memmove(&l->pszItem[nIndex + 1], &l->pszItem[nIndex], sizeof(char*) * size_t(l->nItem - nIndex));
        ++l->nItem;
    } else {
        for (int i = l->nItem; i < nIndex; ++i) l->pszItem[i] = l->pszEmpty;
        l->nItem = nIndex + 1;
    }
    l->pszItem[nIndex] = copy;
    l->nFree -= static_cast<int>(cost);
    return nIndex;
}

// Passes nItem as the index, which appends in mode 0; sorted modes choose their own place inside
// Insert.
int VLIBSzListPush(VLIBSZLIST** ppslList, const char* szItem) {
    if (!ppslList || !*ppslList || !szItem) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    return VLIBSzListInsert(ppslList, (*ppslList)->nItem, szItem);
}

// Index 0 is used only in mode 0; sorted lists still insert in order.
int VLIBSzListUnshift(VLIBSZLIST** ppslList, const char* szItem) {
    return VLIBSzListInsert(ppslList, 0, szItem);
}

// The result points into the block, so any later call that grows the list frees the memory it
// refers to.
const char* SzVLIBSzListGet(const VLIBSZLIST* pslList, int nIndex) {
    if (!pslList || nIndex < 0 || nIndex >= pslList->nItem) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    return pslList->pszItem[nIndex];
}

// RemoveAt leaves the string's bytes in place, so the returned pointer stays readable until the
// block is repacked or freed.
const char* SzVLIBSzListRemove(VLIBSZLIST* pslList, int nIndex) {
    if (!pslList || pslList->nItem <= 0 || nIndex < 0 || nIndex >= pslList->nItem) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    const char* s = pslList->pszItem[nIndex];
    RemoveAt(pslList, nIndex);
    return s;
}

// Removes the last item through Remove and returns its string.
const char* SzVLIBSzListPop(VLIBSZLIST* pslList) {
    if (!pslList || pslList->nItem <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    return SzVLIBSzListRemove(pslList, pslList->nItem - 1);
}

// Removes the first item, shifting every other pointer down by one.
const char* SzVLIBSzListShift(VLIBSZLIST* pslList) {
    if (!pslList || pslList->nItem <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    return SzVLIBSzListRemove(pslList, 0);
}

// A new string no longer than the current one overwrites its bytes in place; memmove allows szItem
// to overlap them. A longer one is copied down, and the old bytes become dead space.
int VLIBSzListSet(VLIBSZLIST** ppslList, int nIndex, const char* szItem) {
    if (!ppslList || !*ppslList || !szItem || nIndex < 0 || nIndex >= (*ppslList)->nItem) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    size_t len = strlen(szItem);
    VLIBSZLIST* l = *ppslList;
    char* cur = l->pszItem[nIndex];
    if (len <= strlen(cur)) {
        memmove(cur, szItem, len + 1);
    } else {
        HeldCopy keep;
        if (!Detach(l, szItem, keep)) return -1;
        // Counts the whole used size in 64 bits, so a block past the int range is refused before
        // any growth.
        if (int64_t(l->nSize) - l->nFree + StrCost(l, len) > INT_MAX) {
            OutOfMemory(__LINE__);
            return -1;
        }
        if (!Reserve(ppslList, StrCost(*ppslList, len))) return -1;
        l = *ppslList;
        int64_t cost = StrCost(l, len);
        l->pszItem[nIndex] = CopyDown(l, szItem, len);
        l->nFree -= static_cast<int>(cost);
    }
    // Sorted lists are re-sorted after the change, and the returned index is where the search
    // finds an equal string; it can differ from nIndex.
    if (l->fMode == VLIB_SZLIST_SORTED) {
        SortItems(l, false);
        return VLIBSzListFind(l, szItem);
    }
    if (l->fMode == VLIB_SZLIST_CASE) {
        SortItems(l, true);
        return VLIBSzListCaseFind(l, szItem);
    }
    return nIndex;
}

// Case-mode lists are rejected. Sorted mode uses the binary search; otherwise the first equal
// non-filler is returned.
int VLIBSzListFind(const VLIBSZLIST* pslList, const char* szItem) {
    if (!pslList || !szItem || pslList->fMode == VLIB_SZLIST_CASE) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (pslList->fMode == VLIB_SZLIST_SORTED) {
        int r = VLIBISzListBinarySearch(pslList, pslList->nItem - 1, 0, szItem, 0);
        return r >= 0 ? r : -1;
    }
    for (int i = 0; i < pslList->nItem; ++i)
        if (!IsFiller(pslList, i) && strcmp(pslList->pszItem[i], szItem) == 0) return i;
    return -1;
}

// Byte-sorted lists are rejected. The linear scan opens the collator once for the whole loop, and
// a collation error counts as no match.
int VLIBSzListCaseFind(const VLIBSZLIST* pslList, const char* szItem) {
    if (!pslList || !szItem || pslList->fMode == VLIB_SZLIST_SORTED) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (pslList->fMode == VLIB_SZLIST_CASE) {
        int r = VLIBISzListBinarySearch(pslList, pslList->nItem - 1, 0, szItem, 1);
        return r >= 0 ? r : -1;
    }
    VLIBUnicodeOpenCollator();
    int found = -1;
    for (int i = 0; i < pslList->nItem && found < 0; ++i)
        if (!IsFiller(pslList, i) && VLIBUnicodeUTF8StrCaseCmp(pslList->pszItem[i], szItem) == 0)
            found = i;
    VLIBUnicodeCloseCollator();
    return found;
}

// Only a mode-0 list is reordered, after fillers are removed; a list already in a sorted mode just
// takes the new mode. The SORTED bit is tested first, so it decides the order when both bits are
// set.
void VLIBSzListSort(VLIBSZLIST* pslList, int fMode) {
    if (!pslList) return;
    if (pslList->fMode == 0) {
        if (fMode & VLIB_SZLIST_SORTED) {
            VLIBISzListCompact(pslList);
            SortItems(pslList, false);
        } else if (fMode & VLIB_SZLIST_CASE) {
            VLIBISzListCompact(pslList);
            VLIBUnicodeOpenCollator();
            SortItems(pslList, true);
            VLIBUnicodeCloseCollator();
        }
    }
    pslList->fMode = fMode;
}

// Null gives -1 with the bad-parameter error; ModeOf below gives -1 and sets no error.
int VLIBSzListGetMode(const VLIBSZLIST* pslList) {
    if (!pslList) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    return pslList->fMode;
}

int VLIBSzListModeOf(const VLIBSZLIST* pslList) { return pslList ? pslList->fMode : -1; }

// need counts the header, every slot, the non-filler strings and the one byte an empty first
// string may cost. It exceeds nSize only when the live contents nearly fill the block.
VLIBSZLIST* VLIBSzListDup(const VLIBSZLIST* pslList) {
    if (!pslList) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    // Same block size, unless repacking needs the byte kept free for an
    // empty first string.
    int64_t need = kHeader + 1;
    for (int i = 0; i < pslList->nItem; ++i)
        need += kSlot + (IsFiller(pslList, i) ? 0 : int64_t(strlen(pslList->pszItem[i])) + 1);
    return Repack(pslList, std::max<int64_t>(pslList->nSize, need));
}

// Writes to stdout each item's string address, slot address, index and text; fillers print as
// empty strings.
void VLIBSzListDump(const VLIBSZLIST* pslList) {
    if (!pslList) return;
    printf("%p start address \n", static_cast<const void*>(pslList));
    for (int i = 0; i < pslList->nItem; ++i)
        printf("%p ,%p pszItem[%i]=%s\n", static_cast<const void*>(pslList->pszItem[i]),
               static_cast<const void*>(&pslList->pszItem[i]), i, pslList->pszItem[i]);
    printf("nSize =%i \t nItem =%i \t nFree =%i \t fMode =%i \t EndofFree=%p\n", pslList->nSize,
           pslList->nItem, pslList->nFree, pslList->fMode, static_cast<const void*>(pslList->EndofFree));
}

}  // extern "C"

namespace {

// ---- Set operations ----------------------------------------------------------

bool IsCase(int mode) { return mode == VLIB_SZLIST_CASE; }

// -1, 0, 1 in the order of a sorted mode; -2 when collation fails.
int OrderOf(int mode, const char* a, const char* b) {
    // Caseless only for the case mode; mode 0 and byte-sorted lists compare bytes.
    return IsCase(mode) ? VLIBUnicodeUTF8StrCaseCmp(a, b) : ByteCmp(a, b);
}

// Equality of the given kind; a collation error counts as unequal.
bool Equal(bool caseless, const char* a, const char* b) {
    // A -2 from the collator is not 0, so it reads as unequal.
    return caseless ? VLIBUnicodeUTF8StrCaseCmp(a, b) == 0 : strcmp(a, b) == 0;
}

// True when some non-filler item among the first `limit` items equals s.
bool HasLinear(const VLIBSZLIST* l, const char* s, bool caseless, int limit) {
    // limit bounds the scan to the first items; the callers here pass the list's current nItem.
    for (int i = 0; i < limit; ++i)
        if (!IsFiller(l, i) && Equal(caseless, l->pszItem[i], s)) return true;
    return false;
}

// Index of the first equal non-filler, or -1.
int FindLinear(const VLIBSZLIST* l, const char* s, bool caseless) {
    for (int i = 0; i < l->nItem; ++i)
        if (!IsFiller(l, i) && Equal(caseless, l->pszItem[i], s)) return i;
    return -1;
}

// The sorted list's own find.
int FindSorted(const VLIBSZLIST* l, const char* s) {
    // Each mode gets the find that accepts it, so the sorted list's binary search is used.
    return IsCase(l->fMode) ? VLIBSzListCaseFind(l, s) : VLIBSzListFind(l, s);
}
bool Contains(const VLIBSZLIST* sorted, const char* s) { return FindSorted(sorted, s) >= 0; }

// Includes the header, slots and dead bytes, so it can overstate what a result needs; pushes grow
// the result if it falls short.
int Used(const VLIBSZLIST* l) { return l->nSize - l->nFree; }

// Shared frame of the three operations: validation, the new list or the
// compacted first list, and a private copy of the second list when the caller
// passed the same list twice (growth or removals would pull it away).
class SetOp {
public:
    // Two modes must match unless one is 0. Passing the same list twice puts a duplicate in b, so
    // changes to A leave the list being read unchanged. In place, A is compacted so the index
    // loops see no fillers. ok_ stays false on every failure, with the error set by the failing
    // call.
    SetOp(VLIBSZLIST* a, const VLIBSZLIST* b, int flag, int64_t newSize) {
        if (!a || !b || (flag != VLIB_SZLIST_SETOP_INPLACE && flag != VLIB_SZLIST_SETOP_NEW) ||
            (a->fMode != 0 && b->fMode != 0 && a->fMode != b->fMode)) {
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return;
        }
        if (a == b) {
            ownB_ = VLIBSzListDup(b);
            if (!ownB_) return;
            b = ownB_;
        }
        b_ = b;
        if (flag == VLIB_SZLIST_SETOP_NEW) {
            if (newSize > INT_MAX) {
                OutOfMemory(__LINE__);
                return;
            }
            out_ = PslVLIBSzListAlloc(static_cast<int>(newSize));
            if (!out_) return;
        } else {
            VLIBISzListCompact(a);
        }
        ok_ = true;
    }
    // Frees out_ unless Release took it, so each early null return drops a half-built result.
    ~SetOp() {
        VLIBSzListFree(ownB_);
        VLIBSzListFree(out_);
    }
    SetOp(const SetOp&) = delete;
    SetOp& operator=(const SetOp&) = delete;

    bool ok() const { return ok_; }
    bool fresh() const { return out_ != nullptr; }
    const VLIBSZLIST* b() const { return b_; }
    VLIBSZLIST** out() { return &out_; }
    // The result was filled while in mode 0, so pushes appended in the order given; the mode is
    // set only now.
    VLIBSZLIST* Release(int mode) {
        out_->fMode = mode;
        VLIBSZLIST* r = out_;
        out_ = nullptr;
        return r;
    }

private:
    bool ok_ = false;
    const VLIBSZLIST* b_ = nullptr;
    VLIBSZLIST* ownB_ = nullptr;
    VLIBSZLIST* out_ = nullptr;
};

// Skips fillers; each push may replace *pp with a grown block.
bool PushAll(VLIBSZLIST** pp, const VLIBSZLIST* from) {
    for (int i = 0; i < from->nItem; ++i)
        if (!IsFiller(from, i) && VLIBSzListPush(pp, from->pszItem[i]) < 0) return false;
    return true;
}

// Keeps the first list's items for which keep(item) holds, in order.
template <class Keep>
void FilterInPlace(VLIBSZLIST* a, Keep keep) {
    // The walk runs backward so RemoveAt's shifts never move an item not yet visited.
    for (int i = a->nItem - 1; i >= 0; --i)
        if (!keep(a->pszItem[i])) RemoveAt(a, i);
}

template <class Keep>
bool PushFiltered(VLIBSZLIST** pp, const VLIBSZLIST* a, Keep keep) {
    for (int i = 0; i < a->nItem; ++i)
        if (!IsFiller(a, i) && keep(a->pszItem[i]) && VLIBSzListPush(pp, a->pszItem[i]) < 0)
            return false;
    return true;
}

}  // namespace

extern "C" {

// Unlike the other set operations, A is passed by address because in-place growth can replace it.
VLIBSZLIST* PslVLIBSzListUnion(VLIBSZLIST** ppslA, const VLIBSZLIST* pslB, int flag) {
    if (!ppslA) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    VLIBSZLIST* a = *ppslA;
    // The new list's starting size is the two lists' used bytes added together.
    int64_t size = (a && pslB) ? int64_t(Used(a)) + Used(pslB) : 0;
    SetOp op(a, pslB, flag, size);
    if (!op.ok()) return nullptr;
    const VLIBSZLIST* b = op.b();
    const int ma = a->fMode, mb = b->fMode;

    if (op.fresh()) {
        VLIBSZLIST** n = op.out();
        // A's items come first, then B's items that are not byte-equal to any item of A.
        if (ma == 0 && mb == 0) {
            if (!PushAll(n, a)) return nullptr;
            if (!PushFiltered(n, b, [&](const char* s) { return !HasLinear(a, s, false, a->nItem); }))
                return nullptr;
            return op.Release(0);
        }
        // B comes first, then A's items that B's own search cannot find, so B's mode decides
        // equality.
        if (ma == 0) {
            if (!PushAll(n, b)) return nullptr;
            if (!PushFiltered(n, a, [&](const char* s) { return !Contains(b, s); })) return nullptr;
            return op.Release(0);
        }
        // A's items come first in order, then B's items not already in the result, compared with
        // A's kind of equality.
        if (mb == 0) {
            if (!PushAll(n, a)) return nullptr;
            for (int j = 0; j < b->nItem; ++j) {
                if (IsFiller(b, j) || HasLinear(*n, b->pszItem[j], IsCase(ma), (*n)->nItem)) continue;
                if (VLIBSzListPush(n, b->pszItem[j]) < 0) return nullptr;
            }
            return op.Release(0);
        }
        // Merge of two lists in the same order; an equal pair is taken once, from A. Example: A
        // "a","c" and B "b","c" give "a","b","c".
        int i = 0, j = 0;
        while (i < a->nItem || j < b->nItem) {
            const char* s;
            if (j >= b->nItem) {
                s = a->pszItem[i++];
            } else if (i >= a->nItem) {
                s = b->pszItem[j++];
            } else {
                int c = OrderOf(ma, a->pszItem[i], b->pszItem[j]);
                if (c == -2) return nullptr;
                if (c <= 0) {
                    s = a->pszItem[i++];
                    if (c == 0) ++j;
                } else {
                    s = b->pszItem[j++];
                }
            }
            if (VLIBSzListPush(n, s) < 0) return nullptr;
        }
        return op.Release(ma);
    }

    // In place: A was compacted; every push may move it.
    if (ma == 0 && mb == 0) {
        // The check covers items pushed earlier in this loop, so a string repeated in B is added
        // once.
        for (int j = 0; j < b->nItem; ++j) {
            if (IsFiller(b, j) || HasLinear(*ppslA, b->pszItem[j], false, (*ppslA)->nItem)) continue;
            if (VLIBSzListPush(ppslA, b->pszItem[j]) < 0) return nullptr;
        }
        return *ppslA;
    }
    if (ma == 0) {
        // B is appended first; then, from the end, A's original items that B contains are removed.
        // A is reread because the pushes may have moved it.
        int n0 = a->nItem;
        if (!PushAll(ppslA, b)) return nullptr;
        a = *ppslA;
        for (int i = n0 - 1; i >= 0; --i)
            if (Contains(b, a->pszItem[i])) RemoveAt(a, i);
        return a;
    }
    // A sorted: appended unsorted, then sorted back into its mode.
    bool ok = true;
    // With mode 0, pushes append at the end instead of searching for a place; the final sort
    // restores the order.
    a->fMode = 0;
    if (mb == 0) {
        for (int j = 0; ok && j < b->nItem; ++j) {
            if (IsFiller(b, j) || HasLinear(*ppslA, b->pszItem[j], IsCase(ma), (*ppslA)->nItem)) continue;
            ok = VLIBSzListPush(ppslA, b->pszItem[j]) >= 0;
        }
    } else {
        // B is walked against A's first n0 items only; appended ones sit after them, so those
        // indices stay put. A B item below the current A item is new and appended; equal ones are
        // skipped.
        int n0 = a->nItem, i = 0, j = 0;
        while (ok && i < n0 && j < b->nItem) {
            int c = OrderOf(ma, b->pszItem[j], (*ppslA)->pszItem[i]);
            if (c == -2) {
                ok = false;
            } else if (c < 0) {
                ok = VLIBSzListPush(ppslA, b->pszItem[j++]) >= 0;
            } else if (c == 0) {
                ++i;
                ++j;
            } else {
                ++i;
            }
        }
        while (ok && j < b->nItem) ok = VLIBSzListPush(ppslA, b->pszItem[j++]) >= 0;
    }
    (*ppslA)->fMode = 0;
    // The list is sorted back into its mode even after a failed push; a failure then returns null
    // while *ppslA stays a valid list.
    VLIBSzListSort(*ppslA, ma);
    return ok ? *ppslA : nullptr;
}

// The result holds no more than A, so A's used size is its starting size.
VLIBSZLIST* PslVLIBSzListIntersect(VLIBSZLIST* pslA, const VLIBSZLIST* pslB, int flag) {
    SetOp op(pslA, pslB, flag, pslA ? Used(pslA) : 0);
    if (!op.ok()) return nullptr;
    VLIBSZLIST* a = pslA;
    const VLIBSZLIST* b = op.b();
    const int ma = a->fMode, mb = b->fMode;

    if (op.fresh()) {
        VLIBSZLIST** n = op.out();
        // Each A item is pushed once for every byte-equal B item, so repeats in B repeat in the
        // result.
        if (mb == 0) {
            for (int i = 0; i < a->nItem; ++i) {
                if (IsFiller(a, i)) continue;
                for (int j = 0; j < b->nItem; ++j)
                    if (!IsFiller(b, j) && strcmp(a->pszItem[i], b->pszItem[j]) == 0 &&
                        VLIBSzListPush(n, b->pszItem[j]) < 0)
                        return nullptr;
            }
            return op.Release(0);
        }
        // A's items that B's own search finds, in A's order.
        if (ma == 0) {
            if (!PushFiltered(n, a, [&](const char* s) { return Contains(b, s); })) return nullptr;
            return op.Release(0);
        }
        // Both lists share one order, so a single merge pass pushes B's copy of each equal pair.
        int i = 0, j = 0;
        while (i < a->nItem && j < b->nItem) {
            int c = OrderOf(ma, a->pszItem[i], b->pszItem[j]);
            if (c == -2) return nullptr;
            if (c < 0) {
                ++i;
            } else if (c > 0) {
                ++j;
            } else {
                if (VLIBSzListPush(n, b->pszItem[j]) < 0) return nullptr;
                ++i;
                ++j;
            }
        }
        return op.Release(ma);
    }

    // Keeps each A item that is byte-equal to some item of B.
    if (mb == 0) {
        FilterInPlace(a, [&](const char* s) { return HasLinear(b, s, false, b->nItem); });
        return a;
    }
    if (ma == 0) {
        FilterInPlace(a, [&](const char* s) { return Contains(b, s); });
        return a;
    }
    // A items below the current B item are removed, and i stays because the next item shifts into
    // place; once B runs out, c is -1 and the rest go. Example: A "a","b","c" and B "b" leave "b".
    int i = 0, j = 0;
    while (i < a->nItem) {
        int c = j >= b->nItem ? -1 : OrderOf(ma, a->pszItem[i], b->pszItem[j]);
        if (c == -2) return nullptr;
        if (c < 0) {
            RemoveAt(a, i);
        } else if (c > 0) {
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    return a;
}

// The result holds no more than A, so A's used size starts it.
VLIBSZLIST* PslVLIBSzListSubtract(VLIBSZLIST* pslA, const VLIBSZLIST* pslB, int flag) {
    SetOp op(pslA, pslB, flag, pslA ? Used(pslA) : 0);
    if (!op.ok()) return nullptr;
    VLIBSZLIST* a = pslA;
    const VLIBSZLIST* b = op.b();
    const int ma = a->fMode, mb = b->fMode;

    if (op.fresh()) {
        VLIBSZLIST** n = op.out();
        // Keeps A's items that are not byte-equal to any item of B, in A's order.
        if (ma == 0 && mb == 0) {
            if (!PushFiltered(n, a, [&](const char* s) { return !HasLinear(b, s, false, b->nItem); }))
                return nullptr;
            return op.Release(0);
        }
        // A is copied whole; then each B item removes the first equal entry it finds, using A's
        // kind of equality.
        if (mb == 0) {
            if (!PushAll(n, a)) return nullptr;
            for (int j = 0; j < b->nItem; ++j) {
                if (IsFiller(b, j)) continue;
                int k = FindLinear(*n, b->pszItem[j], IsCase(ma));
                if (k >= 0) RemoveAt(*n, k);
            }
            return op.Release(0);
        }
        // Keeps A's items that B's own search cannot find.
        if (ma == 0) {
            if (!PushFiltered(n, a, [&](const char* s) { return !Contains(b, s); })) return nullptr;
            return op.Release(0);
        }
        // A items below the current B item, or left after B runs out, are kept; an equal pair
        // drops that A item.
        int i = 0, j = 0;
        while (i < a->nItem) {
            int c = j >= b->nItem ? -1 : OrderOf(ma, a->pszItem[i], b->pszItem[j]);
            if (c == -2) return nullptr;
            if (c < 0) {
                if (VLIBSzListPush(n, a->pszItem[i]) < 0) return nullptr;
                ++i;
            } else if (c > 0) {
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
        return op.Release(ma);
    }

    if (ma == 0 && mb == 0) {
        FilterInPlace(a, [&](const char* s) { return !HasLinear(b, s, false, b->nItem); });
        return a;
    }
    // Each B item removes at most one A occurrence found by A's own search, so repeats in A can
    // survive.
    if (mb == 0) {
        for (int j = 0; j < b->nItem; ++j) {
            if (IsFiller(b, j)) continue;
            int k = FindSorted(a, b->pszItem[j]);
            if (k >= 0) RemoveAt(a, k);
        }
        return a;
    }
    if (ma == 0) {
        FilterInPlace(a, [&](const char* s) { return !Contains(b, s); });
        return a;
    }
    // An equal pair removes one A item and advances B. Example: A "a","a" and B "a" leave one "a".
    int i = 0, j = 0;
    while (i < a->nItem && j < b->nItem) {
        int c = OrderOf(ma, a->pszItem[i], b->pszItem[j]);
        if (c == -2) return nullptr;
        if (c < 0) {
            ++i;
        } else if (c > 0) {
            ++j;
        } else {
            RemoveAt(a, i);
            ++j;
        }
    }
    return a;
}

}  // extern "C"
