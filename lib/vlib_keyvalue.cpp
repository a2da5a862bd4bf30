// Key=value configuration files: trimming, tokens, the line reader, one-key
// reader and setter.
#include <sys/stat.h>
#include <unistd.h>
#include <syslog.h>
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

// The key and value of one line, as the reader sees them.
struct KeyLine {
    bool isKeyLine = false;
    std::string key;
    bool hasValue = false;
    std::string value;
    std::string rawKey;  // text before the key's "=", untrimmed
    bool hasEquals = false;
};

std::string Trimmed(const std::string& s) {
    std::string buf(s);
    VLIBStrTrimSpace(&buf[0], nullptr);
    return std::string(buf.c_str());
}

KeyLine ParseLine(const char* line, size_t len) {
    KeyLine k;
    std::string text(line, len);
    if (text.empty() || text[0] == '#' || text[0] == ';') return k;
    k.isKeyLine = true;
    size_t start = text.find_first_not_of('=');
    if (start == std::string::npos) return k;  // only "=" signs: empty key
    size_t eq = text.find('=', start);
    if (eq == std::string::npos) {
        k.key = Trimmed(text.substr(start));
        k.rawKey = text.substr(start);
        return k;
    }
    k.hasEquals = true;
    k.rawKey = text.substr(start, eq - start);
    k.key = Trimmed(k.rawKey);
    std::string rest = text.substr(eq + 1);
    if (!rest.empty() && rest != "\n") {
        k.hasValue = true;
        k.value = Trimmed(rest);
    }
    return k;
}

bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

}  // namespace

extern "C" {

int VLIBStrTrimSpace(char* string, char* output) {
    if (!string) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char* dst = output ? output : string;
    const char* b = string;
    while (*b && IsBlank(*b)) ++b;
    if (!*b) {
        dst[0] = '\0';
        return 0;
    }
    const char* e = b + strlen(b);
    while (e > b && IsBlank(e[-1])) --e;
    if (e - b >= 2 && *b == '"' && e[-1] == '"') {
        ++b;
        --e;
    }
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
    while ((c = getc(stream)) != EOF) {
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
    KeyLine k = ParseLine(line, strlen(line));
    if (char* eq = strchr(line, '=')) *eq = '\0';
    return k.isKeyLine && k.key == key;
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
    size_t len;
    while (const char* line = fgetln(in.get(), &len)) {
        KeyLine k = ParseLine(line, len);
        if (!k.isKeyLine || k.key != key) continue;
        found = true;
        decided = std::move(k);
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
    const char* fmt = format ? format : "%s=%s\n";
    const std::string phys = vexo::Path(path);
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
        FILE* out = fopen(phys.c_str(), "w");
        if (!out) {
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        bool ok = fprintf(out, fmt, key, value) >= 0;
        ok = fflush(out) == 0 && ok;
        ok = fsync(fileno(out)) == 0 && ok;
        ok = fclose(out) == 0 && ok;
        if (!ok) {
            VLIBErrSet(VLIB_ERR_WRITE);
            return -1;
        }
        return 1;
    }
    vexo::RewriteFile out(path);
    out.KeepCopyOnFailure();
    if (!out.Open()) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    bool replaced = false;
    size_t len;
    while (const char* line = fgetln(in.get(), &len)) {
        KeyLine k = ParseLine(line, len);
        if (k.isKeyLine && k.key == key) {
            if (replaced) continue;
            replaced = true;
            const std::string first = (format && k.hasEquals) ? k.rawKey : std::string(key);
            out.Printf(fmt, first.c_str(), value);
        } else {
            out.Write(line, len);
        }
    }
    bool readFailed = ferror(in.get()) != 0;
    if (!replaced) {
        out.EndLine();
        out.Printf(fmt, key, value);
    }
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
