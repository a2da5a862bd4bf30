// Unicode and code pages over ICU: converters per code-page index, the one
// collator, upper-casing, counting, comparison and name shortening.
#include "vlib_unicode.h"

#include <syslog.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"

#ifndef VEXO_DATA_DIR
#define VEXO_DATA_DIR "data"
#endif
#ifndef VEXO_INSTALL_DATA_DIR
#define VEXO_INSTALL_DATA_DIR "/usr/local/share/vexo"
#endif

extern "C" {

// Indexed by code-page index. szId is what the settings file stores, and szConverter is the
// converter opened for it. Names starting with "vexo_" load from the library's own package, the
// others from ICU, and several Mac entries share one converter.
const VLIBCODEPAGE VLIBCodepageTable[VLIB_CODEPAGE_COUNT] = {
    {"8", "UTF-8"},
    {"437", "vexo_win_english"},
    {"737", "vexo_win_greek"},
    {"850", "vexo_win_westeuro"},
    {"852", "vexo_win_latin2"},
    {"861", "vexo_win_icelandic"},
    {"866", "vexo_win_cyrillic"},
    {"932", "vexo_win_japanese"},
    {"936", "vexo_win_chinsimp"},
    {"949", "vexo_win_korean"},
    {"950", "vexo_win_chintrad"},
    {"1250", "vexo_win_easteuro_1250"},
    {"1251", "vexo_win_cyrillic_1251"},
    {"1252", "vexo_win_westeuro_1252"},
    {"1253", "vexo_win_greek_1253"},
    {"1437", "vexo_mac_eng_euro"},
    {"1737", "vexo_mac_greek"},
    {"1850", "vexo_mac_eng_euro"},
    {"1852", "vexo_mac_eng_euro"},
    {"1861", "vexo_mac_eng_euro"},
    {"1866", "vexo_mac_cyrillic"},
    {"1932", "vexo_mac_japanese"},
    {"1936", "vexo_mac_chinsimp"},
    {"1949", "vexo_mac_korean"},
    {"1950", "vexo_mac_chintrad"},
    {"11250", "vexo_mac_eng_euro"},
    {"11251", "vexo_mac_cyrillic"},
    {"11252", "vexo_mac_eng_euro"},
    {"11253", "vexo_mac_greek"},
    {"2932", "vexo_euc_japanese"},
    {"2936", "vexo_euc_chinsimp"},
    {"2949", "vexo_euc_korean"},
    {"2950", "vexo_euc_chintrad"},
    {"UTF-8", "UTF-16"},
};

// The collation locales VLIBIUnicodeCheckLocale accepts.
const char* const VLIBCollatorLocales[VLIB_COLLATOR_LOCALE_COUNT] = {
    "", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
    "zh__PINYIN", "zh_TW_STROKE",
};

}  // extern "C"

namespace {

// Base name of the converter package file.
const char kPackage[] = "vexocnv";

// Process-wide state: one converter per index, one collator, the collation
// locale (never changed here, so the root locale) and its remembered check.
UConverter* gConverters[VLIB_CODEPAGE_COUNT];
UCollator* gCollator;
std::string gCollationLocale;
bool gLocaleChecked;

// Clearing the remembered check along with the collator forces a fresh locale check before the
// next collator is opened.
void CloseCollator() {
    if (gCollator) ucol_close(gCollator);
    gCollator = nullptr;
    gLocaleChecked = false;
}

// Closes every converter and the collator and empties the locale; later calls reopen them on
// demand.
void ResetUnicode() {
    for (UConverter*& c : gConverters) {
        if (c) ucnv_close(c);
        c = nullptr;
    }
    CloseCollator();
    gCollationLocale.clear();
}

// ResetUnicode is handed to vexo::ResetHook.
vexo::ResetHook gReset(ResetUnicode);

bool FileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The converter package belongs to the library's installation, like ICU's
// own data: an explicit setting, else the build tree, else the install
// prefix. It never moves with VEXO_ROOT.
std::string PackagePath() {
    // A non-empty VEXO_DATA_DIR in the environment wins, even when no package is there.
    const char* env = getenv("VEXO_DATA_DIR");
    if (env && *env) return std::string(env) + "/" + kPackage;
    const std::string build = std::string(VEXO_DATA_DIR) + "/" + kPackage;
    // The build tree is chosen only when its ".dat" file is readable; the path handed on omits the
    // extension.
    if (FileExists(build + ".dat")) return build;
    return std::string(VEXO_INSTALL_DATA_DIR) + "/" + kPackage;
}

bool IsOwnConverter(const char* name) {
    return strncmp(name, "vexo_", 5) == 0;
}

// Returns a new converter for one table index, or null after logging; caching is left to
// VLIBIUnicodeGetConverter.
UConverter* OpenConverter(int idx) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = nullptr;
    // For the UTF-16 entry this name is used only in the log message.
    const char* name = VLIBCodepageTable[idx].szConverter;
    if (idx == VLIB_CODEPAGE_UTF16) {
        // Native byte order without a byte-order mark, as on the appliance's
        // own processor; stock "UTF-16" would read big-endian and add a mark.
        cnv = ucnv_open("UTF16_PlatformEndian", &err);
    } else if (IsOwnConverter(name)) {
        cnv = ucnv_openPackage(PackagePath().c_str(), name, &err);
    } else {
        cnv = ucnv_open(name, &err);
    }
    // ICU may return a converter together with an error, so it is closed here.
    if (U_FAILURE(err)) {
        if (cnv) ucnv_close(cnv);
        vexo::Log(LOG_ERR, "%s(%d): cannot open converter %s: %s", __FUNCTION__, __LINE__, name,
                  u_errorName(err));
        return nullptr;
    }
    return cnv;
}

// A null source, a negative size, or a non-zero size with a null buffer is a bad parameter. Size 0
// with a null buffer is a length query.
bool BadBufferArgs(const void* src, char* out, int size) {
    if (!src || size < 0 || (size > 0 && !out)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return true;
    }
    return false;
}

// The buffer rule: the text and its terminator when the length is below the
// size, else an empty output; the length either way. `termBytes` is 2 for
// UTF-16 text, written as far as the buffer allows.
int Deliver(const char* text, int len, char* out, int size, int termBytes = 1) {
    // Example: len 5 with size 6 writes five bytes and a NUL, while size 5 empties the output.
    // Both return 5, so a caller sizes its buffer at the return value plus one.
    if (size > 0) {
        if (len < size) {
            memcpy(out, text, size_t(len));
            // For UTF-16, len 4 with size 5 leaves room for only one of the two terminator bytes.
            for (int i = 0; i < termBytes && len + i < size; ++i) out[len + i] = '\0';
        } else {
            out[0] = '\0';
        }
    }
    return len;
}

// Strict UTF-8 to UTF-16: ill-formed input fails rather than being
// substituted, so two different broken names never compare equal.
bool Utf8ToUChars(const char* src, std::u16string& out) {
    const size_t len = strlen(src);
    // Bounds the input so the int32_t lengths passed to ICU cannot overflow.
    if (len > size_t(INT32_MAX) / 2) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return false;
    }
    // Each UTF-8 byte yields at most one UTF-16 unit, so len + 1 units hold the result.
    out.resize(len + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(out.data(), int32_t(out.size()), &n, src, int32_t(len), &err);
    if (U_FAILURE(err)) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return false;
    }
    // n counts the units written, without the terminator.
    out.resize(size_t(n));
    return true;
}

bool UCharsToUtf8(const UChar* src, int32_t len, std::string& out) {
    // Each UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair, two units, becomes
    // four.
    out.resize(size_t(len) * 3 + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(out.data(), int32_t(out.size()), &n, src, len, &err);
    if (U_FAILURE(err)) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return false;
    }
    out.resize(size_t(n));
    return true;
}

// Bytes of code page idx to UTF-8. UTF-16 input is measured in 16-bit units.
int CPToUTF8(int idx, const char* src, char* out, int size) {
    // Checked before the length scan, since the scan reads from src.
    if (BadBufferArgs(src, out, size)) return -1;
    size_t srcLen = 0;
    if (idx == VLIB_CODEPAGE_UTF16) {
        // Scans two bytes at a time for a zero unit, so srcLen ends as a byte count. memcpy reads
        // each unit whatever the alignment.
        for (;; srcLen += 2) {
            uint16_t unit;
            memcpy(&unit, src + srcLen, sizeof unit);
            if (unit == 0) break;
        }
    } else {
        srcLen = strlen(src);
    }
    // UTF-8 source is delivered unchanged, without opening a converter.
    if (idx == VLIB_CODEPAGE_UTF8) return Deliver(src, int(srcLen), out, size);
    UConverter* cnv = VLIBIUnicodeGetConverter(idx);
    if (!cnv) return -1;
    // Keeps the srcLen * 2 + 1 units, and their byte size, within int32_t.
    if (srcLen > size_t(INT32_MAX) / 8) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return -1;
    }
    // The UTF-16 buffer gets two units per source byte plus one.
    std::u16string u(srcLen * 2 + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t ulen = ucnv_toUChars(cnv, u.data(), int32_t(u.size()), src, int32_t(srcLen), &err);
    if (U_FAILURE(err)) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return -1;
    }
    std::string utf8;
    if (!UCharsToUtf8(u.data(), ulen, utf8)) return -1;
    return Deliver(utf8.data(), int(utf8.size()), out, size);
}

// Maps ICU's three collation results to -1, 0 and 1.
int CompareResult(UCollationResult r) {
    return r == UCOL_LESS ? -1 : r == UCOL_EQUAL ? 0 : 1;
}

struct MallocFree { void operator()(void* p) const { free(p); } };

// UTF-8 to upper-cased UTF-16.
bool UpperUtf8(const char* src, std::u16string& upper) {
    std::u16string u;
    if (!Utf8ToUChars(src, u)) return false;
    // The buffer starts at twice the units plus one; VLIBIUnicodeUpperUChars enlarges it when
    // upper-casing expands further.
    const size_t cap = u.size() * 2 + 1;
    UChar* buf = static_cast<UChar*>(malloc(cap * sizeof(UChar)));
    if (!buf) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    int n = VLIBIUnicodeUpperUChars(u.c_str(), &buf, int(cap));
    // The buffer is adopted only after the call because the call may have reallocated it; on
    // failure the adopted pointer is still freed.
    std::unique_ptr<UChar, MallocFree> owner(buf);
    if (n < 0) return false;
    upper.assign(buf, size_t(n));
    return true;
}

// Plain ASCII in the root locale upper-cases letter by letter, a-z to A-Z
// and nothing else, as u_strToUpper does: names are mostly ASCII and are
// compared often, so they skip the detour through UTF-16. Delivers by the
// buffer rule and returns the length; -1 (nothing written) for any other
// text or locale, which takes the full path.
int AsciiUpper(const char* src, char* out, int size) {
    if (!vexo::AsciiCasesPlainly()) return -1;
    size_t len = 0;
    for (; src[len]; ++len)
        if (static_cast<unsigned char>(src[len]) >= 0x80 || len >= size_t(INT32_MAX) / 2) return -1;
    // Size 0 only measures the text.
    if (size <= 0) return int(len);
    if (len >= size_t(size)) {
        out[0] = '\0';
        return int(len);
    }
    for (size_t i = 0; i < len; ++i) out[i] = vexo::UpperAsciiLetter(src[i]);
    out[len] = '\0';
    return int(len);
}

}  // namespace

// True while no collation locale is set, the root locale in which ASCII letters case one by one.
bool vexo::AsciiCasesPlainly() { return gCollationLocale.empty(); }

// Upper-cases len bytes into out. It returns false when the locale is not plain, or at the first
// byte at or above 0x80, in which case out holds only the bytes before it.
bool vexo::UpperAscii(const char* text, size_t len, char* out) {
    if (!AsciiCasesPlainly()) return false;
    for (size_t i = 0; i < len; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
        out[i] = vexo::UpperAsciiLetter(text[i]);
    }
    return true;
}

extern "C" {

// Converters open on first use and stay cached per index. A failed open is not cached, so the next
// call tries again.
UConverter* VLIBIUnicodeGetConverter(int idx) {
    if (idx < 0 || idx >= VLIB_CODEPAGE_COUNT) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    if (!gConverters[idx]) {
        gConverters[idx] = OpenConverter(idx);
        if (!gConverters[idx]) {
            VLIBErrSet(VLIB_ERR_OPEN);
            return nullptr;
        }
    }
    return gConverters[idx];
}

// Succeeds when the collation locale equals an entry of VLIBCollatorLocales; the success is
// remembered until CloseCollator clears it.
int VLIBIUnicodeCheckLocale(void) {
    if (gLocaleChecked) return 1;
    for (const char* loc : VLIBCollatorLocales) {
        if (gCollationLocale == loc) {
            gLocaleChecked = true;
            return 1;
        }
    }
    VLIBErrSet(VLIB_ERR_NOT_FOUND);
    return 0;
}

// Opened once and shared: every comparison goes through this one collator until it is released or
// reset.
UCollator* VLIBIUnicodeGetCollator(void) {
    if (gCollator) return gCollator;
    if (!VLIBIUnicodeCheckLocale()) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    UCollator* coll = ucol_open(gCollationLocale.c_str(), &err);
    // Warnings (a fallback or default locale) are success; only errors fail.
    if (U_FAILURE(err)) {
        if (coll) ucol_close(coll);
        vexo::Log(LOG_ERR, "%s(%d): cannot open collator [%s]: %s", __FUNCTION__, __LINE__,
                  gCollationLocale.c_str(), u_errorName(err));
        VLIBErrSet(VLIB_ERR_OPEN);
        return nullptr;
    }
    gCollator = coll;
    return gCollator;
}

// *ppBuf must be malloc'd memory of capacity units, since it may be reallocated. The caller owns
// whatever *ppBuf holds afterwards, and the return value is the length without the terminator.
int VLIBIUnicodeUpperUChars(const UChar* pSrc, UChar** ppBuf, int capacity) {
    if (!pSrc || !ppBuf || !*ppBuf || capacity <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (!VLIBIUnicodeCheckLocale()) return -1;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToUpper(*ppBuf, capacity, pSrc, -1, gCollationLocale.c_str(), &err);
    // The not-terminated warning means the result filled the buffer exactly with no room for the
    // NUL, so it too gets the retry.
    if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) {
        // Some characters expand ("ß" -> "SS"): one retry at the needed size.
        UChar* bigger = static_cast<UChar*>(realloc(*ppBuf, (size_t(n) + 1) * sizeof(UChar)));
        if (!bigger) {
            VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppBuf = bigger;
        err = U_ZERO_ERROR;
        // n + 1 leaves room for the terminator.
        n = u_strToUpper(*ppBuf, n + 1, pSrc, -1, gCollationLocale.c_str(), &err);
    }
    if (U_FAILURE(err)) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return -1;
    }
    return n;
}

// Maps the stored identifier of one setting back to an index: 1 when found, -1 otherwise.
int VLIBUnicodeGetCodepageIdx(int type, int* pIdx) {
    const char* key = type == VLIB_CODEPAGE_TYPE_SMB     ? "codepage"
                      : type == VLIB_CODEPAGE_TYPE_APPLE ? "codepage_apple"
                      : type == VLIB_CODEPAGE_TYPE_MEDIA ? "codepage_mediaservice"
                                                         : nullptr;
    if (!key || !pIdx) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char value[32];
    // A read giving 0 or less, meaning the value is absent or an error occurred, ends here with
    // -1.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, value, sizeof value, 0) <= 0) return -1;
    // Only the indices the setter accepts: a setting never selects the
    // UTF-16 entry, whose identifier "UTF-8" would otherwise match.
    for (int i = 0; i <= VLIB_CODEPAGE_MAX_SETTING; ++i) {
        if (strcmp(value, VLIBCodepageTable[i].szId) == 0) {
            *pIdx = i;
            return 1;
        }
    }
    VLIBErrSet(VLIB_ERR_NOT_FOUND);
    return -1;
}

int VLIBUnicodeSetCodepageIdx(int type, int idx) {
    // Only the SMB and Apple code pages are accepted here; the media-service type is refused as a
    // bad parameter.
    const char* key = type == VLIB_CODEPAGE_TYPE_SMB     ? "codepage"
                      : type == VLIB_CODEPAGE_TYPE_APPLE ? "codepage_apple"
                                                         : nullptr;
    if (!key || idx < 0 || idx > VLIB_CODEPAGE_MAX_SETTING) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Stored as key="id", for example codepage="850".
    if (VLIBFileSetKeyValue(SZF_VEXO_INFO, key, VLIBCodepageTable[idx].szId, "%s=\"%s\"\n") < 0)
        return -1;
    return 1;
}

int VLIBUnicodeStrUTF8ToCP(int idx, const char* szSrc, char* szOut, int cbOut) {
    try {
        // Converts UTF-8 to code page idx and delivers by the buffer rule; UTF-16 output gets a
        // two-byte terminator.
        if (BadBufferArgs(szSrc, szOut, cbOut)) return -1;
        const size_t len = strlen(szSrc);
        if (idx == VLIB_CODEPAGE_UTF8) return Deliver(szSrc, int(len), szOut, cbOut);
        UConverter* cnv = VLIBIUnicodeGetConverter(idx);
        if (!cnv) return -1;
        std::u16string u;
        if (!Utf8ToUChars(szSrc, u)) return -1;
        // ucnv_getMaxCharSize bytes per UTF-16 unit bound the converted text, plus one byte.
        const size_t cap = size_t(ucnv_getMaxCharSize(cnv)) * u.size() + 1;
        if (cap > size_t(INT32_MAX)) {
            VLIBErrSet(VLIB_ERR_UNICODE);
            return -1;
        }
        std::string out(cap, '\0');
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(cnv, out.data(), int32_t(cap), u.data(), int32_t(u.size()), &err);
        if (U_FAILURE(err)) {
            VLIBErrSet(VLIB_ERR_UNICODE);
            return -1;
        }
        return Deliver(out.data(), n, szOut, cbOut, idx == VLIB_CODEPAGE_UTF16 ? 2 : 1);
    } catch (const std::bad_alloc&) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VLIBUnicodeStrCPToUTF8(int idx, const char* szSrc, char* szOut, int cbOut) {
    try {
        return CPToUTF8(idx, szSrc, szOut, cbOut);
    } catch (const std::bad_alloc&) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// The source must end with a zero 16-bit unit.
int VLIBUnicodeStrUTF16ToUTF8(const void* pSrc, char* szOut, int cbOut) {
    return VLIBUnicodeStrCPToUTF8(VLIB_CODEPAGE_UTF16, static_cast<const char*>(pSrc), szOut, cbOut);
}

// Empty input and plain ASCII skip ICU. Other text goes from UTF-8 to UTF-16, is upper-cased, and
// comes back to UTF-8, so its length may differ from the input's.
int VLIBUnicodeUTF8StrUpper(const char* szSrc, char* szOut, int cbOut) {
    try {
        if (BadBufferArgs(szSrc, szOut, cbOut)) return -1;
        if (!*szSrc) return Deliver("", 0, szOut, cbOut);
        // -1 here means only that the ASCII path does not apply; nothing has been written.
        const int ascii = AsciiUpper(szSrc, szOut, cbOut);
        if (ascii >= 0) return ascii;
        std::u16string upper;
        if (!UpperUtf8(szSrc, upper)) return -1;
        std::string utf8;
        if (!UCharsToUtf8(upper.data(), int32_t(upper.size()), utf8)) return -1;
        return Deliver(utf8.data(), int(utf8.size()), szOut, cbOut);
    } catch (const std::bad_alloc&) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VLIBUnicodeUTF8StrCountChar(const char* szSrc) {
    if (!szSrc) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Code points of well-formed UTF-8; what the UTF-16 detour would count.
    const int32_t len = int32_t(strnlen(szSrc, size_t(INT32_MAX)));
    int count = 0;
    // count rises once per U8_NEXT step, so "aé", three bytes, counts 2.
    for (int32_t i = 0; i < len; ++count) {
        UChar32 c;
        U8_NEXT(szSrc, i, len, c);
        // U8_NEXT gives a negative value for an ill-formed sequence, which fails the whole count.
        if (c < 0) {
            VLIBErrSet(VLIB_ERR_UNICODE);
            return -1;
        }
    }
    return count;
}

// Returns -1, 0 or 1, and -2 on error so a failure never looks like a result. Both sides are
// upper-cased first, so the collator sees no case difference.
int VLIBUnicodeUTF8StrCaseCmp(const char* szA, const char* szB) {
    try {
        if (!szA || !szB) {
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -2;
        }
        UCollator* coll = VLIBIUnicodeGetCollator();
        if (!coll) return -2;
        std::u16string a, b;
        if (!UpperUtf8(szA, a) || !UpperUtf8(szB, b)) return -2;
        return CompareResult(ucol_strcoll(coll, a.data(), int32_t(a.size()), b.data(),
                                          int32_t(b.size())));
    } catch (const std::bad_alloc&) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -2;
    }
}

// Returns a pointer past the first n characters, or to the terminator when the text has fewer;
// "aéb" with n 2 points at "b".
char* SzVLIBUnicodeUTF8StrNthChar(const char* szSrc, int n) {
    if (!szSrc || n <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(szSrc);
    for (int i = 0; i < n && *p; ++i) {
        const unsigned char lead = *p++;
        // The lead byte gives how many continuation bytes follow; a stray continuation or any
        // other byte counts as a character by itself.
        int follow = lead >= 0xFC && lead <= 0xFD ? 5
                     : lead >= 0xF8 && lead <= 0xFB ? 4
                     : lead >= 0xF0 && lead <= 0xF7 ? 3
                     : lead >= 0xE0 && lead <= 0xEF ? 2
                     : lead >= 0xC0 && lead <= 0xDF ? 1
                                                    : 0;
        while (follow-- > 0 && *p >= 0x80 && *p <= 0xBF) ++p;
    }
    return const_cast<char*>(reinterpret_cast<const char*>(p));
}

// Returns 0 when the name has at most maxChars characters, leaving szOut untouched. Returns 1 when
// szOut holds the first maxChars characters followed by szSuffix, and -1 on error.
int VLIBUnicodeShortenName(const char* szName, int maxChars, const char* szSuffix, char* szOut,
                           int cbOut) {
    if (!szName || !szSuffix || !szOut) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // The room required is six bytes per character plus the suffix and terminator: maxChars 10
    // with suffix "~" needs 62 bytes.
    const long long need = 6LL * maxChars + (long long)strlen(szSuffix) + 1;
    if (cbOut < need) {
        vexo::Log(LOG_ERR, "%s(%d): buffer size %d is smaller than max_utf8_size %d",
                  "lib/vexounicode", 96, cbOut, maxChars);
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    const int count = VLIBUnicodeUTF8StrCountChar(szName);
    if (count < 0) return -1;  // a name that is not UTF-8 is not "short enough"
    if (count <= maxChars) return 0;
    // The name is copied first and then cut in place. snprintf may truncate the copy, but the
    // buffer still holds the first maxChars characters, since each counted character takes at most
    // four bytes.
    snprintf(szOut, size_t(cbOut), "%s", szName);
    char* cut = SzVLIBUnicodeUTF8StrNthChar(szOut, maxChars);
    if (!cut) {
        vexo::Log(LOG_ERR, "%s(%d): failed to shorten name = %s, errno=[%X]", "lib/vexounicode",
                  105, szName, VLIBErrGet());
        return -1;
    }
    // The cut lies at most six bytes per character in, so the suffix fits.
    snprintf(cut, size_t(cbOut - (cut - szOut)), "%s", szSuffix);
    return 1;
}

// The collator opens on demand in VLIBIUnicodeGetCollator, so this and the next call report
// success without acting.
int VLIBUnicodeOpenCollator(void) { return 1; }

int VLIBUnicodeCloseCollator(void) { return 1; }

// Drops the collator and its locale check; the next comparison opens it again.
int VLIBUnicodeReleaseCollator(void) {
    CloseCollator();
    return 1;
}

// 1 when smb.conf's client code page is 932, 936, 949 or 950; 0 otherwise, including when the
// value cannot be read.
int BlVLIBIsCJKCodePage(void) {
    std::vector<char> value(8192);
    if (VLIBFileGetKeyValue("/usr/vexo/etc/smb.conf", "client code page", value.data(),
                            int(value.size()), 0) <= 0)
        return 0;
    for (const char* cjk : {"932", "936", "949", "950"})
        if (strcmp(value.data(), cjk) == 0) return 1;
    return 0;
}

}  // extern "C"
