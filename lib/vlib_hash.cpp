// String hash: one zero-filled block of header, buckets and string area;
// linear probing with tombstones, growth by rebuilding the whole block.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexo_internal.h"
#include "vlib_file.h"
#include "vlib_hash.h"

namespace {

constexpr int64_t kBucketBytes = static_cast<int64_t>(sizeof(VLIBSZHASHBUCKET));

char* DataStart(VLIBSZHASH* h) { return reinterpret_cast<char*>(&h->rgBucket[h->nBucket]); }

bool IsEmpty(const VLIBSZHASHBUCKET& b) { return !b.pszKey && !b.pszValue; }

// Appends a terminated string at pNext; the caller has reserved the room.
char* Append(VLIBSZHASH* h, const char* s, size_t len) {
    char* at = h->pNext;
    memcpy(at, s, len + 1);
    h->pNext += len + 1;
    h->cbFree -= static_cast<int>(len + 1);
    return at;
}

}  // namespace

extern "C" {

VLIBSZHASH* VLIBISzHashAlloc(int nBucket, int cbData) {
    if (nBucket <= 0 || cbData < 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    int64_t size = VLIB_SZHASH_HEADER + kBucketBytes * nBucket + cbData;
    auto* h = static_cast<VLIBSZHASH*>(calloc(1, size_t(size)));
    if (!h) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    h->cbData = cbData;
    h->cbFree = cbData;
    h->nBucket = nBucket;
    h->nItem = 0;
    h->pNext = DataStart(h);
    return h;
}

VLIBSZHASH* PshVLIBSzHashAlloc(int cbData) {
    return VLIBISzHashAlloc(VLIB_SZHASH_BUCKETS, cbData < VLIB_SZHASH_MIN_DATA ? VLIB_SZHASH_MIN_DATA : cbData);
}

void VLIBSzHashFree(VLIBSZHASH* pshHash) { free(pshHash); }

int VLIBISzHashIndex(const char* szKey, int nBucket) {
    if (!szKey || nBucket <= 0) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(szKey);
    size_t len = strlen(szKey);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4)
        sum += (uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) | (uint32_t(p[i + 2]) << 8) | p[i + 3];
    uint32_t tail = 0;
    for (int shift = 24; i < len; ++i, shift -= 8) tail |= uint32_t(p[i]) << shift;
    sum += tail;
    return static_cast<int>(sum % uint32_t(nBucket));
}

int VLIBISzHashLookup(const VLIBSZHASH* pshHash, const char* szKey) {
    int n = pshHash->nBucket;
    int h = VLIBISzHashIndex(szKey, n);
    if (h < 0) return -1;
    const VLIBSZHASHBUCKET* b = pshHash->rgBucket;
    if (IsEmpty(b[h])) return -1;
    if (b[h].pszKey && strcmp(b[h].pszKey, szKey) == 0) return h;
    for (int k = 1; k < n; ++k) {
        int i = h + k < n ? h + k : h + k - n;
        if (IsEmpty(b[i])) return -1;
        if (b[i].pszKey && strcmp(b[i].pszKey, szKey) == 0) return i;
    }
    return -1;
}

int VLIBISzHashSlot(const VLIBSZHASH* pshHash, const char* szKey) {
    int n = pshHash->nBucket;
    int h = VLIBISzHashIndex(szKey, n);
    if (h < 0) return -1;
    const VLIBSZHASHBUCKET* b = pshHash->rgBucket;
    if (IsEmpty(b[h])) return h;
    if (b[h].pszKey && strcmp(b[h].pszKey, szKey) == 0) return h;
    int remembered = -1;
    for (int k = 1; k < n; ++k) {
        int i = h + k < n ? h + k : h + k - n;
        if (!b[i].pszKey) {
            if (remembered < 0) remembered = i;
            if (!b[i].pszValue) break;  // empty: the key is not further on
            continue;
        }
        if (strcmp(b[i].pszKey, szKey) == 0) return i;
    }
    return remembered;
}

// Copies every live pair of `from` into `to` in bucket order.
void VLIBISzHashCopy(const VLIBSZHASH* from, VLIBSZHASH* to) {
    for (int i = 0; i < from->nBucket; ++i) {
        const VLIBSZHASHBUCKET& b = from->rgBucket[i];
        if (!b.pszKey) continue;
        int slot = VLIBISzHashSlot(to, b.pszKey);
        to->rgBucket[slot].pszKey = Append(to, b.pszKey, strlen(b.pszKey));
        to->rgBucket[slot].pszValue = Append(to, b.pszValue, strlen(b.pszValue));
        ++to->nItem;
    }
}

VLIBSZHASH* VLIBISzHashRehash(VLIBSZHASH* pshHash, int nBucket, int cbData) {
    VLIBSZHASH* n = VLIBISzHashAlloc(nBucket, cbData);
    if (!n) return nullptr;
    VLIBISzHashCopy(pshHash, n);
    free(pshHash);
    return n;
}

VLIBSZHASH* VLIBISzHashReserve(VLIBSZHASH* pshHash, int cbNeed) {
    int64_t buckets = pshHash->nBucket;
    int64_t data = pshHash->cbData;
    float freeShare = float(pshHash->nBucket - pshHash->nItem) / float(pshHash->nBucket);
    if (freeShare < 0.1f) buckets = 4 * buckets - 5;
    if (cbNeed >= pshHash->cbFree) {
        int64_t avg = pshHash->nItem ? int64_t(float(pshHash->cbData) / float(pshHash->nItem)) : cbNeed;
        data = data + int64_t(pshHash->nBucket - pshHash->nItem) * avg + cbNeed;
    }
    if (buckets == pshHash->nBucket && data == pshHash->cbData) return pshHash;
    // Counts and sizes past the int range would wrap into a block too small.
    if (buckets > INT_MAX || data > INT_MAX) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return VLIBISzHashRehash(pshHash, static_cast<int>(buckets), static_cast<int>(data));
}

// Stores a value for the key found in `slot`, growing when needed.
static int VLIBISzHashUpdate(VLIBSZHASH** pp, const char* szKey, const char* szValue, int slot) {
    VLIBSZHASH* h = *pp;
    size_t len = strlen(szValue);
    char* cur = h->rgBucket[slot].pszValue;
    if (len <= strlen(cur)) {
        memmove(cur, szValue, len + 1);
        return slot;
    }
    if (int64_t(len) + 1 > INT_MAX) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    VLIBSZHASH* g = VLIBISzHashReserve(h, static_cast<int>(len + 1));
    if (!g) return -1;
    if (g != h) slot = VLIBISzHashLookup(g, szKey);
    g->rgBucket[slot].pszValue = Append(g, szValue, len);
    *pp = g;
    return slot;
}

static int VLIBISzHashAdd(VLIBSZHASH** pp, const char* szKey, const char* szValue, int slot) {
    VLIBSZHASH* h = *pp;
    size_t klen = strlen(szKey), vlen = strlen(szValue);
    if (int64_t(klen) + int64_t(vlen) + 2 > INT_MAX) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    VLIBSZHASH* g = VLIBISzHashReserve(h, static_cast<int>(klen + vlen + 2));
    if (!g) return -1;
    if (g != h) slot = VLIBISzHashSlot(g, szKey);
    g->rgBucket[slot].pszKey = Append(g, szKey, klen);
    g->rgBucket[slot].pszValue = Append(g, szValue, vlen);
    ++g->nItem;
    *pp = g;
    return slot;
}

static int VLIBISzHashPut(VLIBSZHASH** pp, const char* szKey, const char* szValue, int slot) {
    if (slot < 0) return -1;
    if ((*pp)->rgBucket[slot].pszKey) return VLIBISzHashUpdate(pp, szKey, szValue, slot);
    return VLIBISzHashAdd(pp, szKey, szValue, slot);
}

int VLIBSzHashSetValue(VLIBSZHASH** ppshHash, const char* szKey, const char* szValue) {
    if (!ppshHash || !*ppshHash || !szKey || !szValue) return -1;
    VLIBSZHASH* h = *ppshHash;
    // Key or value taken from this very hash would be freed by a rebuild.
    std::string keyCopy, valueCopy;
    const char* lo = reinterpret_cast<const char*>(h);
    const char* hi = lo + VLIB_SZHASH_HEADER + kBucketBytes * h->nBucket + h->cbData;
    try {
        if (szKey >= lo && szKey < hi) szKey = (keyCopy = szKey).c_str();
        if (szValue >= lo && szValue < hi) szValue = (valueCopy = szValue).c_str();
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return VLIBISzHashPut(ppshHash, szKey, szValue, VLIBISzHashSlot(h, szKey));
}

const char* SzVLIBSzHashGetValue(const VLIBSZHASH* pshHash, const char* szKey) {
    if (!pshHash || !szKey) return nullptr;
    int i = VLIBISzHashLookup(pshHash, szKey);
    return i < 0 ? nullptr : pshHash->rgBucket[i].pszValue;
}

const char* SzVLIBSzHashRemoveKey(VLIBSZHASH* pshHash, const char* szKey) {
    if (!pshHash || !szKey) return nullptr;
    int i = VLIBISzHashLookup(pshHash, szKey);
    if (i < 0) return nullptr;
    pshHash->rgBucket[i].pszKey = nullptr;
    --pshHash->nItem;
    return pshHash->rgBucket[i].pszValue;
}

int VLIBSzHashEnumKey(const VLIBSZHASH* pshHash, VLIBSZLIST** ppslList) {
    if (!pshHash) return -1;
    if (pshHash->nItem == 0) return 0;
    if (ppslList) {
        for (int i = 0; i < pshHash->nBucket; ++i) {
            const char* key = pshHash->rgBucket[i].pszKey;
            if (key && VLIBSzListPush(ppslList, key) < 0) return -1;
        }
    }
    return pshHash->nItem;
}

VLIBSZHASH* VLIBSzHashClear(VLIBSZHASH* pshHash) {
    if (!pshHash) return nullptr;
    for (int i = 0; i < pshHash->nBucket; ++i) pshHash->rgBucket[i].pszKey = nullptr;
    pshHash->nItem = 0;
    pshHash->cbFree = pshHash->cbData;
    pshHash->pNext = DataStart(pshHash);
    return pshHash;
}

int VLIBSzHashGetCount(const VLIBSZHASH* pshHash) {
    if (!pshHash) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    return pshHash->nItem;
}

int VLIBSzHashWriteStream(FILE* pfStreamOut, const char* szSection, const VLIBSZHASH* pshHash,
                          const char* szFormat) {
    if (!pfStreamOut || !pshHash || !BlVLIBIIsKeyValueFormat(szFormat)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        if (szSection && fprintf(pfStreamOut, "[%s]\n", szSection) < 0) {
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        }
        for (int i = 0; i < pshHash->nBucket; ++i) {
            const VLIBSZHASHBUCKET& b = pshHash->rgBucket[i];
            if (!b.pszKey) continue;
            std::string line = vexo::FormatKeyValue(szFormat, b.pszKey, b.pszValue);
            if (fwrite(line.data(), 1, line.size(), pfStreamOut) != line.size()) {
                VLIBErrSet(VLIB_ERR_WRITE);
                return -1;
            }
        }
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

void VLIBSzHashDump(const VLIBSZHASH* pshHash) {
    VLIBSZLIST* keys = PslVLIBSzListAlloc(2000);
    if (!keys) return;
    if (VLIBSzHashEnumKey(pshHash, &keys) > 0) {
        for (int i = 0; i < keys->nItem; ++i)
            printf("%ith item: key=%s,value=%s\n", i, keys->pszItem[i],
                   SzVLIBSzHashGetValue(pshHash, keys->pszItem[i]));
    }
    VLIBSzListFree(keys);
}

}  // extern "C"
