// Write side of the local accounts: creating, changing and renaming users,
// and deleting them. One call is one transaction over the ".tmp" copies of
// smb.conf, the file-sharing password file, /etc/group, /etc/shadow and
// /etc/passwd, written under the password, group and smb.conf locks and
// renamed into place together at the end.
#include <crypt.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "vexo_accounts.h"
#include "vexo_crypt.h"
#include "vexo_internal.h"
#include "vexo_netbkp.h"
#include "vexo_quota.h"
#include "vexo_service.h"
#include "vexo_user.h"
#include "vexo_vol.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_hash_pw.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_proc.h"
#include "vlib_section.h"
#include "vlib_str.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

namespace {

using vexo::HashPtr;
using vexo::ListPtr;

const char kUnit[] = "sdk/vexouser";
const char kPasswd[] = "/etc/passwd";
const char kShadow[] = "/etc/shadow";
const char kGroup[] = "/etc/group";
const char kMail[] = "/etc/mail";
const char kCurUid[] = "/etc/curUID.conf";
const char kHtpasswd[] = "/usr/vexo/etc/.htpasswd";
const char kAfpdConf[] = "/usr/vexo/etc/afpd.conf";
const char kSchedulerPid[] = "/var/run/scheduler.pid";
const char kFlags[] = "[U          ]";
const size_t kSecretMax = 128;  // the backup server's secret of an account

// The temporary-file set, in the order the copies are renamed.
const char* const kTmpSet[] = {SZF_VEXO_SMBCONF, SZF_VEXO_SMBPASSWD, kGroup, kShadow, kPasswd};

const unsigned kAccountsWrite = VLIB_LOCK_PW | VLIB_LOCK_GR | VLIB_LOCK_SMB | VLIB_LOCK_EX_NB;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

std::string Tmp(const char* file) { return std::string(file) + ".tmp"; }

bool Upper(const char* name, std::string* out) { return name && vexo::CallUpper(name, out); }

// Upper(name) for a name given by its bytes: short ASCII names are cased
// here, without the call's cache; anything else takes Upper's path (a zero
// byte ends the name there too).
bool UpperKey(std::string_view name, std::string* out) {
    char buf[64];
    if (name.size() <= sizeof buf && !memchr(name.data(), '\0', name.size()) &&
        vexo::UpperAscii(name.data(), name.size(), buf)) {
        out->assign(buf, name.size());
        return true;
    }
    return Upper(std::string(name).c_str(), out);
}

HashPtr NewHash() { return HashPtr(PshVLIBSzHashAlloc(4096)); }
ListPtr NewList() { return ListPtr(PslVLIBSzListAlloc(1024)); }

bool HashSet(HashPtr& h, const std::string& key, const std::string& value) {
    VLIBSZHASH* p = h.release();
    const int r = VLIBSzHashSetValue(&p, key.c_str(), value.c_str());
    h.reset(p);
    return r >= 0;
}

bool ListPush(ListPtr& l, const char* item) {
    VLIBSZLIST* p = l.release();
    const int r = VLIBSzListPush(&p, item);
    l.reset(p);
    return r >= 0;
}

bool ListPushRaw(VLIBSZLIST** l, const char* item) { return VLIBSzListPush(l, item) >= 0; }

const char* HashGet(const VLIBSZHASH* h, const std::string& key) {
    return h ? SzVLIBSzHashGetValue(h, key.c_str()) : nullptr;
}

// Keys of a hash in its own order.
bool HashKeys(const VLIBSZHASH* h, std::vector<std::string>* keys) {
    keys->clear();
    ListPtr l = NewList();
    if (!l) return false;
    VLIBSZLIST* p = l.release();
    const int n = VLIBSzHashEnumKey(h, &p);
    l.reset(p);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) keys->push_back(SzVLIBSzListGet(l.get(), i));
    return true;
}

// A factory setting cut to maxChars characters; "" when absent.
std::string Factory(const char* key, size_t maxChars) {
    char buf[4096] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, key, buf, sizeof(buf), 0) <= 0) return "";
    std::string v = buf;
    if (v.size() > maxChars) v.resize(maxChars);
    return v;
}

// Fields of a line split at ':' keeping empty ones; the last keeps the line end.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t c = line.find(':', start);
        if (c == std::string::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, c - start));
        start = c + 1;
    }
}

std::string_view FirstField(std::string_view line) {
    const size_t c = line.find(':');
    std::string_view f = line.substr(0, c);
    if (c == std::string_view::npos && !f.empty() && f.back() == '\n') f.remove_suffix(1);
    return f;
}

// The number of ':'-separated fields of a line; *first gets the first.
size_t FieldCount(std::string_view line, std::string_view* first) {
    size_t n = 1;
    const char* p = line.data();
    const char* const end = p + line.size();
    const char* c = static_cast<const char*>(memchr(p, ':', line.size()));
    *first = line.substr(0, c ? size_t(c - p) : line.size());
    while (c) {
        ++n;
        c = static_cast<const char*>(memchr(c + 1, ':', size_t(end - c - 1)));
    }
    return n;
}

// A passwd line for a log message: a password field other than "x" (an
// unshadowed hash) is left out.
std::string Masked(const std::string& line) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos || line.compare(a + 1, b - a - 1, "x") == 0 || b == a + 1) return line;
    return line.substr(0, a + 1) + "*" + line.substr(b);
}

bool IsSkippedLine(std::string_view line) { return line.empty() || line[0] == '#' || line[0] == '\n'; }

// Read buffers kept for the thread's next reads: the account files are read
// again and again, and fresh pages cost more than reading into used ones.
// A buffer handed back is wiped (it held hashes) and keeps its capacity.
class ReadBuffer {
public:
    ReadBuffer() {
        std::vector<std::string>& pool = Pool();
        if (!pool.empty()) {
            text_.swap(pool.back());
            pool.pop_back();
        }
    }
    ~ReadBuffer() {
        std::fill(text_.begin(), text_.end(), '\0');
        text_.clear();
        std::vector<std::string>& pool = Pool();
        if (pool.size() < 4 && text_.capacity() <= (size_t(1) << 24)) {
            try {
                pool.push_back(std::move(text_));
            } catch (...) {
            }
        }
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    std::string& text() { return text_; }

private:
    static std::vector<std::string>& Pool() {
        thread_local std::vector<std::string> pool;
        return pool;
    }
    std::string text_;
};

// A file's lines (each keeping its end), read whole at once; Error() when
// reading stopped early (the lines read are still given). /etc/passwd comes
// from the transaction's one read of it.
class LineReader {
public:
    explicit LineReader(const char* logical) {
        if (strcmp(logical, kPasswd) == 0) {
            opened_ = vexo::PasswdView(&own_.text(), &text_, &error_);
            return;
        }
        error_ = !vexo::AppendFile(logical, &own_.text(), &opened_) && opened_;
        text_ = own_.text();
    }
    bool Opened() const { return opened_; }
    bool Next(std::string_view* line) {
        if (pos_ >= text_.size()) return false;
        const void* nl = memchr(text_.data() + pos_, '\n', text_.size() - pos_);
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - text_.data()) + 1 : text_.size();
        *line = text_.substr(pos_, end - pos_);
        pos_ = end;
        return true;
    }
    // Every line not yet given.
    std::string_view Rest() {
        const std::string_view rest = text_.substr(pos_);
        pos_ = text_.size();
        return rest;
    }
    bool Error() const { return error_; }
private:
    bool opened_ = false, error_ = false;
    ReadBuffer own_;
    std::string_view text_;
    size_t pos_ = 0;
};

// Unchanged lines of a rewrite, gathered while they follow one another in
// the source text and written in one piece.
class LineRun {
public:
    explicit LineRun(vexo::RewriteFile& rw) : rw_(rw) {}
    bool Keep(std::string_view line) {
        if (len_ && start_ + len_ != line.data() && !Flush()) return false;
        if (!len_) start_ = line.data();
        len_ += line.size();
        return true;
    }
    bool Flush() {
        const size_t len = len_;
        len_ = 0;
        return len == 0 || rw_.Write(start_, len);
    }
private:
    vexo::RewriteFile& rw_;
    const char* start_ = nullptr;
    size_t len_ = 0;
};

// One ".tmp" copy of the set: mode and owner of the file before anything is
// written; Finish() syncs it and keeps it for SDKIRenameTmpFiles.
class TmpCopy {
public:
    TmpCopy(const char* logical, mode_t newMode) : rw_(logical, vexo::RewriteFile::kDotTmp, newMode) {}
    bool Open() { return rw_.Open(); }
    vexo::RewriteFile& rw() { return rw_; }
    bool Finish(const char* fn) {
        FILE* out = rw_.Stream();
        if (rw_.Failed() || ferror(out)) return false;
        if (fflush(out) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fflush fail", fn, __LINE__);
            return false;
        }
        if (fsync(fileno(out)) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fsync fail", fn, __LINE__);
            return false;
        }
        rw_.KeepCopyOnFailure();
        return true;
    }
private:
    vexo::RewriteFile rw_;
};

std::string HexHash(const unsigned char* h) {
    char buf[VLIB_PW_HASH_SIZE * 2 + 1];
    for (int i = 0; i < VLIB_PW_HASH_SIZE; ++i) snprintf(buf + 2 * i, 3, "%02X", h[i]);
    return buf;
}

// LAN Manager and NT hashes as 32 hex digits. A password the hashes cannot
// take (e.g. not convertible to the code page) gets 32 'X': no usable hash,
// so that account cannot log in with it rather than with a wrong one.
void SmbHashes(const char* plain, std::string* lm, std::string* nt) {
    unsigned char h[VLIB_PW_HASH_SIZE];
    if (!plain) {
        vexo::Log(LOG_ERR, "vexouser: SDKIAPPLEPwdEncrypt(): Bad arguments: [szPlain] == [%p], [szLMPasswd] == [%p]\n",
                  static_cast<const void*>(plain), static_cast<void*>(h));
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
    }
    *lm = plain && VLIBHashLMPassword(plain, h, sizeof(h)) >= 0 ? HexHash(h) : std::string(32, 'X');
    *nt = plain && VLIBHashNTPassword(plain, h, sizeof(h)) >= 0 ? HexHash(h) : std::string(32, 'X');
}

std::string LctNow() {
    char buf[16];
    snprintf(buf, sizeof(buf), "LCT-%08X", unsigned(vexo::plat::Now()));
    return buf;
}

long Today() { return long(vexo::plat::Now() / 86400); }

std::string FreshSalt() {
    const int t = int(vexo::plat::Now());
    return std::string("$1$") + SDKIGetSaltChar(t) + SDKIGetSaltChar(t + 10);
}

// crypt() of a "$1$" salt; false when it gave no MD5 hash (NULL, "*0", ...).
bool Md5Crypt(const char* plain, const std::string& salt, std::string* out) {
    struct crypt_data data;
    memset(&data, 0, sizeof(data));
    const char* h = crypt_r(plain, salt.c_str(), &data);
    const bool ok = h && h[0] != '*' && strncmp(h, "$1$", 3) == 0;
    if (ok) *out = h;
    memset(&data, 0, sizeof(data));
    return ok;
}

// "$1$" hash of a password with the salt rule of the stored hash. A stored
// field that gives no usable salt ("!", "*", a locked hash) gets a fresh one.
bool MakeHash(const char* plain, const std::string& stored, std::string* out) {
    std::string salt;
    if (stored.empty()) {
        salt = FreshSalt();
    } else if (IsPasswdMD5Encrypt(stored.c_str())) {
        salt = stored;
    } else {
        salt = "$1$" + stored;
    }
    if (salt.size() > 31) salt.resize(31);
    if (Md5Crypt(plain ? plain : "", salt, out) || Md5Crypt(plain ? plain : "", FreshSalt(), out)) return true;
    vexo::Log(LOG_ERR, "%s(%d): crypt() failed", kUnit, __LINE__);
    return Fail(VLIB_ERR_SYSCALL), false;
}

bool Empty(const char* s) { return !s || !*s; }

// The backup server's secret of a password: its DES hash, "|", and the
// password enciphered byte for byte (as long as the password). 1 made, 0 the
// password cannot be stored in the secrets line (a line break in it or in its
// enciphered bytes, a zero byte there, or a secret over 128 characters, which
// would be cut), -1 failure.
int RsyncSecret(const char* password, std::string* secret) {
    char hash[64] = "";
    if (VEXONetBkpCryptPass(password, hash, sizeof(hash)) < 0) return -1;
    const size_t len = strlen(password);
    std::vector<char> enc(len + 1, '\0');
    if (VEXOStrCrypt(password, enc.data(), int(enc.size())) < 0) return -1;
    const bool fits = !strpbrk(password, "\r\n") && strlen(enc.data()) == len &&
                      !memchr(enc.data(), '\r', len) && !memchr(enc.data(), '\n', len) &&
                      strlen(hash) + 1 + len <= kSecretMax;
    if (fits) *secret = std::string(hash) + "|" + enc.data();
    std::fill(enc.begin(), enc.end(), '\0');
    return fits ? 1 : 0;
}

// A control character (CR, LF, ESC, ...) would break or forge a line of an
// account file.
bool HasControl(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F) return true;
    return false;
}

// What is wrong with a record's values, or nullptr. The password is never
// NULL (that would store the hash of the empty password); "" is the explicit
// empty one.
const char* BadValue(const VEXOUSER& u) {
    if (!u.szPasswd) return "no password";
    if (strpbrk(u.szPasswd, "\r\n")) return "line break in the password";
    if (u.szDesc && HasControl(u.szDesc)) return "control character in the description";
    if (u.szMail && *u.szMail && !BlVLIBIsEmail(u.szMail)) return "invalid mail address";
    // An account of the backup server gets a secret made from the password
    // (unless an unchanged hash keeps the stored one).
    const bool oldRsync = !Empty(u.szOldName) && VEXONetBkpIsRsyncUser(u.szOldName) == 1;
    if ((oldRsync || VEXONetBkpIsRsyncUser(u.szName) == 1) && !(oldRsync && IsPasswdMD5Encrypt(u.szPasswd))) {
        std::string secret;
        if (RsyncSecret(u.szPasswd, &secret) == 0) return "password not fit for the backup server";
        std::fill(secret.begin(), secret.end(), '\0');
    }
    return nullptr;
}

// The key of /etc/mail's line for a user, as the file writes it (letter case
// ignored). false when there is none.
bool StoredMailKey(const char* name, std::string* stored) {
    std::string want;
    if (!vexo::UpperName(name, &want)) return false;
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(kMail).c_str(), "r"));
    if (!in) return false;
    size_t len = 0;
    std::string key;
    while (const char* p = fgetln(in.get(), &len)) {
        const std::string line(p, len);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const size_t a = line.find_first_not_of(" \t");
        const size_t b = line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
        if (a == std::string::npos || a >= eq || b == std::string::npos) continue;
        const std::string candidate = line.substr(a, b - a + 1);
        if (vexo::UpperName(candidate.c_str(), &key) && key == want) {
            *stored = candidate;
            return true;
        }
    }
    return false;
}

// Moves a renamed user's mail line: the given address, or else the one
// stored under the old name (found in any letter case). false on failure.
bool MoveMail(const char* oldName, const char* name, const char* mail) {
    std::string stored, address;
    bool had = false;
    if (StoredMailKey(oldName, &stored)) {
        const int n = VLIBFileGetKeyValue(kMail, stored.c_str(), nullptr, 0, 0);
        if (n > 0) {
            std::vector<char> buf(size_t(n) + 1);
            if (VLIBFileGetKeyValue(kMail, stored.c_str(), buf.data(), int(buf.size()), 0) >= 0) {
                address = buf.data();
                had = true;
            }
        }
        if (VLIBFileRemoveLines(kMail, stored.c_str()) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): Remove [%s] Mail failed", kUnit, __LINE__, oldName);
            return false;
        }
    }
    if (!mail && !had) return true;
    const char* value = mail ? mail : address.c_str();
    if (VLIBFileSetKeyValue(kMail, name, value, "%s=\"%s\"\n") < 0) {
        vexo::Log(LOG_ERR, "%s(%d): Set [%s] Mail[%s] failed", kUnit, __LINE__, name, value);
        return false;
    }
    return true;
}

// /etc/mail as a run of deletions sees it, read once: each name's line is
// found as StoredMailKey finds it in the file left by the names before, and
// its key's lines are dropped as VLIBFileRemoveLines drops them. Flush()
// writes what the names so far removed in one rewrite.
class MailRemovals {
public:
    void Load() {
        loaded_ = true;
        bool opened = false;
        vexo::AppendFile(kMail, &text_, &opened);  // what a read error left is used
        if (!opened) return;
        lines_.reserve(size_t(std::count(text_.begin(), text_.end(), '\n')) + 1);
        std::string line, key, upper;
        for (size_t pos = 0; pos < text_.size();) {
            const void* nl = memchr(text_.data() + pos, '\n', text_.size() - pos);
            const size_t end = nl ? size_t(static_cast<const char*>(nl) - text_.data()) + 1 : text_.size();
            line.assign(text_, pos, end - pos);
            Line l;
            if (vexo::LineKey(line.c_str(), &key)) {
                l.key = Piece{keys_.size(), key.size()};
                keys_ += key;
            }
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                const size_t a = line.find_first_not_of(" \t");
                const size_t b = line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
                if (a != std::string::npos && a < eq && b != std::string::npos) {
                    l.candidate = Piece{pos + a, b - a + 1};
                    if (UpperKey(View(text_, l.candidate), &upper)) {
                        l.upper = Piece{uppers_.size(), upper.size()};
                        uppers_ += upper;
                    }
                }
            }
            lines_.push_back(l);
            pos = end;
        }
        // The texts stand still from here: the indexes view them.
        byKey_.Build(&keys_, &lines_, &Line::key);
        byUpper_.Build(&uppers_, &lines_, &Line::upper);
    }
    // Drops the name's line, if it has one.
    void Remove(const char* name) {
        if (!loaded_) Load();
        std::string want;
        if (!UpperKey(name, &want)) return;
        size_t i = byUpper_.First(want);
        while (i != kNone && !lines_[i].alive) i = byUpper_.Next(i);
        if (i == kNone) return;
        const std::string_view key = View(text_, lines_[i].candidate);
        const size_t head = byKey_.First(key);
        if (head == kNone) return;  // the file's lines keep nothing under it
        for (size_t j = head; j != kNone; j = byKey_.Next(j)) lines_[j].alive = false;
        if (!lines_[head].pushed) {
            lines_[head].pushed = true;
            pushed_.push_back(head);
            gone_.emplace_back(key);
        }
    }
    // 0, or -1 when the rewrite failed (the file is left whole).
    int Flush() {
        if (gone_.empty()) return 0;
        const int r = vexo::FileRemoveKeyLines(kMail, gone_);
        gone_.clear();
        for (size_t head : pushed_) lines_[head].pushed = false;
        pushed_.clear();
        return r < 0 ? -1 : 0;
    }

private:
    static constexpr size_t kNone = size_t(-1);
    struct Piece {
        size_t at = kNone, len = 0;  // at == kNone: none
    };
    struct Line {
        Piece key, candidate, upper;
        bool alive = true, pushed = false;
    };
    static std::string_view View(const std::string& text, Piece p) { return std::string_view(text).substr(p.at, p.len); }
    static bool Text(const std::string& text, Piece p, std::string_view* t) {
        if (p.at == kNone) return false;
        *t = View(text, p);
        return true;
    }
    // Lines by a text of each, in file order: an open-addressed table of the
    // first line of each text, and a chain to the next line of the same text.
    // A line's text is read where the line points into its store.
    class Chains {
    public:
        void Build(const std::string* store, const std::vector<Line>* lines, Piece Line::*piece) {
            store_ = store;
            lines_ = lines;
            piece_ = piece;
            const size_t n = lines->size();
            size_t cap = 16;
            while (cap < 2 * n) cap <<= 1;
            heads_.assign(cap, kNone);
            next_.assign(n, kNone);
            // From the last line back, each in front of its chain: the
            // chains come out in file order.
            for (size_t i = n; i-- > 0;) {
                std::string_view t;
                if (!TextOf(i, &t)) continue;
                size_t& head = heads_[SlotOf(t)];
                next_[i] = head;
                head = i;
            }
        }
        size_t First(std::string_view t) const { return heads_.empty() ? kNone : heads_[SlotOf(t)]; }
        size_t Next(size_t i) const { return next_[i]; }

    private:
        bool TextOf(size_t i, std::string_view* t) const { return Text(*store_, (*lines_)[i].*piece_, t); }
        // The slot of t's chain, or the free slot where it would go.
        size_t SlotOf(std::string_view t) const {
            const size_t mask = heads_.size() - 1;
            for (size_t at = std::hash<std::string_view>()(t) & mask;; at = (at + 1) & mask) {
                std::string_view there;
                if (heads_[at] == kNone || (TextOf(heads_[at], &there) && there == t)) return at;
            }
        }
        const std::string* store_ = nullptr;
        const std::vector<Line>* lines_ = nullptr;
        Piece Line::*piece_ = nullptr;
        std::vector<size_t> heads_, next_;
    };
    bool loaded_ = false;
    std::string text_, keys_, uppers_;
    std::vector<Line> lines_;
    Chains byKey_, byUpper_;
    std::vector<size_t> pushed_;
    std::vector<std::string> gone_;  // keys whose lines go
};

// /etc/mail's lines set by one call's records, in their order, made on the
// file's text in memory as VLIBFileSetKeyValue makes each; Flush() writes the
// result in one rewrite. A rename's move works on the file itself: pending
// lines are written before it.
class MailSets {
public:
    // 0, or -1 with the setter's code.
    int Set(const char* name, const char* mail) {
        if (!loaded_ && Load() < 0) return -1;
        if (strpbrk(name, "\r\n") || strpbrk(mail, "\r\n")) return Fail(VLIB_ERR_BAD_PARAM);
        vexo::SetKeyValueInText(&text_, name, mail, kFormat);
        pending_ = true;
        return 0;
    }
    // 0, or -1 (VLIB_ERR_WRITE) with the file left whole.
    int Flush() {
        loaded_ = false;  // a later set reads what the file then holds
        if (!pending_) return 0;
        pending_ = false;
        vexo::RewriteFile out(kMail);
        if (!out.Open()) return Fail(exists_ ? VLIB_ERR_OPEN : VLIB_ERR_BAD_PARAM);
        out.Write(text_.data(), text_.size());
        if (out.Failed() || out.Commit() != vexo::RewriteFile::kOk) return Fail(VLIB_ERR_WRITE);
        return 0;
    }

private:
    static constexpr const char* kFormat = "%s=\"%s\"\n";
    int Load() {
        text_.clear();
        const std::string phys = vexo::Path(kMail);
        struct stat st;
        if (stat(phys.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(VLIB_ERR_BAD_PARAM);
        std::unique_ptr<FILE, vexo::FileCloser> in(fopen(phys.c_str(), "r"));
        exists_ = in != nullptr;
        if (!in && errno != ENOENT) return Fail(VLIB_ERR_OPEN);
        if (in) {
            char buf[8192];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, in.get())) > 0) text_.append(buf, n);
            if (ferror(in.get())) return Fail(VLIB_ERR_WRITE);
        }
        loaded_ = true;
        return 0;
    }
    bool loaded_ = false, pending_ = false, exists_ = false;
    std::string text_;
};

std::string EncodedDesc(const char* desc) {
    if (!desc || !*desc) return "";
    // Every character takes at most two.
    std::string out(strlen(desc) * 2 + 1, '\0');
    if (VLIBStrEncodeColon(desc, &out[0], int(out.size())) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): VLIBStrEncodeColon() failed", kUnit, __LINE__);
        return "";
    }
    out.resize(strlen(out.c_str()));
    return out;
}

const char* Shell(const char* name) { return VEXONetBkpIsRsyncUser(name) == 1 ? "/bin/sh" : "/bin/csh"; }

// ---- /etc/passwd's users ------------------------------------------------------

// A decimal id of at most ten digits and no more than UINT_MAX.
bool QuickId(std::string_view f, unsigned* out) {
    if (f.empty() || f.size() > 10) return false;
    unsigned long long v = 0;
    for (const char c : f) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > UINT_MAX) return false;
    *out = unsigned(v);
    return true;
}

// A plain passwd line SDKIGetUserPasswd surely takes, with the name and UID
// it would give; false sends the line through SDKIGetUserPasswd itself.
bool QuickPasswdLine(std::string_view line, std::string_view* name, unsigned* uid) {
    if (memchr(line.data(), '\0', line.size())) return false;
    size_t colon[6];
    size_t from = 0;
    for (size_t& c : colon) {
        c = line.find(':', from);
        if (c == std::string_view::npos) return false;
        from = c + 1;
    }
    unsigned gid = 0;
    if (!QuickId(line.substr(colon[1] + 1, colon[2] - colon[1] - 1), uid) ||
        !QuickId(line.substr(colon[2] + 1, colon[3] - colon[2] - 1), &gid))
        return false;
    *name = line.substr(0, colon[0]);
    return !(*name == "root" && *uid != 0);
}

// Walks the user lines of /etc/passwd as SDKIGetPwdInfo reads them, handing
// put each upper-cased name and UID text (put false: storing it failed).
// The count of users, or -1 after SDKIGetPwdInfo's log line.
template <class Put>
int WalkPasswd(Put put) {
    LineReader in(kPasswd);
    if (!in.Opened()) {
        vexo::Log(LOG_ERR, "vexouser: SDKIGetPwdInfo(): VEXOFOpen(SZF_PASSWD, \"r\") failed\n");
        return Fail(VLIB_ERR_OPEN);
    }
    int count = 0;
    std::string_view line;
    std::string key, work;
    while (in.Next(&line)) {
        if (IsSkippedLine(line)) continue;
        std::string_view name;
        unsigned uid = 0;
        if (!QuickPasswdLine(line, &name, &uid)) {
            work.assign(line.data(), line.size());
            struct passwd pw;
            if (SDKIGetUserPasswd(&work[0], &pw) < 0) {
                vexo::Log(LOG_ERR, "vexouser: SDKIGetPwdInfo(): SDKIGetUserPasswd() failed; [szBuf] = [%s]\n",
                          Masked(std::string(line)).c_str());
                return -1;
            }
            name = pw.pw_name;
            uid = pw.pw_uid;
        }
        if (!UpperKey(name, &key)) {
            vexo::Log(LOG_ERR,
                      "vexouser: SDKIGetPwdInfo(): VLIBUnicodeUTF8StrUpper() failed; "
                      "[usrpwdInfo.pwdUnixInfo.pw_name] = [%s]\n",
                      std::string(name).c_str());
            return -1;
        }
        const std::string uidText = std::to_string(uid);
        if (!put(key, uidText)) {
            vexo::Log(LOG_ERR,
                      "vexouser: SDKIGetPwdInfo(): SDKIUserHashSet(pshMstPwdUids, szNameUpper, szUid) failed; "
                      "[szUid] == [%s]\n",
                      uidText.c_str());
            return -1;
        }
        ++count;
    }
    if (in.Error()) return Fail(VLIB_ERR_READ);
    return count;
}

// Upper-cased name -> UID text of the users of /etc/passwd, as
// SDKIGetPwdInfo gathers them into a hash (same checks, log lines and
// codes; a later line of a name wins), in a flat table of the call's own.
class PwdUsers {
public:
    int Load() {
        try {
            text_.clear();
            entries_.clear();
            slots_.assign(1024, kFree);
            return WalkPasswd([this](const std::string& key, const std::string& uid) {
                Set(key, uid);
                return true;
            });
        } catch (...) {
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
    }
    // The UID text, valid until the next Set; nullptr when the name is unknown.
    const char* Get(const std::string& key) const {
        if (slots_.empty()) return nullptr;
        const uint32_t e = slots_[Slot(key)];
        return e == kFree ? nullptr : text_.c_str() + entries_[e].uid;
    }
    void Set(const std::string& key, const std::string& uid) {
        if (slots_.empty()) slots_.assign(1024, kFree);
        uint32_t& slot = slots_[Slot(key)];
        if (slot == kFree) {
            slot = uint32_t(entries_.size());
            entries_.push_back(Entry{text_.size(), key.size(), 0});
            text_ += key;
        }
        entries_[slot].uid = text_.size();
        text_.append(uid.c_str(), uid.size() + 1);  // with its terminating zero
        if (entries_.size() * 2 > slots_.size()) Grow();
    }
    // As SDKICheckUserExist.
    int Exists(const char* name) const {
        if (!name) return Fail(VLIB_ERR_BAD_PARAM);
        std::string key;
        if (!Upper(name, &key)) return Fail(VLIB_ERR_BAD_PARAM);
        return Get(key) ? 1 : 0;
    }

private:
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Entry {
        size_t key, keyLen, uid;  // offsets into text_
    };
    std::string_view KeyOf(uint32_t e) const { return std::string_view(text_).substr(entries_[e].key, entries_[e].keyLen); }
    size_t Slot(std::string_view key) const {
        const size_t mask = slots_.size() - 1;
        size_t at = std::hash<std::string_view>()(key) & mask;
        while (slots_[at] != kFree && KeyOf(slots_[at]) != key) at = (at + 1) & mask;
        return at;
    }
    void Grow() {
        std::vector<uint32_t> old(slots_.size() * 2, kFree);
        old.swap(slots_);
        for (uint32_t e = 0; e < entries_.size(); ++e) slots_[Slot(KeyOf(e))] = e;
    }
    std::string text_;  // keys, and each UID text with a zero after it
    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // open-addressed; a power of two, under half full
};

// ---- The transaction's state ---------------------------------------------------

struct Batch {
    const VEXOUSER* recs = nullptr;
    HashPtr changed;   // upper old name -> record index
    HashPtr created;   // upper name -> record index
    HashPtr renames;   // upper old name -> new name
    PwdUsers existing;  // upper name -> UID
    HashPtr pwset;     // upper old (or new) name -> new hash
    std::vector<int> assigned;  // UIDs handed out in this call

    const VEXOUSER* Rec(const VLIBSZHASH* map, const std::string& key) const {
        const char* v = HashGet(map, key);
        return v ? &recs[atoi(v)] : nullptr;
    }
};

// Names two records of one batch would both take: two renames onto one name
// (letter case ignored), a rename onto a name the batch creates, two
// creations of one name. Each record concerned is named in the failed-name
// list, a change by its upper-cased old name, a creation by its upper-cased
// name. 1 found, 0 none, -1 failure.
int BatchClashes(const Batch& b, const std::vector<int>& dupCreates, VLIBSZLIST** failed) {
    std::vector<int> records = dupCreates;
    std::vector<std::string> keys;
    for (const VLIBSZHASH* map : {b.changed.get(), b.created.get()}) {
        if (!HashKeys(map, &keys)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        for (const auto& key : keys) records.push_back(atoi(HashGet(map, key)));
    }
    std::sort(records.begin(), records.end());
    std::map<std::string, int> takers;  // upper-cased new name -> records taking it
    std::vector<std::string> target(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (!Upper(b.recs[records[i]].szName, &target[i])) return Fail(VLIB_ERR_UNICODE);
        ++takers[target[i]];
    }
    std::set<std::string> named;
    for (size_t i = 0; i < records.size(); ++i) {
        if (takers[target[i]] < 2) continue;
        const VEXOUSER& u = b.recs[records[i]];
        std::string name = target[i];
        if (!Empty(u.szOldName) && !Upper(u.szOldName, &name)) return Fail(VLIB_ERR_UNICODE);
        if (named.empty())
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): [%s] is taken twice in one call", u.szName);
        if (named.insert(name).second && !ListPushRaw(failed, name.c_str())) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
    return named.empty() ? 0 : 1;
}

// ---- UIDs ------------------------------------------------------------------------------

// Taken UIDs as NextUid asks for them: it only ever asks for UIDs up to
// 2048, so larger ones need not be kept.
class TakenUidSet {
public:
    bool count(long uid) const {
        if (uid >= 0) return uid <= kTop && low_[size_t(uid)];
        return std::find(negative_.begin(), negative_.end(), uid) != negative_.end();
    }
    void insert(long uid) {
        if (uid >= 0) {
            if (uid <= kTop) low_[size_t(uid)] = true;
        } else {
            negative_.push_back(uid);
        }
    }

private:
    static constexpr long kTop = 2048;
    std::vector<bool> low_ = std::vector<bool>(size_t(kTop) + 1, false);
    std::vector<long> negative_;
};

// UIDs of the root's /etc/passwd (never the system's own database).
bool PasswdUids(TakenUidSet* uids) {
    LineReader in(kPasswd);
    if (!in.Opened()) return false;
    std::string_view line;
    while (in.Next(&line)) {
        if (IsSkippedLine(line)) continue;
        // The third field, the last keeping the line end.
        const size_t a = line.find(':');
        if (a == std::string_view::npos) continue;
        const size_t b = line.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const size_t c = line.find(':', b + 1);
        const std::string_view f = line.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1);
        if (f.empty()) continue;
        // strtol reads the field alone, never past it.
        char buf[32];
        if (f.size() < sizeof buf) {
            memcpy(buf, f.data(), f.size());
            buf[f.size()] = '\0';
            uids->insert(strtol(buf, nullptr, 10));
        } else {
            uids->insert(strtol(std::string(f).c_str(), nullptr, 10));
        }
    }
    return true;
}

std::vector<int> gAssigned;  // UIDs handed out by the running call

void ResetState() { gAssigned.clear(); }
const vexo::ResetHook kReset(ResetState);

// The counter of the last UID handed out (1024 when it holds none).
long StoredUid() {
    char buf[64] = "";
    long stored = 1024;
    if (VLIBFileGetKeyValue(kCurUid, "UID", buf, sizeof(buf), 0) > 0 && buf[0]) stored = strtol(buf, nullptr, 10);
    return stored;
}

// UIDs of /etc/passwd and those the running call handed out.
TakenUidSet TakenUids() {
    TakenUidSet taken;
    PasswdUids(&taken);
    for (int uid : gAssigned) taken.insert(uid);
    return taken;
}

// The first free UID after the counter, within 1025..2048 round the end.
// 0, or -1 (VLIB_ERR_NO_FREE_UID) when 1024 tries find none.
int NextUid(long stored, const TakenUidSet& taken, long* uid) {
    long cand = stored;
    for (int skipped = 0;; ++skipped) {
        if (skipped >= 1024) {
            vexo::Log(LOG_ERR, "(%d) Out of UID, counts=%d\n", __LINE__, skipped);
            return Fail(VLIB_ERR_NO_FREE_UID);
        }
        ++cand;
        if (cand > 2048) cand = 1024;
        if (!taken.count(cand)) break;
    }
    *uid = cand;
    return 0;
}

// The UIDs of one call's new users, each as USERGetUid would hand it out
// after the one before: the counter and the taken UIDs are read once and the
// counter is written once, when the call's UIDs are out or the call stops
// after taking some.
class UidBatch {
public:
    ~UidBatch() { Flush(); }
    int Next(int* uid) {
        if (!loaded_) {
            stored_ = StoredUid();
            taken_ = TakenUids();
            loaded_ = true;
        }
        long cand = 0;
        if (NextUid(stored_, taken_, &cand) < 0) return -1;
        stored_ = cand;
        taken_.insert(cand);
        gAssigned.push_back(int(cand));
        pending_ = true;
        *uid = int(cand);
        return 0;
    }
    // 0, or -1 when the counter cannot be written (it keeps its old value).
    int Flush() {
        if (!pending_) return 0;
        pending_ = false;
        const std::string value = std::to_string(stored_);
        return VLIBFileSetKeyValue(kCurUid, "UID", value.c_str(), "%s=%s\n") < 0 ? -1 : 0;
    }

private:
    bool loaded_ = false, pending_ = false;
    long stored_ = 1024;
    TakenUidSet taken_;
};

// ---- /etc/passwd ---------------------------------------------------------------------

int WritePasswd(Batch& b) {
    LineReader in(kPasswd);
    if (!in.Opened()) {
        vexo::Log(LOG_ERR, "%s(%d): open files failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OPEN);
    }
    TmpCopy out(kPasswd, 0644);
    if (!out.Open()) {
        vexo::Log(LOG_ERR, "%s(%d): open files failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OPEN);
    }
    const bool anyChanged = VLIBSzHashGetCount(b.changed.get()) > 0;
    LineRun run(out.rw());
    std::string_view line;
    if (!anyChanged && !run.Keep(in.Rest())) goto writeFail;
    while (in.Next(&line)) {
        if (IsSkippedLine(line)) {
            if (!run.Keep(line)) goto writeFail;
            continue;
        }
        std::string work(line);
        struct passwd pw;
        if (SDKIGetUserPasswd(&work[0], &pw) < 0) {
            vexo::Log(LOG_ERR, "vexouser: SDKIModifyPasswd(): SDKIGetUserPasswd() failed; [szBuf] == [%s]\n",
                      Masked(std::string(line)).c_str());
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        std::string key;
        if (!Upper(pw.pw_name, &key)) return Fail(VLIB_ERR_UNICODE);
        const VEXOUSER* rec = b.Rec(b.changed.get(), key);
        if (!rec) {
            if (!run.Keep(line)) goto writeFail;
            continue;
        }
        if (!run.Flush()) goto writeFail;
        if (!out.rw().Printf("%s:x:%d:%d:%s:%s:%s\n", rec->szName, int(pw.pw_uid), 100,
                             EncodedDesc(rec->szDesc).c_str(), pw.pw_dir, Shell(rec->szName)))
            goto writeFail;
    }
    if (!run.Flush()) goto writeFail;
    if (in.Error()) return Fail(VLIB_ERR_READ);
    {
        std::vector<std::string> keys;
        if (!HashKeys(b.created.get(), &keys)) {
            vexo::Log(LOG_ERR, "%s(%d): allocate memory failed", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        if (!keys.empty() && !out.rw().EndLine()) goto writeFail;
        UidBatch uids;
        for (const auto& key : keys) {
            const VEXOUSER* rec = b.Rec(b.created.get(), key);
            if (!rec) {
                vexo::Log(LOG_ERR, "%s(%d): SDKIGetUserPtr() failed", kUnit, __LINE__);
                return -1;
            }
            int uid = 0;
            if (uids.Next(&uid) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): USERGetUid() failed", kUnit, __LINE__);
                return -1;
            }
            b.assigned.push_back(uid);
            b.existing.Set(key, std::to_string(uid));
            if (!out.rw().Printf("%s:x:%d:%d:%s:/:%s\n", rec->szName, uid, 100, EncodedDesc(rec->szDesc).c_str(),
                                 Shell(rec->szName)))
                goto writeFail;
        }
        if (uids.Flush() < 0) {
            vexo::Log(LOG_ERR, "%s(%d): USERGetUid() failed", kUnit, __LINE__);
            return -1;
        }
    }
    if (!out.Finish("vexouser: SDKISetReWriteMstPasswd()")) return Fail(VLIB_ERR_WRITE);
    return 0;
writeFail:
    vexo::Log(LOG_ERR, "%s(%d): writing SZF_PASSWD failed", kUnit, __LINE__);
    return Fail(VLIB_ERR_WRITE);
}

// ---- /etc/shadow -------------------------------------------------------------------

int WriteShadow(Batch& b) {
    LineReader in(kShadow);
    if (!in.Opened()) {
        vexo::Log(LOG_ERR, "%s(%d): open files failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OPEN);
    }
    TmpCopy out(kShadow, 0600);
    if (!out.Open()) return Fail(VLIB_ERR_OPEN);
    const long today = Today();
    const bool anyChanged = VLIBSzHashGetCount(b.changed.get()) > 0;
    std::set<std::string> seen;  // changed users whose line was rebuilt
    LineRun run(out.rw());
    std::string_view line;
    std::string key;
    while (in.Next(&line)) {
        if (IsSkippedLine(line)) {
            if (!run.Keep(line)) goto writeFail;
            continue;
        }
        std::string_view name;
        if (FieldCount(line, &name) != 9) {
            vexo::Log(LOG_ERR, "%s(%d): shadow file corrupted", kUnit, __LINE__);
            return Fail(VLIB_ERR_ACCOUNT_FORMAT);
        }
        if (!UpperKey(name, &key)) return Fail(VLIB_ERR_UNICODE);
        const VEXOUSER* rec = anyChanged ? b.Rec(b.changed.get(), key) : nullptr;
        if (!rec) {
            if (!run.Keep(line)) goto writeFail;
            continue;
        }
        if (!run.Flush()) goto writeFail;
        const std::vector<std::string> f = Fields(std::string(line));
        seen.insert(key);
        std::string hash = f[1];
        if (!rec->szPasswd || f[1] != rec->szPasswd) {
            if (!MakeHash(rec->szPasswd, f[1], &hash)) return -1;
            if (!HashSet(b.pwset, key, hash)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        bool ok = rec->iExpireDay > 0
                      ? out.rw().Printf("%s:%s:%ld:%s:%s:%s:%s:%d:%s", rec->szName, hash.c_str(), today,
                                        f[3].c_str(), f[4].c_str(), f[5].c_str(), f[6].c_str(), rec->iExpireDay,
                                        f[8].c_str())
                      : out.rw().Printf("%s:%s:%ld:%s:%s:%s:%s::%s", rec->szName, hash.c_str(), today,
                                        f[3].c_str(), f[4].c_str(), f[5].c_str(), f[6].c_str(), f[8].c_str());
        if (!ok) goto writeFail;
    }
    if (!run.Flush()) goto writeFail;
    if (in.Error()) return Fail(VLIB_ERR_READ);
    if (seen.size() < size_t(VLIBSzHashGetCount(b.changed.get()))) {
        // Without its line the user's new password would be stored nowhere.
        std::vector<std::string> keys;
        if (!HashKeys(b.changed.get(), &keys)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        for (const auto& key : keys) {
            if (seen.count(key)) continue;
            vexo::Log(LOG_ERR, "%s(%d): no shadow line of [%s]", kUnit, __LINE__,
                      b.Rec(b.changed.get(), key)->szOldName);
            break;
        }
        return Fail(VLIB_ERR_SYSCALL);
    }
    {
        std::vector<std::string> keys;
        if (!HashKeys(b.created.get(), &keys)) {
            vexo::Log(LOG_ERR, "%s(%d): allocate memory failed", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        if (!keys.empty() && !out.rw().EndLine()) goto writeFail;
        for (const auto& key : keys) {
            const VEXOUSER* rec = b.Rec(b.created.get(), key);
            std::string hash;
            if (!rec) {
                vexo::Log(LOG_ERR, "%s(%d): SDKIGetUserPtr() failed", kUnit, __LINE__);
                return -1;
            }
            if (!MakeHash(rec->szPasswd, "", &hash)) return -1;
            if (!HashSet(b.pwset, key, hash)) return Fail(VLIB_ERR_OUT_OF_MEMORY);
            bool ok = rec->iExpireDay > 0 ? out.rw().Printf("%s:%s:%ld:%d:%d:%d::%d:\n", rec->szName, hash.c_str(),
                                                            today, 0, 99999, 7, rec->iExpireDay)
                                          : out.rw().Printf("%s:%s:%ld:%d:%d:%d:::\n", rec->szName, hash.c_str(),
                                                            today, 0, 99999, 7);
            if (!ok) goto writeFail;
        }
    }
    if (!out.Finish(kUnit)) return Fail(VLIB_ERR_WRITE);
    return 0;
writeFail:
    vexo::Log(LOG_ERR, "%s(%d): writing shadow failed", kUnit, __LINE__);
    return Fail(VLIB_ERR_WRITE);
}

// ---- the file-sharing password file -----------------------------------------------

int WriteSmbpasswd(Batch& b) {
    LineReader in(SZF_VEXO_SMBPASSWD);
    TmpCopy out(SZF_VEXO_SMBPASSWD, 0600);
    if (!in.Opened() || !out.Open()) {
        vexo::Log(LOG_ERR, "%s(%d): open files failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OPEN);
    }
    const bool anyChanged = VLIBSzHashGetCount(b.changed.get()) > 0;
    LineRun run(out.rw());
    std::string_view line;
    std::string key;
    while (in.Next(&line)) {
        if (IsSkippedLine(line)) {
            if (!run.Keep(line)) goto writeFail;
            continue;
        }
        std::string_view name;
        if (FieldCount(line, &name) != 7) {
            vexo::Log(LOG_ERR, "%s(%d): smbpasswd format error", kUnit, __LINE__);
            return Fail(VLIB_ERR_ACCOUNT_FORMAT);
        }
        if (!UpperKey(name, &key)) return Fail(VLIB_ERR_UNICODE);
        const VEXOUSER* rec = anyChanged ? b.Rec(b.changed.get(), key) : nullptr;
        if (!rec) {
            if (!run.Keep(line)) goto writeFail;
            continue;
        }
        if (!run.Flush()) goto writeFail;
        const std::vector<std::string> f = Fields(std::string(line));
        const bool setPw = HashGet(b.pwset.get(), key) != nullptr;
        const bool renamed = strcmp(f[0].c_str(), rec->szName) != 0 ||
                             (rec->szOldName && strcmp(rec->szOldName, rec->szName) != 0);
        std::string lm = f[2], nt = f[3], flags = f[4], lct = f[5];
        if (setPw) {
            SmbHashes(rec->szPasswd, &lm, &nt);
            flags = kFlags;
        }
        if (setPw || renamed) lct = LctNow();
        if (!out.rw().Printf("%s:%s:%s:%s:%s:%s:\n", rec->szName, f[1].c_str(), lm.c_str(), nt.c_str(),
                             flags.c_str(), lct.c_str()))
            goto writeFail;
    }
    if (!run.Flush()) goto writeFail;
    if (in.Error()) return Fail(VLIB_ERR_READ);
    {
        std::vector<std::string> keys;
        if (!HashKeys(b.created.get(), &keys)) {
            vexo::Log(LOG_ERR, "%s(%d): allocate memory failed", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        if (!keys.empty() && !out.rw().EndLine()) goto writeFail;
        for (const auto& key : keys) {
            const VEXOUSER* rec = b.Rec(b.created.get(), key);
            const char* uid = b.existing.Get(key);
            if (!rec || !uid) {
                vexo::Log(LOG_ERR, "%s(%d): internal error: mismatch in smbpasswd uid", kUnit, __LINE__);
                return -1;
            }
            std::string lm, nt;
            SmbHashes(rec->szPasswd, &lm, &nt);
            if (!out.rw().Printf("%s:%s:%s:%s:%s:%s:\n", rec->szName, uid, lm.c_str(), nt.c_str(), kFlags,
                                 LctNow().c_str()))
                goto writeFail;
        }
    }
    if (!out.Finish(kUnit)) return Fail(VLIB_ERR_WRITE);
    return 0;
writeFail:
    vexo::Log(LOG_ERR, "%s(%d): write smbpasswd failed", kUnit, __LINE__);
    return Fail(VLIB_ERR_WRITE);
}

// ---- user lists of /etc/group and smb.conf ---------------------------------------------

const char* const kSmbListKeys[] = {"\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="};

int ModifyLists(const VLIBSZHASH* map, bool smb) {
    const char* file = smb ? SZF_VEXO_SMBCONF : kGroup;
    if (!map) {
        vexo::Log(LOG_ERR, "vexouser: SDKIModifySmbConf(): Bad arguments: [pshDelUser] == [%p]\n",
                  static_cast<const void*>(map));
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    LineReader in(file);
    if (!in.Opened()) {
        vexo::Log(LOG_ERR, "%s(%d): file open failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OPEN);
    }
    TmpCopy out(file, 0644);
    if (!out.Open()) {
        vexo::Log(LOG_ERR, "%s(%d): file open failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OPEN);
    }
    bool changed = false;
    std::string_view line;
    while (in.Next(&line)) {
        bool edit = false;
        if (smb) {
            for (const char* k : kSmbListKeys) edit = edit || line.compare(0, strlen(k), k) == 0;
        } else {
            edit = line.find(',') != std::string::npos;
        }
        if (!edit) {
            if (!out.rw().Write(line.data(), line.size())) goto writeFail;
            continue;
        }
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            vexo::Log(LOG_ERR,
                      "vexouser: SDKIModifySmbConf(): 1 call to strsep() got [szRest] == NULL; when [szBuf] == [%s]\n",
                      std::string(line).c_str());
            return Fail(VLIB_ERR_NOT_FOUND);
        }
        std::string rest(line.substr(comma + 1));
        std::string end;
        if (!rest.empty() && isspace(static_cast<unsigned char>(rest.back()))) {
            end = rest.back();
            rest.pop_back();
        }
        char* modified = nullptr;
        const int r = rest.empty() ? 0 : SDKIModUserInList(map, rest.c_str(), &modified);
        if (r < 0) return -1;
        if (r == 0) {
            if (!out.rw().Write(line.data(), line.size())) goto writeFail;
            continue;
        }
        changed = true;
        const std::string text = std::string(line.substr(0, comma + 1)) + modified + end;
        free(modified);
        if (!out.rw().Write(text.data(), text.size())) goto writeFail;
    }
    if (in.Error()) {
        vexo::Log(LOG_ERR, "%s(%d): file read error", kUnit, __LINE__);
        return Fail(VLIB_ERR_READ);
    }
    if (!changed) return 0;  // the copy goes; the file is left alone
    if (!out.Finish(kUnit)) goto writeFail;
    return 1;
writeFail:
    if (smb)
        vexo::Log(LOG_ERR, "vexouser: SDKIModifySmbConf(): fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]\n",
                  std::string(line).c_str());
    else
        vexo::Log(LOG_ERR, "vexouser: SDKIModifyGroup(): fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]\n",
                  std::string(line).c_str());
    return Fail(VLIB_ERR_WRITE);
}

void SignalScheduler() {
    if (Factory("support_download", 3) != "yes") return;
    // Signalled directly: the pid comes from a file and needs no shell.
    const int pid = VLIBFileReadPid(kSchedulerPid);
    if (pid > 0) vexo::plat::Kill(pid, SIGUSR1);
}

// Accounts a deletion leaves alone: root, admin, the guest when guests are
// supported, "nobody" (the filler of every member and share list) and every
// system account (UID below 1024 in /etc/passwd).
bool IsProtected(const char* name, const PwdUsers& uids, int* guestSupported) {
    const char* fixed[] = {"root", "admin", "nobody", "guest"};
    const char* fixedUpper[] = {"ROOT", "ADMIN", "NOBODY", "GUEST"};
    // A name of printable ASCII (no space) cased as the comparison cases it
    // collates equal to another such name only when their bytes are equal.
    char upper[16];
    size_t len = 0;
    bool quick = true;
    for (; quick && name[len]; ++len)
        quick = len < sizeof upper && name[len] > 0x20 && name[len] < 0x7F;
    quick = quick && len > 0 && vexo::UpperAscii(name, len, upper) && VLIBIUnicodeGetCollator() != nullptr;
    for (int i = 0; i < 4; ++i) {
        // The factory setting is read once per call.
        if (i == 3 && *guestSupported < 0) *guestSupported = BlVEXOGuestSupported();
        if (i == 3 && !*guestSupported) break;
        const int r = quick ? (len == strlen(fixedUpper[i]) && memcmp(upper, fixedUpper[i], len) == 0 ? 0 : 1)
                            : VLIBUnicodeUTF8StrCaseCmp(name, fixed[i]);
        if (r == -2) {
            vexo::Log(LOG_ERR, "%s %s(%d): VLIBUnicodeUTF8StrCaseCmp() error; [%s]\n", kUnit, "VEXOUserDelete",
                      __LINE__, name);
            break;
        }
        if (r == 0) return true;
    }
    std::string key;
    const char* uid = Upper(name, &key) ? uids.Get(key) : nullptr;
    return uid && strtoul(uid, nullptr, 10) < 1024;
}

int SetLocal(const VEXOUSER* recs, int count, VLIBSZLIST** failed);

}  // namespace

extern "C" {

int IsPasswdMD5Encrypt(const char* szText) {
    if (!szText) {
        vexo::Log(LOG_ERR, "%s %s(%d): bad parameter", kUnit, "IsPasswdMD5Encrypt", __LINE__);
        return 0;
    }
    const char* p = strstr(szText, "$1$");
    return p && strlen(p) > 12 ? 1 : 0;
}

int SDKIGetUserPasswd(char* szLine, struct passwd* pw) {
    if (!szLine || !pw) return Fail(VLIB_ERR_BAD_PARAM);
    char* f[7] = {};
    char* cur = szLine;
    int n = 0;
    for (; n < 7 && cur; ++n) {
        f[n] = cur;
        char* c = strchr(cur, ':');
        if (c) *c = '\0';
        cur = c ? c + 1 : nullptr;
    }
    if (n == 7) f[6][strcspn(f[6], "\r\n")] = '\0';
    auto number = [](const char* s, unsigned* out) {
        if (!s || !*s || !isdigit(static_cast<unsigned char>(*s))) return false;
        errno = 0;
        char* end = nullptr;
        const unsigned long v = strtoul(s, &end, 10);
        if (errno || *end || v > UINT_MAX) return false;
        *out = unsigned(v);
        return true;
    };
    unsigned uid = 0, gid = 0;
    if (n < 7 || !number(f[2], &uid) || !number(f[3], &gid) || (strcmp(f[0], "root") == 0 && uid != 0)) {
        vexo::Log(LOG_ERR, "vexouser: SDKIGetUserPasswd(): master.passwd corrupt; [user name] = [%s]\n",
                  f[0] ? f[0] : "");
        return Fail(VLIB_ERR_SYSCALL);
    }
    pw->pw_name = f[0];
    pw->pw_passwd = f[1];
    pw->pw_uid = uid;
    pw->pw_gid = gid;
    pw->pw_gecos = f[4];
    pw->pw_dir = f[5];
    pw->pw_shell = f[6];
    return 1;
}

int SDKIGetPwdInfo(VLIBSZHASH** ppshUsers) {
    try {
        if (!ppshUsers || !*ppshUsers) {
            vexo::Log(LOG_ERR, "vexouser: SDKIGetPwdInfo(): Bad parameters\n");
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        *ppshUsers = VLIBSzHashClear(*ppshUsers);
        return WalkPasswd([ppshUsers](const std::string& key, const std::string& uid) {
            return VLIBSzHashSetValue(ppshUsers, key.c_str(), uid.c_str()) >= 0;
        });
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKICheckUserExist(const VLIBSZHASH* pshUsers, const char* szName) {
    std::string key;
    if (!pshUsers || !szName) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        if (!Upper(szName, &key)) return Fail(VLIB_ERR_BAD_PARAM);
        return HashGet(pshUsers, key) ? 1 : 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int USERGetUid(int* pUid) {
    try {
        if (!pUid) return Fail(VLIB_ERR_BAD_PARAM);
        long cand = 0;
        if (NextUid(StoredUid(), TakenUids(), &cand) < 0) return -1;
        const std::string value = std::to_string(cand);
        if (VLIBFileSetKeyValue(kCurUid, "UID", value.c_str(), "%s=%s\n") < 0) return -1;
        gAssigned.push_back(int(cand));
        *pUid = int(cand);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKIGetUserLimit(void) {
    char buf[64] = "";
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "maxaccounts", buf, 33, 0);
    if (r < 0 && VLIBErrGet() != VLIB_ERR_OPEN) return -1;
    if (r <= 0 || !buf[0]) return 0;
    const int users = VEXOUserTotalNum(7);
    if (users < 0) return -1;
    return atoi(buf) - users;
}

int SDKICheckCrossDupName(const VEXOUSER* pUsers, const VLIBSZHASH* pshNew, const VLIBSZHASH* pshChanged,
                          VLIBSZLIST** ppslDup) {
    try {
        if (!pUsers || !pshNew || !pshChanged || !ppslDup || !*ppslDup) {
            vexo::Log(LOG_ERR, "vexouser: SDKICheckCrossDupName(): Bad parameters\n");
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        *ppslDup = VLIBSzListClear(*ppslDup);
        std::vector<std::string> keys;
        if (!HashKeys(pshChanged, &keys)) {
            vexo::Log(LOG_ERR, "%s(%d): VLIBSzHashEnumKey() failed", kUnit, __LINE__);
            return -1;
        }
        int found = 0;
        for (const auto& key : keys) {
            const char* idx = HashGet(pshChanged, key);
            std::string upper;
            if (!idx || !Upper(pUsers[atoi(idx)].szName, &upper)) {
                vexo::Log(LOG_ERR, "%s(%d): SDKIGetUserPtr() failed", kUnit, __LINE__);
                return -1;
            }
            if (!HashGet(pshNew, upper)) continue;
            if (VLIBSzListPush(ppslDup, key.c_str()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): allocate memory failed", kUnit, __LINE__);
                return -1;
            }
            found = 1;
        }
        return found;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKIModUserInList(const VLIBSZHASH* pshMap, const char* szList, char** pszNew) {
    if (!pshMap || Empty(szList) || !pszNew) {
        vexo::Log(LOG_ERR, "vexouser: SDKIModUserInList(): Bad arguments: [pshModifyUser] = [%p]; [szUserList] = [%p]\n",
                  static_cast<const void*>(pshMap), static_cast<const void*>(szList));
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        *pszNew = nullptr;
        // Items left empty (or emptied) are dropped, each other keeping the
        // comma after it when one follows.
        const std::string_view list(szList);
        std::string out, key;
        bool replaced = false;
        for (size_t start = 0;;) {
            const size_t c = list.find(',', start);
            const bool last = c == std::string_view::npos;
            std::string_view item = list.substr(start, last ? std::string_view::npos : c - start);
            if (!item.empty() && UpperKey(item, &key)) {
                if (const char* v = HashGet(pshMap, key)) {
                    item = v;
                    replaced = true;
                }
            }
            if (!item.empty()) {
                out.append(item.data(), item.size());
                if (!last) out += ',';
            }
            if (last) break;
            start = c + 1;
        }
        if (!replaced) return 0;
        *pszNew = strdup(out.c_str());
        if (!*pszNew) {
            vexo::Log(LOG_ERR, "%s(%d): memory allocation failed", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        return 1;
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): memory allocation failed", kUnit, __LINE__);
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKIModifyUserSmbConf(const VLIBSZHASH* pshMap) {
    try {
        return ModifyLists(pshMap, true);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKIModifyGroup(const VLIBSZHASH* pshMap) {
    try {
        return ModifyLists(pshMap, false);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKIRenameTmpFiles(void) {
    for (const char* file : kTmpSet) {
        const std::string tmp = vexo::Path(Tmp(file));
        if (access(tmp.c_str(), F_OK) != 0) continue;
        if (rename(tmp.c_str(), vexo::Path(file).c_str()) != 0) return Fail(VLIB_ERR_RENAME);
    }
    return 1;
}

int SDKIRemoveTmpFiles(void) {
    int result = 1;
    for (const char* file : kTmpSet) {
        const std::string tmp = vexo::Path(Tmp(file));
        if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
            vexo::Log(LOG_ERR, "vexouser: SDKIRemoveTmpFiles(): remove(%s) failed\n", Tmp(file).c_str());
            result = Fail(VLIB_ERR_WRITE);
        }
    }
    return result;
}

int SDKISetGuestAfpd(int flag) {
    try {
        if (access(vexo::Path(kAfpdConf).c_str(), F_OK) != 0) {
            vexo::Log(LOG_ERR, "vexouser: SDKISetGuestAfpd(): %s not found!\n", kAfpdConf);
            return Fail(VLIB_ERR_FILE_MISSING);
        }
        LineReader in(kAfpdConf);
        std::string_view line;
        bool uam = false;
        while (in.Next(&line)) uam = uam || line.find("-uamlist") != std::string::npos;
        if (!uam) return 0;
        // The line editor rewrites through its own synced copy.
        const int r = flag ? VLIBFileReplaceSubStr(kAfpdConf, "uams_guest.so", "uams_noguest.so")
                           : VLIBFileReplaceSubStr(kAfpdConf, "uams_noguest.so", "uams_guest.so");
        return r < 0 ? -1 : 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int NetBackupAuthUserSet(const char* szOldName, const char* szName, const char* szPasswd) {
    const char fn[] = "NetBackupAuthUserSet";
    // A line break would end the secrets line early.
    if (!szPasswd || strpbrk(szPasswd, "\r\n")) {
        vexo::Log(LOG_ERR, "%s %s(%d) : bad parameter!!", kUnit, fn, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        const bool oldRsync = !Empty(szOldName) && VEXONetBkpIsRsyncUser(szOldName) == 1;
        const bool newRsync = !Empty(szName) && VEXONetBkpIsRsyncUser(szName) == 1;
        if (!oldRsync && !newRsync) return 0;
        std::string secret;
        if (oldRsync && IsPasswdMD5Encrypt(szPasswd)) {
            char buf[129] = "";
            if (NetBackupGetSecret(szOldName, buf, sizeof(buf)) < 0) return -1;
            secret = buf;
        } else {
            const int r = RsyncSecret(szPasswd, &secret);
            if (r == 0) {
                vexo::Log(LOG_ERR, "%s %s(%d) : password not fit for the backup server", kUnit, fn, __LINE__);
                return Fail(VLIB_ERR_BAD_PARAM);
            }
            if (r < 0) return -1;
        }
        int result = 0;
        if (newRsync && !oldRsync) {
            if (VEXOSmmspGroupSet(nullptr, szName, VEXO_SMMSP_ADD) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): add an auth user failed!!VEXOSmmspGroupSe()", kUnit, fn, __LINE__);
                result = -1;
            } else if (VEXONetBackupSetServerPasswd(nullptr, szName, secret.c_str(), NETBKP_USER_ADD) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXONetBackupSetServerPasswd() failed", kUnit, fn, __LINE__);
                result = -1;
            }
        } else if (oldRsync && !newRsync) {
            if (VEXOSmmspGroupSet(szOldName, nullptr, VEXO_SMMSP_REMOVE) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXOSmmspGroupSet() failed!!", kUnit, fn, __LINE__);
                result = -1;
            } else if (VEXONetBackupSetServerPasswd(szOldName, nullptr, nullptr, NETBKP_USER_REMOVE) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXONetBackupDelServerPasswd() failed", kUnit, fn, __LINE__);
                result = -1;
            }
        } else {
            if (strcmp(szOldName, szName) != 0 && VEXOSmmspGroupSet(szOldName, szName, VEXO_SMMSP_RENAME) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXOSmmspGroupSet() failed", kUnit, fn, __LINE__);
                result = -1;
            } else {
                const char* o = strcmp(szOldName, "admin") == 0 ? "root" : szOldName;
                const char* n = strcmp(szName, "admin") == 0 ? "root" : szName;
                if (VEXONetBackupSetServerPasswd(o, n, secret.c_str(), NETBKP_USER_RENAME) < 0) {
                    vexo::Log(LOG_ERR, "%s %s(%d): VEXONetBackupSetServerPasswd() failed", kUnit, fn, __LINE__);
                    result = -1;
                }
            }
        }
        std::fill(secret.begin(), secret.end(), '\0');
        return result;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUserSetLocal(const VEXOUSER* pUsers, int count, VLIBSZLIST** ppslFailed) {
    if (!pUsers || count < 1 || !ppslFailed || !*ppslFailed) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        *ppslFailed = VLIBSzListClear(*ppslFailed);
        vexo::FileLock lock(kAccountsWrite, VLIB_LOCK_TIMEOUT);
        const vexo::AccountCall call;
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s(%d): lock file failed", kUnit, __LINE__);
            return -1;
        }
        gAssigned.clear();
        int r = SetLocal(pUsers, count, ppslFailed);
        gAssigned.clear();
        if (r < 0) SDKIRemoveTmpFiles();
        if (lock.Release() != 0 && r == 0) r = -7;
        return r;
    } catch (...) {
        SDKIRemoveTmpFiles();
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOUserSet(int kind, const VEXOUSER* pUsers, int count) {
    if (kind != 1 || !pUsers || count < 1) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        ListPtr failed = NewList();
        if (!failed) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        VLIBSZLIST* p = failed.release();
        const int r = VEXOUserSetLocal(pUsers, count, &p);
        failed.reset(p);
        if (r < 0) return -1;
        SignalScheduler();
        return count - failed->nItem;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"

namespace {

int SetLocal(const VEXOUSER* recs, int count, VLIBSZLIST** failed) {
    Batch b;
    b.recs = recs;
    b.changed = NewHash();
    b.created = NewHash();
    b.renames = NewHash();
    b.pwset = NewHash();
    if (!b.changed || !b.created || !b.renames || !b.pwset) return Fail(VLIB_ERR_OUT_OF_MEMORY);
    {
        const int n = b.existing.Load();
        if (n < 0) {
            vexo::Log(LOG_ERR, "%s(%d): SDKIGetPwdInfo() failed", kUnit, __LINE__);
            return -1;
        }
    }

    // Check every record; only the first kind of failure is reported.
    enum { kNone = 0, kInvalid = -2, kExists = -3, kMissing = -4 };
    int kind = kNone;
    int accepted = 0;
    std::vector<int> dupCreates;  // creations of a name an earlier record creates
    auto failure = [&](int k, const char* name) {
        if (kind == kNone) kind = k;
        if (kind == k) VLIBSzListPush(failed, name);
    };
    for (int i = 0; i < count; ++i) {
        const VEXOUSER& u = recs[i];
        if (Empty(u.szName)) continue;
        if (!BlVLIBIsUserName(u.szName)) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): Bad parameter; [i] = [%d], type = [%d], szName = [%s]", i,
                      int(u.type), u.szName);
            failure(kInvalid, u.szName);
            continue;
        }
        if (const char* why = BadValue(u)) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): Bad parameter; [i] = [%d], type = [%d], szName = [%s]: %s",
                      i, int(u.type), u.szName, why);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const bool change = !Empty(u.szOldName);
        int cmp = 1;
        if (change) {
            cmp = VLIBUnicodeUTF8StrCaseCmp(u.szOldName, u.szName);
            if (cmp == -2) {
                vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): VLIBUnicodeUTF8StrCaseCmp() returned -2; szName = [%s]\n",
                          u.szName);
                return -1;
            }
        }
        if (cmp != 0) {
            const int e = b.existing.Exists(u.szName);
            if (e < 0) {
                vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKICheckUserExist() returned -1; [user name] = [%s]",
                          u.szName);
                return -1;
            }
            if (e == 1) {
                vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): user [%s] exists", u.szName);
                failure(kExists, u.szName);
                continue;
            }
        }
        if (change) {
            const int e = b.existing.Exists(u.szOldName);
            if (e < 0) {
                vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKICheckUserExist() returned -1; [user name] = [%s]",
                          u.szOldName);
                return -1;
            }
            if (e == 0) {
                vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): user [%s] does not exist", u.szOldName);
                failure(kMissing, u.szName);
                continue;
            }
        }
        std::string key;
        HashPtr& map = change ? b.changed : b.created;
        if (!Upper(change ? u.szOldName : u.szName, &key)) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKISetUserPtr() failed; [user name] = [%s]\n", u.szName);
            return -1;
        }
        if (!change && HashGet(map.get(), key)) {
            // Two creations of one name: reported with the other batch clashes.
            dupCreates.push_back(i);
            ++accepted;
            continue;
        }
        if (HashGet(map.get(), key)) {
            vexo::Log(LOG_ERR, "vexouser: SDKISetUserPtr(): Duplicate user names\n");
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKISetUserPtr() failed; [user name] = [%s]\n", u.szName);
            return Fail(0x1A00);
        }
        if (!HashSet(map, key, std::to_string(i))) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKISetUserPtr() failed; [user name] = [%s]\n", u.szName);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        if (change && !HashSet(b.renames, key, u.szName)) {
            vexo::Log(LOG_ERR, "%s(%d): SDKIUserHashSet() failed", kUnit, __LINE__);
            return Fail(VLIB_ERR_OUT_OF_MEMORY);
        }
        ++accepted;
    }
    if (accepted == 0) {
        vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): no one is allowed to set");
        return -1;
    }
    if (kind == kInvalid) return Fail(0x1A00), kInvalid;
    if (kind == kExists) return Fail(0x1C00), kExists;
    if (kind == kMissing) return Fail(0x1D00), kMissing;

    const int numNew = VLIBSzHashGetCount(b.created.get());
    const int numChanged = VLIBSzHashGetCount(b.changed.get());
    if (numNew > 0 && numChanged > 0) {
        const int d = SDKICheckCrossDupName(recs, b.created.get(), b.changed.get(), failed);
        if (d < 0) {
            vexo::Log(LOG_ERR, "%s(%d): SDKICheckCrossDupName() failed", kUnit, __LINE__);
            return -1;
        }
        if (d == 1) return Fail(VLIB_ERR_USER_LIMIT), -5;
    }
    {
        const int d = BatchClashes(b, dupCreates, failed);
        if (d < 0) return -1;
        if (d == 1) return Fail(VLIB_ERR_USER_LIMIT), -5;
    }
    // The limit only matters when users are created.
    if (numNew > 0) {
        const int allowed = SDKIGetUserLimit();
        if (allowed < 0) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKIGetUserLimit() returned < 0");
            return -1;
        }
        if (allowed < numNew) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet():  numNew > numAllowedNewUsers");
            return Fail(VLIB_ERR_NO_FREE_UID), -6;
        }
    }

    // From here a failure removes the copies (the caller does).
    if (SDKIRemoveTmpFiles() < 0) return -1;
    // The shadow copy first: a changed user without a shadow line fails the
    // call before a UID is handed out.
    if (WriteShadow(b) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): write shadow failed", kUnit, __LINE__);
        return -1;
    }
    if (WritePasswd(b) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): write passwd failed", kUnit, __LINE__);
        return -1;
    }
    if (WriteSmbpasswd(b) < 0) {
        vexo::Log(LOG_ERR, "%s(%d): write smbpasswd failed", kUnit, __LINE__);
        return -1;
    }

    {
        // The records' mail lines reach the file in one rewrite, also when a
        // later record fails the call.
        MailSets mail;
        auto stop = [&mail]() {
            mail.Flush();
            return -1;
        };
        for (int i = 0; i < count; ++i) {
            const VEXOUSER& u = recs[i];
            if (Empty(u.szName)) continue;
            if (!Empty(u.szOldName) && strcmp(u.szOldName, u.szName) != 0) {
                if (mail.Flush() < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): Set Mail failed", kUnit, __LINE__);
                    return -1;
                }
                if (!MoveMail(u.szOldName, u.szName, u.szMail)) return -1;
            } else if (u.szMail && mail.Set(u.szName, u.szMail) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): Set [%s] Mail[%s] failed", kUnit, __LINE__, u.szName, u.szMail);
                return stop();
            }
            if (NetBackupAuthUserSet(u.szOldName, u.szName, u.szPasswd) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): NetBackupAuthUserSet() failed!!", kUnit, "VEXOUserSetLocal", __LINE__);
                return stop();
            }
        }
        if (mail.Flush() < 0) {
            vexo::Log(LOG_ERR, "%s(%d): Set Mail failed", kUnit, __LINE__);
            return -1;
        }
    }

    if (numChanged > 0) {
        if (SDKIModifyGroup(b.renames.get()) < 0) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKIModifyGroup() returned -1");
            return -1;
        }
        if (SDKIModifyUserSmbConf(b.renames.get()) < 0) {
            vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKIModifySmbConf() returned -1");
            return -1;
        }
        if (HashGet(b.changed.get(), "ADMIN")) {
            if (const char* hash = HashGet(b.pwset.get(), "ADMIN")) {
                const std::string line = std::string("admin:") + hash;
                if (VLIBFileSetLine(kHtpasswd, "admin", line.c_str(), VLIB_LINE_PREFIX) < 0) {
                    vexo::Log(LOG_ERR, "%s(%d): VLIBFileSetLine() write %s failed\n", kUnit, __LINE__, kHtpasswd);
                    return -1;
                }
            }
        }
        if (const VEXOUSER* guest = b.Rec(b.changed.get(), "GUEST")) {
            if (HashGet(b.pwset.get(), "GUEST") && SDKISetGuestAfpd(!Empty(guest->szPasswd)) < 0)
                vexo::Log(LOG_ERR, "%s(%d) SDKISetGuestAfpd failed\n", kUnit, __LINE__);
        }
    }

    if (SDKIRenameTmpFiles() < 0) {
        vexo::Log(LOG_ERR, "vexouser: VEXOUserSet(): SDKIRenameTmpFiles() returned -1");
        return -1;
    }
    return 0;
}

}  // namespace

// ---- Deletion ------------------------------------------------------------------------

extern "C" {

int SDKIRemoveUserEntry(const VLIBSZHASH* pshMap, const char* szFile, const char* szTmp) {
    if (!pshMap || !szFile || !szTmp) {
        vexo::Log(LOG_ERR, "%s(%d): SDKIRemoveUserEntry() bad parameters", kUnit, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        LineReader in(szFile);
        // The copy has its mode before any hash reaches it: the file's, or
        // private for the files holding hashes whatever mode they had.
        TmpCopy out(szFile, 0600);
        if (!in.Opened() || Tmp(szFile) != szTmp || !out.Open()) {
            vexo::Log(LOG_ERR, "%s(%d): SDKIRemoveUserEntry() open file fail", kUnit, __LINE__);
            return Fail(VLIB_ERR_OPEN);
        }
        int dropped = 0;
        LineRun run(out.rw());
        std::string_view line;
        std::string key;
        while (in.Next(&line)) {
            if (!IsSkippedLine(line) && UpperKey(FirstField(line), &key) && HashGet(pshMap, key)) {
                dropped = 1;
                continue;
            }
            if (!run.Keep(line)) {
                vexo::Log(LOG_ERR, "%s(%d): SDKIRemoveUserEntry() write failed", kUnit, __LINE__);
                return Fail(VLIB_ERR_WRITE);
            }
        }
        if (!run.Flush()) {
            vexo::Log(LOG_ERR, "%s(%d): SDKIRemoveUserEntry() write failed", kUnit, __LINE__);
            return Fail(VLIB_ERR_WRITE);
        }
        if (in.Error()) return Fail(VLIB_ERR_READ);
        if (!out.Finish("vexouser: SDKIDelUserEntry()")) return Fail(VLIB_ERR_WRITE);
        return dropped;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int SDKIDelPasswd(const VLIBSZHASH* pshMap) { return SDKIRemoveUserEntry(pshMap, kPasswd, "/etc/passwd.tmp"); }
int SDKIDelShadow(const VLIBSZHASH* pshMap) { return SDKIRemoveUserEntry(pshMap, kShadow, "/etc/shadow.tmp"); }
int SDKIDelSmbpasswd(const VLIBSZHASH* pshMap) {
    return SDKIRemoveUserEntry(pshMap, SZF_VEXO_SMBPASSWD, SZF_VEXO_SMBPASSWD ".tmp");
}

int VEXOUserDelete(int count, char** pszNames) {
    const char fn[] = "VEXOUserDelete";
    if (count < 1 || !pszNames) {
        vexo::Log(LOG_ERR, "%s %s(%d): Bad arguments; nItem = [%d], pszList = [%p]\n", kUnit, fn, 1068, count,
                  static_cast<void*>(pszNames));
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        vexo::FileLock lock(kAccountsWrite, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return Fail(VLIB_ERR_LOCK);
        const vexo::AccountCall call;
        if (SDKIRemoveTmpFiles() < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIRemoveTmpFiles() failed\n", kUnit, fn, __LINE__);
            return -1;
        }
        HashPtr conns = NewHash();  // upper name -> process ids of its connections
        HashPtr gone = NewHash();   // upper name -> "": list entries to drop
        PwdUsers uids;              // upper name -> UID of /etc/passwd
        ListPtr names = NewList();
        if (!conns || !gone || !names) return Fail(VLIB_ERR_OUT_OF_MEMORY);
        {
            const int n = uids.Load();
            if (n < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): SDKIGetPwdInfo() failed\n", kUnit, fn, __LINE__);
                return -1;
            }
        }
        int deleted = 0;
        int guestSupported = -1;  // not read yet
        // The connection listing is run once, for the first name that needs it.
        bool listed = false;
        std::string listing;
        // Mail lines of the names so far go in one rewrite, also when a later
        // name fails the call.
        MailRemovals mail;
        auto fail = [&]() {
            mail.Flush();
            SDKIRemoveTmpFiles();
            return -1;
        };
        for (int i = 0; i < count; ++i) {
            const char* name = pszNames[i];
            if (!name) continue;
            if (IsProtected(name, uids, &guestSupported)) continue;
            std::string key;
            if (!Upper(name, &key)) {
                vexo::Log(LOG_ERR, "%s %s(%d): put user %s into into hash failed", kUnit, fn, __LINE__, name);
                return fail();
            }
            if (VEXONetBkpIsRsyncUser(name) == 1 &&
                VEXONetBackupSetServerPasswd(name, nullptr, nullptr, NETBKP_USER_REMOVE) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): NetBackupDelAuthUser() error; pszList[%d] = [%s]\n", kUnit, fn,
                          __LINE__, i, name);
                return fail();
            }
            char pids[1024] = "";
            if (!listed) {
                vexo::SmbProcessListing(&listing);
                listed = true;
            }
            if (vexo::UserConnsIn(listing, name, 0, pids, sizeof(pids)) < 0) {
                vexo::Log(LOG_ERR, "%s %s(%d): VEXOGetUserConnOfSmb() returned -1!\n", kUnit, fn, __LINE__);
                return fail();
            }
            const bool known = HashGet(conns.get(), key) != nullptr;
            if (!HashSet(conns, key, pids) || !HashSet(gone, key, "") || (!known && !ListPush(names, name))) {
                vexo::Log(LOG_ERR, "%s %s(%d): put user %s into into hash failed", kUnit, fn, __LINE__, name);
                return fail();
            }
            mail.Remove(name);
            if (!known) ++deleted;
        }
        if (mail.Flush() < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): remove mail failed", kUnit, fn, __LINE__);
            return fail();
        }
        if (deleted == 0) return Fail(0x1A00), 0;

        if (BlVEXOQuotaSupported()) {
            const int r = BlVEXORaidSupport() ? VEXOQuotaCleanRAID(names.get()) : VEXOQuotaCleanDisk(names.get());
            if (r < 0) vexo::Log(LOG_ERR, "%s %s(%d): Quota Clean error.", kUnit, fn, __LINE__);
        }

        if (SDKIDelPasswd(gone.get()) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIDelPasswd() returned -1!\n", kUnit, fn, __LINE__);
            return fail();
        }
        if (SDKIDelShadow(gone.get()) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIDelShadow() returned -1!\n", kUnit, fn, __LINE__);
            return fail();
        }
        if (SDKIDelSmbpasswd(gone.get()) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIDelSmbpasswd() returned -1!\n", kUnit, fn, __LINE__);
            return fail();
        }
        if (SDKIModifyUserSmbConf(gone.get()) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIModifySmbConf() returned -1!\n", kUnit, fn, __LINE__);
            return fail();
        }
        if (SDKIModifyGroup(gone.get()) < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIModifyGroup() returned -1!\n", kUnit, fn, __LINE__);
            return fail();
        }
        if (SDKIRenameTmpFiles() < 0) {
            vexo::Log(LOG_ERR, "%s %s(%d): SDKIDelRenameTmpFile() returned -1!\n", kUnit, fn, __LINE__);
            SDKIRemoveTmpFiles();
            return -2;
        }
        SignalScheduler();
        for (int i = 0; i < count; ++i) {
            std::string key;
            if (!pszNames[i] || !Upper(pszNames[i], &key)) continue;
            const char* pids = HashGet(conns.get(), key);
            if (pids && *pids) VEXOKillUserConnOfSmb(pids);
            if (pids) SzVLIBSzHashRemoveKey(conns.get(), key.c_str());  // once per user
        }
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return deleted;
    } catch (...) {
        SDKIRemoveTmpFiles();
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
