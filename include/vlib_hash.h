/* String hash: string keys to string values in one growable block, open
 * addressing with linear probing and tombstones.
 *
 * Layout (64-bit): cbData, cbFree, nBucket, nItem (4 x int), pNext (char*),
 * then nBucket buckets {pszKey, pszValue}, then the string area of cbData
 * bytes where keys and values are appended at pNext. The block starts
 * zero-filled.
 *
 * Bucket states: empty {NULL, NULL}; live {key, value}; tombstone
 * {NULL, value}. Enumeration and written files follow bucket order.
 * Buckets start at 31 and grow to 4n-5 (119, 471, 1879, ...).
 *
 * The block carries a private lookup index after the string area; blocks are
 * made only by the functions below and freed with VLIBSzHashFree.
 *
 * VLIBSzHashSetValue takes the address of the caller's hash pointer: the
 * block is replaced when it grows. Values handed out stay readable until the
 * hash is rebuilt, cleared and written again, or freed. */
#ifndef VLIB_HASH_H
#define VLIB_HASH_H

#include <stdio.h>
#include <stddef.h>

#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VLIB_SZHASH_BUCKETS   31
#define VLIB_SZHASH_MIN_DATA  512

typedef struct _tag_VLIBSZHASHBUCKET {
    char* pszKey;    /* NULL: empty or tombstone */
    char* pszValue;  /* non-NULL with a NULL key: tombstone */
} VLIBSZHASHBUCKET;

typedef struct _tag_VLIBSZHASH {
    int cbData;      /* bytes of the string area */
    int cbFree;      /* bytes of the string area not yet used */
    int nBucket;     /* number of buckets */
    int nItem;       /* number of live keys */
    char* pNext;     /* next free byte of the string area */
    VLIBSZHASHBUCKET rgBucket[]; /* nBucket buckets, then the string area */
} VLIBSZHASH, *PVLIBSZHASH;

#define VLIB_SZHASH_HEADER ((int)offsetof(VLIBSZHASH, rgBucket))

VLIBSZHASH* PshVLIBSzHashAlloc(int cbData);
void VLIBSzHashFree(VLIBSZHASH* pshHash);
const char* SzVLIBSzHashGetValue(const VLIBSZHASH* pshHash, const char* szKey);
int VLIBSzHashSetValue(VLIBSZHASH** ppshHash, const char* szKey, const char* szValue);
const char* SzVLIBSzHashRemoveKey(VLIBSZHASH* pshHash, const char* szKey);
int VLIBSzHashEnumKey(const VLIBSZHASH* pshHash, VLIBSZLIST** ppslList);
VLIBSZHASH* VLIBSzHashClear(VLIBSZHASH* pshHash);
int VLIBSzHashGetCount(const VLIBSZHASH* pshHash);
int VLIBSzHashWriteStream(FILE* pfStreamOut, const char* szSection,
                          const VLIBSZHASH* pshHash, const char* szFormat);
void VLIBSzHashDump(const VLIBSZHASH* pshHash);

/* Internal operations, exposed for the library's own units and tests. */
VLIBSZHASH* VLIBISzHashAlloc(int nBucket, int cbData);
int VLIBISzHashIndex(const char* szKey, int nBucket);
int VLIBISzHashLookup(const VLIBSZHASH* pshHash, const char* szKey);
int VLIBISzHashSlot(const VLIBSZHASH* pshHash, const char* szKey);
VLIBSZHASH* VLIBISzHashReserve(VLIBSZHASH* pshHash, int cbNeed);
VLIBSZHASH* VLIBISzHashRehash(VLIBSZHASH* pshHash, int nBucket, int cbData);
void VLIBISzHashCopy(const VLIBSZHASH* from, VLIBSZHASH* to);

#ifdef __cplusplus
}
#endif

#endif
