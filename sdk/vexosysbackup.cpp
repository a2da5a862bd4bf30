// Configuration backup file: word and item encoding, block headers, the
// category table and the export and import engines.
#include "vexo_sysbackup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_service.h"
#include "vlib_err.h"

namespace {

const char kSrc[] = "vexosysbackup.cpp";

// Result mask of the running import: cleared bit by bit for every category
// whose import fails.
uint32_t gResultMask = SYSBKP_CONTENT_ALL;

// Puts the import state back to its starting values: a full result mask and no new-users hash. The
// hash is freed before the pointer is cleared, so a second call finds nullptr and frees nothing.
void ResetState() {
    gResultMask = SYSBKP_CONTENT_ALL;
    if (gpshSysbkpNewUsers) VLIBSzHashFree(gpshSysbkpNewUsers);
    gpshSysbkpNewUsers = nullptr;
}
// Hands ResetState to a vexo::ResetHook; when that hook calls it is decided outside this code.
vexo::ResetHook gReset(ResetState);

void ErrSet(int code) { VLIBErrSet(code); }

// One write call for all of it; false on an error or a short write.
bool WriteAll(int fd, const void* data, size_t cb) {
    // A single write call, with no retry loop. When write returns fewer bytes than asked, errno is
    // set to EIO, so callers that log errno or %m show a real error instead of a stale value. When
    // write itself fails, its own errno is kept.
    const ssize_t n = write(fd, data, cb);
    if (n == static_cast<ssize_t>(cb)) return true;
    if (n >= 0) errno = EIO;
    return false;
}

// Bytes between the descriptor's position and the end of its file, or -1.
int64_t Remaining(int fd) {
    // Computes the file size minus the current offset, or 0 when the offset is past the end.
    // IReadString and ApplyFile use it to bound a length read from the file before allocating or
    // copying. Example: size 100 at offset 40 gives 60.
    struct stat st;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || fstat(fd, &st) != 0) return -1;
    return st.st_size > at ? int64_t(st.st_size - at) : 0;
}

}  // namespace

extern "C" {

// A hash shared across categories. ResetState and the END category's import free it and null it;
// nothing shown here fills it.
VLIBSZHASH* gpshSysbkpNewUsers = nullptr;

// Ids are used as bit flags: Export tests content & id, ApplyFile tests category & id, and a
// failed import clears id from gResultMask. The row order is the order Export writes categories
// in. Each real row carries version 1, which IWriteHeader writes into its block. The all-null row
// ends every scan, because loops stop at a null pfnExport.
const VEXOSYSBKPDESC SysbkpCategoryTable[] = {
    {VEXOSysbkpTimeExport, VEXOSysbkpTimeImport, "time_desc", SYSBKP_ID_TIME, 1},
    {VEXOSysbkpHostnameExport, VEXOSysbkpHostnameImport, "hostname_desc", SYSBKP_ID_HOSTNAME, 1},
    {VEXOSysbkpLangExport, VEXOSysbkpLangImport, "language_desc", SYSBKP_ID_LANGUAGE, 1},
    {VEXOSysbkpMailExport, VEXOSysbkpMailImport, "mail_desc", SYSBKP_ID_MAIL, 1},
    {VEXOSysbkpAppleExport, VEXOSysbkpAppleImport, "apple_desc", SYSBKP_ID_APPLE, 1},
    {VEXOSysbkpWindowsExport, VEXOSysbkpWindowsImport, "windows_desc", SYSBKP_ID_WINDOWS, 1},
    {VEXOSysbkpUserExport, VEXOSysbkpUserImport, "user_desc", SYSBKP_ID_USER, 1},
    {VEXOSysbkpGroupExport, VEXOSysbkpGroupImport, "group_desc", SYSBKP_ID_GROUP, 1},
    {VEXOSysbkpShareExport, VEXOSysbkpShareImport, "share_desc", SYSBKP_ID_SHARE, 1},
    {VEXOSysbkpHDSleepTimeExport, VEXOSysbkpHDSleepTimeImport, "hddsleep_desc", SYSBKP_ID_HDDSLEEP, 1},
    {VEXOSysbkpRunFtpdExport, VEXOSysbkpRunFtpdImport, "runftpd_desc", SYSBKP_ID_RUNFTPD, 1},
    {VEXOSysbkpUSBBkpScheduleExport, VEXOSysbkpUSBBkpScheduleImport, "usb_bkp_schedule_desc",
     SYSBKP_ID_USBBKP_SCHEDULE, 1},
    {VEXOSysbkpPPPoEExport, VEXOSysbkpPPPoEImport, "pppoe_desc", SYSBKP_ID_PPPOE, 1},
    {VEXOSysbkpUSBBkpShareListExport, VEXOSysbkpUSBBkpShareListImport, "usb_bkp_sharelist_desc",
     SYSBKP_ID_USBBKP_SHARELIST, 1},
    {VEXOSysbkpPhotoExport, VEXOSysbkpPhotoImport, "runphoto_desc", SYSBKP_ID_RUNPHOTO, 1},
    {VEXOSysbkpHttpPortExport, VEXOSysbkpHttpPortImport, "httpport_desc", SYSBKP_ID_HTTPPORT, 1},
    {VEXOSysbkpMTUExport, VEXOSysbkpMTUImport, "MTU_desc", SYSBKP_ID_MTU, 1},
    {VEXOSysbkpRCPowerExport, VEXOSysbkpRCPowerImport, "rcpower_desc", SYSBKP_ID_RCPOWER, 1},
    {VEXOSysbkpUSBCopySetExport, VEXOSysbkpUSBCopySetImport, "usbcopyset_desc", SYSBKP_ID_USBCOPYSET, 1},
    {VEXOSysbkpWebExport, VEXOSysbkpWebImport, "runweb_desc", SYSBKP_ID_RUNWEB, 1},
    {VEXOSysbkpDCacheExport, VEXOSysbkpDCacheImport, "dcache_desc", SYSBKP_ID_DCACHE, 1},
    {VEXOSysbkpFetchoraExport, VEXOSysbkpFetchoraImport, "fetchora_desc", SYSBKP_ID_FETCHORA, 1},
    {VEXOSysbkpMySQLExport, VEXOSysbkpMySQLImport, "runmysql_desc", SYSBKP_ID_RUNMYSQL, 1},
    {VEXOSysbkpUserQuotaExport, VEXOSysbkpUserQuotaImport, "user_quota_desc", SYSBKP_ID_USER_QUOTA, 1},
    {VEXOSysbkpIEndExport, VEXOSysbkpIEndImport, "", SYSBKP_ID_END, 1},
    {nullptr, nullptr, nullptr, 0, 0},
};

}  // extern "C"

// ---- Pure format functions ---------------------------------------------------

namespace vexo {
namespace sysbkp {

// Writes the value big-endian, whatever the host's byte order. Example: 0x01020304 appends the
// bytes 01 02 03 04.
void PutWord(std::string& out, uint32_t value) {
    out.push_back(char((value >> 24) & 0xFF));
    out.push_back(char((value >> 16) & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
    out.push_back(char(value & 0xFF));
}

// Inverse of PutWord. The caller must guarantee four readable bytes at in.
uint32_t GetWord(const unsigned char* in) {
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

// Builds 12 bytes: the 4-byte magic, the category word, then the content mask. This is the same
// sequence Export writes straight to the descriptor.
std::string EncodeFileHeader(uint32_t content) {
    std::string out(SYSBKP_MAGIC, 4);
    PutWord(out, SYSBKP_CATEGORY);
    PutWord(out, content);
    return out;
}

// Builds 12 bytes of id, version and size. This matches IWriteHeader's layout once IWriteBlkSize
// has patched in the real size.
std::string EncodeBlockHeader(uint32_t id, int32_t version, int32_t size) {
    std::string out;
    PutWord(out, id);
    PutWord(out, uint32_t(version));
    PutWord(out, uint32_t(size));
    return out;
}

// The length word counts the terminating NUL, and the NUL is stored too. Example: "ab" gives type,
// 3, then 'a' 'b' '\0', so 11 bytes in total.
std::string EncodeString(const char* text) {
    const size_t len = strlen(text) + 1;
    std::string out;
    PutWord(out, SYSBKP_ITEM_STRING);
    PutWord(out, uint32_t(len));
    out.append(text, len);
    return out;
}

// A fixed 12-byte item: type, the length 4, then the value. A negative value travels as its
// two's-complement word and comes back through the int32 cast in DecodeLong.
std::string EncodeLong(int32_t value) {
    std::string out;
    PutWord(out, SYSBKP_ITEM_LONG);
    PutWord(out, 4);
    PutWord(out, uint32_t(value));
    return out;
}

// Returns kDecodeShort when too few bytes are present to judge, and kDecodeBad for a wrong magic
// or category. content may be null when only validation is wanted.
DecodeResult DecodeFileHeader(const unsigned char* in, size_t cb, uint32_t* content) {
    if (cb < SYSBKP_FILE_HEADER_SIZE) return kDecodeShort;
    if (memcmp(in, SYSBKP_MAGIC, 4) != 0 || GetWord(in + 4) != SYSBKP_CATEGORY) return kDecodeBad;
    if (content) *content = GetWord(in + 8);
    return kDecodeOk;
}

// The length is read as signed, so words of 0x80000000 and up count as bad. cb - 8 cannot wrap
// because cb >= 8 was checked first. The last payload byte must be NUL. text stops at the first
// NUL, but used still covers the whole declared length: 8 + len.
DecodeResult DecodeString(const unsigned char* in, size_t cb, std::string* text, size_t* used) {
    if (cb < 8) return kDecodeShort;
    const int32_t len = int32_t(GetWord(in + 4));
    if (GetWord(in) != SYSBKP_ITEM_STRING || len <= 0) return kDecodeBad;
    if (cb - 8 < size_t(len)) return kDecodeShort;
    if (in[8 + len - 1] != '\0') return kDecodeBad;
    if (text) text->assign(reinterpret_cast<const char*>(in + 8));
    if (used) *used = 8 + size_t(len);
    return kDecodeOk;
}

// Accepts only the fixed 12-byte form; used is always 12 on success.
DecodeResult DecodeLong(const unsigned char* in, size_t cb, int32_t* value, size_t* used) {
    if (cb < 12) return kDecodeShort;
    if (GetWord(in) != SYSBKP_ITEM_LONG || GetWord(in + 4) != 4) return kDecodeBad;
    if (value) *value = int32_t(GetWord(in + 8));
    if (used) *used = 12;
    return kDecodeOk;
}

// Linear scan that returns the first row whose id matches. The terminator row is never compared,
// because the loop stops on its null pfnExport. An unknown id is logged and gives -1.
int GetIdx(const VEXOSYSBKPDESC* table, uint32_t id) {
    for (int i = 0; table[i].pfnExport; ++i)
        if (table[i].id == id) return i;
    vexo::Log(LOG_ERR, "%s: unknown id [%ld]", "VEXOSysbkpIGetIdx", long(id));
    return -1;
}

}  // namespace sysbkp
}  // namespace vexo

// ---- Descriptor layer ----------------------------------------------------------

extern "C" {

// Converts each host word to big-endian into one buffer and sends it with a single write. cbBytes
// must be a positive multiple of 4. Returns cbBytes on success, so callers compare the result with
// the count they asked for.
int VEXOSysbkpRawIntWrite(int fd, const uint32_t* rgWord, int cbBytes) {
    if (fd < 0 || !rgWord || cbBytes <= 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) parameter error", kSrc, __LINE__, __func__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (cbBytes % 4 != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) bytes error:[%d]", kSrc, __LINE__, __func__, cbBytes);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    try {
        std::string buf;
        buf.reserve(size_t(cbBytes));
        for (int i = 0; i < cbBytes / 4; ++i) vexo::sysbkp::PutWord(buf, rgWord[i]);
        if (!WriteAll(fd, buf.data(), buf.size())) {
            vexo::Log(LOG_ERR, "%s:%d(%s) write:[%d(%m)]", kSrc, __LINE__, __func__, errno);
            ErrSet(VLIB_ERR_WRITE);
            return -1;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        vexo::Log(LOG_ERR, "%s:%d(%s) malloc:[%d(%m)]", kSrc, __LINE__, __func__, errno);
        ErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return cbBytes;
}

// One read of exactly cbBytes. Returns 0 only at end of file, which ApplyFile's block loop uses to
// stop cleanly. On a partial read errno is set to 0, so the log does not report an unrelated
// earlier error. Words are converted from big-endian only after the whole read succeeds.
int VEXOSysbkpRawIntRead(int fd, uint32_t* rgWord, int cbBytes) {
    if (fd < 0 || !rgWord || cbBytes <= 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) parameter error", kSrc, __LINE__, __func__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::vector<unsigned char> buf;
    try {
        buf.resize(size_t(cbBytes));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        vexo::Log(LOG_ERR, "%s:%d(%s) malloc:[%d(%m)]", kSrc, __LINE__, __func__, errno);
        ErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const ssize_t got = read(fd, buf.data(), buf.size());
    if (got == 0) return 0;
    if (got != cbBytes) {
        if (got > 0) errno = 0;
        vexo::Log(LOG_ERR, "%s:%d(%s) read(%d/%d):[%d(%m)]", kSrc, __LINE__, __func__, int(got), cbBytes,
                  errno);
        ErrSet(VLIB_ERR_READ);
        return -1;
    }
    if (cbBytes % 4 != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) bytes error:[%d]", kSrc, __LINE__, __func__, cbBytes);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    for (int i = 0; i < cbBytes / 4; ++i) rgWord[i] = vexo::sysbkp::GetWord(&buf[size_t(i) * 4]);
    return cbBytes;
}

// GetIdx bound to the global category table.
int VEXOSysbkpIGetIdx(uint32_t id) { return vexo::sysbkp::GetIdx(SysbkpCategoryTable, id); }

// Writes a 12-byte block header: the id, the table version for that id, and a size of 0.
// IWriteBlkSize later overwrites that size once the payload's end offset is known.
int VEXOSysbkpIWriteHeader(int fd, uint32_t id) {
    uint32_t word = id;
    if (VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write id fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    const int idx = VEXOSysbkpIGetIdx(id);
    if (idx < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to get id", __func__, __LINE__);
        ErrSet(VLIB_ERR_NOT_FOUND);
        return -1;
    }
    word = uint32_t(SysbkpCategoryTable[idx].version);
    if (VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write ver fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    word = 0;
    if (VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write fake size fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

// offBegin is where the payload starts, and the size word sits in the 4 bytes before it. The
// function seeks back, writes offEnd - offBegin, then seeks to offEnd so later writes append.
// Example: payload at 24..100 writes 76 at offset 20. The INT32_MAX limit keeps the size positive
// when ApplyFile reads it back as int32.
int VEXOSysbkpIWriteBlkSize(int fd, int64_t offBegin, int64_t offEnd) {
    if (fd < 0 || offBegin < 4 || offEnd < offBegin || offEnd - offBegin > INT32_MAX) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (lseek(fd, off_t(offBegin - 4), SEEK_SET) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to seek to offBegin - sizeof(long), errno =%d", __func__, __LINE__,
                  errno);
        ErrSet(VLIB_ERR_SYSCALL);
        return -1;
    }
    const uint32_t size = uint32_t(offEnd - offBegin);
    if (VEXOSysbkpRawIntWrite(fd, &size, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write len fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (lseek(fd, off_t(offEnd), SEEK_SET) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to seek to offEnd, errno =%d", __func__, __LINE__, errno);
        ErrSet(VLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}

// The length includes the NUL, and the INT32_MAX limit keeps it positive when IReadString reads it
// as a signed value. Type, length and text are three separate writes, so a failure can leave part
// of an item behind.
int VEXOSysbkpIWriteString(int fd, const char* szText) {
    if (fd < 0 || !szText) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    const size_t len = strlen(szText) + 1;
    if (len > size_t(INT32_MAX)) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    uint32_t word = SYSBKP_ITEM_STRING;
    if (VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write type fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    word = uint32_t(len);
    if (VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write len fail, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (!WriteAll(fd, szText, len)) {
        vexo::Log(LOG_ERR, "%s(%d): write string fail, errno = %d", __func__, __LINE__, errno);
        ErrSet(VLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

// The whole 12-byte item goes out in one RawIntWrite.
int VEXOSysbkpIWriteLong(int fd, int32_t value) {
    if (fd < 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    const uint32_t words[3] = {SYSBKP_ITEM_LONG, 4, uint32_t(value)};
    return VEXOSysbkpRawIntWrite(fd, words, sizeof(words)) == int(sizeof(words)) ? 0 : -1;
}

// On success *pszText is a malloc'd, NUL-terminated copy that the caller must free(). The 8-byte
// type and length header is read first. The length must be positive and no larger than the bytes
// left in the file, so a corrupt length cannot cause a huge allocation. Example: a length of 3
// needs at least 3 bytes remaining.
int VEXOSysbkpIReadString(int fd, char** pszText) {
    if (fd < 0 || !pszText) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    uint32_t words[2];
    if (VEXOSysbkpRawIntRead(fd, words, sizeof(words)) != int(sizeof(words))) {
        vexo::Log(LOG_ERR, "%s(%d): read fail, errno = %d", __func__, __LINE__, errno);
        ErrSet(VLIB_ERR_READ);
        return -1;
    }
    const long type = long(int32_t(words[0]));
    const long len = long(int32_t(words[1]));
    // An empty item has no room for the NUL; a length past the payload's
    // end cannot be real and is not allocated.
    const int64_t left = Remaining(fd);
    if (type != SYSBKP_ITEM_STRING || len <= 0 || left < 0 || len > left) {
        vexo::Log(LOG_ERR, "%s(%d): invalid type(%ld, %ld)", __func__, __LINE__, type, len);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char* text = static_cast<char*>(malloc(size_t(len)));
    if (!text) {
        vexo::Log(LOG_ERR, "%s(%d): VEXOMAlloc fail, errno=%d", __func__, __LINE__, errno);
        ErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (read(fd, text, size_t(len)) != len) {
        vexo::Log(LOG_ERR, "%s(%d): read fail, errno = %d", __func__, __LINE__, errno);
        ErrSet(VLIB_ERR_READ);
        free(text);
        return -1;
    }
    if (text[len - 1] != '\0') {
        vexo::Log(LOG_ERR, "%s(%d): string not terminated (%ld)", __func__, __LINE__, len);
        ErrSet(VLIB_ERR_BAD_PARAM);
        free(text);
        return -1;
    }
    *pszText = text;
    return 0;
}

// Reads the 12-byte item in one call and accepts it only with the long type and a length of
// exactly 4.
int VEXOSysbkpIReadLong(int fd, int32_t* pValue) {
    if (fd < 0 || !pValue) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    uint32_t words[3];
    if (VEXOSysbkpRawIntRead(fd, words, sizeof(words)) != int(sizeof(words))) {
        vexo::Log(LOG_ERR, "%s(%d): read fail, errno = %d", __func__, __LINE__, errno);
        ErrSet(VLIB_ERR_READ);
        return -1;
    }
    if (words[0] != SYSBKP_ITEM_LONG || words[1] != 4) {
        vexo::Log(LOG_ERR, "%s(%d): invalid type(%ld, %ld)", __func__, __LINE__, long(int32_t(words[0])),
                  long(int32_t(words[1])));
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    *pValue = int32_t(words[2]);
    return 0;
}

// Writes no bytes, so the END row adds nothing to an export file.
int VEXOSysbkpIEndExport(int) { return 0; }

// Frees the new-users hash just as ResetState does, so the state collected during an import does
// not outlive it.
int VEXOSysbkpIEndImport(int, int, int) {
    if (gpshSysbkpNewUsers) VLIBSzHashFree(gpshSysbkpNewUsers);
    gpshSysbkpNewUsers = nullptr;
    return 0;
}

}  // extern "C"

// ---- Engines ---------------------------------------------------------------------

namespace vexo {
namespace sysbkp {

// Steps run in order: open the private temporary file, write the 12-byte header, run each selected
// category's export in table order, then commit. SYSBKP_CONTENT_ALL selects every row; any other
// mask selects the rows whose id bits it shares.
int Export(const char* szPath, int content, const VEXOSYSBKPDESC* table) {
    if (!szPath || !table) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", "VEXOSysbkpExport", __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Written beside the target and renamed over it at the end: a failed
    // export leaves no new file and an older backup at the path whole. The
    // file holds account hashes and passwords: private whatever mode an older
    // file at the path had, before the first byte.
    vexo::RewriteFile out(szPath, vexo::RewriteFile::kUnique, 0600);
    out.ForceMode(0600);
    if (!out.Open()) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open %s(%d)", "VEXOSysbkpExport", __LINE__, szPath, errno);
        ErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    // Category exports get the raw descriptor, which IWriteBlkSize needs because it seeks back to
    // patch sizes.
    const int fd = fileno(out.Stream());
    bool ok = true;
    if (!WriteAll(fd, SYSBKP_MAGIC, 4)) {
        vexo::Log(LOG_ERR, "%s(%d): write magic fail, errno = %d", "VEXOSysbkpExport", __LINE__, errno);
        ErrSet(VLIB_ERR_WRITE);
        ok = false;
    }
    uint32_t word = SYSBKP_CATEGORY;
    if (ok && VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write category fail, errno = %d", "VEXOSysbkpExport", __LINE__, errno);
        ok = false;
    }
    word = uint32_t(content);
    if (ok && VEXOSysbkpRawIntWrite(fd, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): write content type fail, errno = %d", "VEXOSysbkpExport", __LINE__,
                  errno);
        ok = false;
    }
    // ok is part of the loop condition, so the first failing category stops the remaining exports.
    for (int i = 0; ok && table[i].pfnExport; ++i) {
        if (content != SYSBKP_CONTENT_ALL && !(uint32_t(content) & table[i].id)) continue;
        if (table[i].pfnExport(fd) < 0) {
            vexo::Log(LOG_ERR, "%s:Fail to export %s\n", "VEXOSysbkpExport", table[i].szName);
            ok = false;
        }
    }
    if (ok) {
        // Only kOk returns success. The other listed results set their own error code and fall
        // through to the log and -1.
        switch (out.Commit()) {
        case vexo::RewriteFile::kOk: return 0;
        case vexo::RewriteFile::kWriteFailed: ErrSet(VLIB_ERR_WRITE); break;
        case vexo::RewriteFile::kRenameFailed: ErrSet(VLIB_ERR_RENAME); break;
        }
        vexo::Log(LOG_ERR, "%s(%d): fail to write %s, errno = %d", "VEXOSysbkpExport", __LINE__, szPath, errno);
    }
    return -1;  // the copy goes with `out`
}

namespace {

// Copies size payload bytes from in to the start of the handle file, cuts
// the handle file there (so a category never reads an earlier block's
// bytes) and rewinds it. false after logging the failing step.
bool CopyPayload(int in, int handle, int32_t size) {
    // Copies in full chunks while more than one chunk remains, then copies the rest. Example: 2.5
    // chunks gives two full copies and one half copy. Each read must return exactly the count
    // asked for, or the copy fails. A size of 0 copies nothing and cuts the handle file to empty.
    const char* fn = "VEXOSysbkpImport";
    if (lseek(handle, 0, SEEK_SET) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): seek fdHandle to begining error.", fn, __LINE__);
        return false;
    }
    char chunk[SYSBKP_COPY_CHUNK];
    int32_t left = size;
    while (left > SYSBKP_COPY_CHUNK) {
        if (read(in, chunk, sizeof(chunk)) != ssize_t(sizeof(chunk))) {
            vexo::Log(LOG_ERR, "%s(%d): read fdin failed 1", fn, __LINE__);
            return false;
        }
        if (!WriteAll(handle, chunk, sizeof(chunk))) {
            vexo::Log(LOG_ERR, "%s(%d): write fdHandle failed 1", fn, __LINE__);
            return false;
        }
        left -= SYSBKP_COPY_CHUNK;
    }
    if (left > 0) {
        if (read(in, chunk, size_t(left)) != ssize_t(left)) {
            vexo::Log(LOG_ERR, "%s(%d): read fdin failed 2", fn, __LINE__);
            return false;
        }
        if (!WriteAll(handle, chunk, size_t(left))) {
            vexo::Log(LOG_ERR, "%s(%d): write fdHandle failed 2", fn, __LINE__);
            return false;
        }
    }
    if (ftruncate(handle, off_t(size)) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to cut fdHandle, errno = %d", fn, __LINE__, errno);
        return false;
    }
    if (lseek(handle, 0, SEEK_SET) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): seek fdHandle to begining error.", fn, __LINE__);
        return false;
    }
    return true;
}

// Header checks and the block loop; 0 or -1. Services are already stopped.
int ApplyFile(int in, int handle, int category, int blOverwrite, const VEXOSYSBKPDESC* table) {
    const char* fn = "VEXOSysbkpImport";
    // Five zeroed bytes for a 4-byte read, so the fifth stays NUL and strcmp sees a terminated
    // string.
    char magic[5] = {0};
    if (read(in, magic, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): fail to read magic %d", fn, __LINE__, errno);
        ErrSet(VLIB_ERR_READ);
        return -1;
    }
    if (strcmp(magic, SYSBKP_MAGIC) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): wrong magic [%s]", fn, __LINE__, magic);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    uint32_t word = 0;
    if (VEXOSysbkpRawIntRead(in, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): fail to read category %d", fn, __LINE__, errno);
        ErrSet(VLIB_ERR_READ);
        return -1;
    }
    if (word != SYSBKP_CATEGORY) {
        vexo::Log(LOG_ERR, "%s(%d): wrong category [%ld]", fn, __LINE__, long(int32_t(word)));
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // The content word written by Export is read only to move past it. The caller's category
    // decides which blocks are applied.
    if (VEXOSysbkpRawIntRead(in, &word, 4) != 4) {
        vexo::Log(LOG_ERR, "%s(%d): fail to read option %d", fn, __LINE__, errno);
        ErrSet(VLIB_ERR_READ);
        return -1;
    }
    for (;;) {
        uint32_t head[3];
        const int got = VEXOSysbkpRawIntRead(in, head, sizeof(head));
        if (got == 0) break;  // end of file
        if (got < 0) return -1;  // a header cut short: the file lost its tail
        const uint32_t id = head[0];
        const int32_t version = int32_t(head[1]);
        const int32_t size = int32_t(head[2]);
        // An unknown id aborts the whole loop, because its payload length cannot be trusted to
        // skip over.
        const int idx = GetIdx(table, id);
        if (idx < 0) {
            vexo::Log(LOG_ERR, "%s(%d): unknown command [%ld]", fn, __LINE__, long(id));
            ErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        const int64_t left = Remaining(in);
        // size comes from a signed cast, so words of 2^31 and up are negative and rejected.
        // Bounding size by the bytes remaining stops CopyPayload from reading past the end of the
        // file.
        if (size < 0 || left < 0 || size > left) {
            vexo::Log(LOG_ERR, "%s(%d): invalid block size [%ld]", fn, __LINE__, long(size));
            ErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        // Blocks outside the requested categories are stepped over by seeking past their payload.
        if (!(uint32_t(category) & id)) {
            if (lseek(in, off_t(size), SEEK_CUR) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to skip ", fn, __LINE__);
                ErrSet(VLIB_ERR_SYSCALL);
                return -1;
            }
            continue;
        }
        if (!CopyPayload(in, handle, size)) {
            ErrSet(VLIB_ERR_COPY);
            return -1;
        }
        // A failing category clears only its own bits, and the loop goes on to the next block. The
        // final mask comparison then turns any such failure into -1.
        if (table[idx].pfnImport(handle, version, blOverwrite) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to restore %s\n", fn, __LINE__, table[idx].szName);
            gResultMask &= ~id;
        }
    }
    return gResultMask == SYSBKP_CONTENT_ALL ? 0 : -1;
}

}  // namespace

int Import(const char* szPath, int category, int blOverwrite, const VEXOSYSBKPDESC* table) {
    const char* fn = "VEXOSysbkpImport";
    if (!szPath || !table) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error", fn, __LINE__);
        ErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Reset here so failures recorded by an earlier import do not mark this one as failed.
    gResultMask = SYSBKP_CONTENT_ALL;
    vexo::UniqueFd in(open(vexo::Path(szPath).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open import file [%s], errno = %d ", fn, __LINE__, szPath, errno);
        ErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    // A fixed name in a shared directory: never follow a link planted there.
    // The payloads hold passwords: private before the first byte, whatever
    // mode a file left at the name had.
    const std::string handlePath = vexo::Path(SZF_SYSBKP_IMPORT_PROCESS);
    vexo::UniqueFd handle(open(handlePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A file left at this name by an earlier run is reused as it is. It is forced to 0600 and
    // emptied; if either step fails, the descriptor is dropped and the open-failure path below
    // handles it.
    if (handle.get() >= 0 && (fchmod(handle.get(), 0600) != 0 || ftruncate(handle.get(), 0) != 0)) handle.reset();
    if (handle.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open handle file [%s], errno = %d ", fn, __LINE__,
                  SZF_SYSBKP_IMPORT_PROCESS, errno);
        ErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    // If services cannot be stopped, no block is applied and the handle file is removed before
    // returning.
    if (ErrNetServiceStop() == -1) {
        vexo::Log(LOG_ERR, "%s(%d): failed to stop net service", fn, __LINE__);
        in.reset();
        handle.reset();
        unlink(handlePath.c_str());
        return -1;
    }
    int result;
    // Any exception from a category import becomes -1, so the cleanup and the service restart
    // below still run.
    try {
        result = ApplyFile(in.get(), handle.get(), category, blOverwrite, table);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): import aborted", fn, __LINE__);
        result = -1;
    }
    // Both descriptors are closed before the handle file is unlinked.
    in.reset();
    handle.reset();
    if (unlink(handlePath.c_str()) != 0) vexo::Log(LOG_ERR, "unlink %s failed", SZF_SYSBKP_IMPORT_PROCESS);
    // Services are restarted whether or not the import succeeded. A restart failure is only logged
    // and does not change the result.
    if (ErrNetServiceStart() == -1) vexo::Log(LOG_ERR, "%s(%d): failed to start net service", fn, __LINE__);
    // The system log event is written only for a fully successful import, and it records whether
    // overwrite was requested.
    if (result == 0)
        VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, blOverwrite ? SYSBKP_EVT_IMPORT_OVERWRITE : SYSBKP_EVT_IMPORT_KEEP,
                   "", "", "", "");
    return result;
}

}  // namespace sysbkp
}  // namespace vexo

extern "C" {

// Catches every exception so none crosses the extern "C" boundary; any exception becomes -1.
int VEXOSysbkpExport(const char* szPath, int content) {
    try {
        return vexo::sysbkp::Export(szPath, content, SysbkpCategoryTable);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): export aborted", __func__, __LINE__);
        return -1;
    }
}

// Same exception barrier as VEXOSysbkpExport, around Import with the global table.
int VEXOSysbkpImport(const char* szPath, int category, int blOverwrite) {
    try {
        return vexo::sysbkp::Import(szPath, category, blOverwrite, SysbkpCategoryTable);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): import aborted", __func__, __LINE__);
        return -1;
    }
}

}  // extern "C"
