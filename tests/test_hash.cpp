/*
 * Tests for a string-to-string hash that keeps its header, an array of key/value pointer buckets
 * and a string area in one block, so a store may hand back a new block. The HashTest fixture owns
 * that block and wraps store and lookup. The early tests pin single rules: home buckets, probing
 * with wraparound, tombstones, bucket and byte growth, null inputs, enumeration and output. Model
 * then replays the probing and growth rules on plain vectors, and a long random run must leave
 * each bucket the same in both. The last test checks that SzHashKeyOrder, which places keys
 * without a block, gives the key order of a real hash.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_hash_internal.h"

using vexo::test::SandboxTest;

namespace {

class HashTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // A size of 0 gives the default block that AllocLayout pins: 31 buckets and 512 bytes of
        // string area.
        h = PshVLIBSzHashAlloc(0);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { VLIBSzHashFree(h); }
    // The block is passed by address because a store can rebuild it into a new allocation; the
    // result is the bucket used, or -1.
    int Set(const std::string& k, const std::string& v) { return VLIBSzHashSetValue(&h, k.c_str(), v.c_str()); }
    const char* Get(const std::string& k) { return SzVLIBSzHashGetValue(h, k.c_str()); }
    // Keys of the form k<n> whose home bucket among `buckets` is `home`.
    static std::vector<std::string> KeysAt(int home, int count, int buckets = 31) {
        std::vector<std::string> out;
        // The scan has no upper bound: it keeps trying k0, k1, ... until `count` keys hash to
        // `home`.
        for (int i = 0; (int)out.size() < count; ++i) {
            std::string k = "k" + std::to_string(i);
            if (VLIBISzHashIndex(k.c_str(), buckets) == home) out.push_back(k);
        }
        return out;
    }
    VLIBSZHASH* h = nullptr;
};

}  // namespace

TEST_F(HashTest, AllocLayout) {
    EXPECT_EQ(h->nBucket, 31);
    EXPECT_EQ(h->cbData, 512);
    EXPECT_EQ(h->cbFree, 512);
    EXPECT_EQ(h->nItem, 0);
    // The header is four ints and one pointer; the buckets follow it, each a key pointer and a
    // value pointer.
    EXPECT_EQ(VLIB_SZHASH_HEADER, 4 * 4 + (int)sizeof(char*));
    // The string area starts right after the 31 two-pointer buckets, and pNext is where the next
    // string will be copied.
    EXPECT_EQ(h->pNext, (char*)h + VLIB_SZHASH_HEADER + 31 * 2 * sizeof(char*));
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(h->rgBucket[i].pszKey, nullptr);
        EXPECT_EQ(h->rgBucket[i].pszValue, nullptr);
    }
    VLIBSZHASH* big = PshVLIBSzHashAlloc(4000);
    EXPECT_EQ(big->cbData, 4000);
    VLIBSzHashFree(big);
    // Freeing a null block must be accepted without a crash.
    VLIBSzHashFree(nullptr);
}

TEST_F(HashTest, HomeBucketsOfKnownKeys) {
    struct { const char* key; int bucket; } rows[] = {
        {"abc", 29}, {"abcd", 5}, {"abcde", 9}, {"a", 2}, {"root", 12}, {"admin", 25}, {"", 0}};
    for (auto r : rows) {
        EXPECT_EQ(VLIBISzHashIndex(r.key, 31), r.bucket) << r.key;
        VLIBSZHASH* fresh = PshVLIBSzHashAlloc(0);
        // A store into a fresh block lands in the home bucket, so its return value must equal the
        // index.
        EXPECT_EQ(VLIBSzHashSetValue(&fresh, r.key, "v"), r.bucket) << r.key;
        EXPECT_STREQ(SzVLIBSzHashGetValue(fresh, r.key), "v");
        VLIBSzHashFree(fresh);
    }
    // Bytes count unsigned, big-endian, four at a time; the tail padded with zeros.
    EXPECT_EQ(VLIBISzHashIndex("\xff\xff\xff\xff\x01", 1000), int((0xFFFFFFFFull + 0x01000000ull) % (1ull << 32) % 1000));
    EXPECT_EQ(VLIBISzHashIndex(nullptr, 31), -1);
    EXPECT_EQ(VLIBISzHashIndex("a", 0), -1);
}

TEST_F(HashTest, ValueRewrittenInPlaceWhenItFits) {
    int b = Set("key", "abc");
    int used = h->cbFree;
    // A shorter value overwrites the old one in its own bytes, so cbFree does not change.
    EXPECT_EQ(Set("key", "ab"), b);
    EXPECT_EQ(h->cbFree, used);  // no string space used
    EXPECT_EQ(h->nItem, 1);
    EXPECT_STREQ(Get("key"), "ab");
    EXPECT_EQ(Set("key", "abcd"), b);
    // The longer value "abcd" plus its NUL costs 5 bytes. The key is not copied again, and the old
    // value's bytes are not given back.
    EXPECT_EQ(h->cbFree, used - 5);  // only the new value appended
    EXPECT_STREQ(Get("key"), "abcd");
    int live = 0;
    for (int i = 0; i < h->nBucket; ++i) live += h->rgBucket[i].pszKey != nullptr;
    EXPECT_EQ(live, 1);
}

TEST_F(HashTest, TwentyNinthStoreRebuildsWith119Buckets) {
    std::vector<std::string> keys;
    for (int i = 0; i < 29; ++i) keys.push_back("user" + std::to_string(i));
    for (int i = 0; i < 28; ++i) ASSERT_GE(Set(keys[i], "v" + keys[i]), 0);
    EXPECT_EQ(h->nBucket, 31);  // 28th store made with 27 keys present
    VLIBSZHASH* before = h;
    // Growth is decided before each new key with the old count. With 27 keys, 4 of 31 buckets are
    // free (0.129), so nothing changes. With 28 keys only 3 of 31 are free (0.097 < 0.1), so the
    // block is rebuilt with 4 * 31 - 5 = 119 buckets.
    ASSERT_GE(Set(keys[28], "last"), 0);
    EXPECT_EQ(h->nBucket, 119);
    EXPECT_NE(h, before);
    EXPECT_EQ(h->nItem, 29);
    for (int i = 0; i < 28; ++i) EXPECT_STREQ(Get(keys[i]), ("v" + keys[i]).c_str()) << keys[i];
    EXPECT_STREQ(Get(keys[28]), "last");

    // Then 471 and 1879, every key still reachable.
    for (int i = 29; i < 500; ++i) ASSERT_GE(Set("user" + std::to_string(i), "x"), 0);
    EXPECT_EQ(h->nBucket, 1879);
    EXPECT_EQ(VLIBSzHashGetCount(h), 500);
    for (int i = 0; i < 500; ++i) EXPECT_NE(Get("user" + std::to_string(i)), nullptr);
}

TEST_F(HashTest, StringAreaGrowsByTheStatedRule) {
    std::string big(600, 'v');
    // Key "a", 600 bytes of value and two NULs make 603, which is not below cbFree. With no items
    // the average is taken as the request itself.
    ASSERT_GE(Set("a", big), 0);  // 603 >= 512 free: 512 + 31 * 603 + 603
    EXPECT_EQ(h->cbData, 512 + 31 * 603 + 603);
    EXPECT_EQ(h->nBucket, 31);
    EXPECT_EQ(h->cbFree, h->cbData - 603);
    // A store needing exactly the free bytes grows too; the average per key
    // is cbData / nItem, counted over the old buckets.
    int data = h->cbData, n = h->cbFree;
    // The key "b", n - 3 bytes of value and two NULs need exactly n bytes. With one item the
    // average is cbData, times 30 free buckets, plus n.
    ASSERT_GE(Set("b", std::string(n - 3, 'w')), 0);
    EXPECT_EQ(h->cbData, data + 30 * data + n);
    EXPECT_EQ(Get("a"), big);
}

TEST_F(HashTest, ProbeWrapsFromTheLastBucket) {
    std::vector<std::string> keys = KeysAt(30, 3);
    // Three keys sharing home 30 take bucket 30, then wrap to 0 and 1.
    EXPECT_EQ(Set(keys[0], "0"), 30);
    EXPECT_EQ(Set(keys[1], "1"), 0);
    EXPECT_EQ(Set(keys[2], "2"), 1);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(Get(keys[i]), std::to_string(i).c_str());
    EXPECT_EQ(Get("absent"), nullptr);
}

TEST_F(HashTest, TombstonesKeepChainsAndAreReused) {
    std::vector<std::string> keys = KeysAt(7, 5);
    // Five keys share home 7; the first three fill buckets 7, 8 and 9 in a row.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Set(keys[i], keys[i]), 7 + i);
    EXPECT_STREQ(SzVLIBSzHashRemoveKey(h, keys[1].c_str()), keys[1].c_str());
    EXPECT_EQ(h->nItem, 2);
    EXPECT_EQ(h->rgBucket[8].pszKey, nullptr);
    EXPECT_NE(h->rgBucket[8].pszValue, nullptr);  // a tombstone
    // Removing a key clears only its key pointer. A lookup goes on past such a tombstone and stops
    // only at a bucket whose two pointers are both null.
    EXPECT_STREQ(Get(keys[2]), keys[2].c_str());  // found past it
    EXPECT_EQ(Get(keys[1]), nullptr);
    // A new key takes the first tombstone after its home, here 8, before looking further.
    EXPECT_EQ(Set(keys[3], "new"), 8);  // the tombstone met first

    // A tombstone in the home bucket itself is passed over.
    SzVLIBSzHashRemoveKey(h, keys[0].c_str());
    // With 7 a tombstone and 8 and 9 live, the store skips the home tombstone and takes empty
    // bucket 10.
    EXPECT_EQ(Set(keys[4], "x"), 10);
    EXPECT_EQ(SzVLIBSzHashRemoveKey(h, "absent"), nullptr);
    EXPECT_EQ(SzVLIBSzHashRemoveKey(nullptr, "a"), nullptr);
}

TEST_F(HashTest, EmptyKeyLivesInBucketZeroOrNext) {
    EXPECT_EQ(Set("", "empty"), 0);
    EXPECT_STREQ(Get(""), "empty");
    std::vector<std::string> keys = KeysAt(0, 1);
    // The empty key has home 0, so the next key with home 0 goes to bucket 1.
    EXPECT_EQ(Set(keys[0], "z"), 1);
}

TEST_F(HashTest, ClearTombstonesEverything) {
    Set("root", "0");
    Set("admin", "1");
    int cbData = h->cbData;
    EXPECT_EQ(VLIBSzHashClear(h), h);
    EXPECT_EQ(h->nItem, 0);
    // Clear resets cbFree to the whole area and turns every key into a tombstone; the value
    // pointers stay.
    EXPECT_EQ(h->cbFree, cbData);
    EXPECT_EQ(Get("root"), nullptr);
    // Bucket 12 is the home of "root".
    EXPECT_NE(h->rgBucket[12].pszValue, nullptr);
    EXPECT_GE(Set("admin", "again"), 0);
    EXPECT_STREQ(Get("admin"), "again");
    EXPECT_EQ(VLIBSzHashClear(nullptr), nullptr);
}

TEST_F(HashTest, NullArgumentsFailQuietly) {
    VLIBErrSet(0);
    VLIBSZHASH* nul = nullptr;
    // Null key, value or block make store and lookup fail without setting the error code.
    EXPECT_EQ(VLIBSzHashSetValue(&h, nullptr, "v"), -1);
    EXPECT_EQ(VLIBSzHashSetValue(&h, "k", nullptr), -1);
    EXPECT_EQ(VLIBSzHashSetValue(&nul, "k", "v"), -1);
    EXPECT_EQ(SzVLIBSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(SzVLIBSzHashGetValue(h, nullptr), nullptr);
    EXPECT_EQ(VLIBErrGet(), 0);
    // GetCount with a null block is the call here that sets VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VLIBSzHashGetCount(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(HashTest, EnumKeyListsBucketOrder) {
    VLIBSZLIST* l = PslVLIBSzListAlloc(0);
    VLIBSzListPush(&l, "pre");
    // An empty hash returns 0 and leaves the list alone, while a null hash gives -1.
    EXPECT_EQ(VLIBSzHashEnumKey(h, &l), 0);
    EXPECT_EQ(l->nItem, 1);  // untouched
    EXPECT_EQ(VLIBSzHashEnumKey(nullptr, &l), -1);
    for (const char* k : {"admin", "a", "abc", "root", "abcd"}) Set(k, "v");
    // A null list pointer still returns the key count.
    EXPECT_EQ(VLIBSzHashEnumKey(h, nullptr), 5);
    EXPECT_EQ(VLIBSzHashEnumKey(h, &l), 5);
    std::vector<std::string> got;
    for (int i = 1; i < l->nItem; ++i) got.push_back(l->pszItem[i]);
    // Keys are appended in bucket order, after "pre": a(2), abcd(5), root(12), admin(25), abc(29).
    EXPECT_EQ(got, (std::vector<std::string>{"a", "abcd", "root", "admin", "abc"}));
    VLIBSzListFree(l);
}

TEST_F(HashTest, WriteStreamChecksFormatAndWritesBucketOrder) {
    for (const char* k : {"root", "a"}) Set(k, std::string("v") + k);
    std::string path = sb.P("/tmp/out");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    VLIBErrSet(0);
    // This format is refused with VLIB_ERR_BAD_PARAM, while the next two formats are accepted.
    EXPECT_EQ(VLIBSzHashWriteStream(f, "sec", h, "%s %s\n"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBSzHashWriteStream(f, "sec", h, "%s = %s\n"), 0);
    EXPECT_EQ(VLIBSzHashWriteStream(f, nullptr, h, nullptr), 0);
    // A section name writes a "[sec]" line first, and a null format writes key=value. Text after
    // the two %s, such as %d, is copied literally.
    EXPECT_EQ(VLIBSzHashWriteStream(f, nullptr, h, "%s=\"%s\" %d\n"), 0);  // no printf of callers' text
    fclose(f);
    EXPECT_EQ(sb.Read("/tmp/out"),
              "[sec]\na = va\nroot = vroot\na=va\nroot=vroot\na=\"va\" %d\nroot=\"vroot\" %d\n");

    FILE* ro = fopen(path.c_str(), "r");  // writes to it fail
    VLIBErrSet(0);
    // A stream opened for reading makes every write fail, which gives -1 and VLIB_ERR_WRITE.
    EXPECT_EQ(VLIBSzHashWriteStream(ro, nullptr, h, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    fclose(ro);
}

TEST_F(HashTest, DumpPrintsEveryPair) {
    Set("root", "0");
    Set("a", "1");
    testing::internal::CaptureStdout();
    VLIBSzHashDump(h);
    // Pairs come in bucket order, numbered by item rather than bucket.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0th item: key=a,value=1\n1th item: key=root,value=0\n");
}

TEST_F(HashTest, KeyOrValueFromTheSameHashSurvivesRebuild) {
    for (int i = 0; i < 28; ++i) Set("key" + std::to_string(i), "value" + std::to_string(i));
    // The 29th store rebuilds the block that holds the strings passed in.
    ASSERT_GE(VLIBSzHashSetValue(&h, Get("key3"), Get("key4")), 0);
    ASSERT_GE(VLIBSzHashSetValue(&h, "fresh", SzVLIBSzHashGetValue(h, "key5")), 0);
    EXPECT_EQ(h->nBucket, 119);
    EXPECT_STREQ(Get("value3"), "value4");
    EXPECT_STREQ(Get("fresh"), "value5");
}

TEST_F(HashTest, CountsPastTheIntRangeFailWithoutWrapping) {
    // Only the header is read before the size check.
    VLIBSZHASH fake{};
    // Growing would need 4 * 600000000 - 5 buckets, which is past INT_MAX, so Reserve must fail
    // with out-of-memory before touching any bucket.
    fake.nBucket = 600000000;
    fake.nItem = 599999999;
    fake.cbData = 512;
    fake.cbFree = 512;
    VLIBErrSet(0);
    EXPECT_EQ(VLIBISzHashReserve(&fake, 10), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OUT_OF_MEMORY);

    fake.nBucket = 31;
    fake.nItem = 1;
    // With one item the average is cbData, and 30 * cbData + cbData + 10 overflows an int, so the
    // request fails the same way.
    fake.cbData = INT_MAX - 100;
    fake.cbFree = 5;
    VLIBErrSet(0);
    EXPECT_EQ(VLIBISzHashReserve(&fake, 10), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OUT_OF_MEMORY);
}

// ---- The probing rule, written out plainly, against the hash ----------------------

namespace {

// A model of the block that follows the probing, growth and byte rules step
// by step, without any index: the hash must leave every key in the same
// bucket and keep the same counts.
struct Model {
    // key=false with value=true marks a tombstone; both false mark an empty bucket.
    struct Bucket {
        bool key = false, value = false;  // key set; value set (tombstone if !key)
        std::string k, v;
    };
    int nBucket = 31, nItem = 0, cbData = 512, cbFree = 512;
    std::vector<Bucket> b = std::vector<Bucket>(31);

    int Home(const std::string& k) const { return VLIBISzHashIndex(k.c_str(), nBucket); }
    // Lookup probes from the home bucket with wraparound and stops at the first empty bucket.
    // Tombstones do not stop it, and after a full loop it returns -1.
    int Lookup(const std::string& k) const {
        int h = Home(k);
        if (!b[h].key && !b[h].value) return -1;
        if (b[h].key && b[h].k == k) return h;
        for (int i = (h + 1) % nBucket; i != h; i = (i + 1) % nBucket) {
            if (!b[i].key && !b[i].value) return -1;
            if (b[i].key && b[i].k == k) return i;
        }
        return -1;
    }
    // Slot gives the bucket a store would use: the home if it is empty or holds the key, else the
    // key's bucket found further on. Failing that, it gives the first free bucket after home,
    // where a tombstone counts and the home bucket itself is never remembered.
    int Slot(const std::string& k) const {
        int h = Home(k);
        if (!b[h].key && !b[h].value) return h;
        if (b[h].key && b[h].k == k) return h;
        int remembered = -1;
        for (int i = (h + 1) % nBucket; i != h; i = (i + 1) % nBucket) {
            if (!b[i].key) {
                if (remembered < 0) remembered = i;
                if (!b[i].value) break;
            } else if (b[i].k == k) {
                return i;
            }
        }
        return remembered;
    }
    // Reserve copies the growth rules: more buckets when under 10% are free, and a bigger string
    // area when n is not below cbFree. Either change rebuilds the block.
    void Reserve(int n) {
        int buckets = nBucket, data = cbData;
        if (float(nBucket - nItem) / float(nBucket) < 0.1f) buckets = 4 * nBucket - 5;
        if (n >= cbFree) {
            // The average is rounded toward zero; with no items it falls back to n.
            int avg = nItem ? int(float(cbData) / float(nItem)) : n;
            data = cbData + (nBucket - nItem) * avg + n;
        }
        if (buckets == nBucket && data == cbData) return;
        Model m;
        m.nBucket = buckets;
        m.cbData = m.cbFree = data;
        m.b.assign(size_t(buckets), Bucket());
        // The rebuild walks the old buckets in index order, drops tombstones and charges each live
        // pair key + value + 2 bytes to a fresh area.
        for (const Bucket& x : b) {
            if (!x.key) continue;
            int s = m.Slot(x.k);
            m.b[s] = {true, true, x.k, x.v};
            m.cbFree -= int(x.k.size() + x.v.size() + 2);
            ++m.nItem;
        }
        *this = m;
    }
    // A shorter or equal value is rewritten in place for free. A longer one reserves value + 1
    // bytes and looks the key up again, since a rebuild may have moved it.
    int Set(const std::string& k, const std::string& v) {
        int s = Slot(k);
        if (b[s].key) {
            if (v.size() <= b[s].v.size()) {
                b[s].v = v;
                return s;
            }
            Reserve(int(v.size() + 1));
            s = Lookup(k);
            b[s].v = v;
            cbFree -= int(v.size() + 1);
            return s;
        }
        // A new key reserves key + value + 2 bytes before its slot is chosen, so it lands in the
        // block that results from any rebuild.
        Reserve(int(k.size() + v.size() + 2));
        s = Slot(k);
        b[s] = {true, true, k, v};
        cbFree -= int(k.size() + v.size() + 2);
        ++nItem;
        return s;
    }
    bool Remove(const std::string& k) {
        int i = Lookup(k);
        if (i < 0) return false;
        // Only the key flag is cleared, which leaves a tombstone; the model, like the hash, gives
        // no string bytes back.
        b[i].key = false;
        --nItem;
        return true;
    }
    void Clear() {
        for (Bucket& x : b) x.key = false;
        nItem = 0;
        cbFree = cbData;
    }
};

// Compares counts and which buckets hold a key or a value. Strings are compared only in live
// buckets, because tombstone values may differ.
void ExpectSameAs(const Model& m, const VLIBSZHASH* h, int step) {
    ASSERT_EQ(h->nBucket, m.nBucket) << step;
    ASSERT_EQ(h->nItem, m.nItem) << step;
    ASSERT_EQ(h->cbData, m.cbData) << step;
    ASSERT_EQ(h->cbFree, m.cbFree) << step;
    for (int i = 0; i < m.nBucket; ++i) {
        const VLIBSZHASHBUCKET& b = h->rgBucket[i];
        ASSERT_EQ(b.pszKey != nullptr, m.b[i].key) << step << " bucket " << i;
        ASSERT_EQ(b.pszValue != nullptr, m.b[i].value) << step << " bucket " << i;
        if (m.b[i].key) {
            ASSERT_EQ(b.pszKey, m.b[i].k) << step << " bucket " << i;
            ASSERT_EQ(b.pszValue, m.b[i].v) << step << " bucket " << i;
        }
    }
}

}  // namespace

TEST_F(HashTest, BucketsFollowTheProbingRuleThroughRandomUse) {
    // A fixed seed makes every run use the same sequence of operations.
    std::mt19937 rng(7);
    // Names that differ in a few digits collide heavily under the key sum.
    std::vector<std::string> pool;
    for (int i = 0; i < 2500; ++i) pool.push_back("user" + std::to_string(i));
    for (int i = 0; i < 300; ++i) pool.push_back(std::string(1 + rng() % 6, char('a' + rng() % 3)));
    pool.push_back("");
    Model m;
    for (int step = 0; step < 30000; ++step) {
        const std::string& k = pool[rng() % pool.size()];
        // Out of 1000: 700 are stores, 260 removals, 2 clears and 38 lookups.
        unsigned op = rng() % 1000;
        if (op < 700) {
            std::string v(rng() % 24, char('A' + rng() % 26));
            ASSERT_EQ(Set(k, v), m.Set(k, v)) << step;
        } else if (op < 960) {
            bool had = m.Remove(k);
            ASSERT_EQ(SzVLIBSzHashRemoveKey(h, k.c_str()) != nullptr, had) << step;
        } else if (op < 962) {
            m.Clear();
            VLIBSzHashClear(h);
        } else {
            int i = m.Lookup(k);
            const char* got = Get(k);
            ASSERT_EQ(got != nullptr, i >= 0) << step;
            if (got) {
                ASSERT_EQ(got, m.b[i].v) << step;
            }
        }
        // The full bucket comparison runs every 97 steps, plus once at the end.
        if (step % 97 == 0) ExpectSameAs(m, h, step);
        if (HasFatalFailure()) return;
    }
    ExpectSameAs(m, h, -1);
    EXPECT_EQ(h->nBucket, 1879);  // grew through three rebuilds of the buckets
}

// The blockless placement must give the order a real hash gives, through
// every growth and over clusters of names that differ in a few digits.
TEST_F(HashTest, KeyOrderWithoutABlockIsTheHashsOrder) {
    std::mt19937 rng(7);
    auto name = [&](int kind, int i) {
        if (kind == 0) return "user" + std::to_string(i);
        if (kind == 1) return "@grp" + std::to_string(i % 97) + "x";
        std::string s;
        for (int n = 1 + int(rng() % 12); n > 0; --n) s += char('a' + rng() % 26);
        return s;
    };
    // The counts cover an empty set, both sides of the 29th-key rebuild and several later growths.
    for (int count : {0, 1, 27, 28, 29, 110, 500, 2100, 9000}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::string> names;
            size_t bytes = 0;
            for (int i = 0; i < count; ++i) {
                names.push_back(name(kind, int(rng() % (count + 1))));  // with repeats
                bytes += names.back().size() + 1;
            }
            // The string area is twice the bytes of all names plus 64. SzHashKeyOrder gets the
            // same size, so both sides grow the area the same way.
            const int cb = int(bytes) * 2 + 64;
            VLIBSZHASH* real = PshVLIBSzHashAlloc(cb);
            ASSERT_NE(real, nullptr);
            for (const std::string& n : names) ASSERT_GE(VLIBSzHashSetValue(&real, n.c_str(), ""), 0);
            VLIBSZLIST* list = PslVLIBSzListAlloc(1024);
            ASSERT_GE(VLIBSzHashEnumKey(real, &list), 0);
            std::vector<std::string> want;
            // The list is new, so its items from index 0 are exactly the keys in bucket order.
            for (int i = 0; i < list->nItem; ++i) want.push_back(SzVLIBSzListGet(list, i));
            VLIBSzListFree(list);
            VLIBSzHashFree(real);

            const std::vector<std::string_view> views(names.begin(), names.end());
            std::vector<int> order;
            // The order holds indexes into `names`; a repeated name must appear once and match the
            // real hash.
            ASSERT_TRUE(vexo::SzHashKeyOrder(views, cb, &order));
            std::vector<std::string> got;
            for (int k : order) got.push_back(names[size_t(k)]);
            EXPECT_EQ(got, want) << count << " names of kind " << kind;

            // A repeated set changes nothing, so the first of each name alone,
            // given as known distinct, yields the same order.
            std::vector<std::string_view> firsts;
            // Keeps each name only at its first position, so the distinct flag passed below holds.
            for (size_t i = 0; i < names.size(); ++i)
                if (std::find(names.begin(), names.begin() + long(i), names[i]) == names.begin() + long(i))
                    firsts.push_back(names[i]);
            ASSERT_TRUE(vexo::SzHashKeyOrder(firsts, cb, &order, true));
            got.clear();
            for (int k : order) got.push_back(std::string(firsts[size_t(k)]));
            EXPECT_EQ(got, want) << count << " distinct names of kind " << kind;
        }
    }
}
