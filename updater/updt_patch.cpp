// Patch table: one row per flash partition of the edition, built from the
// FIS directory and the package, and the resize that moves erase blocks to
// images that no longer fit.
#include "updt_patch.h"

#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "updt_state.h"
#include "vexo_internal.h"

extern "C" {

// Shared by gPatchInfoNormal and the initial gPatchInfo, so both start as the same eight rows.
// Each row pairs a FIS partition name with its package file, and the all-null row ends the table.
#define UPDT_NORMAL_ROWS                                   \
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},         \
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},                \
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},                 \
    {"AllLib.tgz", "AllLib.tgz", 0, 0, 0, 0, 0, 0},        \
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},                \
    {"vexocfg", "vexocfg", 0, 0, 0, 0, 0, 0},              \
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0}, \
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},  \
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0}

// Maps each normal-edition FIS name to its device in partition order, from /dev/mtd0 to /dev/mtd7.
// Shared by gDeviceMapNormal and the initial gDeviceMap.
#define UPDT_NORMAL_DEVICES                                                         \
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"}, {"rd.gz", "/dev/mtd2"},      \
    {"AllLib.tgz", "/dev/mtd3"}, {"vendor", "/dev/mtd4"}, {"vexocfg", "/dev/mtd5"}, \
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"}, {nullptr, nullptr}

const UPDTPATCHINFO gPatchInfoNormal[UPDT_MAX_PARTITION + 1] = {UPDT_NORMAL_ROWS};

// The pikkel edition has six rows, with no AllLib.tgz or vexocfg. The unlisted trailing entries
// are zero-initialised, so their part is null and they also end the table.
const UPDTPATCHINFO gPatchInfoPikkel[UPDT_MAX_PARTITION + 1] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0},
};

const UPDTDEVICEMAP gDeviceMapNormal[UPDT_MAX_PARTITION + 1] = {UPDT_NORMAL_DEVICES};

// Without AllLib.tgz the device numbers close up: vendor is /dev/mtd3 here but /dev/mtd4 in the
// normal map.
const UPDTDEVICEMAP gDeviceMapPikkel[UPDT_MAX_PARTITION + 1] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"}, {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"}, {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

// Starts as the normal edition, so name lookups work before UPDTSelectEditionTables runs.
UPDTPATCHINFO gPatchInfo[UPDT_MAX_PARTITION + 1] = {UPDT_NORMAL_ROWS};
UPDTDEVICEMAP gDeviceMap[UPDT_MAX_PARTITION + 1] = {UPDT_NORMAL_DEVICES};
// Stays 0 until UPDTInitPatchInfo reads the geometry; ErrUPDTAdjustPartitionSize refuses to run
// while it is 0.
uint32_t gEraseBlockSize = 0;

}  // extern "C"

namespace {

// Places of the FIS directory's entries as read before the resize; rows are
// checked against those the table does not hold.
struct Extent {
    std::string name;
    uint64_t start;
    uint64_t size;
};
// Filled by UPDTInitPatchInfo from every FIS entry. ErrUPDTAdjustPartitionSize uses it to set the
// flash bounds and to find entries that no row covers.
std::vector<Extent> gFisExtents;

// Copies all UPDT_MAX_PARTITION + 1 rows, terminator included, so nothing from the other edition
// survives. Returns one past the last named row: 8 for normal, 6 for pikkel.
int CopyTables(int fPikkel) {
    const UPDTPATCHINFO* rows = fPikkel ? gPatchInfoPikkel : gPatchInfoNormal;
    const UPDTDEVICEMAP* devs = fPikkel ? gDeviceMapPikkel : gDeviceMapNormal;
    int n = 0;
    for (int i = 0; i <= UPDT_MAX_PARTITION; ++i) {
        gPatchInfo[i] = rows[i];
        gDeviceMap[i] = devs[i];
        if (rows[i].part) n = i + 1;
    }
    return n;
}

// Restores the start-up state: normal tables, no erase block size, no saved extents.
void ResetTables() {
    CopyTables(0);
    gEraseBlockSize = 0;
    gFisExtents.clear();
}

vexo::ResetHook gReset(&ResetTables);

// A FIS name fills 16 bytes, with or without a terminator.
std::string FisName(const char (&name)[16]) { return std::string(name, strnlen(name, sizeof name)); }

bool SameName(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

bool IsBootLoader(const char* name) { return name && strcasecmp(name, "RedBoot") == 0; }

// Treats both ranges as half-open, and an empty range never overlaps. For example, a=0,
// alen=0x20000, b=0x20000 only touch, so the result is false.
bool Overlap(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
    return alen && blen && a < b + blen && b < a + alen;
}

}  // namespace

extern "C" {

int UPDTSelectEditionTables(int fPikkel) { return CopyTables(fPikkel); }

// Scans gDeviceMap case-insensitively and stops at a null name or after UPDT_MAX_PARTITION rows.
// The string returned belongs to the table.
const char* SzUPDTGetDeviceByName(const char* name) {
    if (!name) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    for (int i = 0; i < UPDT_MAX_PARTITION && gDeviceMap[i].name; ++i)
        if (strcasecmp(gDeviceMap[i].name, name) == 0) return gDeviceMap[i].device;
    vexo::Log(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
    return nullptr;
}

// Gives the first entry whose name matches case-insensitively. Entry names may fill all 16 bytes
// without a terminator. With count 0 it logs the name as unknown and returns -1.
int GetIdxByName(const char* name, const VEXOFISENTRY* entries, int count) {
    if (!name || !entries || count < 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (SameName(name, FisName(entries[i].name))) return i;
    vexo::Log(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
    return -1;
}

// ErrUPDTAdjustPartitionSize never resizes or moves these rows. RedBoot is absent here, so it can
// gain blocks and shift, but it is excluded as a donor elsewhere.
int BlUPDTIsFixedPartition(const char* name) {
    static const char* const kFixed[] = {"vexocfg", "vendor", "RedBoot Config", "FIS Directory"};
    if (!name) return 0;
    for (const char* f : kFixed)
        if (strcasecmp(name, f) == 0) return 1;
    return 0;
}

int BlUPDTNeedResize(const UPDTPATCHINFO* table, int count) {
    if (!table) return 0;
    for (int i = 0; i < count; ++i)
        if (table[i].balance < 0) return 1;
    return 0;
}

// Must run before ErrUPDTAdjustPartitionSize, which relies on gEraseBlockSize and gFisExtents set
// here. Returns 0 only when all images fit the span in whole erase blocks.
int UPDTInitPatchInfo(const VEXOFISENTRY* entries, int count) {
    if (!entries || count <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const char* fisDevice = SzUPDTGetDeviceByName("FIS Directory");
    VEXOMTDINFO info;
    if (!fisDevice || VEXOMTDGetDeviceInfo(fisDevice, &info, sizeof info) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        vexo::Log(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }
    const uint64_t ebs = gEraseBlockSize;

    // The flash runs from the kernel to the end of the FIS directory.
    const int fis = GetIdxByName("FIS Directory", entries, count);
    // Both entries are required because the span counted as flash is defined by them.
    const int kernel = GetIdxByName("zImage", entries, count);
    if (fis < 0 || kernel < 0) return -1;
    const uint64_t fisBase = entries[fis].flash_base, fisSize = entries[fis].size;
    const uint64_t kernelBase = entries[kernel].flash_base;
    // This check prevents an underflowing or empty span. For example, kernel 0x40000, FIS at
    // 0xFE0000 of size 0x20000 give a flashSize of 0xFC0000.
    if (!(kernelBase < fisBase && fisSize != 0)) {
        vexo::Log(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__,
                  __LINE__, static_cast<unsigned long>(fisBase),
                  static_cast<unsigned long>(kernelBase), static_cast<unsigned long>(fisSize));
        vexo::Log(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    const uint64_t flashSize = fisBase + fisSize - kernelBase;
    vexo::Log(LOG_ERR, "flashsize = 0x%08llX, eraseblock = 0x%08X",
              static_cast<unsigned long long>(flashSize), gEraseBlockSize);

    // Records the places before any resize; gFisExtents keeps them after the rows change.
    gFisExtents.clear();
    for (int i = 0; i < count; ++i)
        gFisExtents.push_back({FisName(entries[i].name), entries[i].flash_base, entries[i].size});

    // Limited by gnPartition, by the table size and by the terminator row, whichever comes first.
    const int rows = gnPartition < UPDT_MAX_PARTITION ? gnPartition : UPDT_MAX_PARTITION;
    const std::string workDir = gszWorkDir;
    uint64_t total = 0;
    for (int i = 0; i < rows && gPatchInfo[i].part; ++i) {
        UPDTPATCHINFO& row = gPatchInfo[i];
        const int idx = GetIdxByName(row.part, entries, count);
        if (idx < 0) {
            vexo::Log(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                      row.part);
            return -1;
        }
        row.start = entries[idx].flash_base;
        row.size = entries[idx].size;
        row.delta = 0;
        // With an empty work directory the bare package file name is used.
        const std::string file = workDir.empty() ? std::string(row.file) : workDir + "/" + row.file;
        struct stat st;
        uint64_t datalen;
        // A file present in the package sets the row for rewrite with the file's size. A missing
        // file keeps the flash entry's data_length, so its blocks still count toward the total.
        if (stat(vexo::Path(file).c_str(), &st) == 0) {
            datalen = uint64_t(st.st_size);
            row.fNeedUpdate = 1;
        } else {
            vexo::Log(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                      __LINE__, row.file);
            datalen = entries[idx].data_length;
            row.fNeedUpdate = 0;
        }
        // An image beyond 4 GiB cannot fit; keep its block count whole so
        // the total refuses it.
        row.datalen = datalen > UINT32_MAX ? UINT32_MAX : uint32_t(datalen);
        // Rounds up to whole blocks. For example, datalen 0x50001 with ebs 0x20000 gives nblock 3;
        // a size of 0x40000 holds 2 blocks, so the balance is -1.
        const uint64_t nblock = (datalen + ebs - 1) / ebs;
        const int64_t balance = int64_t(row.size / ebs) - int64_t(nblock);
        row.balance = balance < INT32_MIN ? INT32_MIN : int32_t(balance);
        vexo::Log(LOG_ERR,
                  "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] "
                  "nblock[%d] balance[%d] fneedupdate[%d]",
                  row.part, row.file, row.start, row.size, row.datalen,
                  nblock > INT32_MAX ? INT32_MAX : int(nblock), row.balance, row.fNeedUpdate);
        total += nblock;
    }
    // flashSize / ebs rounds down, so a partial trailing block offers no room.
    if (flashSize / ebs >= total) return 0;
    vexo::Log(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
              __LINE__, total > INT32_MAX ? INT32_MAX : int(total));
    return -1;
}

// Every row must be named. On failure, balance and delta may already have changed, but start, size
// and fNeedUpdate are only written once every check passes.
int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO* table, int count) {
    if (!table || count <= 0 || gEraseBlockSize == 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (!table[i].part) {
            vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
            return -1;
        }
    }
    const uint64_t ebs = gEraseBlockSize;

    // 1. Give each row short of blocks one block at a time from the movable
    //    row with the most spare blocks. Fixed rows stay as they are.
    for (int i = 0; i < count; ++i) {
        UPDTPATCHINFO& row = table[i];
        // A fixed row that is short fails at once, since no block can be given to it.
        if (row.balance < 0 && BlUPDTIsFixedPartition(row.part)) {
            vexo::Log(LOG_ERR, "%s(%d): fixed partition [%s] needs %d more blocks", __func__,
                      __LINE__, row.part, -row.balance);
            return -1;
        }
        while (row.balance < 0) {
            // Ties go to the lowest index because the comparison is strict. For example, with
            // zImage at -2 and rd.gz and AllLib.tgz both at 3, rd.gz gives first and drops to 2,
            // then AllLib.tgz gives.
            int donor = -1;
            for (int j = 0; j < count; ++j) {
                if (j == i || BlUPDTIsFixedPartition(table[j].part) || IsBootLoader(table[j].part))
                    continue;
                if (donor < 0 || table[j].balance > table[donor].balance) donor = j;
            }
            // Fails when no movable row has a spare block left.
            if (donor < 0 || table[donor].balance < 1) {
                vexo::Log(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            table[donor].balance--;
            table[donor].delta--;
            row.balance++;
            row.delta++;
        }
    }

    // 2. Shift every row from the first resized one onward, in 64-bit
    //    addresses, and check the new places before the table takes them.
    struct Place {
        uint64_t start, size;
        bool changed;
    };
    std::vector<Place> places(static_cast<size_t>(count));
    // The bounds come from the rows and from every FIS extent, so moved rows stay within flash
    // already described.
    uint64_t low = UINT64_MAX, high = 0;
    // Counts, in blocks, how far earlier resizes push the rows after them. For example, zImage +1
    // sets the shift to 1; rd.gz -1 moves up one block, shrinks by one block, and sets the shift
    // back to 0, so later rows keep their places.
    int64_t shift = 0;
    for (int i = 0; i < count; ++i) {
        const UPDTPATCHINFO& row = table[i];
        low = std::min<uint64_t>(low, row.start);
        high = std::max<uint64_t>(high, uint64_t(row.start) + row.size);
        Place p = {row.start, row.size, false};
        // Fixed rows keep their place even under a shift; if a shifted row reaches one, the
        // overlap check below reports it.
        if (!BlUPDTIsFixedPartition(row.part) && (shift != 0 || row.delta != 0)) {
            const int64_t start = int64_t(row.start) + shift * int64_t(ebs);
            const int64_t size = int64_t(row.size) + int64_t(row.delta) * int64_t(ebs);
            // A negative start becomes UINT64_MAX and a negative size becomes 0, so the bounds
            // check below rejects both.
            p = {start < 0 ? UINT64_MAX : uint64_t(start), size < 0 ? 0 : uint64_t(size), true};
            shift += row.delta;
        }
        places[size_t(i)] = p;
    }
    for (const Extent& e : gFisExtents) {
        low = std::min(low, e.start);
        high = std::max(high, e.start + e.size);
    }
    // Capped at 4 GiB because start and size are stored as uint32_t.
    high = std::min<uint64_t>(high, uint64_t(1) << 32);

    for (int i = 0; i < count; ++i) {
        const Place& p = places[size_t(i)];
        if (!p.changed) continue;
        if (p.size == 0 || p.start < low || p.start > high || p.size > high - p.start) {
            vexo::Log(LOG_ERR, "%s(%d): partition [%s] would lie outside the flash", __func__,
                      __LINE__, table[i].part);
            return -1;
        }
        // Compares the row against every other row's new place, or its old place when unchanged.
        for (int j = 0; j < count; ++j) {
            if (j != i && Overlap(p.start, p.size, places[size_t(j)].start, places[size_t(j)].size)) {
                vexo::Log(LOG_ERR, "%s(%d): partition [%s] would overlap [%s]", __func__, __LINE__,
                          table[i].part, table[j].part);
                return -1;
            }
        }
        // Extents whose names match a row are skipped, since that row's new place is checked
        // above. Only entries outside the table may not be overlapped.
        for (const Extent& e : gFisExtents) {
            bool inTable = false;
            for (int j = 0; j < count && !inTable; ++j) inTable = SameName(table[j].part, e.name);
            if (!inTable && Overlap(p.start, p.size, e.start, e.size)) {
                vexo::Log(LOG_ERR, "%s(%d): partition [%s] would overlap [%s]", __func__, __LINE__,
                          table[i].part, e.name.c_str());
                return -1;
            }
        }
    }
    // Moved or resized rows are marked for rewrite because their contents must be written at the
    // new place.
    for (int i = 0; i < count; ++i) {
        if (!places[size_t(i)].changed) continue;
        table[i].start = uint32_t(places[size_t(i)].start);
        table[i].size = uint32_t(places[size_t(i)].size);
        table[i].fNeedUpdate = 1;
    }
    return 0;
}

}  // extern "C"
