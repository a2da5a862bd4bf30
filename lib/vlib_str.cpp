// String utilities: splitting into string lists, the colon escape, bounded
// buffer editors, hexadecimal and case conversion, subdirectory listing.
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "vexo_internal.h"
#include "vlib_file.h"
#include "vlib_section.h"
#include "vlib_str.h"

namespace {

// Lets a std::unique_ptr hand memory from strdup or malloc back to free.
struct FreeDeleter { void operator()(char* p) const { free(p); } };
using CBuf = std::unique_ptr<char, FreeDeleter>;

// Copies s with strdup and records out-of-memory when the copy fails, so a caller only has to
// return -1 on a null result.
CBuf Dup(const char* s) {
    CBuf c(strdup(s));
    if (!c) VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    return c;
}

// Records the error code and yields -1, the failure value of the int-returning functions here.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Splits a copy of the string at any delimiter character; empty tokens are
// pushed unless skipEmpty. Returns the number pushed or -1.
int Split(const char* s, const char* delim, VLIBSZLIST** pp, bool skipEmpty) {
    // The list itself must already exist, since every push goes through its address.
    if (!s || !delim || !pp || !*pp) return Fail(VLIB_ERR_BAD_PARAM);
    CBuf copy = Dup(s);
    if (!copy) return -1;
    int count = 0;
    char* cursor = copy.get();
    // strsep sets cursor to null after the last token, so a string without any delimiter still
    // yields one token. For example, "a,,b" split at "," pushes "a", "", "b" (3), or 2 tokens when
    // skipEmpty drops the empty one.
    while (cursor) {
        char* token = strsep(&cursor, delim);
        if (skipEmpty && *token == '\0') continue;
        // A failed push returns -1 and leaves the tokens pushed so far in the list.
        if (VLIBSzListPush(pp, token) < 0) return -1;
        ++count;
    }
    return count;
}

// Writes prefix [s, s+at), text, then the rest of s into out; out is not s.
void Splice(const char* s, size_t at, size_t cut, const char* text, char* out) {
    // Example: s "abcd", at 1, cut 2, text "XY" gives "aXYd".
    size_t tlen = strlen(text);
    memmove(out, s, at);
    memcpy(out + at, text, tlen);
    strcpy(out + at + tlen, s + at + cut);
}

// Same edit inside s itself: the rest moves to its new place first.
void SpliceInPlace(char* s, size_t at, size_t cut, const char* text) {
    size_t tlen = strlen(text);
    size_t rest = strlen(s + at + cut);
    // The tail, terminator included, moves before the text is copied, so a longer text cannot
    // overwrite bytes still to be moved. For example, "abcd" with at 1, cut 2 and text "XYZ" first
    // moves "d" and its NUL to offset 4.
    memmove(s + at + tlen, s + at + cut, rest + 1);
    memcpy(s + at, text, tlen);
}

// Replaces `cut` bytes at `at` by text, in out or in place. The text may not
// overlap the string; it is copied first when it does.
int Edit(char* s, size_t at, size_t cut, const char* text, char* out) {
    CBuf keep;
    auto sb = reinterpret_cast<uintptr_t>(s), tb = reinterpret_cast<uintptr_t>(text);
    // The text counts as overlapping when it starts anywhere inside s, up to its terminator.
    // Working from a copy keeps the moves from altering it mid-edit.
    if (tb >= sb && tb <= sb + strlen(s)) {
        keep = Dup(text);
        if (!keep) return -1;
        text = keep.get();
    }
    // A null out, or an out equal to s, edits s in place.
    if (out && out != s)
        Splice(s, at, cut, text, out);
    else
        SpliceInPlace(s, at, cut, text);
    return 1;
}

int EnumSubDir(const char* szPath, const char* szPattern, VLIBSZLIST** ppslList, int flags) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(vexo::Path(szPath).c_str()), closedir);
    // A directory that cannot be opened is logged and reported as an open error.
    if (!dir) {
        vexo::Log(LOG_ERR, "VLIBDirEnumSubDir(%d) opendir %s failed", __LINE__, szPath);
        return Fail(VLIB_ERR_OPEN);
    }
    // With neither VLIB_ENUM_DIR nor VLIB_ENUM_FILE set, both are assumed.
    if (!(flags & (VLIB_ENUM_DIR | VLIB_ENUM_FILE))) flags |= VLIB_ENUM_DIR | VLIB_ENUM_FILE;
    while (struct dirent* e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string path = std::string(szPath) + "/" + e->d_name;
        struct stat st;
        // stat, not lstat: a link to a directory is listed as one.
        if (stat(vexo::Path(path).c_str(), &st) != 0) continue;
        // Only directories are pushed; entries that cannot be stat-ed are skipped.
        if (!(flags & VLIB_ENUM_DIR) || !S_ISDIR(st.st_mode)) continue;
        // The pattern test receives the same flags as the listing.
        if (szPattern && !BlVLIBILineMatchKey(e->d_name, szPattern, flags)) continue;
        if (VLIBSzListPush(ppslList, e->d_name) < 0) return -1;
    }
    // The count covers the whole list, so items it held before the call are included.
    return (*ppslList)->nItem;
}

// Only digits and upper-case A to F are hex digits; anything else, lower-case letters included,
// gives -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

// Splits at the first "=" and trims both sides: " a = b=c " pushes "a" and "b=c" and returns 0.
int VLIBStrSplitKeyValue(const char* szLine, VLIBSZLIST** ppslList) {
    if (!szLine || !ppslList || !*ppslList) return Fail(VLIB_ERR_BAD_PARAM);
    CBuf copy = Dup(szLine);
    if (!copy) return -1;
    char* eq = strchr(copy.get(), '=');
    if (eq) *eq = '\0';
    VLIBStrTrimSpace(copy.get(), nullptr);
    // An empty key is refused before anything is pushed.
    if (copy.get()[0] == '\0') return Fail(VLIB_ERR_BAD_PARAM);
    if (VLIBSzListPush(ppslList, copy.get()) < 0) return -1;
    // Without an "=", the key has already been pushed when the error is returned.
    if (!eq) return Fail(VLIB_ERR_BAD_PARAM);
    VLIBStrTrimSpace(eq + 1, nullptr);
    if (VLIBSzListPush(ppslList, eq + 1) < 0) return -1;
    return 0;
}

int VLIBStrSep(const char* szString, const char* szDelim, VLIBSZLIST** ppslList) {
    return Split(szString, szDelim, ppslList, false);
}

int VLIBStrSepSkipEmpty(const char* szString, const char* szDelim, VLIBSZLIST** ppslList) {
    return Split(szString, szDelim, ppslList, true);
}

// ':' becomes ";," and ';' becomes ";;", so the encoded text holds no colon. For example, "a:b"
// gives "a;,b" and returns 4, which needs cbOut of at least 5.
int VLIBStrEncodeColon(const char* szString, char* szOut, int cbOut) {
    if (!szString || !szOut || szOut == szString) return Fail(VLIB_ERR_BAD_PARAM);
    int64_t n = 0;
    auto put = [&](char c) {
        if (n + 2 > cbOut) return false;  // the character and a terminator
        szOut[n++] = c;
        return true;
    };
    for (const char* p = szString; *p; ++p) {
        bool ok;
        if (*p == ':')
            ok = put(';') && put(',');
        else if (*p == ';')
            ok = put(';') && put(';');
        else
            ok = put(*p);
        if (!ok) {
            // On overflow the output holds the encoded prefix, terminated.
            if (cbOut > 0) szOut[n] = '\0';
            return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        }
    }
    // Reached with an empty input, where put never ran its size test.
    if (cbOut < 1) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    szOut[n] = '\0';
    return static_cast<int>(n);
}

int VLIBStrDecodeColon(const char* szString, char* szOut, int cbOut) {
    if (!szString || !szOut) return Fail(VLIB_ERR_BAD_PARAM);
    // Decoding never lengthens the text, so room for the input and its terminator is enough.
    if (static_cast<int64_t>(strlen(szString)) >= cbOut) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    int n = 0;
    for (const char* p = szString; *p; ++p) {
        if (*p != ';') {
            szOut[n++] = *p;
            continue;
        }
        // ";," gives ":" and ";;" gives ";", each pair consuming two input bytes.
        if (p[1] == ',') {
            szOut[n++] = ':';
        } else if (p[1] == ';') {
            szOut[n++] = ';';
        } else {
            break;  // a lone ";" ends the text
        }
        ++p;
    }
    szOut[n] = '\0';
    return n;
}

int VLIBStrReplace(char* szString, const char* szFind, const char* szReplace, char* szOut, int cbOut) {
    if (!szString || !szFind || !szReplace) return Fail(VLIB_ERR_BAD_PARAM);
    int64_t slen = strlen(szString), flen = strlen(szFind), rlen = strlen(szReplace);
    // The room needed is computed as if a hit existed, so a small buffer fails even when szFind is
    // absent.
    if (slen + rlen - flen + 1 > cbOut) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    char* hit = strstr(szString, szFind);
    // Only the first occurrence is replaced: 1 when replaced, 0 when szFind is not found.
    if (!hit) return 0;
    return Edit(szString, size_t(hit - szString), size_t(flen), szReplace, szOut);
}

int VLIBStrRemove(char* szString, const char* szFind, char* szOut, int cbOut) {
    return VLIBStrReplace(szString, szFind, "", szOut, cbOut);
}

int VLIBStrInsert(char* szString, int nPos, const char* szText, char* szOut, int cbOut) {
    if (!szString || !szText) return Fail(VLIB_ERR_BAD_PARAM);
    int64_t slen = strlen(szString);
    // A position outside the string would move bytes from beyond it.
    if (nPos < 0 || nPos > slen) return Fail(VLIB_ERR_BAD_PARAM);
    if (slen + int64_t(strlen(szText)) + 1 > cbOut) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    return Edit(szString, size_t(nPos), 0, szText, szOut);
}

int VLIBStrInsertBefore(char* szString, const char* szFind, const char* szText, char* szOut, int cbOut) {
    if (!szString || !szFind) return Fail(VLIB_ERR_BAD_PARAM);
    char* hit = strstr(szString, szFind);
    if (!hit) return 0;
    // Example: "abc" with find "b" and text "X" gives "aXbc".
    return VLIBStrInsert(szString, static_cast<int>(hit - szString), szText, szOut, cbOut);
}

int VLIBStrInsertAfter(char* szString, const char* szFind, const char* szText, char* szOut, int cbOut) {
    if (!szString || !szFind) return Fail(VLIB_ERR_BAD_PARAM);
    char* hit = strstr(szString, szFind);
    if (!hit) return 0;
    // Example: "abc" with find "b" and text "X" gives "abXc".
    return VLIBStrInsert(szString, static_cast<int>(hit - szString + strlen(szFind)), szText, szOut, cbOut);
}

int VLIBStrToHex(const char* szString, char* szOut, int cbOut) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!szString || !szOut || szOut == szString) return Fail(VLIB_ERR_BAD_PARAM);
    int64_t len = strlen(szString);
    // Each byte takes two upper-case digits, so "AB" becomes "4142" and returns 4.
    if (2 * len + 1 > cbOut) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    const auto* p = reinterpret_cast<const unsigned char*>(szString);
    for (int64_t i = 0; i < len; ++i) {
        szOut[2 * i] = kDigits[p[i] >> 4];
        szOut[2 * i + 1] = kDigits[p[i] & 0xF];
    }
    szOut[2 * len] = '\0';
    return static_cast<int>(2 * len);
}

int VLIBStrFromHex(const char* szString, char* szOut, int cbOut) {
    if (!szString || !szOut || szOut == szString) return Fail(VLIB_ERR_BAD_PARAM);
    // The output is at most half the input plus a terminator, so a cbOut at least the input length
    // suffices.
    if (static_cast<int64_t>(strlen(szString)) > cbOut || cbOut < 1) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    int n = 0;
    const char* p = szString;
    for (;;) {
        // An "x" may precede each pair, so "x41x42" and "4142" both decode to two bytes. Decoding
        // stops at the first pair that is not two digits, and an odd trailing digit is dropped.
        if (*p == 'x') ++p;
        int hi = HexDigit(p[0]);
        if (hi < 0) break;
        int lo = HexDigit(p[1]);
        if (lo < 0) break;
        szOut[n++] = static_cast<char>(hi << 4 | lo);
        p += 2;
    }
    szOut[n] = '\0';
    return n;
}

char* VLIBStrToLower(char* szString, const char* /*szIgnored*/, char* szOut, int cbOut) {
    if (!szString) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return nullptr;
    }
    int64_t len = strlen(szString);
    // Writing to szOut needs room for the terminator too; in place, the string must be no longer
    // than cbOut.
    if (szOut ? len + 1 > cbOut : len > cbOut) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    char* dst = szOut ? szOut : szString;
    // i runs through len so the terminator is copied as well.
    for (int64_t i = 0; i <= len; ++i)
        dst[i] = static_cast<char>(tolower(static_cast<unsigned char>(szString[i])));
    return dst;
}

int VLIBDirEnumSubDir(const char* szPath, const char* szPattern, VLIBSZLIST** ppslList, int flags) {
    if (!szPath || !ppslList || !*ppslList || flags < 0) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", __func__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // EnumSubDir builds std::string paths; an allocation failure there is reported as
    // out-of-memory instead of escaping the C interface.
    try {
        return EnumSubDir(szPath, szPattern, ppslList, flags);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
