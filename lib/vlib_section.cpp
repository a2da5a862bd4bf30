// Sectioned files and whole-line files: section read, list, add, set, remove;
// line get, set, add; the line matcher.
#include <sys/stat.h>
#include <syslog.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_list.h"
#include "vlib_section.h"
#include "vlib_section_internal.h"
#include "vlib_str.h"
#include "vlib_unicode.h"

namespace {

using vexo::HashHasLineBreak;
using vexo::LineReader;
using vexo::ListOwner;
using vexo::SetPairFromLine;
using FilePtr = std::unique_ptr<FILE, vexo::FileCloser>;

// Longest header line the section lister takes.
constexpr size_t kMaxHeaderLine = 1024;

bool IsHeaderBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsComment(const char* line) { return line[0] == '#' || line[0] == ';'; }

bool HasLineBreak(const char* s) { return s && strpbrk(s, "\r\n") != nullptr; }

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

bool IsDirectory(const std::string& physical) {
    struct stat st;
    return stat(physical.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Upper-cased copy through the Unicode layer; false when it cannot be made.
bool Upper(const char* text, std::string& out) {
    const size_t len = strlen(text);
    // Upper-casing may lengthen the text; one retry with the exact size.
    out.assign(len * 3 + 16, '\0');
    int n = VLIBUnicodeUTF8StrUpper(text, &out[0], int(out.size()));
    if (n < 0) return false;
    if (size_t(n) >= out.size()) {
        out.assign(size_t(n) + 1, '\0');
        n = VLIBUnicodeUTF8StrUpper(text, &out[0], int(out.size()));
        if (n < 0 || size_t(n) >= out.size()) return false;
    }
    out.resize(size_t(n));
    return true;
}

// Text of a line without its newline.
std::string Text(const LineReader& r) {
    return std::string(r.data(), r.EndsWithNewline() ? r.size() - 1 : r.size());
}

// Commit of a rewrite: a failed write, sync or rename is VLIB_ERR_WRITE.
int Commit(vexo::RewriteFile& out) {
    return out.Commit() == vexo::RewriteFile::kOk ? 0 : Fail(VLIB_ERR_WRITE);
}

// A missing file for the line setters: created holding just the text, through
// a copy like every rewrite. Creation failure is VLIB_ERR_BAD_PARAM.
int CreateWithLine(const char* path, const char* line) {
    vexo::RewriteFile out(path);
    if (!out.Open()) return Fail(VLIB_ERR_BAD_PARAM);
    if (line) {
        out.Puts(line);
        out.Puts("\n");
    }
    if (out.Commit() != vexo::RewriteFile::kOk) return Fail(VLIB_ERR_WRITE);
    return 1;
}

// Number (1-based) of the first or last line matching the key; 0 none.
// -1 with the code set on a read or memory failure.
long FindLine(FILE* in, const char* key, int flags) {
    LineReader r(in);
    long number = 0, found = 0;
    while (r.Next()) {
        ++number;
        if (!BlVLIBILineMatchKey(r.data(), key, flags)) continue;
        found = number;
        if (!(flags & VLIB_LINE_LAST)) break;
    }
    if (r.failed() == LineReader::kRead) return Fail(VLIB_ERR_READ);
    if (r.failed() == LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    return found;
}

}  // namespace

bool vexo::HashHasLineBreak(const VLIBSZHASH* hash) {
    for (int i = 0; i < hash->nBucket; ++i) {
        const VLIBSZHASHBUCKET& b = hash->rgBucket[i];
        if (b.pszKey && (HasLineBreak(b.pszKey) || HasLineBreak(b.pszValue))) return true;
    }
    return false;
}

int vexo::SetPairFromLine(const char* line, VLIBSZLIST** scratch, VLIBSZHASH** hash) {
    if (!strchr(line, '=')) return 0;
    VLIBSzListClear(*scratch);
    const int saved = VLIBErrGet();
    if (VLIBStrSplitKeyValue(line, scratch) != 0) {
        if (VLIBErrGet() == VLIB_ERR_OUT_OF_MEMORY) return -1;
        VLIBErrSet(saved);  // an empty key is passed over, not a failure
        return 0;
    }
    const char* key = SzVLIBSzListGet(*scratch, 0);
    const char* value = SzVLIBSzListGet(*scratch, 1);
    if (!key || !value) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    return VLIBSzHashSetValue(hash, key, value) < 0 ? -1 : 1;
}

extern "C" {

// ---- Matcher and header predicates ---------------------------------------------------

int BlVLIBILineMatchKey(const char* szLine, const char* szKey, int flags) {
    if (!szLine || !szKey || flags < 0) return 0;
    if (IsComment(szLine)) return 0;
    std::string upperLine, upperKey;
    if (flags & VLIB_LINE_NOCASE) {
        // A text the Unicode layer cannot upper-case simply does not match;
        // only running out of memory is worth a code.
        const int saved = VLIBErrGet();
        bool ok;
        try {
            ok = Upper(szLine, upperLine) && Upper(szKey, upperKey);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok) {
            VLIBErrSet(VLIBErrGet() == VLIB_ERR_OUT_OF_MEMORY ? VLIB_ERR_OUT_OF_MEMORY : saved);
            return 0;
        }
        szLine = upperLine.c_str();
        szKey = upperKey.c_str();
    }
    const size_t keyLen = strlen(szKey);
    if (flags & VLIB_LINE_PREFIX) return strncmp(szLine, szKey, keyLen) == 0;
    if (flags & VLIB_LINE_SUFFIX) {
        size_t len = strlen(szLine);
        if (len > 0 && szLine[len - 1] == '\n') --len;
        return len >= keyLen && memcmp(szLine + len - keyLen, szKey, keyLen) == 0;
    }
    return strstr(szLine, szKey) != nullptr;
}

int BlVLIBIIsSectionLine(const char* szLine, int cbLine) {
    if (!szLine) return 0;
    size_t n = cbLine < 0 ? strlen(szLine) : size_t(cbLine);
    if (n == 0 || szLine[0] != '[') return 0;
    while (n > 0 && IsHeaderBlank(szLine[n - 1])) --n;
    return n > 0 && szLine[n - 1] == ']';
}

int BlVLIBIIsSectionName(const char* szLine, int cbLine, const char* szSection) {
    if (!szLine || !szSection) return Fail(VLIB_ERR_BAD_PARAM);
    size_t n = cbLine < 0 ? strlen(szLine) : size_t(cbLine);
    while (n > 0 && IsHeaderBlank(szLine[n - 1])) --n;
    const size_t len = strlen(szSection);
    // Blanks padding the name inside the brackets never name a section
    // ("[ homes ]"); blanks within a name ("[my share]") are part of it.
    if (len > 0 && (IsHeaderBlank(szSection[0]) || IsHeaderBlank(szSection[len - 1]))) return 0;
    return n == len + 2 && szLine[0] == '[' && szLine[n - 1] == ']' &&
           memcmp(szLine + 1, szSection, len) == 0;
}

// ---- Sections -----------------------------------------------------------------------------

int VLIBFileGetSection(const char* szPath, const char* szSection, VLIBSZHASH** ppshHash) {
    if (!szPath || !szSection || !ppshHash || !*ppshHash) return Fail(VLIB_ERR_BAD_PARAM);
    ListOwner scratch{PslVLIBSzListAlloc(512)};
    if (!scratch.p) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    FilePtr in(fopen(vexo::Path(szPath).c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    bool inside = false;
    while (r.Next()) {
        if (!inside) {
            inside = BlVLIBIIsSectionLine(r.data(), int(r.size())) &&
                     BlVLIBIIsSectionName(r.data(), int(r.size()), szSection) == 1;
            continue;
        }
        if (r.data()[0] == '[') break;
        if (SetPairFromLine(r.data(), &scratch.p, ppshHash) < 0) return -1;
    }
    if (r.failed() == LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    return VLIBSzHashGetCount(*ppshHash);
}

int VLIBFileEnumSection(const char* szPath, VLIBSZLIST** ppslList) {
    if (!szPath || !ppslList || !*ppslList) return Fail(VLIB_ERR_BAD_PARAM);
    FilePtr in(fopen(vexo::Path(szPath).c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    while (r.Next()) {
        if (!BlVLIBIIsSectionLine(r.data(), int(r.size()))) continue;
        std::string line = Text(r);
        if (line.size() >= kMaxHeaderLine) {
            vexo::Log(LOG_ERR, "%s(%d) section header too long in %s", __FUNCTION__, __LINE__,
                      szPath);
            return -1;
        }
        VLIBStrTrimSpace(&line[0], nullptr);
        line.resize(strlen(line.c_str()));
        const size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close <= open) continue;
        if (VLIBSzListPush(ppslList, line.substr(open + 1, close - open - 1).c_str()) < 0)
            return -1;
    }
    return (*ppslList)->nItem;
}

int ErrVLIBFileAddSection(const char* szPath, const char* szSection, VLIBSZHASH* pshHash,
                          const char* szFormat) {
    if (!szPath || !szSection || !pshHash) return Fail(VLIB_ERR_BAD_PARAM);
    // Nothing is written with a format the hash writer would refuse half way.
    if (!BlVLIBIIsKeyValueFormat(szFormat) || HasLineBreak(szSection) || HashHasLineBreak(pshHash)) {
        vexo::Log(LOG_ERR, "%s(%d) bad format or line break in section %s of %s", __FUNCTION__,
                  __LINE__, szSection, szPath);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const std::string phys = vexo::Path(szPath);
    const vexo::RewriteLock guard(szPath);
    FilePtr in(fopen(phys.c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    // The new section goes at the end of a copy, so a failed write never
    // leaves half a section in the file.
    vexo::RewriteFile out(szPath);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    bool endsWithNewline = false, empty = true;
    while (r.Next()) {
        if (BlVLIBIIsSectionLine(r.data(), int(r.size())) &&
            BlVLIBIIsSectionName(r.data(), int(r.size()), szSection) == 1)
            return 0;
        out.Write(r.data(), r.size());
        endsWithNewline = r.EndsWithNewline();
        empty = false;
    }
    if (r.failed() != LineReader::kNone) {
        vexo::Log(LOG_ERR, "%s(%d) cannot read %s", __FUNCTION__, __LINE__, szPath);
        return -1;
    }
    if ((empty || !endsWithNewline) && !out.Write("\n", 1)) return Fail(VLIB_ERR_WRITE);
    if (out.Failed()) return Fail(VLIB_ERR_WRITE);
    if (VLIBSzHashWriteStream(out.Stream(), szSection, pshHash, szFormat) != 0) return -1;
    in.reset();
    return Commit(out) == 0 ? 1 : -1;
}

int ErrVLIBIFileModifySection(const char* szPath, const char* szSection, const char* szNewName,
                              VLIBSZHASH* pshHash, int fWrite, const char* szFormat) {
    if (!szPath || !szSection || (fWrite && !pshHash)) return Fail(VLIB_ERR_BAD_PARAM);
    const char* name = szNewName ? szNewName : szSection;
    if (fWrite && (HasLineBreak(name) || HashHasLineBreak(pshHash))) {
        vexo::Log(LOG_ERR, "%s(%d) line break in section %s of %s", __FUNCTION__, __LINE__,
                  szSection, szPath);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const vexo::RewriteLock guard(szPath);
    FilePtr in(fopen(vexo::Path(szPath).c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    vexo::RewriteFile out(szPath);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    bool inside = false, found = false;
    while (r.Next()) {
        const char* line = r.data();
        if (BlVLIBIIsSectionLine(line, int(r.size()))) {
            inside = BlVLIBIIsSectionName(line, int(r.size()), szSection) == 1;
            if (inside) {
                found = true;
                // The old header is replaced by the section as written now.
                if (fWrite && VLIBSzHashWriteStream(out.Stream(), name, pshHash, szFormat) != 0)
                    return -1;
                continue;
            }
        } else if (inside && !IsComment(line)) {
            continue;
        }
        if (!out.Write(line, r.size())) return Fail(VLIB_ERR_WRITE);
    }
    if (r.failed() == LineReader::kRead) return Fail(VLIB_ERR_READ);
    if (r.failed() == LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    in.reset();
    if (Commit(out) != 0) return -1;
    return found ? 1 : 0;
}

int ErrVLIBFileSetSection(const char* szPath, const char* szSection, const char* szNewName,
                          VLIBSZHASH* pshHash, const char* szFormat) {
    if (!pshHash) return Fail(VLIB_ERR_BAD_PARAM);
    return ErrVLIBIFileModifySection(szPath, szSection, szNewName, pshHash, 1, szFormat);
}

int ErrVLIBFileRemoveSection(const char* szPath, const char* szSection) {
    return ErrVLIBIFileModifySection(szPath, szSection, nullptr, nullptr, 0, nullptr);
}

// ---- Lines ----------------------------------------------------------------------------------

int VLIBFileGetLine(const char* szPath, const char* szKey, char* szBuf, int cbBuf, int flags) {
    if (!szPath || !szKey || !szBuf || cbBuf <= 0 || flags < 0) return Fail(VLIB_ERR_BAD_PARAM);
    FilePtr in(fopen(vexo::Path(szPath).c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    bool found = false, fits = false;
    size_t len = 0;
    while (r.Next()) {
        if (!BlVLIBILineMatchKey(r.data(), szKey, flags)) continue;
        found = true;
        len = r.EndsWithNewline() ? r.size() - 1 : r.size();
        memset(szBuf, 0, size_t(cbBuf));
        fits = len + 1 <= size_t(cbBuf);
        if (fits) memcpy(szBuf, r.data(), len);
        if (!(flags & VLIB_LINE_LAST)) break;
    }
    if (r.failed() == LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    if (!found) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (!fits) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    return int(len + 1);
}

}  // extern "C"

namespace {

using vexo::LoadHalfWord;
using vexo::LoadWord;

// The offset of the first byte whose top bit is set in a word read by LoadWord.
size_t FirstByte(uint64_t topBits) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return size_t(__builtin_ctzll(topBits)) / 8;
#else
    return size_t(__builtin_clzll(topBits)) / 8;
#endif
}

// A key's hash, taken over its name (the key without its ":"), whole words
// at a time (the last one overlapping), one multiply each: names are short
// and many. The table takes its slot from the top bits, which every bit of
// every word reaches. upper: the name is plain ASCII not yet upper-cased,
// and is hashed as UpperAsciiWord would case it (the key's own bytes then).
template <bool upper>
__attribute__((always_inline)) inline uint32_t NameHash(const char* p, size_t n) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    vexo::ForWordsOf(p, n, [&h](uint64_t w) {
        h = (h ^ (upper ? vexo::UpperAsciiWord(w) : w)) * 0xff51afd7ed558ccdull;
    });
    return uint32_t(h >> 32);
}

uint32_t KeyHash(std::string_view key) { return NameHash<false>(key.data(), key.size() - 1); }

// Whether key (upper-cased) holds the n bytes of name upper-cased, or name
// itself when the name is upper-cased already; a word at a time.
template <bool upper>
__attribute__((always_inline)) inline bool SameName(const char* key, const char* name, size_t n) {
    auto up = [](uint64_t w) { return upper ? vexo::UpperAsciiWord(w) : w; };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (LoadWord(key + i) != up(LoadWord(name + i))) return false;
        return LoadWord(key + n - 8) == up(LoadWord(name + n - 8));
    }
    if (n >= 4)
        return LoadHalfWord(key) == up(LoadHalfWord(name)) &&
               LoadHalfWord(key + n - 4) == up(LoadHalfWord(name + n - 4));
    for (size_t i = 0; i < n; ++i)
        if (key[i] != (upper ? vexo::UpperAsciiLetter(name[i]) : name[i])) return false;
    return true;
}

// Whether every byte is ASCII, a word at a time.
bool AllAscii(const char* p, size_t n) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) acc |= LoadWord(p + i);
    for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return (acc & vexo::kByteHigh) == 0;
}

}  // namespace

void vexo::PrefixLineIndex::BuildTable() {
    size_t size = 16;
    slotShift_ = 28;
    while (size < 2 * lines_.size()) {  // at most half full
        size *= 2;
        --slotShift_;
    }
    slots_.assign(size, kFree);
    const size_t mask = size - 1;
    for (uint32_t n = 0; n < lines_.size(); ++n) {
        const Line& l = lines_[n];
        if (!l.keyLength) continue;
        for (size_t i = l.hash >> slotShift_;; i = (i + 1) & mask) {
            if (slots_[i] == kFree) {
                slots_[i] = n;
                break;
            }
            const Line& other = lines_[slots_[i]];
            if (other.hash == l.hash && Key(other) == Key(l)) break;
        }
    }
}

template <bool upper>
const vexo::PrefixLineIndex::Line* vexo::PrefixLineIndex::Lookup(const char* name, size_t n) const {
    if (slots_.empty()) return nullptr;
    const uint32_t h = NameHash<upper>(name, n);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h >> slotShift_;; i = (i + 1) & mask) {
        if (slots_[i] == kFree) return nullptr;
        const Line& l = lines_[slots_[i]];
        // Every key ends at its first ":", so equal names make equal keys.
        if (l.hash == h && l.keyLength == n + 1 && SameName<upper>(keys_.data() + l.keyOffset, name, n)) return &l;
    }
}

void vexo::PrefixLineIndex::IndexPlainAscii() {
    // Keys are written a word at a time, so the buffer keeps a word to spare.
    keys_.resize(text_.size() / 2 + 64);
    size_t used = 0;
    const char* const base = text_.data();
    const char* const end = base + text_.size();
    for (const char* d = base; d < end;) {
        // Filled in place: a copy of a line built field by field stalls.
        Line& l = lines_.emplace_back();
        l.offset = uint32_t(d - base);
        const char* q = d;
        // A line without ":" is usable but has no key, as on the ICU path.
        l.usable = !IsComment(d);
        if (l.usable) {
            // The name up to its ":" (or the line's end), upper-cased into keys_.
            for (;;) {
                const size_t at = used + size_t(q - d);
                if (keys_.size() < at + 8) keys_.resize(2 * (at + 8));
                char* k = &keys_[at];
                if (end - q < 8) {
                    for (; q < end && *q != ':' && *q != '\n'; ++q) *k++ = vexo::UpperAsciiLetter(*q);
                    break;
                }
                const uint64_t w = LoadWord(q);
                const uint64_t stop = vexo::BytesEqual(w, ':') | vexo::BytesEqual(w, '\n');
                const uint64_t upper = vexo::UpperAsciiWord(w);
                memcpy(k, &upper, 8);
                if (stop) {
                    q += FirstByte(stop);
                    break;
                }
                q += 8;
            }
            if (q < end && *q == ':') {
                l.keyOffset = uint32_t(used);
                l.keyLength = uint32_t(q - d) + 1;
                keys_[used + l.keyLength - 1] = ':';
                // From the text, not the key just written (a read of fresh stores stalls).
                l.hash = NameHash<true>(d, l.keyLength - 1);
                used += l.keyLength;
            }
        }
        // The rest of a line is short: words beat a library call.
        const char* nl = nullptr;
        for (; !nl && end - q >= 8; q += 8)
            if (const uint64_t m = vexo::BytesEqual(LoadWord(q), '\n')) nl = q + FirstByte(m);
        if (!nl) nl = static_cast<const char*>(memchr(q, '\n', size_t(end - q)));
        l.length = uint32_t((nl ? nl : end) - d);
        d = nl ? nl + 1 : end;
    }
    keys_.resize(used);
}

bool vexo::PrefixLineIndex::Load(const char* logical) {
    lines_.clear();
    slots_.clear();
    keys_.clear();
    text_.clear();
    outOfMemory_ = false;
    anyNul_ = false;
    opened_ = false;
    // The whole file at once (a read error keeps what was read); lines are
    // cut from it in place.
    try {
        vexo::AppendFile(logical, &text_, &opened_);
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        text_.clear();
    }
    if (!opened_) return false;
    if (text_.size() >= kFree) {  // past what the lines number
        outOfMemory_ = true;
        text_.clear();
    }
    lines_.reserve(text_.size() / 32 + 16);
    // Checked once for the whole text, as account files nearly always are.
    const bool allAscii = AllAscii(text_.data(), text_.size());
    anyNul_ = memchr(text_.data(), '\0', text_.size()) != nullptr;
    if (allAscii && !anyNul_ && vexo::AsciiCasesPlainly()) {
        IndexPlainAscii();
        BuildTable();
        return true;
    }
    keys_.reserve(text_.size() / 2);
    // A line the Unicode layer refuses matches nothing and sets no code.
    const int saved = VLIBErrGet();
    std::string upper;
    char shortUpper[256];
    auto index = [&](Line& l, std::string_view key) {
        if (keys_.size() + key.size() >= kFree) {  // keys past what the lines number
            outOfMemory_ = true;
            return;
        }
        l.keyOffset = uint32_t(keys_.size());
        l.keyLength = uint32_t(key.size());
        l.hash = KeyHash(key);
        keys_.append(key);
    };
    for (size_t pos = 0; pos < text_.size();) {
        const char* d = text_.data() + pos;
        const char* nl = static_cast<const char*>(memchr(d, '\n', text_.size() - pos));
        const size_t size = nl ? size_t(nl - d) + 1 : text_.size() - pos;
        Line l{};
        l.offset = uint32_t(pos);
        l.length = uint32_t(nl ? size - 1 : size);
        const size_t n = anyNul_ ? strnlen(d, size) : size;  // what the getter compares
        // The name is short: a plain scan beats a library call.
        const char* colon = nullptr;
        for (size_t i = 0; i < n; ++i)
            if (d[i] == ':') {
                colon = d + i;
                break;
            }
        if (IsComment(d)) {
            l.usable = false;
        } else if (colon && (allAscii || AllAscii(d, n))) {
            // ASCII cases one letter at a time in every locale, so the name
            // alone gives the same key as the whole line, and cannot fail.
            l.usable = true;
            const size_t nameLen = size_t(colon - d) + 1;
            if (nameLen <= sizeof shortUpper && vexo::UpperAscii(d, nameLen, shortUpper))
                index(l, std::string_view(shortUpper, nameLen));
            else if (Upper(std::string(d, nameLen).c_str(), upper))
                index(l, upper);
        } else {
            l.usable = Upper(std::string(d, n).c_str(), upper);
            if (l.usable) {
                const size_t c = upper.find(':');
                if (c != std::string::npos) index(l, std::string_view(upper).substr(0, c + 1));
            }
        }
        lines_.push_back(l);
        pos += size;
    }
    BuildTable();
    VLIBErrSet(saved);
    return true;
}

int vexo::PrefixLineIndex::Find(const char* name, size_t cap, std::string_view* line) const {
    if (!opened_) return Fail(VLIB_ERR_OPEN);
    const int saved = VLIBErrGet();
    const Line* found = nullptr;
    // name + ":" upper-cased, on the stack when short.
    const size_t nameLen = strlen(name);
    char shortUpper[256];
    std::string upperKey;
    std::string_view upperView;
    bool upped;
    if (nameLen < sizeof shortUpper && vexo::UpperAscii(name, nameLen, shortUpper)) {
        shortUpper[nameLen] = ':';
        upperView = std::string_view(shortUpper, nameLen + 1);
        upped = true;
    } else {
        upped = Upper((std::string(name) + ":").c_str(), upperKey);
        upperView = upperKey;
    }
    if (upped) {
        VLIBErrSet(saved);
        if (std::find(upperView.begin(), upperView.end(), ':') == upperView.end() - 1) {
            // A line begins with such a key exactly when its text through
            // its first ":" is the key.
            found = Lookup<false>(upperView.data(), upperView.size() - 1);
        } else {
            // Rare keys are compared as the getter compares them, line by line.
            std::string upper;
            for (const Line& l : lines_) {
                if (l.usable && Upper(std::string(Text(l)).c_str(), upper) &&
                    strncmp(upper.c_str(), upperView.data(), upperView.size()) == 0) {
                    found = &l;
                    break;
                }
            }
            VLIBErrSet(saved);
        }
    }
    return Found(found, cap, line);
}

int vexo::PrefixLineIndex::FindPlainName(std::string_view name, size_t cap, std::string_view* line) const {
    if (!opened_) return Fail(VLIB_ERR_OPEN);
    return Found(Lookup<true>(name.data(), name.size()), cap, line);
}

int vexo::PrefixLineIndex::Found(const Line* found, size_t cap, std::string_view* line) const {
    if (!found) {
        if (outOfMemory_) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (size_t(found->length) + 1 > cap) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    *line = Text(*found);
    return 1;
}

int vexo::PrefixLineIndex::Find(const char* name, size_t cap, std::string* line) const {
    std::string_view text;
    const int r = Find(name, cap, &text);
    if (r == 1) line->assign(text);
    return r;
}

extern "C" {

int VLIBFileSetLine(const char* szPath, const char* szKey, const char* szLine, int flags) {
    if (!szPath || !szKey || flags < 0) return Fail(VLIB_ERR_BAD_PARAM);
    if (strstr(szKey, "defaultfs"))
        vexo::Log(LOG_ERR, "szKey=%s, szLine=%s", szKey, szLine ? szLine : "(null)");
    // A line break would add lines the caller never meant to write.
    if (HasLineBreak(szLine)) {
        vexo::Log(LOG_ERR, "%s(%d) line break in the line for %s", __FUNCTION__, __LINE__, szPath);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const std::string phys = vexo::Path(szPath);
    if (IsDirectory(phys)) return Fail(VLIB_ERR_BAD_PARAM);
    const vexo::RewriteLock guard(szPath);
    FilePtr in(fopen(phys.c_str(), "r"));
    if (!in) {
        if (errno != ENOENT) return Fail(VLIB_ERR_OPEN);
        return CreateWithLine(szPath, szLine);
    }
    const long target = FindLine(in.get(), szKey, flags);
    if (target < 0) return -1;
    if (target == 0) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    rewind(in.get());
    vexo::RewriteFile out(szPath);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    long number = 0;
    while (r.Next()) {
        if (++number != target) {
            out.Write(r.data(), r.size());
        } else if (szLine) {
            out.Puts(szLine);
            out.Puts("\n");
        }
    }
    if (r.failed() == LineReader::kRead) return Fail(VLIB_ERR_READ);
    if (r.failed() == LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    if (out.Failed()) return Fail(VLIB_ERR_WRITE);
    in.reset();
    return Commit(out) == 0 ? 1 : -1;
}

int VLIBFileAddLine(const char* szPath, const char* szKey, const char* szLine, int flags) {
    if (!szPath || !szLine || flags < 0) return Fail(VLIB_ERR_BAD_PARAM);
    if (HasLineBreak(szLine)) {
        vexo::Log(LOG_ERR, "%s(%d) line break in the line for %s", __FUNCTION__, __LINE__, szPath);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const std::string phys = vexo::Path(szPath);
    if (IsDirectory(phys)) return Fail(VLIB_ERR_BAD_PARAM);
    const vexo::RewriteLock guard(szPath);
    FilePtr in(fopen(phys.c_str(), "r"));
    if (!in) {
        if (errno != ENOENT) return Fail(VLIB_ERR_OPEN);
        return CreateWithLine(szPath, szLine);
    }
    // Line number the new line goes before; past the last line: at the end.
    long target = 1;
    if (szKey) {
        target = FindLine(in.get(), szKey, flags);
        if (target < 0) return -1;
        if (target == 0) {
            VLIBErrSet(VLIB_ERR_NOT_FOUND);
            return 0;
        }
        if (flags & VLIB_LINE_AFTER) ++target;
        rewind(in.get());
    } else if (flags & VLIB_LINE_AFTER) {
        target = -1;  // at the end
    }
    vexo::RewriteFile out(szPath);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    LineReader r(in.get());
    long number = 0;
    bool written = false;
    while (r.Next()) {
        if (++number == target) {
            out.Puts(szLine);
            out.Puts("\n");
            written = true;
        }
        out.Write(r.data(), r.size());
    }
    if (r.failed() == LineReader::kRead) return Fail(VLIB_ERR_READ);
    if (r.failed() == LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    if (!written) {
        out.EndLine();
        out.Puts(szLine);
        out.Puts("\n");
    }
    if (out.Failed()) return Fail(VLIB_ERR_WRITE);
    in.reset();
    return Commit(out) == 0 ? 1 : -1;
}

}  // extern "C"
