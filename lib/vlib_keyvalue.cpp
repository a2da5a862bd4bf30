// Key=value configuration files: trimming, tokens, the line reader, one-key
// reader and setter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <syslog.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "vexo_internal.h"
#include "vlib_file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Process-wide line buffer of fgetln; never shrunk.
char* gLineBuf = nullptr;
size_t gLineCap = 0;

void ResetLineBuf() {
    free(gLineBuf);
    gLineBuf = nullptr;
    gLineCap = 0;
}
vexo::ResetHook gReset(&ResetLineBuf);

// Trims [b, e): blanks, tabs, CR and LF at both ends, then one pair of
// enclosing double quotes.
void TrimRange(const char*& b, const char*& e) {
    while (b < e && IsBlank(*b)) ++b;
    while (e > b && IsBlank(e[-1])) --e;
    if (e - b >= 2 && *b == '"' && e[-1] == '"') {
        ++b;
        --e;
    }
}

// One line as the reader sees it, when its key is the one looked for.
struct KeyLine {
    bool hasValue = false;
    std::string value;
    std::string rawKey;  // text before the key's "=", untrimmed
};

// True when the line is a key line (first character not "#" or ";") whose
// key equals `key`. Works on the raw bytes: nothing is copied unless it matches.
// The key of a key line: [*kb, *ke), after the leading "=" signs up to the
// next "=" (*eq, or NULL), trimmed. false for a comment or empty line.
bool KeyRange(const char* line, size_t len, const char** kb, const char** ke, const char** eq) {
    const char* end = line + len;
    if (len == 0 || line[0] == '#' || line[0] == ';') return false;
    const char* b = line;
    while (b < end && *b == '=') ++b;  // leading "=" signs give no key
    *eq = static_cast<const char*>(memchr(b, '=', size_t(end - b)));
    *ke = *eq ? *eq : end;
    *kb = b;
    TrimRange(*kb, *ke);
    return true;
}

bool MatchLine(const char* line, size_t len, const char* key, size_t keyLen, KeyLine* out) {
    const char* end = line + len;
    const char *kb, *ke, *eq;
    if (!KeyRange(line, len, &kb, &ke, &eq)) return false;
    if (size_t(ke - kb) != keyLen || memcmp(kb, key, keyLen) != 0) return false;
    const char* b = line;
    while (b < end && *b == '=') ++b;
    if (!out) return true;
    out->rawKey.assign(b, eq ? eq : end);
    out->hasValue = false;
    out->value.clear();
    if (eq && !(end - eq == 1 || (end - eq == 2 && eq[1] == '\n'))) {
        const char* vb = eq + 1;
        const char* ve = end;
        TrimRange(vb, ve);
        out->hasValue = true;
        out->value.assign(vb, ve);
    }
    return true;
}

bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

// The setter's edit over the lines next(&len) gives: the key's first line is
// replaced (a caller's format keeps the old line's key text exactly as it
// stood), its later lines dropped, and without one the line is appended.
template <class Next, class Out>
void SetKeyLines(Next next, Out& out, const char* key, const char* value, const char* format) {
    bool replaced = false;
    const size_t keyLen = strlen(key);
    KeyLine k;
    size_t len;
    while (const char* line = next(&len)) {
        if (MatchLine(line, len, key, keyLen, &k)) {
            if (replaced) continue;
            replaced = true;
            std::string first = key;
            if (format) {
                first = k.rawKey;
                first.erase(std::remove_if(first.begin(), first.end(),
                                           [](char c) { return c == '\r' || c == '\n'; }),
                            first.end());
            }
            out.Puts(vexo::FormatKeyValue(format, first, value).c_str());
        } else {
            out.Write(line, len);
        }
    }
    if (!replaced) {
        out.EndLine();
        out.Puts(vexo::FormatKeyValue(format, key, value).c_str());
    }
}

// A file's text built in memory, written as RewriteFile writes.
struct TextOut {
    std::string text;
    void Puts(const char* s) { text += s; }
    void Write(const char* p, size_t n) { text.append(p, n); }
    void EndLine() {
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
};

enum CreateResult { kCreated, kCreateFailed, kWriteFailed, kExists };

// A missing file made holding one line: written whole in a copy first and
// linked in at its own name only, so a write that fails half way (a full
// disk) leaves no file, and nothing is made through a link planted at the
// name, dangling or not. A file of secrets starts private.
CreateResult CreateWithLine(const char* path, const std::string& line) {
    vexo::RewriteFile out(path);
    out.ModeFromUmask();
    if (!out.Open()) return kCreateFailed;
    if (!out.Write(line.data(), line.size())) return kWriteFailed;
    switch (out.CommitNew()) {
    case vexo::RewriteFile::kOk:
        return kCreated;
    case vexo::RewriteFile::kWriteFailed:
        return kWriteFailed;
    case vexo::RewriteFile::kRenameFailed:
        break;
    }
    struct stat st;
    if (errno == EEXIST && lstat(out.TargetPath().c_str(), &st) == 0 && S_ISREG(st.st_mode)) return kExists;
    return kCreateFailed;
}

}  // namespace

void vexo::SetKeyValueInText(std::string* text, const char* key, const char* value, const char* format) {
    size_t pos = 0;
    const std::string& in = *text;
    auto next = [&in, &pos](size_t* len) -> const char* {
        if (pos >= in.size()) return nullptr;
        const size_t nl = in.find('\n', pos);
        const size_t end = nl == std::string::npos ? in.size() : nl + 1;
        const char* line = in.data() + pos;
        *len = end - pos;
        pos = end;
        return line;
    };
    TextOut out;
    SetKeyLines(next, out, key, value, format);
    *text = std::move(out.text);
}

bool vexo::LineKey(const char* line, std::string* key) {
    const char *kb, *ke, *eq;
    if (!KeyRange(line, strlen(line), &kb, &ke, &eq)) return false;
    key->assign(kb, ke);
    return true;
}

extern "C" {

int VLIBStrTrimSpace(char* string, char* output) {
    if (!string) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char* dst = output ? output : string;
    const char* b = string;
    const char* e = string + strlen(string);
    TrimRange(b, e);
    size_t n = size_t(e - b);
    memmove(dst, b, n);
    dst[n] = '\0';
    return int(n);
}

char* VLIBStrTok(char** cursor, const char* delimiters) {
    if (!cursor || !delimiters) return nullptr;
    char* tok;
    do {
        tok = strsep(cursor, delimiters);
    } while (tok && *tok == '\0');
    return tok;
}

char* fgetln(FILE* stream, size_t* length) {
    if (!stream || feof(stream) || ferror(stream)) return nullptr;
    if (!gLineBuf) {
        gLineBuf = static_cast<char*>(malloc(256));
        if (!gLineBuf) return nullptr;
        gLineCap = 256;
    }
    size_t n = 0;
    int c;
    while ((c = getc_unlocked(stream)) != EOF) {
        if (n == gLineCap) {
            char* grown = static_cast<char*>(reallocf(gLineBuf, gLineCap + 256));
            if (!grown) {
                gLineBuf = nullptr;
                gLineCap = 0;
                return nullptr;
            }
            gLineBuf = grown;
            gLineCap += 256;
        }
        gLineBuf[n++] = char(c);
        if (c == '\n') break;
    }
    if (length) *length = n;
    return n ? gLineBuf : nullptr;
}

void* reallocf(void* block, size_t size) {
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* p = realloc(block, size);
    if (!p) free(block);
    return p;
}

int BlVLIBILineHasKey(char* line, const char* key) {
    if (!key) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    if (!line) return 0;
    const bool match = MatchLine(line, strlen(line), key, strlen(key), nullptr);
    if (char* eq = strchr(line, '=')) *eq = '\0';
    return match;
}

int BlVLIBIIsKeyValueFormat(const char* format) {
    if (!format) return 1;
    const char* p = strstr(format, "%s");
    if (!p || !(p = strchr(p + 2, '='))) return 0;
    if (!(p = strstr(p + 1, "%s"))) return 0;
    return strchr(p + 2, '\n') != nullptr;
}

int VLIBFileGetKeyValue(const char* path, const char* key, char* buf, int cbBuf, int flags) {
    if (!path || !key || (!buf && cbBuf != 0) || flags < 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(path).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    bool found = false;
    KeyLine decided;
    const size_t keyLen = strlen(key);
    size_t len;
    while (const char* line = fgetln(in.get(), &len)) {
        if (!MatchLine(line, len, key, keyLen, &decided)) continue;
        found = true;
        if (!(flags & VLIB_KEY_LAST_MATCH)) break;
    }
    if (!found || !decided.hasValue) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    const int need = int(decided.value.size()) + 1;
    if (!buf) return need;
    if (need > cbBuf) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(buf, decided.value.c_str(), size_t(need));
    return need;
}

int VLIBFileSetKeyValue(const char* path, const char* key, const char* value, const char* format) {
    if (!path || !key || !value) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (strcmp(key, "defaultfs") == 0) vexo::Log(LOG_ERR, "szKey=%s, szValue=%s", key, value);
    // A line break would smuggle further lines into the file.
    if (HasLineBreak(key) || HasLineBreak(value)) {
        vexo::Log(LOG_ERR, "%s(%d) line break in key or value of %s", __FUNCTION__, __LINE__, path);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    const std::string phys = vexo::Path(path);
    // Other processes set other keys of the same file meanwhile: the read,
    // the change and the rename are one step among them.
    const vexo::RewriteLock guard(path);
    struct stat st;
    if (stat(phys.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(phys.c_str(), "r"));
    if (!in) {
        if (errno != ENOENT) {
            VLIBErrSet(VLIB_ERR_OPEN);
            return -1;
        }
        switch (CreateWithLine(path, vexo::FormatKeyValue(format, key, value))) {
        case kCreated:
            return 1;
        case kCreateFailed:
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        case kWriteFailed:
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        case kExists:
            // Made by a writer that takes no lock since we looked: set the
            // key in what it wrote.
            in.reset(fopen(phys.c_str(), "r"));
            if (!in) {
                VLIBErrSet(VLIB_ERR_OPEN);
                return -1;
            }
            break;
        }
    }
    vexo::RewriteFile out(path);
    if (!out.Open()) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    FILE* stream = in.get();
    SetKeyLines([stream](size_t* len) -> const char* { return fgetln(stream, len); }, out, key, value, format);
    bool readFailed = ferror(in.get()) != 0;
    in.reset();
    if (readFailed || out.Failed()) {
        VLIBErrSet(VLIB_ERR_WRITE);
        return -1;
    }
    if (out.Commit() != vexo::RewriteFile::kOk) {
        VLIBErrSet(VLIB_ERR_WRITE);
        return -1;
    }
    return 1;
}

}  // extern "C"
