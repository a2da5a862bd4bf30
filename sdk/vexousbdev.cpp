// USB devices: records from the kernel's device list, names from usb.map and
// the disk and printer names of /tmp/usbtab.
#include "vexo_usb.h"

#include <fcntl.h>
#include <syslog.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk.h"
#include "platform.h"
#include "vexo_internal.h"
#include "vexo_storage.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_owners.h"
#include "vlib_str.h"

namespace {

// Reads USB device facts from the kernel's device list, names from usb.map and device names from
// the usb tab file. Lines and ReadLine walk the kernel list: T: starts a Current record, P: sets
// the ids, S: adds texts, and each I: line completes a record with its Interface. DevGetInfo keeps
// the first interface of the device whose bus and device match. ListGetInfo keeps one record per
// interface and marks those whose numbers belong to a name that VEXOUSBDevEnum lists. The extern
// "C" functions check arguments and turn a thrown exception into the out-of-memory error.
const char kSrc[] = "vexousbdev.cpp";
const int kBusPathMax = 256;     // 255 characters of a table value
// "/dev/" takes 5 of the 16 bytes, so names longer than 10 characters do not fit and Enum skips
// them.
const int kDevPathMax = 16;      // "/dev/%s" of the enumeration

using FilePtr = std::unique_ptr<FILE, vexo::FileCloser>;

using vexo::ListPtr;

// Keeps the last-error code of the caller across a step whose failure the
// caller does not report.
struct KeepErr {
    // Taken at construction, so the object must be declared before the steps whose errors are to
    // vanish.
    int code = VLIBErrGet();
    ~KeepErr() { VLIBErrSet(code); }
};

// Lines of any length.
class Lines {
public:
    // Borrows the FILE without closing it; getline's buffer is reused and grown across lines and
    // freed in the destructor, which is why copying is deleted.
    explicit Lines(FILE* f) : f_(f) {}
    ~Lines() { free(buf_); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    // The returned text is valid only until the next call; nullptr means end of file or a read
    // error, told apart by Error().
    const char* Next() { return getline(&buf_, &cap_, f_) < 0 ? nullptr : buf_; }
    bool Error() const { return ferror(f_) != 0; }
private:
    FILE* f_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};

// Truncates to size - 1 bytes and always terminates when size is above 0.
void Copy(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src);
}

// Only the prefix counts: "lp0" is a printer, "sdb" a disk, and null or any other name gives
// OTHER.
int TypeOfName(const char* name) {
    if (name && strncmp(name, "lp", 2) == 0) return VEXO_USBDEV_PRINTER;
    if (name && strncmp(name, "sd", 2) == 0) return VEXO_USBDEV_DISK;
    return VEXO_USBDEV_OTHER;
}

// Splits the text after the last two "/" of a bus path (cut in place).
bool ParseBusPath(char* path, int* bus, int* device) {
    // For "x/001/005", device becomes 5 and bus 1, leaving "x/001" in path. Fewer than two slashes
    // give false, and text atoi cannot read gives 0.
    char* slash = strrchr(path, '/');
    if (!slash) return false;
    *device = atoi(slash + 1);
    *slash = '\0';
    slash = strrchr(path, '/');
    if (!slash) return false;
    *bus = atoi(slash + 1);
    return true;
}

// The device being read from the kernel list.
struct Current {
    // Set only by a T: line; an I: line seen with valid false belongs to no started device, or to
    // a later interface in ListGetInfo.
    bool valid = false;
    int bus = 0, level = 0, device = 0, speed = 0, port = 0;
    char manufacturer[VEXO_USBDEV_TEXT_MAX] = "";
    char product[VEXO_USBDEV_TEXT_MAX] = "";
};

struct Interface {
    int cls = 0, subclass = 0;
    char driver[VEXO_USBDEV_TEXT_MAX] = "";
};

// The value is the token right after the key; null when the key is absent or is the last token.
const char* ValueOf(const VLIBSZLIST* tokens, const char* key) {
    return VEXOUSBIListNext(tokens, key);
}

// A missing key reads as 0.
int Dec(const VLIBSZLIST* t, const char* key) {
    const char* v = ValueOf(t, key);
    return v ? atoi(v) : 0;
}

// With digits set, only that many leading characters are parsed: "0901" with 2 gives 9. Parsing
// stops at the first non-hex character, and a missing key gives 0.
int Hex(const VLIBSZLIST* t, const char* key, size_t digits = 0) {
    const char* v = ValueOf(t, key);
    if (!v) return 0;
    std::string s(v);
    if (digits && s.size() > digits) s.resize(digits);
    return int(strtol(s.c_str(), nullptr, 16));
}

// kBad marks a line the splitter refused; kOther marks one that is ignored.
enum LineKind { kOther, kT, kP, kS, kI, kBad };

// Reads one kernel list line into the current device (T:, P:, S:) or the
// interface (I:). P: ids go to vendor/product.
LineKind ReadLine(const char* line, VLIBSZLIST** tokens, Current& cur, int& vendor, int& product,
                  Interface& itf, const char* fn) {
    // A kind letter followed by ':' is required; an empty line or a lone letter is kOther.
    if (line[0] == '\0' || line[1] != ':') return kOther;
    const char kind = line[0];
    if (kind != 'T' && kind != 'P' && kind != 'S' && kind != 'I') return kOther;
    // Cleared for every line so keys of an earlier line can never match.
    VLIBSzListClear(*tokens);
    // S: text is split only at "=" and newlines, so a value with spaces such as "Product=Flash
    // Drive" stays whole.
    if (kind == 'S') {
        std::string text(line + 2);
        VLIBStrTrimSpace(&text[0], nullptr);
        // Trimming writes a NUL inside the buffer; the resize makes the string's length follow it.
        text.resize(strlen(text.c_str()));
        if (VLIBStrSepSkipEmpty(text.c_str(), "\n=", tokens) < 0) {
            vexo::Log(LOG_ERR, "%s: fail to parse the line. [%s]", fn, line);
            return kBad;
        }
        if (const char* v = ValueOf(*tokens, "Manufacturer")) Copy(cur.manufacturer, sizeof cur.manufacturer, v);
        if (const char* v = ValueOf(*tokens, "Product")) Copy(cur.product, sizeof cur.product, v);
        return kS;
    }
    // Other kinds split at blanks, parentheses and "=", so "Bus=01 Lev=02" gives the pairs Bus/01
    // and Lev/02.
    if (VLIBStrSepSkipEmpty(line, " \t\n()=", tokens) < 0) {
        vexo::Log(LOG_ERR, "%s: fail to parse the line. [%s]", fn, line);
        return kBad;
    }
    const VLIBSZLIST* t = *tokens;
    switch (kind) {
    case 'T':
        // A new device starts from a cleared record so no text of the previous device carries
        // over.
        cur = Current();
        cur.valid = true;
        cur.bus = Dec(t, "Bus");
        cur.level = Dec(t, "Lev");
        cur.port = Dec(t, "Port");
        cur.device = Dec(t, "Dev#");
        cur.speed = Dec(t, "Spd");
        return kT;
    case 'P':
        // vendor and product live outside Current, so a T: line does not clear them.
        vendor = Hex(t, "Vendor");
        product = Hex(t, "ProdID");
        return kP;
    // Only I: reaches here, the kinds being filtered above.
    default:
        itf = Interface();
        itf.cls = Hex(t, "Cls", 2);
        itf.subclass = Hex(t, "Sub");
        if (const char* v = ValueOf(t, "Driver")) Copy(itf.driver, sizeof itf.driver, v);
        return kI;
    }
}

// Replaces the kernel texts with map names where the map has them; the result is not checked.
void MapNames(VEXOUSBDEVINFO* info) {
    KeepErr keep;  // a missing map leaves the kernel's texts
    VEXOUSBMapNamesGet(info->vendorId, info->szManufacturer, sizeof info->szManufacturer,
                       info->productId, info->szProduct, sizeof info->szProduct);
}

// Walks the list to the first I: line of the device with this bus and device, and writes out only
// then. Otherwise the error is NOT_FOUND, or READ when the stream failed. name only selects the
// type; null gives OTHER.
int DevGetInfo(const char* name, VEXOUSBDEVINFO* out, int bus, int device) {
    const char* fn = "VEXOUSBIDevGetInfo";
    FilePtr in(fopen(vexo::Path(SZF_USB_DEVICES).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    ListPtr tokens(PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE));
    if (!tokens) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // ReadLine hands the list's address on, so the pointer in use is kept in t and freed by hand
    // at the end rather than by the owner.
    VLIBSZLIST* t = tokens.release();
    Current cur;
    Interface itf;
    int vendor = 0, product = 0;
    Lines lines(in.get());
    int result = -1;
    bool found = false;
    while (const char* line = lines.Next()) {
        if (ReadLine(line, &t, cur, vendor, product, itf, fn) != kI) continue;
        // Resetting cur skips a non-matching device's remaining interfaces until the next T: line.
        if (!cur.valid || cur.bus != bus || cur.device != device) {
            cur = Current();
            continue;
        }
        memset(out, 0, sizeof *out);
        out->type = TypeOfName(name);
        out->bus = cur.bus;
        out->level = cur.level;
        out->device = cur.device;
        out->speed = cur.speed;
        out->cls = itf.cls;
        out->subclass = itf.subclass;
        out->port = cur.port;
        out->vendorId = vendor;
        out->productId = product;
        Copy(out->szDriver, sizeof out->szDriver, itf.driver);
        Copy(out->szManufacturer, sizeof out->szManufacturer, cur.manufacturer);
        Copy(out->szProduct, sizeof out->szProduct, cur.product);
        MapNames(out);
        result = 0;
        found = true;
        break;
    }
    VLIBSzListFree(t);
    if (!found) VLIBErrSet(lines.Error() ? VLIB_ERR_READ : VLIB_ERR_NOT_FOUND);
    return result;
}

// Ids become four lowercase hex digits: vendor 0x1a2b matches a line starting "1a2b", product 0xff
// one starting with a tab and "00ff". The vendor name is the trimmed text after the id, and the
// product is searched only in the tab-indented lines right below. Returns 0 once the vendor is
// found, even without the product; -1 when the file cannot be opened or no vendor line matches.
int MapNamesGet(int vendorId, char* vendorName, int vendorSize, int productId, char* productName,
                int productSize) {
    char vid[16], pid[16];
    snprintf(vid, sizeof vid, "%04lx", static_cast<unsigned long>(vendorId));
    snprintf(pid, sizeof pid, "\t%04lx", static_cast<unsigned long>(productId));
    FilePtr in(fopen(vexo::Path(SZF_USB_MAP).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    // Ids of more than four digits are in no usb.ids line.
    const bool vidOk = strlen(vid) == 4, pidOk = strlen(pid) == 5;
    Lines lines(in.get());
    const char* line;
    // Empty body: stops at the matching vendor line or at the end; an id of more than four digits
    // reads to the end.
    while ((line = lines.Next()) && !(vidOk && strncmp(line, vid, 4) == 0)) {
    }
    if (!line) return -1;
    // A line holding only the id gives an empty name.
    std::string name(strlen(line) > 4 ? line + 4 : "");
    VLIBStrTrimSpace(&name[0], nullptr);
    if (vendorSize > 0) Copy(vendorName, size_t(vendorSize), name.c_str());
    // The first line without a leading tab ends the vendor's product block.
    while ((line = lines.Next()) && line[0] == '\t') {
        if (!pidOk || strncmp(line, pid, 5) != 0) continue;
        std::string prod(line + 5);
        VLIBStrTrimSpace(&prod[0], nullptr);
        if (productSize > 0) Copy(productName, size_t(productSize), prod.c_str());
        break;
    }
    return 0;
}

// needed counts one pointer plus the name and its NUL per name: "sda" and "lp0" on a 64-bit build
// need 2 × (8 + 4) = 24 bytes. Given a buffer, the pointers fill names from the front and the
// strings are packed from its end. Returns the name count. An unopenable tab file returns 0 with
// needed 0. A read error, an oversized total or a short buffer return -1.
int Enum(int flags, char** names, int size, int* needed) {
    const char* fn = "VEXOUSBDevEnum";
    *needed = 0;
    FilePtr in(fopen(vexo::Path(SZF_USB_TAB).c_str(), "r"));
    if (!in) return 0;
    std::vector<std::string> keys;
    size_t total = 0;
    Lines lines(in.get());
    while (const char* line = lines.Next()) {
        std::string copy(line);
        char* cursor = &copy[0];
        // The name is the first token; one shorter than two characters cannot carry a prefix.
        const char* key = VLIBStrTok(&cursor, " =\t\n");
        if (!key || strlen(key) < 2) continue;
        if (strncmp(key, "lp", 2) == 0) {
            if (!(flags & VEXO_USBENUM_PRINTER)) continue;
        } else if (strncmp(key, "sd", 2) == 0) {
            if (!(flags & VEXO_USBENUM_DISK)) continue;
            // Only disks whose node is still there; a name that does not
            // fit the node path or leaves /dev is not one of them.
            char dev[kDevPathMax];
            const int n = snprintf(dev, sizeof dev, "/dev/%s", key);
            if (n < 0 || n >= int(sizeof dev) || strchr(key, '/')) continue;
            // Opening only proves the node exists; O_NONBLOCK keeps the open from waiting, and the
            // descriptor closes at scope end.
            vexo::UniqueFd fd(open(vexo::Path(dev).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (fd.get() < 0) continue;
        } else {
            continue;
        }
        keys.emplace_back(key);
        total += sizeof(char*) + keys.back().size() + 1;
    }
    if (lines.Error()) {
        VLIBErrSet(VLIB_ERR_READ);
        return -1;
    }
    // The total must fit the int reported through needed.
    if (total > size_t(0x7FFFFFFF)) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *needed = int(total);
    // No buffer: only the size and count are returned.
    if (!names) return int(keys.size());
    if (total > size_t(size)) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        vexo::Log(LOG_ERR, "%s(%d): not enough memory", fn, __LINE__);
        return -1;
    }
    // Since total is at most size, the strings written backward from the end never reach the
    // pointers in front.
    char* end = reinterpret_cast<char*>(names) + size;
    for (size_t i = 0; i < keys.size(); ++i) {
        end -= keys[i].size() + 1;
        memcpy(end, keys[i].c_str(), keys[i].size() + 1);
        names[i] = end;
    }
    return int(keys.size());
}

// Bus and device numbers of each enumerated name, for the list's types.
struct Listed {
    std::string name;
    int bus, device;
};

// Enumerates disks and printers in two calls, with one pointer of slack in the buffer, and drops
// names whose bus path cannot be resolved. The caller's error code survives, so nothing here
// reports failure.
std::vector<Listed> ListedDevices() {
    std::vector<Listed> out;
    KeepErr keep;
    int needed = 0;
    if (VEXOUSBDevEnum(VEXO_USBENUM_DISK | VEXO_USBENUM_PRINTER, nullptr, 0, &needed) <= 0) return out;
    std::vector<char> buf(size_t(needed) + sizeof(char*));
    char** names = reinterpret_cast<char**>(buf.data());
    const int n = VEXOUSBDevEnum(VEXO_USBENUM_DISK | VEXO_USBENUM_PRINTER, names, int(buf.size()), &needed);
    for (int i = 0; i < n; ++i) {
        int bus = 0, device = 0;
        if (VEXOUSBIGetNumByName(names[i], &bus, &device) == 0) out.push_back({names[i], bus, device});
    }
    return out;
}

// Builds one record per I: line; only a device's first interface gets T: and S: data, while later
// ones keep the ids of its P: line. A record whose bus and device match a listed name gets that
// name's kind plus VEXO_USBDEV_LISTED; others keep type 0. The array comes from malloc for the
// caller to free, and 0 means no records or any failure.
int ListGetInfo(VEXOUSBDEVINFO** out) {
    const char* fn = "VEXOUSBDevListGetInfo";
    const std::vector<Listed> listed = ListedDevices();
    FilePtr in(fopen(vexo::Path(SZF_USB_DEVICES).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return 0;
    }
    VLIBSZLIST* t = PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE);
    if (!t) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    std::vector<VEXOUSBDEVINFO> records;
    Current cur;
    Interface itf;
    int vendor = 0, product = 0;
    Lines lines(in.get());
    while (const char* line = lines.Next()) {
        if (ReadLine(line, &t, cur, vendor, product, itf, fn) != kI) continue;
        VEXOUSBDEVINFO r;
        memset(&r, 0, sizeof r);
        r.bus = cur.bus;
        r.level = cur.level;
        r.device = cur.device;
        r.speed = cur.speed;
        r.port = cur.port;
        Copy(r.szManufacturer, sizeof r.szManufacturer, cur.manufacturer);
        Copy(r.szProduct, sizeof r.szProduct, cur.product);
        r.cls = itf.cls;
        r.subclass = itf.subclass;
        Copy(r.szDriver, sizeof r.szDriver, itf.driver);
        r.vendorId = vendor;
        r.productId = product;
        MapNames(&r);
        // Later interfaces have valid false and are never marked.
        if (cur.valid)
            for (const Listed& l : listed)
                if (l.bus == r.bus && l.device == r.device) r.type = TypeOfName(l.name.c_str()) | VEXO_USBDEV_LISTED;
        records.push_back(r);
        // The device's further interfaces carry no T: or S: data.
        cur = Current();
    }
    VLIBSzListFree(t);
    if (records.empty()) return 0;
    auto* arr = static_cast<VEXOUSBDEVINFO*>(malloc(records.size() * sizeof(VEXOUSBDEVINFO)));
    if (!arr) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    memcpy(arr, records.data(), records.size() * sizeof(VEXOUSBDEVINFO));
    *out = arr;
    return int(records.size());
}

}  // namespace

extern "C" {

// The tab value is a bus path split by ParseBusPath on a copy, so the log can show the original. A
// missing or empty value, or fewer than two slashes, returns -1.
int VEXOUSBIGetNumByName(const char* szName, int* pBus, int* pDevice) {
    const char* fn = "VEXOUSBIGetNumByName";
    if (!szName || !pBus || !pDevice) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    char value[kBusPathMax] = "";
    if (VLIBFileGetKeyValue(SZF_USB_TAB, szName, value, sizeof value, 0) <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get the value for key [%s]", fn, __LINE__, szName);
        return -1;
    }
    char copy[kBusPathMax];
    Copy(copy, sizeof copy, value);
    if (!ParseBusPath(copy, pBus, pDevice)) {
        vexo::Log(LOG_ERR, "%s(%d): format error, szValue = [%s]", fn, __LINE__, value);
        return -1;
    }
    return 0;
}

// szName may be null; it only decides the type.
int VEXOUSBIDevGetInfo(const char* szName, VEXOUSBDEVINFO* pInfo, int bus, int device) {
    if (!pInfo) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        return DevGetInfo(szName, pInfo, bus, device);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOUSBDevGetInfo(const char* szName, VEXOUSBDEVINFO* pInfo) {
    int bus = 0, device = 0;
    // A failed name lookup also reports BAD_PARAM.
    if (!szName || !pInfo || VEXOUSBIGetNumByName(szName, &bus, &device) != 0) {
        vexo::Log(LOG_ERR, "%s: get devnum & busnum for [%s]", "VEXOUSBDevGetInfo", szName ? szName : "(null)");
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    return VEXOUSBIDevGetInfo(szName, pInfo, bus, device);
}

// ParseBusPath cuts the caller's buffer at its last slash; original keeps the full text for the
// log. Without a name the type is OTHER.
int VEXOUSBDevBusnoGetInfo(char* szBusPath, VEXOUSBDEVINFO* pInfo) {
    if (!szBusPath || !pInfo) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    int bus = 0, device = 0;
    std::string original(szBusPath);
    if (!ParseBusPath(szBusPath, &bus, &device)) {
        vexo::Log(LOG_ERR, "%s(%d): format error, szDeviceBusno = [%s]", "VEXOUSBDevBusnoGetInfo", __LINE__,
                  original.c_str());
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    return VEXOUSBIDevGetInfo(nullptr, pInfo, bus, device);
}

int VEXOUSBDevGetPort(const VEXOUSBDEVINFO* pInfo) { return pInfo ? pInfo->port : -1; }

// *ppInfo stays null after any failure or when no interface was read; the record count is
// returned.
int VEXOUSBDevListGetInfo(VEXOUSBDEVINFO** ppInfo) {
    if (!ppInfo) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    *ppInfo = nullptr;
    try {
        return ListGetInfo(ppInfo);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

int VEXOUSBDevEnum(int flags, char** names, int cbSize, int* pcbNeeded) {
    // At least one kind flag is needed, and a null buffer is allowed only with size 0, which is
    // the size query.
    if (!(flags & (VEXO_USBENUM_DISK | VEXO_USBENUM_PRINTER)) || !pcbNeeded || cbSize < 0 ||
        (!names && cbSize != 0)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        return Enum(flags, names, cbSize, pcbNeeded);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOUSBMapNamesGet(int vendorId, char* szVendor, int cbVendor, int productId, char* szProduct,
                       int cbProduct) {
    // Size 0 leaves that name untouched; bad arguments return -1 without setting an error.
    if (!szVendor || !szProduct || cbVendor < 0 || cbProduct < 0) return -1;
    try {
        return MapNamesGet(vendorId, szVendor, cbVendor, productId, szProduct, cbProduct);
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// Returns the item after the first item equal to szItem. Values are compared too, so a value
// spelled like the key would match first. For {"Bus","01","Lev","02"}, "Lev" gives "02".
const char* VEXOUSBIListNext(const VLIBSZLIST* pslList, const char* szItem) {
    if (!pslList || !szItem) return nullptr;
    for (int i = 0; i + 1 < pslList->nItem; ++i)
        if (strcmp(pslList->pszItem[i], szItem) == 0) return pslList->pszItem[i + 1];
    return nullptr;
}

// Checks the name before it forms the node path. Returns the platform query's answer, or -1 on a
// bad name, a failed open or a failed query.
int VEXODiskBlockQuery(const char* szName) {
    if (!szName || !vexo::IsDiskName(szName)) {
        vexo::Log(LOG_ERR, "%s: bad parameter", __func__);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/%s", szName);
    vexo::UniqueFd fd(vexo::plat::disk::Open(dev, O_RDONLY));
    if (fd.get() < 0) return -1;
    int answer = 0;
    if (vexo::plat::disk::BoardBlockQuery(fd.get(), &answer) != 0) return -1;
    return answer;
}

}  // extern "C"
