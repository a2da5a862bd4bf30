// String hash: one zero-filled block of header, buckets and string area;
// linear probing with tombstones, growth by rebuilding the whole block.
#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_internal.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_hash_internal.h"

namespace {

void OutOfMemory(int line) {
    vexo::Log(LOG_ERR, "vlib_hash(%d) out of memory", line);
    VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
}

constexpr int64_t kBucketBytes = static_cast<int64_t>(sizeof(VLIBSZHASHBUCKET));

char* DataStart(VLIBSZHASH* h) { return reinterpret_cast<char*>(&h->rgBucket[h->nBucket]); }

// ---- Lookup index -------------------------------------------------------------
// The home bucket of the key sum clusters badly on names that differ only in
// a few digits, and bucket positions are fixed by the probing rule (they give
// the order of enumeration and of written files). So the block carries, after
// the string area, a private index that finds the same buckets without walking
// the clusters: a bit per bucket that holds a live key, a bit per bucket that
// is not empty (live or tombstone), and an open-addressed
// table of bucket numbers under a well-mixed hash of the key. Positions stay
// exactly those of the probing rule: a live key is always reachable from its
// home bucket (buckets never turn empty again), so the probe for a key that is
// present ends on it, and for an absent key it ends on the home bucket when
// that is empty, else on the first bucket after it without a live key.

int64_t IndexCap(int64_t nBucket) {
    int64_t cap = 8;
    while (cap < 2 * nBucket) cap *= 2;
    return cap;
}
int64_t BitWords(int64_t nBucket) { return (nBucket + 63) / 64; }
int64_t FullWords(int64_t nBucket) { return (BitWords(nBucket) + 63) / 64; }
int64_t TailOffset(int64_t nBucket, int64_t cbData) {
    return (VLIB_SZHASH_HEADER + kBucketBytes * nBucket + cbData + 7) & ~int64_t(7);
}
int64_t BlockSize(int64_t nBucket, int64_t cbData) {
    return TailOffset(nBucket, cbData) + 16 * BitWords(nBucket) + 8 * FullWords(nBucket) +
           4 * IndexCap(nBucket);
}

struct Index {
    uint64_t* live;   // bit i: bucket i holds a live key
    uint64_t* used;   // bit i: bucket i is not empty
    uint64_t* full;   // bit w: every bucket of live word w is live
    uint32_t* slots;  // 0 free, else (bucket number + 1) | tag << shift
    uint32_t mask;
    int shift;        // bits taken by bucket number + 1
    int nBucket;
};

Index IndexOf(const VLIBSZHASH* h) {
    char* tail = reinterpret_cast<char*>(const_cast<VLIBSZHASH*>(h)) + TailOffset(h->nBucket, h->cbData);
    Index x;
    x.live = reinterpret_cast<uint64_t*>(tail);
    x.used = x.live + BitWords(h->nBucket);
    x.full = x.used + BitWords(h->nBucket);
    x.slots = reinterpret_cast<uint32_t*>(x.full + FullWords(h->nBucket));
    x.mask = static_cast<uint32_t>(IndexCap(h->nBucket) - 1);
    x.shift = 64 - __builtin_clzll(uint64_t(h->nBucket));
    x.nBucket = h->nBucket;
    return x;
}

// Forgets every live key (buckets that were used stay used). Bits past the
// last bucket count as live so that no search stops there. A block fresh
// from calloc needs no clearing.
void IndexReset(VLIBSZHASH* h, bool zeroed) {
    Index x = IndexOf(h);
    int64_t words = BitWords(h->nBucket);
    if (!zeroed) {
        memset(x.live, 0, size_t(8 * words));
        memset(x.full, 0, size_t(8 * FullWords(h->nBucket)));
        memset(x.slots, 0, size_t(4) * (x.mask + 1));
    }
    if (int r = h->nBucket % 64) x.live[h->nBucket / 64] = ~uint64_t(0) << r;
    if (int r = int(words % 64)) x.full[words / 64] = ~uint64_t(0) << r;
}

uint32_t Mix(const char* key) {
    uint64_t v = 0xcbf29ce484222325ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        v = (v ^ *p) * 0x100000001b3ull;
    v ^= v >> 29;
    v *= 0xbf58476d1ce4e5b9ull;
    v ^= v >> 32;
    return static_cast<uint32_t>(v);
}

// The index entry of a bucket: its number and, in the bits left over, the
// top bits of the key's mix, so that most other keys are told apart without
// reading them.
uint32_t Entry(const Index& x, uint32_t mix, int bucket) {
    uint32_t e = uint32_t(bucket) + 1;
    return x.shift >= 32 ? e : e | (mix >> x.shift << x.shift);
}
int BucketOf(const Index& x, uint32_t e) {
    return int((x.shift >= 32 ? e : e & ((uint32_t(1) << x.shift) - 1)) - 1);
}
bool TagMatches(const Index& x, uint32_t e, uint32_t mix) {
    return x.shift >= 32 || (e >> x.shift) == (mix >> x.shift);
}

// One probe of the index: the slot holding the key, or the free slot where
// it would go.
struct Probe {
    uint32_t mix;
    uint32_t slot;
    int bucket;  // -1 when absent
};

Probe IndexFind(const VLIBSZHASH* h, const Index& x, const char* key) {
    Probe p{Mix(key), 0, -1};
    for (uint32_t i = p.mix & x.mask;; i = (i + 1) & x.mask) {
        uint32_t e = x.slots[i];
        if (e == 0) {
            p.slot = i;
            return p;
        }
        if (TagMatches(x, e, p.mix) && strcmp(h->rgBucket[BucketOf(x, e)].pszKey, key) == 0) {
            p.slot = i;
            p.bucket = BucketOf(x, e);
            return p;
        }
    }
}

void MarkLive(const Index& x, int bucket) {
    int w = bucket / 64;
    x.live[w] |= uint64_t(1) << (bucket % 64);
    x.used[w] |= uint64_t(1) << (bucket % 64);
    if (x.live[w] == ~uint64_t(0)) x.full[w / 64] |= uint64_t(1) << (w % 64);
}

void MarkNotLive(const Index& x, int bucket) {
    int w = bucket / 64;
    x.live[w] &= ~(uint64_t(1) << (bucket % 64));
    x.full[w / 64] &= ~(uint64_t(1) << (w % 64));
}

// Removes the key's entry; later entries of its run move back (no markers).
void IndexRemove(VLIBSZHASH* h, const char* key, int bucket) {
    Index x = IndexOf(h);
    Probe p = IndexFind(h, x, key);
    MarkNotLive(x, bucket);
    if (p.bucket < 0) return;
    uint32_t i = p.slot;
    for (uint32_t j = (i + 1) & x.mask;; j = (j + 1) & x.mask) {
        uint32_t e = x.slots[j];
        if (e == 0) break;
        uint32_t home = Mix(h->rgBucket[BucketOf(x, e)].pszKey) & x.mask;
        // Move the entry back unless its home lies cyclically in (i, j].
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        x.slots[i] = e;
        i = j;
    }
    x.slots[i] = 0;
}

bool IsUsed(const Index& x, int bucket) { return x.used[bucket / 64] >> (bucket % 64) & 1; }

// First bucket after `from`, cyclically, without a live key; -1 if none.
// Runs of live buckets are passed a word at a time, runs of full words 64
// words at a time.
int FirstNotLiveAfter(const Index& x, int from) {
    const int64_t words = BitWords(x.nBucket), fullWords = FullWords(x.nBucket);
    const int start = from + 1 == x.nBucket ? 0 : from + 1;
    int64_t w = start / 64;
    uint64_t bits = ~x.live[w] & (~uint64_t(0) << (start % 64));
    if (!bits) {
        // Next word, cyclically, that is not full; the start word comes last,
        // for the buckets before `start` in it.
        int64_t next = w + 1 == words ? 0 : w + 1;
        int64_t f = next / 64;
        uint64_t open = ~x.full[f] & (~uint64_t(0) << (next % 64));
        for (int64_t k = 0; !open && k <= fullWords; ++k) {
            f = f + 1 == fullWords ? 0 : f + 1;
            open = ~x.full[f];
        }
        if (!open) return -1;
        w = f * 64 + __builtin_ctzll(open);
        bits = ~x.live[w];
    }
    int b = static_cast<int>(w * 64 + __builtin_ctzll(bits));
    return b == from ? -1 : b;
}

// Appends a terminated string at pNext; the caller has reserved the room.
char* Append(VLIBSZHASH* h, const char* s, size_t len) {
    char* at = h->pNext;
    memcpy(at, s, len + 1);
    h->pNext += len + 1;
    h->cbFree -= static_cast<int>(len + 1);
    return at;
}

// The sum behind the home bucket: the key's bytes as big-endian 32-bit words.
inline uint32_t KeySum(const char* key, size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w = vexo::LoadHalfWord(key + i);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap32(w);
#endif
        sum += w;
    }
    uint32_t tail = 0;
    for (int shift = 24; i < len; ++i, shift -= 8) tail |= uint32_t(p[i]) << shift;
    return sum + tail;
}

// The bucket count and string-area size a block needs before cbNeed more
// bytes are stored; the current ones when no rebuild is due.
void GrowthFor(int64_t nBucket, int64_t nItem, int64_t cbData, int64_t cbFree, int64_t cbNeed, int64_t* buckets,
               int64_t* data) {
    *buckets = nBucket;
    *data = cbData;
    float freeShare = float(nBucket - nItem) / float(nBucket);
    if (freeShare < 0.1f) *buckets = 4 * nBucket - 5;
    if (cbNeed >= cbFree) {
        int64_t avg = nItem ? int64_t(float(cbData) / float(nItem)) : cbNeed;
        *data = cbData + (nBucket - nItem) * avg + cbNeed;
    }
}

}  // namespace

extern "C" {

VLIBSZHASH* VLIBISzHashAlloc(int nBucket, int cbData) {
    if (nBucket <= 0 || cbData < 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    auto* h = static_cast<VLIBSZHASH*>(calloc(1, size_t(BlockSize(nBucket, cbData))));
    if (!h) {
        OutOfMemory(__LINE__);
        return nullptr;
    }
    h->cbData = cbData;
    h->cbFree = cbData;
    h->nBucket = nBucket;
    h->nItem = 0;
    h->pNext = DataStart(h);
    IndexReset(h, true);
    return h;
}

VLIBSZHASH* PshVLIBSzHashAlloc(int cbData) {
    return VLIBISzHashAlloc(VLIB_SZHASH_BUCKETS, cbData < VLIB_SZHASH_MIN_DATA ? VLIB_SZHASH_MIN_DATA : cbData);
}

void VLIBSzHashFree(VLIBSZHASH* pshHash) { free(pshHash); }

int VLIBISzHashIndex(const char* szKey, int nBucket) {
    if (!szKey || nBucket <= 0) return -1;
    return static_cast<int>(KeySum(szKey, strlen(szKey)) % uint32_t(nBucket));
}

int VLIBISzHashLookup(const VLIBSZHASH* pshHash, const char* szKey) {
    if (!szKey || pshHash->nBucket <= 0) return -1;
    return IndexFind(pshHash, IndexOf(pshHash), szKey).bucket;
}

// The slot search with the probe already made.
static int SlotFor(const Index& x, const Probe& p, int home) {
    if (p.bucket >= 0) return p.bucket;
    if (!IsUsed(x, home)) return home;  // empty home bucket
    return FirstNotLiveAfter(x, home);
}

int VLIBISzHashSlot(const VLIBSZHASH* pshHash, const char* szKey) {
    int home = VLIBISzHashIndex(szKey, pshHash->nBucket);
    if (home < 0) return -1;
    Index x = IndexOf(pshHash);
    return SlotFor(x, IndexFind(pshHash, x, szKey), home);
}

// Copies every live pair of `from` into `to` in bucket order, each key placed
// by the slot search of `to`. Stops at a pair that does not fit.
void VLIBISzHashCopy(const VLIBSZHASH* from, VLIBSZHASH* to) {
    Index x = IndexOf(to);
    for (int i = 0; i < from->nBucket; ++i) {
        const VLIBSZHASHBUCKET& b = from->rgBucket[i];
        if (!b.pszKey) continue;
        size_t klen = strlen(b.pszKey), vlen = strlen(b.pszValue);
        if (int64_t(klen) + int64_t(vlen) + 2 > to->cbFree) return;
        Probe p = IndexFind(to, x, b.pszKey);
        int slot = SlotFor(x, p, VLIBISzHashIndex(b.pszKey, to->nBucket));
        if (slot < 0) return;
        to->rgBucket[slot].pszValue = Append(to, b.pszValue, vlen);
        if (p.bucket >= 0) continue;  // a key `to` held already: value replaced
        to->rgBucket[slot].pszKey = Append(to, b.pszKey, klen);
        x.slots[p.slot] = Entry(x, p.mix, slot);
        MarkLive(x, slot);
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
    int64_t buckets, data;
    GrowthFor(pshHash->nBucket, pshHash->nItem, pshHash->cbData, pshHash->cbFree, cbNeed, &buckets, &data);
    if (buckets == pshHash->nBucket && data == pshHash->cbData) return pshHash;
    // Counts and sizes past the int range would wrap into a block too small.
    if (buckets > INT_MAX || data > INT_MAX) {
        OutOfMemory(__LINE__);
        return nullptr;
    }
    return VLIBISzHashRehash(pshHash, static_cast<int>(buckets), static_cast<int>(data));
}

// Stores a new value for the live key in `slot`, growing when needed.
static int VLIBISzHashUpdate(VLIBSZHASH** pp, const char* szKey, const char* szValue, int slot) {
    VLIBSZHASH* h = *pp;
    size_t len = strlen(szValue);
    char* cur = h->rgBucket[slot].pszValue;
    if (len <= strlen(cur)) {
        memmove(cur, szValue, len + 1);
        return slot;
    }
    if (int64_t(len) + 1 > INT_MAX) {
        OutOfMemory(__LINE__);
        return -1;
    }
    VLIBSZHASH* g = VLIBISzHashReserve(h, static_cast<int>(len + 1));
    if (!g) return -1;
    if (g != h) slot = VLIBISzHashLookup(g, szKey);
    g->rgBucket[slot].pszValue = Append(g, szValue, len);
    *pp = g;
    return slot;
}

// Stores a key the hash lacks into the bucket `slot`; `probe` is the index
// probe made for it in this block.
static int VLIBISzHashAdd(VLIBSZHASH** pp, const char* szKey, const char* szValue, int slot,
                          Probe probe) {
    VLIBSZHASH* h = *pp;
    size_t klen = strlen(szKey), vlen = strlen(szValue);
    if (int64_t(klen) + int64_t(vlen) + 2 > INT_MAX) {
        OutOfMemory(__LINE__);
        return -1;
    }
    VLIBSZHASH* g = VLIBISzHashReserve(h, static_cast<int>(klen + vlen + 2));
    if (!g) return -1;
    Index x = IndexOf(g);
    if (g != h) {
        probe = IndexFind(g, x, szKey);
        slot = SlotFor(x, probe, VLIBISzHashIndex(szKey, g->nBucket));
    }
    if (slot < 0) return -1;
    g->rgBucket[slot].pszKey = Append(g, szKey, klen);
    g->rgBucket[slot].pszValue = Append(g, szValue, vlen);
    x.slots[probe.slot] = Entry(x, probe.mix, slot);
    MarkLive(x, slot);
    ++g->nItem;
    *pp = g;
    return slot;
}

static int VLIBISzHashPut(VLIBSZHASH** pp, const char* szKey, const char* szValue, int slot,
                          const Probe& probe) {
    if (slot < 0) return -1;
    if (probe.bucket >= 0) return VLIBISzHashUpdate(pp, szKey, szValue, slot);
    return VLIBISzHashAdd(pp, szKey, szValue, slot, probe);
}

int VLIBSzHashSetValue(VLIBSZHASH** ppshHash, const char* szKey, const char* szValue) {
    if (!ppshHash || !*ppshHash || !szKey || !szValue) return -1;
    VLIBSZHASH* h = *ppshHash;
    // Key or value taken from this very hash would be freed by a rebuild.
    std::string keyCopy, valueCopy;
    const char* lo = reinterpret_cast<const char*>(h);
    const char* hi = lo + BlockSize(h->nBucket, h->cbData);
    try {
        if (szKey >= lo && szKey < hi) szKey = (keyCopy = szKey).c_str();
        if (szValue >= lo && szValue < hi) szValue = (valueCopy = szValue).c_str();
    } catch (...) {
        OutOfMemory(__LINE__);
        return -1;
    }
    Index x = IndexOf(h);
    Probe probe = IndexFind(h, x, szKey);
    int slot = SlotFor(x, probe, VLIBISzHashIndex(szKey, h->nBucket));
    return VLIBISzHashPut(ppshHash, szKey, szValue, slot, probe);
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
    IndexRemove(pshHash, szKey, i);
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
    IndexReset(pshHash, false);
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
        OutOfMemory(__LINE__);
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

// Places keys as a hash without removals would, without its block: growth by
// GrowthFor, copies in bucket order, a taken home bucket passed on to the
// first free one after it. Lists of thousands of names then cost no block
// rebuilds (each a fresh zeroed allocation).
bool vexo::SzHashKeyOrder(const std::vector<std::string_view>& keys, int cbData, std::vector<int>* order,
                          bool distinct) {
    if (keys.size() > size_t(INT_MAX)) return false;
    int64_t nBucket = VLIB_SZHASH_BUCKETS, data = cbData < VLIB_SZHASH_MIN_DATA ? VLIB_SZHASH_MIN_DATA : cbData;
    int64_t cbFree = data, nItem = 0;
    struct Table {
        size_t n;                     // buckets
        std::unique_ptr<int[]> key;   // index into keys, read only where taken
        std::vector<uint64_t> taken;  // bit per bucket
        uint64_t inverse;             // for the remainder by a multiply (n fits 32 bits)
        explicit Table(int64_t buckets)
            : n(size_t(buckets)),
              key(new int[n]),
              taken((n + 63) / 64),
              inverse(~uint64_t(0) / uint64_t(n) + 1) {
            if (n % 64) taken.back() = ~uint64_t(0) << (n % 64);  // no bucket there
        }
        // sum % n, exact for every 32-bit sum.
        int64_t Home(uint32_t sum) const {
            return int64_t((static_cast<unsigned __int128>(inverse * sum) * n) >> 64);
        }
    };
    // f(key) for each taken bucket in bucket order, found through the bitmap:
    // a test per bucket mispredicts on a part-filled table.
    auto eachKey = [](const Table& t, auto f) {
        const size_t n = t.n;
        for (size_t w = 0; w < t.taken.size(); ++w) {
            uint64_t bits = t.taken[w];
            if (w + 1 == t.taken.size() && n % 64) bits &= (uint64_t(1) << (n % 64)) - 1;
            for (; bits; bits &= bits - 1)
                if (!f(t.key[w * 64 + size_t(__builtin_ctzll(bits))])) return false;
        }
        return true;
    };
    Table bucket(nBucket);
    std::vector<uint32_t> sum(keys.size());
    // Keys already set: an open-addressed table of their indexes, reached by
    // their sum spread with a Fibonacci multiply (equal sums only cost a compare).
    int seenBits = 4;
    while ((size_t(1) << seenBits) < 2 * keys.size()) ++seenBits;
    const size_t cap = size_t(1) << seenBits;
    std::vector<int> seen(distinct ? 0 : cap, -1);
    auto firstTime = [&](size_t k) {
        const uint64_t v = (uint64_t(sum[k]) | uint64_t(keys[k].size()) << 32) * 0x9E3779B97F4A7C15ull;
        for (size_t i = size_t(v >> (64 - seenBits));; i = (i + 1) & (cap - 1)) {
            if (seen[i] < 0) {
                seen[i] = int(k);
                return true;
            }
            const size_t o = size_t(seen[i]);
            if (sum[o] == sum[k] && keys[o] == keys[k]) return false;
        }
    };
    // Home bucket, else the first free bucket after it, cyclically: the
    // first free bucket from home on, a word of the bitmap at a time
    // (clusters of near-equal names run long, and a test of the home bucket
    // alone mispredicts on a full table).
    auto place = [&](Table& t, int k) {
        const size_t words = t.taken.size();
        const size_t home = size_t(t.Home(sum[size_t(k)]));
        size_t w = home / 64;
        uint64_t bits = ~t.taken[w] & (~uint64_t(0) << (home % 64));
        for (size_t k2 = 0; !bits && k2 <= words; ++k2) {
            w = w + 1 == words ? 0 : w + 1;
            bits = ~t.taken[w];
        }
        if (!bits) return false;
        const int bit = __builtin_ctzll(bits);
        t.key[w * 64 + size_t(bit)] = k;
        t.taken[w] |= uint64_t(1) << bit;
        return true;
    };
    // The first item count at which the table grows, as GrowthFor decides it
    // (its share test is monotonic in the count), so it need not run per key.
    auto growsAt = [](int64_t n) {
        int64_t i = std::max<int64_t>(0, n * 9 / 10 - 2);
        while (i > 0 && float(n - (i - 1)) / float(n) < 0.1f) --i;
        while (!(float(n - i) / float(n) < 0.1f)) ++i;
        return i;
    };
    int64_t growItems = growsAt(nBucket);
    for (size_t k = 0; k < keys.size(); ++k) {
        sum[k] = KeySum(keys[k].data(), keys[k].size());
        if (!distinct && !firstTime(k)) continue;  // same value "": nothing moves
        const int64_t need = int64_t(keys[k].size()) + 2;
        if (nItem >= growItems || need >= cbFree) {
            int64_t buckets, grown;
            GrowthFor(nBucket, nItem, data, cbFree, need, &buckets, &grown);
            if (buckets != nBucket || grown != data) {
                if (buckets > INT_MAX || grown > INT_MAX) return false;
                Table next(buckets);
                // The new area is never smaller than the old one, so every pair is copied.
                if (!eachKey(bucket, [&](int old) { return place(next, old); })) return false;
                bucket = std::move(next);
                cbFree = grown - (data - cbFree);
                nBucket = buckets;
                data = grown;
                growItems = growsAt(nBucket);
            }
        }
        if (!place(bucket, int(k))) return false;
        cbFree -= need;
        ++nItem;
    }
    order->clear();
    order->reserve(size_t(nItem));
    eachKey(bucket, [order](int k) {
        order->push_back(k);
        return true;
    });
    return true;
}
