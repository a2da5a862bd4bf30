// Line-file editing: removing key lines, appending key=value lines, substring
// replacement, field-selected lines, commenting lines out and in, reversing,
// reading lines, line numbers, writing a hash and unique temporary names.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "vexo_internal.h"
#include "vlib_file.h"
#include "vlib_linefile.h"

namespace {

using vexo::RewriteFile;
using InFile = std::unique_ptr<FILE, vexo::FileCloser>;

// Edits text files of lines by writing a copy through the rewrite helper under a per-path lock,
// then committing that copy over the original. EditLines drives most edits. It reads whole lines
// with fgetln and hands each one to a per-line callback, which writes whatever replaces it into
// the copy. An end callback then decides whether to keep or abandon the copy. AppendThroughCopy
// serves appends where the file may not exist yet, and the reading functions open the file
// directly without any copy. Entry points check their parameters first, and most then run their
// body inside Guard, so failures are logged through Fail and come back as -1 with an error code
// set.
bool IsCommentLine(const std::string& line) {
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

// A null list and a list with a zero or negative count both mean "no keys".
bool NoKeys(const VLIBSZLIST* keys) { return !keys || keys->nItem <= 0; }

// A line written into a line file may end in one newline but carry no other
// line break: a value must never smuggle in lines of its own.
bool IsSingleLine(const char* text) {
    // Example: "a\n" passes, while "a\r\n" stops at the '\r' and "a\nb" has text after its
    // newline, so both are rejected.
    const char* brk = strpbrk(text, "\r\n");
    return !brk || (brk[0] == '\n' && brk[1] == '\0');
}

std::string WithNewline(const char* text) {
    std::string s(text);
    // An empty text becomes the single line "\n".
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
}

// A code of 0 sets no new code, which keeps whatever a failing callee already set. The log shows
// the error code current at the time, and the result is always -1.
int Fail(bool& recorded, int code, const char* fn, int line, const char* what, const char* path) {
    if (code) vexo::SetErrOnce(recorded, code);
    vexo::Log(LOG_ERR, "%s(%d) %s %s [0x%X]", fn, line, what, path ? path : "(null)",
              unsigned(VLIBErrGet()));
    return -1;
}

int BadParam(const char* fn, int line, const char* path) {
    // Each bad parameter gets a fresh flag, so the code is always recorded.
    bool recorded = false;
    return Fail(recorded, VLIB_ERR_BAD_PARAM, fn, line, "bad parameter for", path);
}

// Runs a C entry point's body; memory exhaustion becomes 0x0200 and no
// exception leaves the library.
template <class Body>
int Guard(const char* fn, const char* path, Body body) {
    try {
        // The body's own result passes straight through; only an escaping exception is turned into
        // -1.
        return body();
    } catch (const std::bad_alloc&) {
        bool recorded = false;
        return Fail(recorded, VLIB_ERR_OUT_OF_MEMORY, fn, __LINE__, "out of memory editing", path);
    } catch (...) {
        bool recorded = false;
        return Fail(recorded, VLIB_ERR_WRITE, fn, __LINE__, "failed editing", path);
    }
}

// How one line-by-line rewrite reports its failures.
struct Edit {
    // Function name written into every log line of this edit.
    const char* fn;
    int openCode = VLIB_ERR_OPEN;        // the file cannot be opened (0: no code)
    int tempCode = VLIB_ERR_OPEN;        // the copy cannot be created
    int readCode = VLIB_ERR_READ;        // reading stopped before the end
    int renameCode = VLIB_ERR_WRITE;     // the final rename failed
};

// Values an onEnd callback may return to EditLines.
enum { kKeep = 0, kAbandon = 1 };

// Copies the file line by line through the rewrite helper. onLine(line, out)
// writes what replaces the line (0, or -1 with the code set); onEnd(out)
// returns kKeep to commit, kAbandon to drop the copy and leave the file
// untouched, or -1 on failure. Returns 0, 1 when abandoned, -1 on failure.
template <class OnLine, class OnEnd>
int EditLines(const Edit& e, const char* path, OnLine onLine, OnEnd onEnd) {
    bool recorded = false;
    // The lock lives until return, so it covers the read, the copy and the commit.
    const vexo::RewriteLock guard(path);
    InFile in(fopen(vexo::Path(path).c_str(), "r"));
    // With openCode 0 a failed open sets no code of its own.
    if (!in) return Fail(recorded, e.openCode, e.fn, __LINE__, "cannot open", path);
    RewriteFile out(path);
    if (!out.Open()) return Fail(recorded, e.tempCode, e.fn, __LINE__, "cannot create copy of", path);
    size_t len;
    std::string line;
    // fgetln gives the line with its newline if it has one, not NUL-terminated and only valid
    // until the next read, so it is copied into line.
    while (const char* raw = fgetln(in.get(), &len)) {
        line.assign(raw, len);
        if (onLine(line, out) < 0) return Fail(recorded, 0, e.fn, __LINE__, "failed editing", path);
        // Checked after every line, so a failed write stops the copy at once.
        if (out.Failed()) return Fail(recorded, VLIB_ERR_WRITE, e.fn, __LINE__, "cannot write copy of", path);
    }
    if (ferror(in.get())) return Fail(recorded, e.readCode, e.fn, __LINE__, "cannot read", path);
    // fgetln stopped with neither an error nor end of file, which is taken as memory exhaustion.
    if (!feof(in.get())) return Fail(recorded, VLIB_ERR_OUT_OF_MEMORY, e.fn, __LINE__, "no memory reading", path);
    // The input is closed before the end callback and the commit.
    in.reset();
    const int end = onEnd(out);
    if (end < 0) return Fail(recorded, 0, e.fn, __LINE__, "failed editing", path);
    // Abandoned: nothing is committed and the original stays as it was.
    if (end == kAbandon) return 1;
    // The end callback may have written too, so the copy is checked again before committing.
    if (out.Failed()) return Fail(recorded, VLIB_ERR_WRITE, e.fn, __LINE__, "cannot write copy of", path);
    switch (out.Commit()) {
    case RewriteFile::kOk:
        return 0;
    case RewriteFile::kWriteFailed:
        return Fail(recorded, VLIB_ERR_WRITE, e.fn, __LINE__, "cannot write copy of", path);
    case RewriteFile::kRenameFailed:
        break;
    }
    return Fail(recorded, e.renameCode, e.fn, __LINE__, "cannot rename copy over", path);
}

// Copies the file (ending an unterminated last line) and appends text after
// it; a missing file is created holding just the text. Returns 0, or -1 with
// the code set: createCode when a missing file cannot be created.
int AppendThroughCopy(const char* fn, const char* path, const std::string& text, int createCode) {
    bool recorded = false;
    const vexo::RewriteLock guard(path);
    InFile in(fopen(vexo::Path(path).c_str(), "r"));
    // A missing file is not an error here; in stays null and the copy starts empty.
    if (!in && errno != ENOENT) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot open", path);
    RewriteFile out(path);
    if (!out.Open())
        return Fail(recorded, in ? VLIB_ERR_OPEN : createCode, fn, __LINE__, "cannot create", path);
    if (in) {
        char buf[8192];
        size_t n;
        // Raw bytes are copied in blocks, stopping at the first failed write.
        while ((n = fread(buf, 1, sizeof buf, in.get())) > 0)
            if (!out.Write(buf, n)) break;
        if (ferror(in.get())) return Fail(recorded, VLIB_ERR_READ, fn, __LINE__, "cannot read", path);
        // Ends an unterminated last line so the appended text starts on a line of its own.
        out.EndLine();
    }
    // The text is written exactly as given, so the caller decides whether it ends in a newline.
    out.Write(text.data(), text.size());
    // A write failure and any commit result other than kOk both report VLIB_ERR_WRITE.
    if (out.Failed() || out.Commit() != RewriteFile::kOk)
        return Fail(recorded, VLIB_ERR_WRITE, fn, __LINE__, "cannot write", path);
    return 0;
}

// Next piece of a line: at most max bytes, through a newline.
bool ReadPiece(FILE* in, size_t max, std::string& piece) {
    // The result is false only when nothing could be read at all.
    piece.clear();
    int c;
    // The size test comes before getc, so no byte past max is consumed. Example: a 2500-byte line
    // with max 1023 comes out as pieces of 1023, 1023 and 454 bytes, and only the last one ends in
    // '\n'.
    while (piece.size() < max && (c = getc(in)) != EOF) {
        piece += char(c);
        if (c == '\n') break;
    }
    return !piece.empty();
}

// Piece size used by VLIBFileReadLines and VLIBFileGetLineNo.
const size_t kPieceMax = 1023;

// Copies the file without the lines drop(line) picks. The count removed (0
// with 0x1D00 set), or -1 with the code set.
template <class Drop>
int RemoveLinesIf(const char* fn, const char* path, Drop drop) {
    Edit e{fn};
    // A file that cannot be opened sets no code, and a read failure reports VLIB_ERR_WRITE.
    e.openCode = 0;
    e.readCode = VLIB_ERR_WRITE;
    int removed = 0;
    int r = EditLines(
        e, path,
        [&](const std::string& line, RewriteFile& out) {
            // A dropped line is simply not written into the copy.
            if (drop(line)) {
                ++removed;
                return 0;
            }
            out.Write(line.data(), line.size());
            return 0;
        },
        [](RewriteFile&) { return int(kKeep); });
    if (r < 0) return -1;
    // Even with nothing removed, the copy is committed; the result is 0 with VLIB_ERR_NOT_FOUND
    // set.
    if (removed == 0) VLIBErrSet(VLIB_ERR_NOT_FOUND);
    return removed;
}

}  // namespace

int vexo::FileRemoveKeyLines(const char* path, const std::vector<std::string>& keys) {
    const char* const fn = "VLIBFileRemoveLines";
    if (!path) return BadParam(fn, __LINE__, path);
    return Guard(fn, path, [&] {
        // Duplicate keys collapse in the set, and an empty key vector removes nothing.
        std::unordered_set<std::string> gone(keys.begin(), keys.end());
        std::string key;
        return RemoveLinesIf(fn, path, [&](const std::string& line) {
            // Lines that yield no key are always kept. key is reused from line to line.
            return vexo::LineKey(line.c_str(), &key) && gone.count(key) > 0;
        });
    });
}

extern "C" {

// Returns 1 on a match, 0 on no match, and -1 for a bad parameter.
int VLIBLineMatchFields(const char* szLine, const VLIBSZLIST* pslKeys, const char* szDelim) {
    const char* const fn = __func__;
    if (!szLine) return BadParam(fn, __LINE__, nullptr);
    // With no keys every line matches, comment lines included, because this test comes before the
    // comment test.
    if (NoKeys(pslKeys)) return 1;
    if (szLine[0] == '#' || szLine[0] == ';') return 0;
    // The delimiter is checked only after those two early returns, so a null szDelim is accepted
    // when there are no keys or the line is a comment.
    if (!szDelim) return BadParam(fn, __LINE__, nullptr);
    return Guard(fn, nullptr, [&] {
        // The tokenizer is given a writable copy to move the cursor through, never szLine itself.
        std::string copy(szLine);
        char* cursor = &copy[0];
        // Field i is compared with key i, and a null or empty key matches any field. A line with
        // fewer fields than keys fails, while fields beyond the last key are ignored.
        for (int i = 0; i < pslKeys->nItem; ++i) {
            const char* field = VLIBStrTok(&cursor, szDelim);
            if (!field) return 0;
            const char* key = pslKeys->pszItem[i];
            if (key && *key && strcmp(key, field) != 0) return 0;
        }
        return 1;
    });
}

int VLIBFileRemoveLines(const char* szPath, const char* szKey) {
    const char* const fn = __func__;
    // szKey is required here, unlike the key list of the field functions.
    if (!szPath || !szKey) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        std::string probe;
        return RemoveLinesIf(fn, szPath, [&](const std::string& line) {
            probe = line;  // the key test cuts its argument
            return BlVLIBILineHasKey(&probe[0], szKey) != 0;
        });
    });
}

int VLIBFileAddKeyValue(const char* szPath, const char* szKey, const char* szValue,
                        const char* szFormat) {
    const char* const fn = __func__;
    if (!szPath || !szKey || !szValue) return BadParam(fn, __LINE__, szPath);
    // A line break would add lines of its own, so it is refused before the file is touched.
    if (strpbrk(szKey, "\r\n") || strpbrk(szValue, "\r\n")) {
        bool recorded = false;
        return Fail(recorded, VLIB_ERR_BAD_PARAM, fn, __LINE__, "line break in key or value for",
                    szPath);
    }
    struct stat st;
    // A directory is a bad parameter; any other stat failure, such as a missing file, falls
    // through.
    if (stat(vexo::Path(szPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        // The probe and the edit after it are one step among writers.
        const vexo::RewriteLock guard(szPath);
        const std::string text = vexo::FormatKeyValue(szFormat, szKey, szValue);
        InFile probe(fopen(vexo::Path(szPath).c_str(), "r"));
        // A missing file is created holding only the new line, and the result is 1. If it cannot
        // be created, the code is VLIB_ERR_BAD_PARAM. Any other open error is left for EditLines
        // to report.
        if (!probe && errno == ENOENT)
            return AppendThroughCopy(fn, szPath, text, VLIB_ERR_BAD_PARAM) < 0 ? -1 : 1;
        // The probe is closed before EditLines opens the file again.
        probe.reset();
        Edit e{fn};
        bool exists = false;
        std::string keyProbe;
        int r = EditLines(
            e, szPath,
            [&](const std::string& line, RewriteFile& out) {
                keyProbe = line;
                // The key test cuts its argument, so it runs on keyProbe; every line is still
                // written out unchanged.
                if (!exists && BlVLIBILineHasKey(&keyProbe[0], szKey)) exists = true;
                out.Write(line.data(), line.size());
                return 0;
            },
            [&](RewriteFile& out) {
                // If the key is already present, the copy is abandoned and the file stays as it
                // was.
                if (exists) return int(kAbandon);
                // Ends an unterminated last line before the new one is appended.
                out.EndLine();
                out.Write(text.data(), text.size());
                return int(kKeep);
            });
        if (r < 0) return -1;
        if (exists) {
            VLIBErrSet(VLIB_ERR_EXISTS);
            return 0;
        }
        return 1;
    });
}

int VLIBFileSetOrAddKeyValue(const char* szPath, const char* szKey, const char* szValue,
                             const char* szFormat) {
    // Only a result of exactly 0 from the set leads on to the add; any other result is returned as
    // it is.
    int r = VLIBFileSetKeyValue(szPath, szKey, szValue, szFormat);
    if (r != 0) return r;
    return VLIBFileAddKeyValue(szPath, szKey, szValue, szFormat);
}

int VLIBFileReplaceSubStr(const char* szPath, const char* szFind, const char* szReplace) {
    const char* const fn = __func__;
    // An empty find string would match at the same offset again and again without advancing, so it
    // is refused.
    if (!szPath || !szFind || !*szFind || !szReplace) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        const size_t findLen = strlen(szFind);
        const size_t replLen = strlen(szReplace);
        int count = 0;
        Edit e{fn};
        int r = EditLines(
            e, szPath,
            [&](const std::string& line, RewriteFile& out) {
                size_t from = 0, at;
                // Written text is never searched again.
                while ((at = line.find(szFind, from, findLen)) != std::string::npos) {
                    out.Write(line.data() + from, at - from);
                    out.Write(szReplace, replLen);
                    // Example: in "aaa" with find "aa" and replace "b", the match at 0 writes "b"
                    // and moves from to 2. No match follows, so "a" is written, giving "ba" with a
                    // count of 1.
                    from = at + findLen;
                    ++count;
                }
                out.Write(line.data() + from, line.size() - from);
                return 0;
            },
            [](RewriteFile&) { return int(kKeep); });
        // The count covers every replacement in the file. A count of 0 still commits the copy.
        return r < 0 ? -1 : count;
    });
}

int VLIBFileRemoveFieldLines(const char* szPath, const VLIBSZLIST* pslKeys, const char* szLine,
                             const char* szDelim) {
    const char* const fn = __func__;
    // Keys are required here, because with no keys every line would match and be removed.
    if (!szPath || NoKeys(pslKeys) || !szDelim) return BadParam(fn, __LINE__, szPath);
    if (szLine && !IsSingleLine(szLine)) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        // A null or empty szLine deletes each matched line; otherwise each matched line is
        // replaced by szLine ending in a newline.
        const std::string replacement = szLine && *szLine ? WithNewline(szLine) : std::string();
        int count = 0;
        Edit e{fn};
        int r = EditLines(
            e, szPath,
            [&](const std::string& line, RewriteFile& out) {
                const int m = VLIBLineMatchFields(line.c_str(), pslKeys, szDelim);
                // A match failure aborts the edit, and Fail then keeps the code the match set.
                if (m < 0) return -1;
                if (m == 1) {
                    ++count;
                    out.Write(replacement.data(), replacement.size());
                } else {
                    out.Write(line.data(), line.size());
                }
                return 0;
            },
            [](RewriteFile&) { return int(kKeep); });
        return r < 0 ? -1 : count;
    });
}

int VLIBFileSetFieldLine(const char* szPath, const VLIBSZLIST* pslKeys, const char* szLine, int flags,
                         const char* szDelim) {
    const char* const fn = __func__;
    // A null delimiter is refused even when szLine is null. A null szLine returns 1 without
    // touching the file, even if the path is null.
    if (!szDelim) return BadParam(fn, __LINE__, szPath);
    if (!szLine) return 1;
    if (!szPath || !IsSingleLine(szLine)) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        // With no keys and any flag set, szLine is appended exactly as given and the result is 0.
        // With no keys and flags 0, every line matches, so the text goes before the first line.
        if (NoKeys(pslKeys) && flags != 0)
            return AppendThroughCopy(fn, szPath, szLine, VLIB_ERR_OPEN) < 0 ? -1 : 0;
        const std::string text = WithNewline(szLine);
        const bool after = (flags & VLIB_FIELD_LINE_AFTER) != 0;
        bool found = false;
        Edit e{fn};
        int r = EditLines(
            e, szPath,
            [&](const std::string& line, RewriteFile& out) {
                if (!found) {
                    const int m = VLIBLineMatchFields(line.c_str(), pslKeys, szDelim);
                    if (m < 0) return -1;
                    if (m == 1) {
                        found = true;
                        // Only the first matching line gets the text. After it, EndLine ends an
                        // unterminated matched line first; before it, the text goes ahead of the
                        // line.
                        if (after) {
                            out.Write(line.data(), line.size());
                            out.EndLine();
                            out.Write(text.data(), text.size());
                        } else {
                            out.Write(text.data(), text.size());
                            out.Write(line.data(), line.size());
                        }
                        return 0;
                    }
                }
                out.Write(line.data(), line.size());
                return 0;
            },
            [](RewriteFile&) { return int(kKeep); });
        if (r < 0) return -1;
        // 1 when the text was inserted. 0 when no line matched, and in that case the copy is still
        // committed.
        return found ? 1 : 0;
    });
}

int VLIBFileGetFieldLines(const char* szPath, const VLIBSZLIST* pslKeys, VLIBSZLIST** ppslList,
                          const char* szDelim) {
    const char* const fn = __func__;
    // *ppslList must already point to a list, which this function extends.
    if (!szPath || !ppslList || !*ppslList || !szDelim) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        bool recorded = false;
        InFile in(fopen(vexo::Path(szPath).c_str(), "r"));
        if (!in) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot open", szPath);
        size_t len;
        std::string line;
        while (const char* raw = fgetln(in.get(), &len)) {
            line.assign(raw, len);
            // Each line is matched and kept with its trailing newline, if it has one.
            const int m = VLIBLineMatchFields(line.c_str(), pslKeys, szDelim);
            if (m < 0) return Fail(recorded, 0, fn, __LINE__, "cannot match lines of", szPath);
            if (m == 1 && VLIBSzListPush(ppslList, line.c_str()) < 0)
                return Fail(recorded, 0, fn, __LINE__, "cannot keep lines of", szPath);
        }
        if (ferror(in.get())) return Fail(recorded, VLIB_ERR_READ, fn, __LINE__, "cannot read", szPath);
        if (!feof(in.get()))
            return Fail(recorded, VLIB_ERR_OUT_OF_MEMORY, fn, __LINE__, "no memory reading", szPath);
        // This is the list's whole item count, including any items it held before the call.
        return (*ppslList)->nItem;
    });
}

int ErrVLIBFileComment(const char* szText, const char* szPath, int flags) {
    const char* const fn = __func__;
    if (!szText || !*szText || !szPath) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        const bool commentOut = (flags & VLIB_COMMENT_OUT) != 0;
        const bool last = (flags & VLIB_COMMENT_LAST) != 0;
        const bool prefix = (flags & VLIB_COMMENT_PREFIX) != 0;
        // Uncommenting the last match is not supported and is reported as VLIB_ERR_READ.
        if (!commentOut && last) {
            bool recorded = false;
            return Fail(recorded, VLIB_ERR_READ, fn, __LINE__, "cannot uncomment the last match in", szPath);
        }
        std::string needle(szText);
        // Prefix mode strips leading blanks from the text, so "  foo" becomes "foo". std::min
        // covers an all-blank text, which leaves an empty needle that matches every line.
        if (prefix) needle.erase(0, std::min(needle.find_first_not_of(" \t"), needle.size()));
        // The text of a line from a given offset (past a ";" when uncommenting).
        auto matches = [&](const std::string& line, size_t from) {
            // Outside prefix mode, from is ignored and the text may appear anywhere in the line.
            // In prefix mode, blanks are skipped from the offset and the line must then start with
            // the needle, so ";  foo=1" matches "foo" from offset 1.
            if (!prefix) return line.find(szText) != std::string::npos;
            while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
            return line.compare(from, needle.size(), needle) == 0;
        };

        Edit e{fn};
        // These codes differ from the Edit defaults: an open failure reads as VLIB_ERR_READ, and
        // the copy and rename have codes of their own.
        e.openCode = VLIB_ERR_READ;
        e.tempCode = VLIB_ERR_CREATE;
        e.renameCode = VLIB_ERR_RENAME;
        bool changed = false;
        bool holding = false;
        std::string held;  // from the latest match on, when the last match is wanted
        int r = EditLines(
            e, szPath,
            [&](const std::string& line, RewriteFile& out) {
                if (last) {
                    // Each matching non-comment line flushes the block held so far and starts a
                    // new one. Example: for lines A(match), B, C(match), D, the lines A and B go
                    // out unchanged and the end writes ";C" followed by D.
                    if (!IsCommentLine(line) && matches(line, 0)) {
                        out.Write(held.data(), held.size());
                        held = line;
                        holding = true;
                    } else if (holding) {
                        held += line;
                    } else {
                        out.Write(line.data(), line.size());
                    }
                    return 0;
                }
                // Outside "last" mode, only the first line that qualifies is changed.
                if (!changed) {
                    if (commentOut && !IsCommentLine(line) && matches(line, 0)) {
                        changed = true;
                        out.Write(";", 1);
                        out.Write(line.data(), line.size());
                        return 0;
                    }
                    // Only a line starting with ';' is uncommented, never one starting with '#',
                    // and only that one ';' is removed.
                    if (!commentOut && !line.empty() && line[0] == ';' && matches(line, 1)) {
                        changed = true;
                        out.Write(line.data() + 1, line.size() - 1);
                        return 0;
                    }
                }
                out.Write(line.data(), line.size());
                return 0;
            },
            [&](RewriteFile& out) {
                if (holding) {
                    changed = true;
                    out.Write(";", 1);
                    out.Write(held.data(), held.size());
                }
                // If nothing changed, the copy is abandoned, so the file stays as it was and the
                // result is 0 with VLIB_ERR_NOT_FOUND.
                return int(changed ? kKeep : kAbandon);
            });
        if (r < 0) return -1;
        if (!changed) {
            VLIBErrSet(VLIB_ERR_NOT_FOUND);
            return 0;
        }
        return 1;
    });
}

int VLIBFileWriteHash(const char* szPath, const VLIBSZHASH* pshHash, const char* szFormat) {
    const char* const fn = __func__;
    if (!szPath || !pshHash) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        bool recorded = false;
        // The copy starts empty and the old content is never read, so the file ends up holding
        // only the hash.
        RewriteFile out(szPath);
        if (!out.Open()) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot create", szPath);
        if (VLIBSzHashWriteStream(out.Stream(), nullptr, pshHash, szFormat) != 0)
            return Fail(recorded, 0, fn, __LINE__, "cannot write hash into", szPath);
        if (out.Commit() != RewriteFile::kOk)
            return Fail(recorded, VLIB_ERR_WRITE, fn, __LINE__, "cannot write", szPath);
        return 0;
    });
}

int VLIBFileTempName(const char* szPath, char* szBuf, int cbBuf) {
    const char* const fn = __func__;
    // cbBuf 0 is accepted. These failures only log and set no error code.
    if (!szPath || !szBuf || cbBuf < 0) {
        vexo::Log(LOG_ERR, "%s(%d) bad parameter", fn, __LINE__);
        return -1;
    }
    // The buffer is cleared before any failure, so a failed call leaves an empty string in it
    // whenever cbBuf is positive.
    memset(szBuf, 0, size_t(cbBuf));
    return Guard(fn, szPath, [&] {
        const std::string name = vexo::UniqueTempName(szPath);
        // There must be room for the NUL as well: a 20-character name needs cbBuf of at least 21.
        if (name.size() + 1 > size_t(cbBuf)) {
            vexo::Log(LOG_ERR, "%s(%d) name for %s does not fit %d bytes", fn, __LINE__, szPath, cbBuf);
            return -1;
        }
        memcpy(szBuf, name.c_str(), name.size() + 1);
        return 0;
    });
}

int VLIBFileReverseLines(const char* szPath) {
    const char* const fn = __func__;
    if (!szPath) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        bool recorded = false;
        const vexo::RewriteLock guard(szPath);
        const std::string phys = vexo::Path(szPath);
        struct stat st;
        // The stat only checks that the file exists; a missing file is reported as VLIB_ERR_OPEN.
        if (stat(phys.c_str(), &st) != 0)
            return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot stat", szPath);
        InFile in(fopen(phys.c_str(), "r"));
        if (!in) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot open", szPath);
        // Whole lines, so that a long line is never cut into pieces that
        // would be reversed too.
        std::vector<std::string> lines;
        size_t len;
        while (const char* raw = fgetln(in.get(), &len)) lines.emplace_back(raw, len);
        // Unlike EditLines, both an error and an early stop are reported as VLIB_ERR_READ.
        if (ferror(in.get()) || !feof(in.get()))
            return Fail(recorded, VLIB_ERR_READ, fn, __LINE__, "cannot read", szPath);
        in.reset();
        // The unterminated last line becomes a first line of its own.
        if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';

        RewriteFile out(szPath);
        if (!out.Open()) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot create copy of", szPath);
        for (auto it = lines.rbegin(); it != lines.rend() && !out.Failed(); ++it) out.Write(it->data(), it->size());
        // A failed write skips the commit and is handled like a failed commit.
        RewriteFile::Result result = out.Failed() ? RewriteFile::kWriteFailed : out.Commit();
        if (result == RewriteFile::kOk) return 0;
        if (result == RewriteFile::kRenameFailed)
            vexo::Log(LOG_ERR, "%s line %d: fail to rename errno=%d", "lib/vexofile", 1400, errno);
        vexo::SetErrOnce(recorded, VLIB_ERR_WRITE);
        // The copy is removed after any failure; a copy that is already gone is not logged.
        if (unlink(out.TempPath().c_str()) != 0 && errno != ENOENT)
            vexo::Log(LOG_ERR, "%s line %d: fail to remove errno=%d", "lib/vexofile", 1405, errno);
        // VLIB_ERR_WRITE was recorded above, so Fail adds no code of its own.
        return Fail(recorded, 0, fn, __LINE__, "cannot rewrite", szPath);
    });
}

int VLIBFileReadLines(const char* szPath, VLIBSZLIST** ppslList) {
    const char* const fn = __func__;
    if (!szPath || !ppslList || !*ppslList) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        bool recorded = false;
        InFile in(fopen(vexo::Path(szPath).c_str(), "r"));
        if (!in) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot open", szPath);
        std::string piece;
        // A line longer than 1023 bytes becomes several list items. The items are added to the
        // existing list, and the result is 0 rather than a count.
        while (ReadPiece(in.get(), kPieceMax, piece))
            if (VLIBSzListPush(ppslList, piece.c_str()) < 0)
                return Fail(recorded, 0, fn, __LINE__, "cannot keep lines of", szPath);
        if (ferror(in.get())) return Fail(recorded, VLIB_ERR_READ, fn, __LINE__, "cannot read", szPath);
        return 0;
    });
}

int VLIBFileGetLineNo(const char* szPath, const char* szLine) {
    const char* const fn = __func__;
    if (!szPath || !szLine) return BadParam(fn, __LINE__, szPath);
    return Guard(fn, szPath, [&] {
        bool recorded = false;
        InFile in(fopen(vexo::Path(szPath).c_str(), "r"));
        if (!in) return Fail(recorded, VLIB_ERR_OPEN, fn, __LINE__, "cannot open", szPath);
        std::string piece;
        // Numbers count pieces, so a line longer than 1023 bytes uses up more than one number.
        // Only '\n' is stripped before comparing, and a '\r' stays.
        for (int no = 1; ReadPiece(in.get(), kPieceMax, piece); ++no) {
            if (piece.back() == '\n') piece.pop_back();
            if (strcmp(piece.c_str(), szLine) == 0) return no;
        }
        if (ferror(in.get())) return Fail(recorded, VLIB_ERR_READ, fn, __LINE__, "cannot read", szPath);
        // 0 when no piece is equal to szLine.
        return 0;
    });
}

}  // extern "C"
