// Key=value files through string hashes, and the locked one-key setter of
// the main settings file.
#include <syslog.h>
#include <cstring>
#include <memory>
#include <string>

#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_section_internal.h"

namespace {

using FilePtr = std::unique_ptr<FILE, vexo::FileCloser>;

// The format the info-file setter passes on: every value stands between double quotes and ends its
// own line, which is why VEXOINFOSetKeyValue refuses quotes and line breaks.
const char* const kInfoFormat = "%s=\"%s\"\n";

// Sets the library error code and returns -1, so a caller can fail in one statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

// VLIBStrTrimSpace trims in place and writes a NUL inside the buffer, so the resize to strlen
// drops the bytes left after it: "  a=b \n" becomes "a=b", size 3. It also strips one pair of
// enclosing double quotes.
std::string Trimmed(const char* text) {
    std::string s(text);
    VLIBStrTrimSpace(&s[0], nullptr);
    s.resize(strlen(s.c_str()));
    return s;
}

// A short write counts as a failure.
bool WriteAll(FILE* out, const std::string& text) {
    return fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

// Records the key's current value so Restore can put it back. The first lookup asks only for the
// size, counting the NUL. A missing key or one without a value gives 0, so had_ stays false.
vexo::InfoKeyUndo::InfoKeyUndo(const char* key) : key_(key) {
    const int err = VLIBErrGet();  // a missing key is no failure of the caller's
    const int need = VLIBFileGetKeyValue(SZF_VEXO_INFO, key, nullptr, 0, 0);
    std::string value(size_t(need > 0 ? need : 1), '\0');
    // The second read must return the same size: if the file changed between the two reads, the
    // key is treated as absent.
    if (need > 0 && VLIBFileGetKeyValue(SZF_VEXO_INFO, key, &value[0], need, 0) == need) {
        value.resize(strlen(value.c_str()));
        value_ = value;
        had_ = true;
    }
    VLIBErrSet(err);
}

// Rewrites the old value, or removes the key's lines if there was none. The caller's error code is
// kept either way.
bool vexo::InfoKeyUndo::Restore() const {
    const int err = VLIBErrGet();
    bool ok;
    if (had_) {
        ok = VEXOINFOSetKeyValue(key_.c_str(), value_.c_str()) == 0;
    } else {
        vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        // Succeeds only when the lock is held, the lines are removed and the explicit release
        // succeeds, in that order.
        ok = lock.Held() && vexo::FileRemoveKeyLines(SZF_VEXO_INFO, {key_}) >= 0 && lock.Release() == 0;
    }
    if (!ok) vexo::Log(LOG_ERR, "%s(%d) Failed to put %s of %s back", __func__, __LINE__, key_.c_str(), SZF_VEXO_INFO);
    VLIBErrSet(err);
    return ok;
}

extern "C" {

// *ppshHash must already be allocated. Pairs from the file are added to what it holds, and the
// result is the hash's whole count. A failure of SetPairFromLine returns -1 without setting a code
// here.
int VLIBFileGetKeys(const char* szPath, VLIBSZHASH** ppshHash) {
    if (!szPath || !ppshHash || !*ppshHash) return Fail(VLIB_ERR_BAD_PARAM);
    FilePtr in(fopen(vexo::Path(szPath).c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    vexo::ListOwner scratch{PslVLIBSzListAlloc(512)};
    if (!scratch.p) return -1;
    vexo::LineReader r(in.get());
    while (r.Next())
        if (vexo::SetPairFromLine(r.data(), &scratch.p, ppshHash) < 0) return -1;
    // Only a memory failure of the reader is reported; any other stop ends the loop with the
    // count.
    if (r.failed() == vexo::LineReader::kMemory) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    return VLIBSzHashGetCount(*ppshHash);
}

// Returns 0 for a line left alone (comment, blank, no key, key not in the hash), 1 when the key's
// new line was written and the key removed from the hash, and -1 on failure. With hash {a:1} and
// lines "a=0", "a=2", the first becomes a=1 and the second is copied unchanged, because the key is
// gone by then.
int VLIBILineKeyMoveHash2File(FILE* pfOut, const char* szLine, VLIBSZHASH* pshHash,
                              const char* szFormat) {
    if (!pfOut || !szLine || !pshHash) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::string copy = Trimmed(szLine);
        if (copy.empty() || copy[0] == '#' || copy[0] == ';' || copy[0] == '\n') return 0;
        char* cursor = &copy[0];
        // Empty tokens are skipped, so leading "=" signs give no key: "=a=b" yields "a", and "==="
        // yields nothing.
        const char* part = VLIBStrTok(&cursor, "=");
        if (!part) return 0;
        const std::string key = Trimmed(part);
        const char* value = SzVLIBSzHashGetValue(pshHash, key.c_str());
        if (!value) return 0;
        if (HasLineBreak(value)) return Fail(VLIB_ERR_BAD_PARAM);
        if (!WriteAll(pfOut, vexo::FormatKeyValue(szFormat, key, value)))
            return Fail(VLIB_ERR_WRITE);
        if (!SzVLIBSzHashRemoveKey(pshHash, key.c_str())) {
            vexo::Log(LOG_ERR,
                      "VLIBILineKeyMoveHash2File(): SzVLIBSzHashRemoveKey(pshHash, szKey) \t\t\t   szKey=%s",
                      key.c_str());
            return -1;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Copies the file under its rewrite lock, replacing lines whose keys are in the hash and appending
// the keys still left in it. The hash is consumed as keys are written. The file must already
// exist. Returns the number of lines written.
int VLIBFileSetKeys(const char* szPath, VLIBSZHASH* pshHash, const char* szFormat) {
    if (!szPath || !pshHash) return Fail(VLIB_ERR_BAD_PARAM);
    // A line break in a key or value would add lines to the file.
    if (vexo::HashHasLineBreak(pshHash)) {
        vexo::Log(LOG_ERR, "%s(%d) line break in a key or value for %s", __FUNCTION__, __LINE__,
                  szPath);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const vexo::RewriteLock guard(szPath);
    FilePtr in(fopen(vexo::Path(szPath).c_str(), "r"));
    if (!in) return Fail(VLIB_ERR_OPEN);
    vexo::ListOwner keys{PslVLIBSzListAlloc(8192)};
    if (!keys.p) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    vexo::RewriteFile out(szPath);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);

    int written = 0;
    bool lineOpen = false;  // the last line copied lacks its newline
    vexo::LineReader r(in.get());
    while (r.Next()) {
        const int moved = VLIBILineKeyMoveHash2File(out.Stream(), r.data(), pshHash, szFormat);
        if (moved < 0) {
            std::string text(r.data(), r.EndsWithNewline() ? r.size() - 1 : r.size());
            vexo::Log(LOG_ERR,
                      "VLIBFileSetKeys(): \t\t\t\t   VLIBILineKeyMoveHash2File(pfTmp, szBuf, pHash, szFormat) failed! \t\t\t\t   szBuf=%s, szFormat=%s",
                      text.c_str(), szFormat ? szFormat : "(null)");
            return -1;
        }
        if (moved == 1) {
            ++written;
            lineOpen = false;
            continue;
        }
        if (!out.Write(r.data(), r.size())) return Fail(VLIB_ERR_WRITE);
        lineOpen = !r.EndsWithNewline();
    }
    // Any read failure, memory included, abandons the rewrite before commit.
    if (r.failed() != vexo::LineReader::kNone) return Fail(VLIB_ERR_WRITE);
    in.reset();

    if (VLIBSzHashGetCount(pshHash) > 0) {
        if (VLIBSzHashEnumKey(pshHash, &keys.p) < 0) {
            vexo::Log(LOG_ERR, "VLIBFileSetKeys(): VLIBSzHashEnumKey(pshHash, &pslList) failed!");
            return -1;
        }
        for (int i = 0; i < keys.p->nItem; ++i) {
            const char* key = SzVLIBSzListGet(keys.p, i);
            if (!key || !*key) continue;
            const char* value = SzVLIBSzHashGetValue(pshHash, key);
            // An unterminated last line gets its newline first: "x=1" at end of file, then hash
            // {y:2}, gives "x=1\n" followed by the y line.
            if (lineOpen && !out.Write("\n", 1)) return Fail(VLIB_ERR_WRITE);
            lineOpen = false;
            if (!out.Puts(vexo::FormatKeyValue(szFormat, key, value ? value : "").c_str()))
                return Fail(VLIB_ERR_WRITE);
            ++written;
        }
    }
    if (written == 0) {
        // Nothing to change: the file stays as it was.
        return 0;
    }
    if (out.Commit() != vexo::RewriteFile::kOk) return Fail(VLIB_ERR_WRITE);
    return written;
}

// Each key goes through its own locked rewrite, so a failure part way leaves the earlier keys set.
// An empty hash is a failure, and the hash itself is not changed.
int VLIBFileSetKeyValues(const char* szPath, VLIBSZHASH* pshHash, const char* szFormat) {
    if (!szPath || !pshHash) return Fail(VLIB_ERR_BAD_PARAM);
    vexo::ListOwner keys{PslVLIBSzListAlloc(8192)};
    if (!keys.p) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    const int n = VLIBSzHashEnumKey(pshHash, &keys.p);
    if (n < 0) return -1;
    if (n == 0) return Fail(VLIB_ERR_EXEC);
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char* key = SzVLIBSzListGet(keys.p, i);
        const char* value = key ? SzVLIBSzHashGetValue(pshHash, key) : nullptr;
        if (!value) return Fail(VLIB_ERR_NOT_FOUND);
        if (VLIBFileSetKeyValue(szPath, key, value, szFormat) < 0) return Fail(VLIB_ERR_WRITE);
    }
    return 0;
}

int VEXOINFOSetKeyValue(const char* szKey, const char* szValue) {
    if (!szKey || !szValue) return Fail(VLIB_ERR_BAD_PARAM);
    // The file is written key="value": a quote would end the value early and
    // a line break would start a line of the caller's choosing.
    if (strpbrk(szValue, "\r\n\"") || HasLineBreak(szKey)) {
        vexo::Log(LOG_ERR, "%s(%d) refused value for %s: line break or double quote", __FUNCTION__,
                  __LINE__, szKey);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    // Exclusive, non-blocking with a timeout. If it is not obtained, -1 is returned without
    // setting a code here.
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    const int set = VLIBFileSetKeyValue(SZF_VEXO_INFO, szKey, szValue, kInfoFormat);
    // The lock is released even when the set failed. The result is 0 only when both steps
    // succeeded.
    const int released = lock.Release();
    return set >= 0 && released == 0 ? 0 : -1;
}

}  // extern "C"
