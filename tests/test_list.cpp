/*
 * Checks the VLIBSZLIST string list, a single block that holds a header, an array of item pointers
 * after it, the string bytes packed down from its end, and the free gap between them. Inserts that
 * do not fit double the block into a new one, so growing calls take the list's address, while
 * fillers are slots that point at the shared empty byte pszEmpty. The tests cover allocation,
 * insertion, removal, setting, byte-order and case-ignoring sort modes, searches, duplication,
 * dumping and the union, intersection and subtraction operations in both their new-list and
 * in-place forms, checking results, error codes and the block's bookkeeping.
 */
#include <climits>
#include <cstring>
#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vlib_err.h"
#include "vlib_list.h"
#include "vlib_unicode.h"

using vexo::test::SandboxTest;
using Items = std::vector<std::string>;

namespace {

// A marker in Items, never a real item: Make turns it into a gap and Read turns filler slots back
// into it.
const char* kFiller = "<filler>";

// Lists live in slots of the fixture: growth through &slot keeps the slot
// current, and every slot is freed at the end.
class ListTest : public SandboxTest {
protected:
    // Frees every list the test made, including blocks that growth replaced through their slot
    // references.
    void TearDown() override {
        for (VLIBSZLIST* l : owned_) VLIBSzListFree(l);
    }
    // A list of the items in order; kFiller leaves a gap filler. A non-zero
    // mode sorts the list into it afterwards.
    VLIBSZLIST*& Make(const Items& items, int mode = 0, int size = 512) {
        // Each marker skipped raises the next insert index, so a later insert past the end leaves
        // that many filler slots. For example, {"one", F, "two"} puts "two" at 1 + 1 = 2, leaving
        // slot 1 a filler. A trailing marker adds nothing, since no insert follows it.
        VLIBSZLIST* l = PslVLIBSzListAlloc(size);
        int gaps = 0;
        for (const std::string& s : items) {
            if (s == kFiller) {
                ++gaps;
                continue;
            }
            EXPECT_GE(VLIBSzListInsert(&l, l->nItem + gaps, s.c_str()), 0);
            gaps = 0;
        }
        if (mode) VLIBSzListSort(l, mode);
        // Returns a reference to the list's slot so that calls taking &slot can replace a grown
        // block in place.
        return Own(l);
    }
    VLIBSZLIST*& Own(VLIBSZLIST* l) {
        owned_.push_back(l);
        return owned_.back();
    }
    // A deque keeps references to existing elements valid across push_back, which the slot
    // references Make and Own hand out depend on.
    std::deque<VLIBSZLIST*> owned_;
};

Items Read(const VLIBSZLIST* l) {
    Items out;
    for (int i = 0; i < l->nItem; ++i)
        out.push_back(l->pszItem[i] == l->pszEmpty ? kFiller : l->pszItem[i]);
    return out;
}

// One past the last byte of the block, where the string area ends.
char* End(const VLIBSZLIST* l) { return (char*)l + l->nSize; }

// Header, slots, free bytes and string area add up; every item lies inside.
void ExpectSound(const VLIBSZLIST* l) {
    // The block is never below the 512-byte minimum, and its last byte is the NUL that fillers
    // share.
    EXPECT_GE(l->nSize, 512);
    EXPECT_EQ(l->pszEmpty, End(l) - 1);
    EXPECT_EQ(*l->pszEmpty, '\0');
    // Header, pointer slots, free gap and string area must add up to nSize exactly, and every item
    // must point into the string area.
    EXPECT_EQ(VLIB_SZLIST_HEADER + l->nItem * (int)sizeof(char*) + l->nFree + (End(l) - l->EndofFree),
              l->nSize);
    for (int i = 0; i < l->nItem; ++i) {
        EXPECT_GE(l->pszItem[i], l->EndofFree);
        EXPECT_LT(l->pszItem[i], End(l));
    }
}

}  // namespace

TEST_F(ListTest, AllocGivesAtLeast512Bytes) {
    // Requests below 512, zero and negative ones included, get 512; larger ones are kept exactly,
    // so 1000 stays 1000 rather than rounding up.
    struct { int ask, size; } rows[] = {{0, 512}, {-7, 512}, {100, 512}, {512, 512}, {1000, 1000}};
    for (auto r : rows) {
        VLIBSZLIST*& l = Own(PslVLIBSzListAlloc(r.ask));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->nSize, r.size);
        EXPECT_EQ(l->nItem, 0);
        EXPECT_EQ(l->fMode, 0);
        EXPECT_EQ(l->nFree, r.size - VLIB_SZLIST_HEADER);
        EXPECT_EQ(l->EndofFree, End(l));
        ExpectSound(l);
    }
    // The header is four 4-byte fields plus two pointers.
    EXPECT_EQ(VLIB_SZLIST_HEADER, 4 * 4 + 2 * (int)sizeof(char*));
}

TEST_F(ListTest, FirstStringEndsOnTheSharedNul) {
    VLIBSZLIST*& l = Make({"abc"});
    // "abc" sits in the last four bytes, its terminator being the shared NUL at pszEmpty, so the
    // first string costs three bytes.
    EXPECT_EQ(l->pszItem[0], End(l) - 4);
    EXPECT_EQ(l->pszItem[0] + 3, l->pszEmpty);
    ExpectSound(l);
}

TEST_F(ListTest, InsertFarPastTheEndLeavesFillers) {
    VLIBSZLIST*& l = Make({});
    // Inserting at 3 into an empty list returns 3 and makes four slots, the first three fillers,
    // which Get reads as "" but Find skips.
    EXPECT_EQ(VLIBSzListInsert(&l, 3, "x"), 3);
    EXPECT_EQ(l->nItem, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(l->pszItem[i], l->pszEmpty);
        EXPECT_STREQ(SzVLIBSzListGet(l, i), "");
    }
    EXPECT_STREQ(SzVLIBSzListGet(l, 3), "x");
    EXPECT_EQ(VLIBSzListFind(l, ""), -1);  // fillers are not items to a search
    EXPECT_EQ(VLIBSzListFind(l, "x"), 3);
    ExpectSound(l);

    // Past the end of a block: growth brings the fillers along.
    VLIBSZLIST*& m = Make({"a"});
    EXPECT_EQ(VLIBSzListInsert(&m, 100, "z"), 100);
    EXPECT_EQ(m->nItem, 101);
    // 101 slots of pointers no longer fit in 512 bytes, so the block doubles to 1024 and the
    // fillers are copied with it.
    EXPECT_EQ(m->nSize, 1024);
    EXPECT_STREQ(m->pszItem[0], "a");
    EXPECT_EQ(m->pszItem[50], m->pszEmpty);
    EXPECT_STREQ(m->pszItem[100], "z");
    ExpectSound(m);
}

TEST_F(ListTest, InsertInsideShiftsAndUnshiftGoesFirst) {
    VLIBSZLIST*& l = Make({"a", "c"});
    EXPECT_EQ(VLIBSzListInsert(&l, 1, "b"), 1);
    EXPECT_EQ(VLIBSzListUnshift(&l, "0"), 0);
    EXPECT_EQ(VLIBSzListPush(&l, "d"), 4);
    EXPECT_EQ(Read(l), (Items{"0", "a", "b", "c", "d"}));
    ExpectSound(l);
}

TEST_F(ListTest, LongPushDoublesUntilItFits) {
    VLIBSZLIST* l = PslVLIBSzListAlloc(0);
    VLIBSZLIST* before = l;
    std::string big(2000, 'q');
    // A 2000-byte string doubles the block twice, 512 to 1024 to 2048, and the block moves, which
    // is why the push takes &l.
    EXPECT_EQ(VLIBSzListPush(&l, big.c_str()), 0);
    Own(l);
    EXPECT_NE(l, before);
    EXPECT_EQ(l->nSize, 2048);
    EXPECT_EQ(SzVLIBSzListGet(l, 0), big);
    ExpectSound(l);

    // Every item survives the repacking, fillers stay fillers, dead bytes go.
    VLIBSZLIST*& m = Make({"one", kFiller, "two", "three"});
    // Removing "three" leaves its bytes dead in the string area; the repack during growth to 4096
    // drops them.
    SzVLIBSzListRemove(m, 3);
    int freeBefore = m->nFree;
    before = m;
    ASSERT_EQ(VLIBSzListPush(&m, big.c_str()), 3);
    EXPECT_EQ(Read(m), (Items{"one", kFiller, "two", big}));
    EXPECT_EQ(m->nSize, 4096);
    EXPECT_GT(m->nFree, freeBefore);
    ExpectSound(m);
}

TEST_F(ListTest, SizesPastTheIntRangeFailWithoutWrapping) {
    VLIBSZLIST*& l = Make({"a"});
    VLIBSZLIST* before = l;
    VLIBErrSet(0);
    // An index near INT_MAX makes the needed size overflow an int, so the insert fails with
    // VLIB_ERR_OUT_OF_MEMORY.
    EXPECT_EQ(VLIBSzListInsert(&l, INT_MAX, "x"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OUT_OF_MEMORY);
    // With INT_MAX / 8 the slot bytes come close to INT_MAX, so adding the header and string runs
    // past the int range; the call fails and the list keeps its block and items.
    EXPECT_EQ(VLIBSzListInsert(&l, INT_MAX / 8, "x"), -1);
    EXPECT_EQ(l, before);
    EXPECT_EQ(Read(l), (Items{"a"}));
    ExpectSound(l);
}

TEST_F(ListTest, RemovedStringsStayReadable) {
    VLIBSZLIST*& l = Make({"alpha", "beta", "gamma", "delta"});
    // Removal frees no string bytes, so the three returned pointers stay readable while later
    // pushes fit without growth and nothing moves.
    const char* removed = SzVLIBSzListRemove(l, 1);
    const char* popped = SzVLIBSzListPop(l);
    const char* shifted = SzVLIBSzListShift(l);
    for (int i = 0; i < 5; ++i) ASSERT_GE(VLIBSzListPush(&l, "zz"), 0);
    EXPECT_EQ(l->nSize, 512);  // no growth happened
    EXPECT_STREQ(removed, "beta");
    EXPECT_STREQ(popped, "delta");
    EXPECT_STREQ(shifted, "alpha");
    EXPECT_EQ(Read(l), (Items{"gamma", "zz", "zz", "zz", "zz", "zz"}));
    ExpectSound(l);
}

TEST_F(ListTest, BadArgumentsAndEmptyLists) {
    VLIBSZLIST*& l = Make({});
    VLIBSZLIST* nul = nullptr;
    // Every call in this array runs once as the array is built, before the loop, which only
    // reports which ones failed.
    struct { const char* name; bool failed; } rows[] = {
        {"push NULL string", VLIBSzListPush(&l, nullptr) == -1},
        {"push NULL address", VLIBSzListPush(nullptr, "a") == -1},
        {"push NULL list", VLIBSzListPush(&nul, "a") == -1},
        {"insert negative", VLIBSzListInsert(&l, -1, "a") == -1},
        {"get NULL", SzVLIBSzListGet(nullptr, 0) == nullptr},
        {"get out of range", SzVLIBSzListGet(l, 0) == nullptr},
        {"remove empty", SzVLIBSzListRemove(l, 0) == nullptr},
        {"pop empty", SzVLIBSzListPop(l) == nullptr},
        {"shift empty", SzVLIBSzListShift(l) == nullptr},
        {"pop NULL", SzVLIBSzListPop(nullptr) == nullptr},
        {"set outside", VLIBSzListSet(&l, 0, "a") == -1},
        {"find NULL", VLIBSzListFind(nullptr, "a") == -1},
        {"mode of NULL", VLIBSzListGetMode(nullptr) == -1},
    };
    for (auto& r : rows) {
        VLIBErrSet(0);
        EXPECT_TRUE(r.failed) << r.name;
    }
    // Each failure above set 0x0D00; check one in isolation as well.
    VLIBErrSet(0);
    EXPECT_EQ(SzVLIBSzListRemove(l, 0), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // The calls that accept null and do nothing leave the error code at its previous value, 0x1234
    // here.
    VLIBErrSet(0x1234);
    EXPECT_EQ(VLIBSzListModeOf(nullptr), -1);
    EXPECT_EQ(VLIBSzListClear(nullptr), nullptr);
    VLIBSzListSort(nullptr, 1);
    VLIBSzListFree(nullptr);
    EXPECT_EQ(VLIBErrGet(), 0x1234);
}

TEST_F(ListTest, ClearKeepsSizeAndMode) {
    VLIBSZLIST*& l = Make({"b", "a"}, VLIB_SZLIST_SORTED, 800);
    // Clear returns the same list, empties it and restores the full free gap, keeping the 800-byte
    // size and the sorted mode.
    EXPECT_EQ(VLIBSzListClear(l), l);
    EXPECT_EQ(l->nItem, 0);
    EXPECT_EQ(l->nSize, 800);
    EXPECT_EQ(l->fMode, VLIB_SZLIST_SORTED);
    EXPECT_EQ(l->nFree, 800 - VLIB_SZLIST_HEADER);
    EXPECT_EQ(l->EndofFree, End(l));
    ExpectSound(l);
}

TEST_F(ListTest, SortedPushFindsByBisection) {
    VLIBSZLIST*& l = Make({}, VLIB_SZLIST_SORTED);
    EXPECT_EQ(VLIBSzListPush(&l, "b"), 0);
    EXPECT_EQ(VLIBSzListPush(&l, "a"), 0);
    // A sorted push returns its index and places a new item before an equal one, so the second "b"
    // goes to 1.
    EXPECT_EQ(VLIBSzListPush(&l, "b"), 1);  // before the equal item
    EXPECT_EQ(Read(l), (Items{"a", "b", "b"}));
    EXPECT_EQ(VLIBSzListFind(l, "b"), 1);
    VLIBErrSet(0x77);
    // A failed search returns -1 but leaves the error code untouched.
    EXPECT_EQ(VLIBSzListFind(l, "c"), -1);
    EXPECT_EQ(VLIBErrGet(), 0x77);

    // Unsigned byte order: a string before its extensions, high bytes last.
    VLIBSzListUnshift(&l, "\xc3\xa9");
    VLIBSzListPush(&l, "ab");
    VLIBSzListInsert(&l, 0, "B");
    // Uppercase ASCII sorts before lowercase, and the high-byte string sorts last.
    EXPECT_EQ(Read(l), (Items{"B", "a", "ab", "b", "b", "\xc3\xa9"}));
}

TEST_F(ListTest, FindKindMustMatchTheMode) {
    VLIBSZLIST*& c = Make({"a"}, VLIB_SZLIST_CASE);
    VLIBSZLIST*& s = Make({"a"}, VLIB_SZLIST_SORTED);
    VLIBErrSet(0);
    // Find on a case-mode list and CaseFind on a sorted list are refused with the bad-parameter
    // code; the search kind must match the list's mode.
    EXPECT_EQ(VLIBSzListFind(c, "a"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    VLIBErrSet(0);
    EXPECT_EQ(VLIBSzListCaseFind(s, "a"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBSzListCaseFind(c, "A"), 0);
}

TEST_F(ListTest, CaseModeOrdersAndFindsIgnoringCase) {
    VLIBSZLIST*& l = Make({"delta", "Bravo", "alpha", "Charlie"}, VLIB_SZLIST_CASE);
    EXPECT_EQ(Read(l), (Items{"alpha", "Bravo", "Charlie", "delta"}));
    EXPECT_EQ(VLIBSzListCaseFind(l, "CHARLIE"), 2);
    EXPECT_EQ(VLIBSzListCaseFind(l, "echo"), -1);
    // "BETA" lands between alpha and Bravo at 1; "ALPHA" goes before its case-equal "alpha" at 0.
    EXPECT_EQ(VLIBSzListPush(&l, "BETA"), 1);
    EXPECT_EQ(VLIBSzListPush(&l, "ALPHA"), 0);  // before its case-equal item

    // Unsorted list: linear scan, fillers passed over.
    VLIBSZLIST*& u = Make({"x", kFiller, "Root"});
    // On a mode-0 list CaseFind still ignores case, and an empty key finds no filler.
    EXPECT_EQ(VLIBSzListCaseFind(u, "ROOT"), 2);
    EXPECT_EQ(VLIBSzListCaseFind(u, ""), -1);
}

TEST_F(ListTest, CaseSortStaysConsistentWhenCollationFails) {
    // Invalid UTF-8 cannot be collated; the sort must still see one order.
    Items in = {"\xff" "b", "delta", "\xc3", "Alpha", "\xff" "a", "charlie", "\xfe", "bravo"};
    // Four copies of the eight strings give 32 items in a 4096-byte block.
    const Items once = in;
    for (int round = 0; round < 3; ++round) in.insert(in.end(), once.begin(), once.end());
    VLIBSZLIST*& l = Make(in, VLIB_SZLIST_CASE, 4096);
    ASSERT_EQ(l->nItem, (int)in.size());
    // Every adjacent pair must compare non-positive under the library's own comparator, so the
    // order is consistent even where collation fails.
    for (int i = 0; i + 1 < l->nItem; ++i)
        EXPECT_LE(VLIBISzListCaseCmp(&l->pszItem[i], &l->pszItem[i + 1]), 0) << i;
    EXPECT_EQ(VLIBSzListCaseFind(l, "CHARLIE") >= 0, true);
    Items got = Read(l);
    EXPECT_EQ(got.front(), "Alpha");
    EXPECT_EQ(got.back(), "\xff" "b");  // uncollatable strings last, in byte order
}

// Sorting a mode-0 list drops its fillers and sets the mode word, SORTED giving 1.
TEST_F(ListTest, SortDropsFillersAndOnlyAModeZeroListIsSorted) {
    VLIBSZLIST*& l = Make({"pear", kFiller, kFiller, "apple", kFiller, "fig"});
    VLIBSzListSort(l, VLIB_SZLIST_SORTED);
    EXPECT_EQ(Read(l), (Items{"apple", "fig", "pear"}));
    EXPECT_EQ(l->fMode, 1);
    ExpectSound(l);
    VLIBSzListPush(&l, "Zebra");
    // Already sorted, the list keeps its byte order, with Zebra first, and only the mode becomes
    // 16; resetting to 0 first lets the case sort reorder it.
    VLIBSzListSort(l, VLIB_SZLIST_CASE);  // only the mode word changes
    EXPECT_EQ(l->fMode, 16);
    EXPECT_EQ(Read(l), (Items{"Zebra", "apple", "fig", "pear"}));
    VLIBSzListSort(l, 0);
    VLIBSzListSort(l, VLIB_SZLIST_CASE);
    EXPECT_EQ(Read(l), (Items{"apple", "fig", "pear", "Zebra"}));
    EXPECT_EQ(VLIBSzListGetMode(l), 16);
}

// A fixed seed makes the strings repeatable: 3000 strings of length 0 to 20 over five bytes, which
// include a low control byte and two high bytes.
TEST_F(ListTest, ByteSortOfManyItemsMatchesStrcmp) {
    // Shared prefixes, ends inside and past eight bytes, high and low bytes.
    std::mt19937 rng(3);
    const char alphabet[] = {'a', 'b', '\x01', '\xff', '\x80'};
    Items in;
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 21, 'a');
        for (char& c : s) c = alphabet[rng() % 5];
        // Some share their first sixteen bytes and differ after them.
        if (i % 10 == 0) s = "0123456789abcdef" + s.substr(0, rng() % 4);
        // Every tenth string is a 16-byte prefix plus up to three more bytes, so comparisons must
        // look past the first sixteen bytes.
        in.push_back(s);
    }
    VLIBSZLIST*& l = Make(in, VLIB_SZLIST_SORTED, 1 << 16);
    Items want = in;
    // strcmp compares bytes as unsigned char, the order the sorted mode must match.
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(Read(l), want);
    for (const std::string& s : {in[0], in[1234], in[2999]}) {
        int i = VLIBSzListFind(l, s.c_str());
        ASSERT_GE(i, 0);
        EXPECT_EQ(l->pszItem[i], s);
    }
}

TEST_F(ListTest, EmptyStringFirstIsAnItemNotAFiller) {
    VLIBSZLIST*& l = Make({"", "b"});
    // A pushed empty string gets its own byte, not pszEmpty, so Find sees it and Sort keeps it.
    EXPECT_NE(l->pszItem[0], l->pszEmpty);
    EXPECT_EQ(VLIBSzListFind(l, ""), 0);
    VLIBSzListSort(l, VLIB_SZLIST_SORTED);
    EXPECT_EQ(Read(l), (Items{"", "b"}));
    ExpectSound(l);
}

TEST_F(ListTest, SetReplacesInPlaceOrCopiesAndGrows) {
    VLIBSZLIST*& l = Make({"long-item", "b"});
    int freeBefore = l->nFree;
    const char* at = l->pszItem[0];
    // A shorter value reuses the old bytes in place: the pointer and the free count stay the same.
    EXPECT_EQ(VLIBSzListSet(&l, 0, "short"), 0);
    EXPECT_EQ(l->pszItem[0], at);
    EXPECT_EQ(l->nFree, freeBefore);

    // Fill the block, then a longer value must grow it and keep the rest.
    while (l->nFree > 40) VLIBSzListPush(&l, "filling");
    // With the free gap at 40 bytes or less, a 100-byte value forces growth to 1024 while the
    // count and the other items stay.
    int n = l->nItem;
    std::string longer(100, 'L');
    EXPECT_EQ(VLIBSzListSet(&l, 1, longer.c_str()), 1);
    EXPECT_EQ(l->nSize, 1024);
    EXPECT_EQ(l->nItem, n);
    EXPECT_STREQ(l->pszItem[0], "short");
    EXPECT_EQ(SzVLIBSzListGet(l, 1), longer);
    EXPECT_STREQ(l->pszItem[n - 1], "filling");
    ExpectSound(l);

    // Sorted list: the result is the string's new position.
    VLIBSZLIST*& s = Make({"a", "c", "e"}, VLIB_SZLIST_SORTED);
    // In a sorted list Set returns the value's new position: "zz" moves to the end, at 2.
    EXPECT_EQ(VLIBSzListSet(&s, 0, "zz"), 2);
    EXPECT_EQ(Read(s), (Items{"c", "e", "zz"}));
    VLIBSZLIST*& c = Make({"a", "c", "e"}, VLIB_SZLIST_CASE);
    // In case mode "B" sorts between "a" and "c", at 1.
    EXPECT_EQ(VLIBSzListSet(&c, 2, "B"), 1);
    EXPECT_EQ(Read(c), (Items{"a", "B", "c"}));
}

TEST_F(ListTest, ItemOfTheSameListSurvivesGrowth) {
    VLIBSZLIST* l = PslVLIBSzListAlloc(0);
    std::string big(300, 'x');
    VLIBSzListPush(&l, big.c_str());
    VLIBSzListPush(&l, big.c_str());
    // Pushing its own item forces a doubling that frees the old block.
    ASSERT_EQ(VLIBSzListPush(&l, l->pszItem[0]), 2);
    // The new value is built in a std::string first, then Set replaces item 1 with it, which comes
    // back at index 1.
    ASSERT_EQ(VLIBSzListSet(&l, 1, (std::string(l->pszItem[0]) + "y").c_str()), 1);
    Own(l);
    EXPECT_EQ(SzVLIBSzListGet(l, 2), big);
    EXPECT_EQ(SzVLIBSzListGet(l, 1), big + "y");
}

TEST_F(ListTest, DupCopiesItemsFillersAndMode) {
    VLIBSZLIST*& l = Make({"b", kFiller, "a"}, 0, 700);
    // The duplicate keeps the 700-byte size, the filler slots and, as the second list shows, the
    // mode.
    VLIBSZLIST*& d = Own(VLIBSzListDup(l));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nSize, 700);
    EXPECT_EQ(Read(d), Read(l));
    ExpectSound(d);
    VLIBSZLIST*& s = Make({"b", "a"}, VLIB_SZLIST_CASE);
    EXPECT_EQ(Own(VLIBSzListDup(s))->fMode, VLIB_SZLIST_CASE);
}

TEST_F(ListTest, BinarySearchAnswersComplementOfInsertionPoint) {
    VLIBSZLIST*& l = Make({"b", "d", "f"}, VLIB_SZLIST_SORTED);
    struct { const char* key; int want; } rows[] = {
        {"a", ~0}, {"b", 1 - 1}, {"c", ~1}, {"d", 1}, {"e", ~2}, {"f", 2}, {"g", ~3}};
    for (auto r : rows) EXPECT_EQ(VLIBISzListBinarySearch(l, 2, 0, r.key, 0), r.want) << r.key;
    EXPECT_EQ(VLIBISzListBinarySearch(l, -1, 0, "a", 0), -1);
}

TEST_F(ListTest, DumpPrintsEveryItem) {
    VLIBSZLIST*& l = Make({"one", "two"});
    // Dump writes to stdout, which gtest's capture collects for the substring checks.
    testing::internal::CaptureStdout();
    VLIBSzListDump(l);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" start address \n"), std::string::npos);
    EXPECT_NE(out.find(" pszItem[1]=two\n"), std::string::npos);
    EXPECT_NE(out.find("nSize =512 \t nItem =2 \t nFree ="), std::string::npos);
}

// ---- Set operations ------------------------------------------------------------

namespace {
enum Op { kUnion, kIntersect, kSubtract };
// One row per operation and mode pair: inputs A and B with their modes, A after the in-place form,
// and the new list with its mode.
struct SetRow {
    const char* name;
    Op op;
    Items a;
    int ma;
    Items b;
    int mb;
    Items inPlace;   // A afterwards, flag 0 (mode stays A's)
    Items fresh;     // the new list, flag 0x1000
    int freshMode;
};
// The values 1 and 16 that Sort writes into the mode word.
const int S = VLIB_SZLIST_SORTED, C = VLIB_SZLIST_CASE;
const char* F = kFiller;

// As a sample row, union 0/0 in place adds c once and d while dropping A's filler, but the new
// list keeps both of B's c. In intersect 16/16 the in-place A keeps its own "B", while the new
// list takes B's spelling "b".
const SetRow kSetRows[] = {
    {"union 0/0", kUnion, {"a", F, "b"}, 0, {"b", "c", "c", F, "d"}, 0,
     {"a", "b", "c", "d"}, {"a", "b", "c", "c", "d"}, 0},
    {"union 0/1", kUnion, {"c", "a", "x"}, 0, {"a", "b", "c"}, S,
     {"x", "a", "b", "c"}, {"a", "b", "c", "x"}, 0},
    {"union 0/16", kUnion, {"C", "a", "x"}, 0, {"a", "b", "c"}, C,
     {"x", "a", "b", "c"}, {"a", "b", "c", "x"}, 0},
    {"union 1/0", kUnion, {"a", "c"}, S, {"d", "b", "b", "a"}, 0,
     {"a", "b", "c", "d"}, {"a", "c", "d", "b"}, 0},
    {"union 16/0", kUnion, {"a", "C"}, C, {"c", "B", "b"}, 0,
     {"a", "B", "C"}, {"a", "C", "B"}, 0},
    {"union 1/1", kUnion, {"a", "c", "e"}, S, {"b", "c", "c", "f"}, S,
     {"a", "b", "c", "c", "e", "f"}, {"a", "b", "c", "c", "e", "f"}, S},
    {"union 16/16", kUnion, {"a", "C"}, C, {"A", "b", "c"}, C,
     {"a", "b", "C"}, {"a", "b", "C"}, C},
    {"intersect 0/0", kIntersect, {"a", "b", F, "c", "a"}, 0, {"a", "a", "c", "d"}, 0,
     {"a", "c", "a"}, {"a", "a", "c", "a", "a"}, 0},
    {"intersect 1/0", kIntersect, {"a", "b", "c"}, S, {"c", "a"}, 0,
     {"a", "c"}, {"a", "c"}, 0},
    {"intersect 16/0 bytes", kIntersect, {"a", "B"}, C, {"b", "a"}, 0,
     {"a"}, {"a"}, 0},
    {"intersect 0/1", kIntersect, {"c", "a", "x", "a"}, 0, {"a", "c"}, S,
     {"c", "a", "a"}, {"c", "a", "a"}, 0},
    {"intersect 0/16", kIntersect, {"C", "x"}, 0, {"a", "c"}, C,
     {"C"}, {"C"}, 0},
    {"intersect 1/1", kIntersect, {"a", "b", "b", "c"}, S, {"b", "c", "c", "d"}, S,
     {"b", "c"}, {"b", "c"}, S},
    {"intersect 16/16", kIntersect, {"a", "B"}, C, {"b", "C"}, C,
     {"B"}, {"b"}, C},
    {"subtract 0/0", kSubtract, {"a", F, "b", "a", "c"}, 0, {"a", "d"}, 0,
     {"b", "c"}, {"b", "c"}, 0},
    {"subtract 1/0", kSubtract, {"a", "a", "b", "c"}, S, {"a", "c", "x"}, 0,
     {"a", "b"}, {"a", "b"}, 0},
    {"subtract 16/0", kSubtract, {"a", "B"}, C, {"b"}, 0,
     {"a"}, {"a"}, 0},
    {"subtract 0/1", kSubtract, {"c", "a", "x", "a"}, 0, {"a"}, S,
     {"c", "x"}, {"c", "x"}, 0},
    {"subtract 0/16", kSubtract, {"c", "A", "x"}, 0, {"a", "X"}, C,
     {"c"}, {"c"}, 0},
    {"subtract 1/1", kSubtract, {"a", "b", "b", "c"}, S, {"b", "c", "c"}, S,
     {"a", "b"}, {"a", "b"}, S},
    {"subtract 16/16", kSubtract, {"a", "B", "c"}, C, {"b"}, C,
     {"a", "c"}, {"a", "c"}, C},
};

// Union takes the list's address because the in-place form may grow A into a new block; the other
// two take A itself.
VLIBSZLIST* RunOp(Op op, VLIBSZLIST** a, const VLIBSZLIST* b, int flag) {
    switch (op) {
    case kUnion: return PslVLIBSzListUnion(a, b, flag);
    case kIntersect: return PslVLIBSzListIntersect(*a, b, flag);
    default: return PslVLIBSzListSubtract(*a, b, flag);
    }
}
}  // namespace

TEST_F(ListTest, SetOperationsRowByRow) {
    for (const SetRow& r : kSetRows) {
        SCOPED_TRACE(r.name);
        // New list: A is left alone, fillers included.
        VLIBSZLIST*& a = Make(r.a, r.ma);
        // The new-list form runs first, and A is checked unchanged, so the in-place form starts
        // from the same input.
        VLIBSZLIST*& b = Make(r.b, r.mb);
        Items aBefore = Read(a);
        VLIBSZLIST* n = RunOp(r.op, &a, b, VLIB_SZLIST_SETOP_NEW);
        ASSERT_NE(n, nullptr);
        Own(n);
        EXPECT_EQ(Read(n), r.fresh);
        EXPECT_EQ(n->fMode, r.freshMode);
        EXPECT_EQ(Read(a), aBefore);
        ExpectSound(n);

        // In place: the changed A is the result, its mode kept.
        VLIBSZLIST* got = RunOp(r.op, &a, b, VLIB_SZLIST_SETOP_INPLACE);
        // The in-place result is A itself, its mode kept, and the block must still balance.
        EXPECT_EQ(got, a);
        EXPECT_EQ(Read(a), r.inPlace);
        EXPECT_EQ(a->fMode, r.ma);
        ExpectSound(a);
    }
}

TEST_F(ListTest, InPlaceUnionFollowsTheGrowingBlock) {
    VLIBSZLIST* a = PslVLIBSzListAlloc(0);
    VLIBSZLIST*& b = Make({});
    for (int i = 0; i < 60; ++i) VLIBSzListPush(&b, ("name-" + std::to_string(i)).c_str());
    // Sixty names do not fit in 512 bytes, so the in-place union grows A and writes the new block
    // back through &a.
    VLIBSZLIST* got = PslVLIBSzListUnion(&a, b, 0);
    Own(a);
    EXPECT_EQ(got, a);
    EXPECT_EQ(a->nItem, 60);
    EXPECT_GT(a->nSize, 512);
    ExpectSound(a);
}

TEST_F(ListTest, SetOperationsWithTheSameListTwice) {
    VLIBSZLIST*& a = Make({"x", "y", "x"});
    // Subtracting a list from itself empties it, and a union with itself leaves it unchanged.
    EXPECT_EQ(PslVLIBSzListSubtract(a, a, 0), a);
    EXPECT_EQ(a->nItem, 0);
    VLIBSZLIST*& u = Make({"p", "q"}, VLIB_SZLIST_SORTED);
    EXPECT_EQ(PslVLIBSzListUnion(&u, u, 0), u);
    EXPECT_EQ(Read(u), (Items{"p", "q"}));
}

TEST_F(ListTest, SetOperationsRefuseMixedModesAndNull) {
    VLIBSZLIST*& s = Make({"a"}, VLIB_SZLIST_SORTED);
    VLIBSZLIST*& c = Make({"a"}, VLIB_SZLIST_CASE);
    // Each call runs as the array is built. Mixed modes, a null list or address and the unknown
    // flag 0x2000 all give null.
    struct { const char* name; VLIBSZLIST* got; } rows[] = {
        {"union 1/16", PslVLIBSzListUnion(&s, c, 0)},
        {"intersect 16/1", PslVLIBSzListIntersect(c, s, 0x1000)},
        {"subtract NULL B", PslVLIBSzListSubtract(s, nullptr, 0)},
        {"union NULL address", PslVLIBSzListUnion(nullptr, s, 0)},
        {"intersect NULL A", PslVLIBSzListIntersect(nullptr, s, 0)},
        {"unknown flag", PslVLIBSzListSubtract(s, s, 0x2000)},
    };
    for (auto& r : rows) EXPECT_EQ(r.got, nullptr) << r.name;
    VLIBErrSet(0);
    EXPECT_EQ(PslVLIBSzListUnion(&s, c, 0x1000), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A refused union reports the bad-parameter code and leaves s unchanged.
    EXPECT_EQ(Read(s), (Items{"a"}));
}

TEST_F(ListTest, CollationErrorFailsAMerge) {
    VLIBSZLIST*& a = Make({"a", "b"}, VLIB_SZLIST_CASE);
    VLIBSZLIST*& b = Make({}, 0);
    // Raw "\xff" cannot be collated; build the sorted list by hand.
    VLIBSzListPush(&b, "\xff");
    // The mode word is set by hand so the string stays in the list without sorting.
    b->fMode = VLIB_SZLIST_CASE;
    // -2 is the value the comparator returns here for this pair.
    ASSERT_EQ(VLIBUnicodeUTF8StrCaseCmp("a", "\xff"), -2);
    EXPECT_EQ(PslVLIBSzListIntersect(a, b, VLIB_SZLIST_SETOP_NEW), nullptr);
    EXPECT_EQ(PslVLIBSzListUnion(&a, b, VLIB_SZLIST_SETOP_NEW), nullptr);
    EXPECT_EQ(PslVLIBSzListUnion(&a, b, 0), nullptr);
    // The failed merges return null, and the in-place attempt leaves A in its case mode with its
    // block still balanced.
    EXPECT_EQ(a->fMode, VLIB_SZLIST_CASE);  // left sorted in its mode
    ExpectSound(a);
}
