/* String list: one growable block holding its header, the item pointers
 * (growing up after the header) and private copies of the strings (packed
 * down from the end of the block).
 *
 * Layout (64-bit): nSize, nItem, nFree, fMode (4 x int), EndofFree, pszEmpty
 * (2 x char*), then pszItem[nItem]. The header is VLIB_SZLIST_HEADER bytes.
 * header + nItem * sizeof(char*) + nFree + string area == nSize.
 *
 * pszEmpty is the block's last byte and always NUL; an item whose pointer
 * equals pszEmpty is a gap filler and reads as "". A removed item's string
 * stays readable until the block grows, is cleared or freed.
 *
 * Every function that may add to a list takes the address of the caller's
 * list pointer: the block is replaced when it grows. Failures set the
 * last-error code (0x0D00 bad argument, 0x0200 out of memory). */
#ifndef VLIB_LIST_H
#define VLIB_LIST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sort modes (fMode). */
#define VLIB_SZLIST_UNSORTED   0x00 /* insertion order */
#define VLIB_SZLIST_SORTED     0x01 /* unsigned byte order */
#define VLIB_SZLIST_CASE       0x10 /* case-insensitive collation */

/* Flag of the set operations: build a new list and leave the first alone. */
#define VLIB_SZLIST_SETOP_INPLACE 0x0000
#define VLIB_SZLIST_SETOP_NEW     0x1000

/* Smallest block. */
#define VLIB_SZLIST_MIN_SIZE   512

typedef struct _tag_VLIBSZLIST {
    int nSize;        /* bytes of the whole block, never below 512 */
    int nItem;        /* number of items */
    int nFree;        /* free bytes between pszItem[nItem] and EndofFree */
    int fMode;        /* 0, 1 or 0x10 (see above) */
    char* EndofFree;  /* lowest byte of the string area */
    char* pszEmpty;   /* the block's last byte: NUL, the shared filler */
    char* pszItem[];  /* nItem pointers into the block */
} VLIBSZLIST, *PVLIBSZLIST;

#define VLIB_SZLIST_HEADER ((int)offsetof(VLIBSZLIST, pszItem))

VLIBSZLIST* PslVLIBSzListAlloc(int cbSize);
void VLIBSzListFree(VLIBSZLIST* pslList);
VLIBSZLIST* VLIBSzListClear(VLIBSZLIST* pslList);

int VLIBSzListPush(VLIBSZLIST** ppslList, const char* szItem);
int VLIBSzListUnshift(VLIBSZLIST** ppslList, const char* szItem);
int VLIBSzListInsert(VLIBSZLIST** ppslList, int nIndex, const char* szItem);
int VLIBSzListSet(VLIBSZLIST** ppslList, int nIndex, const char* szItem);

const char* SzVLIBSzListGet(const VLIBSZLIST* pslList, int nIndex);
const char* SzVLIBSzListRemove(VLIBSZLIST* pslList, int nIndex);
const char* SzVLIBSzListPop(VLIBSZLIST* pslList);
const char* SzVLIBSzListShift(VLIBSZLIST* pslList);

int VLIBSzListFind(const VLIBSZLIST* pslList, const char* szItem);
int VLIBSzListCaseFind(const VLIBSZLIST* pslList, const char* szItem);

void VLIBSzListSort(VLIBSZLIST* pslList, int fMode);
int VLIBSzListGetMode(const VLIBSZLIST* pslList);
int VLIBSzListModeOf(const VLIBSZLIST* pslList);

/* Set operations: flag 0 changes the first list in place (the union stores
 * the possibly moved block through ppslA), 0x1000 returns a new list. */
VLIBSZLIST* PslVLIBSzListUnion(VLIBSZLIST** ppslA, const VLIBSZLIST* pslB, int flag);
VLIBSZLIST* PslVLIBSzListIntersect(VLIBSZLIST* pslA, const VLIBSZLIST* pslB, int flag);
VLIBSZLIST* PslVLIBSzListSubtract(VLIBSZLIST* pslA, const VLIBSZLIST* pslB, int flag);

/* A copy of the list (items in order, same mode) in a new block of the same
 * size; NULL with 0x0D00 for NULL or 0x0200. */
VLIBSZLIST* VLIBSzListDup(const VLIBSZLIST* pslList);

void VLIBSzListDump(const VLIBSZLIST* pslList);

/* Internal operations, exposed for the library's own units and tests. */
int VLIBISzListBinarySearch(const VLIBSZLIST* pslList, int upper, int lower,
                            const char* szKey, int fCase);
VLIBSZLIST* VLIBISzListGrow(VLIBSZLIST* pslList);
void VLIBISzListCompact(VLIBSZLIST* pslList);
int VLIBISzListCmp(const void* a, const void* b);
int VLIBISzListCaseCmp(const void* a, const void* b);

#ifdef __cplusplus
}
#endif

#endif
