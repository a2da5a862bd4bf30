// Event mail: settings in the main settings file, mails composed from the
// language templates by tag, handed to the SMTP client's sending child.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "vexo_internal.h"
#include "vexo_time.h"
#include "vexo_log.h"
#include "vexo_mail.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_netif.h"
#include "vlib_owners.h"
#include "vlib_valid.h"
#include "vexo_setcheck.h"

using vexo::Log;

namespace {


// A key of a file into buf (at most cb-1 characters); false on a read
// failure. An absent key reads as "".
bool ReadKey(const char* path, const char* key, char* buf, int cb) {
    // The buffer is emptied before the read, so a key that is absent, or a read the caller does
    // not check, leaves "" rather than stale text.
    buf[0] = '\0';
    return VLIBFileGetKeyValue(path, key, buf, cb, 0) >= 0;
}

// A factory key that may be longer than the caller's buffer: cut to fit.
std::string FactoryKey(const char* key, bool* readOk = nullptr) {
    // 4096 bytes hold values of up to 4095 characters. Callers then cut the value again with
    // CopyOut to the size of their own buffer.
    std::vector<char> buf(4096);
    bool ok = ReadKey(SZF_VEXO_INFO_DEFAULTS, key, buf.data(), int(buf.size()));
    if (readOk) *readOk = ok;
    return ok ? std::string(buf.data()) : std::string();
}

// Copies at most cb-1 bytes and always terminates: "abcdef" into cb 4 gives "abc". A null buffer
// or a cb of 0 or less writes nothing.
void CopyOut(const std::string& value, char* buf, int cb) {
    if (!buf || cb <= 0) return;
    size_t n = value.size() < size_t(cb - 1) ? value.size() : size_t(cb - 1);
    memcpy(buf, value.data(), n);
    buf[n] = '\0';
}

using vexo::ListPtr;

// Reads at most maxChars characters. A failed read or an empty value falls back to "enu", so every
// caller gets a language. Callers pass 9.
std::string MailLang(int maxChars) {
    std::vector<char> lang(size_t(maxChars) + 1);
    if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_LANG, lang.data(), int(lang.size())) || !lang[0])
        return "enu";
    return lang.data();
}

// The directory constant is joined straight to the language with no separator added: "enu" gives
// SZD_VEXO_MAIL_TEXTS + "enu/mails".
std::string TemplatePath(const std::string& lang) {
    return std::string(SZD_VEXO_MAIL_TEXTS) + lang + "/mails";
}

// Header line of a template section: longer than two characters, "[" first.
bool IsSectionLine(const char* line, size_t len) { return len > 2 && line[0] == '['; }

// The sending settings of SendEventMail.
struct MailSetting {
    // The array sizes bound what ReadKey stores: up to 7 characters for the language and auth
    // flag, and 127 for each address, the server, the user and the password.
    char lang[8];
    char mail1[128];
    char mail2[128];
    char server[128];
    char user[128];
    char pass[128];
    char auth[8];
    // The password is zeroed through a volatile pointer, so the stores are not dropped as dead.
    // This runs on every return path of SendEventMail after the settings were read.
    ~MailSetting() {
        volatile char* p = pass;
        for (size_t i = 0; i < sizeof(pass); ++i) p[i] = 0;
    }
};

// Reads all seven keys, and any read failure returns -1 with the code the read left. Language,
// first address and server must be non-empty (else NOT_FOUND). The second address, user, password
// and auth flag may be empty.
int VEXOMailIGetSetting(MailSetting* s) {
    if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_LANG, s->lang, sizeof(s->lang)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_MAIL1, s->mail1, sizeof(s->mail1)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_MAIL2, s->mail2, sizeof(s->mail2)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_SMTP, s->server, sizeof(s->server)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_USER, s->user, sizeof(s->user)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_PASS, s->pass, sizeof(s->pass)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_AUTH, s->auth, sizeof(s->auth)))
        return -1;
    if (!s->lang[0] || !s->mail1[0] || !s->server[0]) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return -1;
    }
    return 0;
}

// Creates the composition file afresh: never through a link planted under
// its fixed name.
FILE* CreateOutFile(const char* logical) {
    const std::string path = vexo::Path(logical);
    // The old name is removed first so that O_EXCL can succeed. If anything recreates the name
    // before the open, O_EXCL and O_NOFOLLOW make the open fail instead of writing through it.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    // On an fdopen failure the descriptor is closed here. On success the FILE owns it and closing
    // the FILE closes it.
    if (!f) close(fd);
    return f;
}

// The text of a template section, each line without its trailing blanks
// and line end, ended by "\n". 1 found; 0 with the error code set.
int SectionText(const char* file, const char* tag, std::string* out) {
    // A tag of at most 125 characters keeps the header "[tag]" within 127 characters.
    if (strlen(tag) > 125) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(file).c_str(), "re"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return 0;
    }
    const std::string header = std::string("[") + tag + "]";
    bool found = false;
    std::string line;
    size_t len;
    char* raw;
    out->clear();
    // fgetln gives the line without a terminator, with its newline counted in len. It is copied so
    // that the find and c_str calls below see a proper string.
    while ((raw = fgetln(in.get(), &len)) != nullptr) {
        line.assign(raw, len);
        if (!found) {
            // The header only has to appear somewhere in a line that starts with "[" and is longer
            // than two characters. The first such line wins. Lines of one or two characters that
            // start with "[" are never headers.
            found = IsSectionLine(line.c_str(), len) && line.find(header) != std::string::npos;
            continue;
        }
        // The next section line ends the text. The section can also run to the end of the file.
        if (IsSectionLine(line.c_str(), len)) break;
        // Trailing blanks and the line end are stripped, and "\n" is added back: "Hello \r\n"
        // becomes "Hello\n". An empty line stays as "\n".
        size_t n = line.find_last_not_of(" \t\r\n");
        line.resize(n == std::string::npos ? 0 : n + 1);
        *out += line + "\n";
    }
    // A read error discards whatever was collected, even after the section was found.
    if (ferror(in.get())) {
        VLIBErrSet(VLIB_ERR_READ);
        return 0;
    }
    // SendEventMail tells this NOT_FOUND code apart from other failures, so it sends nothing for a
    // tag the template lacks.
    if (!found) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}

// The tag's section from the language's template, the resource variant first.
int TemplateText(const char* tag, bool english, std::string* out) {
    // English forces "enu". Otherwise the configured language is used, cut to 9 characters.
    const std::string plain = TemplatePath(english ? std::string("enu") : MailLang(9));
    std::string resource = FactoryKey("resource");
    if (resource.size() > 31) resource.resize(31);
    // With language "ger" and resource "x", ".../ger/mails-x" is tried first. It is used only if
    // it is a regular file that holds the tag; otherwise the plain file decides, and its error
    // code is the one left.
    if (!resource.empty()) {
        const std::string variant = plain + "-" + resource;
        if (BlVLIBFileIsRegular(variant.c_str()) && SectionText(variant.c_str(), tag, out) == 1) return 0;
    }
    return SectionText(plain.c_str(), tag, out) == 1 ? 0 : -1;
}

bool ReadFileText(const char* logical, std::string* out) { return vexo::AppendFile(logical, out); }

bool WriteOutFile(const char* logical, const std::string& text) {
    std::unique_ptr<FILE, vexo::FileCloser> out(CreateOutFile(logical));
    if (!out) {
        VLIBErrSet(VLIB_ERR_CREATE);
        return false;
    }
    // fflush is checked so that a write error held in the stream buffer is still reported as WRITE
    // here.
    if (fwrite(text.data(), 1, text.size(), out.get()) != text.size() || fflush(out.get()) != 0) {
        VLIBErrSet(VLIB_ERR_WRITE);
        return false;
    }
    return true;
}

int AddBuiltins(VLIBSZHASH** ppshHash);
template <typename F>
bool EachPlaceholder(const VLIBSZHASH* hash, F fn);
void ReplaceAll(std::string& text, const std::string& find, const std::string& with);
int ReadMailText(const std::string& mail, char* szSubject, int cbSubject, char* szText, int cbText);

std::string HostNamePlaceholder() {
    // gethostname need not terminate a cut name, so the last byte is forced to zero. The name is
    // then cut at the first space, dot or tab: "nas01.example.lan" gives "nas01". A failure gives
    // "".
    char name[256] = "";
    if (gethostname(name, sizeof(name)) != 0) return "";
    name[sizeof(name) - 1] = '\0';
    name[strcspn(name, " .\t")] = '\0';
    return name;
}

// The password shares the settings file: no one but its owner and group
// reads it from now on (every rewrite keeps the file's mode). A missing file
// is made with that mode before any key reaches it, and one that another
// writer made since we looked gets it all the same. Under the file's rewrite
// lock, so no setter's copy carrying the old mode lands afterwards. False
// when the mode cannot be set.
bool PrivateSettingsFile() {
    // The lock is held for the whole check and change of mode.
    const vexo::RewriteLock guard(SZF_VEXO_INFO);
    const std::string info = vexo::Path(SZF_VEXO_INFO);
    struct stat st;
    // Only a missing file is created here. Any other lstat failure goes on to the stat branch
    // below.
    if (lstat(info.c_str(), &st) != 0 && errno == ENOENT) {
        vexo::plat::PausePoint("mail.create");
        // O_EXCL with mode 0600 means a file made here never has a wider mode. On EEXIST another
        // writer made the file since the lstat, and it is opened read-only, without blocking, so
        // its mode can still be set.
        vexo::UniqueFd fd(open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno == EEXIST)
            fd.reset(open(info.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Not made, or a link there: the setters fail on it as they would have.
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
        // 0640 leaves owner read and write and group read.
        return fchmod(fd.get(), 0640) == 0;
    }
    // On an existing file only the "other" bits are cleared, and the special, owner and group bits
    // are kept: 0644 becomes 0640. A file that cannot be stat'ed, or that has no "other" bits,
    // returns true.
    return !(stat(info.c_str(), &st) == 0 && (st.st_mode & 07) && chmod(info.c_str(), st.st_mode & 07770) != 0);
}

}  // namespace

extern "C" {

// Trims spaces, tabs, CR and LF from the end in place: "abc \r\n" becomes "abc". An all-blank text
// becomes "".
int VEXOMailITrimTail(char* szText) {
    if (!szText) {
        Log(LOG_ERR, "%s: parameter error", __FUNCTION__);
        return -1;
    }
    size_t n = strlen(szText);
    while (n > 0 && strchr(" \t\r\n", szText[n - 1])) szText[--n] = '\0';
    return 0;
}

void VEXOMailISyslog(const char* szText) {
    // A null text logs as empty. Each '%' becomes '#', so "50% done" logs as "50# done".
    std::string text = szText ? szText : "";
    for (char& c : text)
        if (c == '%') c = '#';
    Log(LOG_ERR, "vexomail: VEXOMAN_SYSLOG: %s", text.c_str());
}

// The result is always 0. A failed or empty factory read gives the built-in default instead.
int VEXOMailGetFromName(char* szBuf, int cbSize) {
    std::string value = FactoryKey("mailfrom");
    CopyOut(value.empty() ? VEXO_MAIL_FROM_DEFAULT : value, szBuf, cbSize);
    return 0;
}

int VEXOMailGetVendorDomain(char* szBuf, int cbSize) {
    std::string value = FactoryKey("vendordomain");
    CopyOut(value.empty() ? VEXO_MAIL_VENDOR_DEFAULT : value, szBuf, cbSize);
    return 0;
}

// Only a read failure counts as supported. A value of "yes" gives 1, and any other value, or an
// absent key, gives 0.
int BlVEXOMailISupportWeb(void) {
    char value[1024];
    if (!ReadKey(SZF_VEXO_INFO_DEFAULTS, "supportweb", value, sizeof(value))) return 1;
    return strcmp(value, "yes") == 0 ? 1 : 0;
}

// The charset comes from the language's strings file, with "iso-8859-1" when it is absent or
// unreadable. "shift_jis" in any case is sent as "ISO-2022-JP". A null buffer still returns 0.
int VEXOMailIGetCharset(char* szBuf, int cbSize) {
    if (!szBuf || cbSize <= 0) return 0;
    std::string path = std::string(SZD_VEXO_SDK_TEXTS) + MailLang(9) + "/strings";
    char value[64];
    if (!ReadKey(path.c_str(), "charset", value, sizeof(value))) value[0] = '\0';
    const char* charset = value[0] ? value : "iso-8859-1";
    if (strcasecmp(charset, "shift_jis") == 0) charset = "ISO-2022-JP";
    CopyOut(charset, szBuf, cbSize);
    return 0;
}

int VEXOMailGet(int type, VEXOMAIL* pBuf, int cbSize, int* pcbNeeded) {
    // The shared lock is taken before the parameters are checked. It keeps the three values
    // consistent with each other while a setter waits.
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    // A size query passes a null pBuf with cbSize 0. A buffer needs a positive cbSize, and type
    // must be 1.
    if (!pcbNeeded || type != 1 || (pBuf && cbSize <= 0) || (!pBuf && cbSize != 0)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char server[128], mail1[128], mail2[128];
    if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_SMTP, server, sizeof(server)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_MAIL1, mail1, sizeof(mail1)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_MAIL2, mail2, sizeof(mail2)))
        return -1;
    // Each length counts the terminator. For server "smtp", mail1 "a@b" and an empty mail2 the
    // strings need 5 + 4 + 1 = 10 bytes after the record.
    const size_t l0 = strlen(server) + 1, l1 = strlen(mail1) + 1, l2 = strlen(mail2) + 1;
    // The record holds pointers: its size is the machine's, not 28 bytes.
    const int needed = int(sizeof(VEXOMAIL) + l0 + l1 + l2);
    *pcbNeeded = needed;
    if (pBuf) {
        if (cbSize < needed) {
            VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        // The whole buffer is cleared, so any bytes past the three strings read as zero.
        memset(pBuf, 0, size_t(cbSize));
        char test[10];
        if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_TEST, test, sizeof(test))) test[0] = '\0';
        // The strings sit right after the record, back to back, and the record's pointers point
        // into the caller's own buffer.
        char* p = reinterpret_cast<char*>(pBuf) + sizeof(VEXOMAIL);
        pBuf->szServer = p;
        memcpy(p, server, l0);
        p += l0;
        pBuf->szMail1 = p;
        memcpy(p, mail1, l1);
        p += l1;
        pBuf->szMail2 = p;
        memcpy(p, mail2, l2);
        // Only "off" or "no" turn the test flag off. An absent or unreadable value reads as on.
        pBuf->blTest = (strcmp(test, "off") == 0 || strcmp(test, "no") == 0) ? 0 : 1;
    }
    // 1 on success. A failed release gives -1 even though the buffer has been filled.
    return lock.Release() == 0 ? 1 : -1;
}

}  // extern "C"

namespace vexo {
namespace check {
bool MailSending(const char* server, const char* mail1, const char* mail2) {
    // A null or empty value passes. A given value must make its checker return exactly 1.
    auto optional = [](const char* value, int (*valid)(const char*)) {
        return !value || !*value || valid(value) == 1;
    };
    return optional(server, BlVLIBIsServerName) && optional(mail1, BlVLIBIsEmail) && optional(mail2, BlVLIBIsEmail);
}
}  // namespace check
}  // namespace vexo

extern "C" {

int VEXOMailSet(int type, const VEXOMAIL* pRec) {
    // The exclusive lock keeps readers out until every key below is written.
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    if (!pRec || type != 1) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Every value is checked before the first key is written.
    auto plain = [](const char* value) {
        // Rejects control characters, DEL and '"': "pa\"ss" fails. A null value passes and its key
        // is left as stored.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); p && *p; ++p)
            if (*p < 0x20 || *p == 0x7F || *p == '"') return false;
        return true;
    };
    if (!vexo::check::MailSending(pRec->szServer, pRec->szMail1, pRec->szMail2) || !plain(pRec->szUser) ||
        !plain(pRec->szPassword)) {
        Log(LOG_ERR, "%s(%d): bad mail server, address, user or password", __FUNCTION__, __LINE__);
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // The mode is narrowed only when a password is given, and always before the password key is
    // written.
    if (pRec->szPassword && !PrivateSettingsFile()) {
        Log(LOG_ERR, "%s(%d): chmod %s failed", __FUNCTION__, __LINE__, SZF_VEXO_INFO);
        VLIBErrSet(VLIB_ERR_WRITE);
        return -1;
    }
    // A null value leaves its key as stored. The auth key is always written.
    auto set = [](const char* key, const char* value) {
        return !value || VEXOINFOSetKeyValue(key, value) == 0;
    };
    // Keys are written in this order, and a failure stops at once, leaving the keys before it
    // changed.
    if (!set(SZK_MAIL_SMTP, pRec->szServer) || !set(SZK_MAIL_AUTH, pRec->blAuth ? "yes" : "no") ||
        !set(SZK_MAIL_USER, pRec->szUser) || !set(SZK_MAIL_PASS, pRec->szPassword) ||
        !set(SZK_MAIL_MAIL1, pRec->szMail1) || !set(SZK_MAIL_MAIL2, pRec->szMail2))
        return -1;
    if (pRec->blTest) {
        if (!set(SZK_MAIL_TEST, "yes")) return -1;
        // The test mail goes out only when this record itself carries a server and first address,
        // not stored ones. The send and log results are ignored.
        if (pRec->szServer && pRec->szServer[0] && pRec->szMail1 && pRec->szMail1[0]) {
            VEXOMailSendEvent("TestMail", nullptr);
            VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, VEXO_EVT_MAIL_TEST, "", "", "", "");
        }
    } else if (!set(SZK_MAIL_TEST, "no")) {
        return -1;
    }
    return lock.Release() == 0 ? 1 : -1;
}

// Returns 1 on success and 0 on failure, unlike the template call below, which uses 0 and -1.
int VEXOMailIGetSection(const char* szFile, const char* szTag, const char* szOutFile) {
    if (!szFile || !szTag || !szOutFile) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    std::string text;
    if (SectionText(szFile, szTag, &text) != 1) return 0;
    return WriteOutFile(szOutFile, text) ? 1 : 0;
}

int VEXOMailIGetTemplate(const char* szTag, const char* szOutFile, int blEnglish) {
    if (!szTag || !szOutFile) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::string text;
    if (TemplateText(szTag, blEnglish != 0, &text) != 0) return -1;
    return WriteOutFile(szOutFile, text) ? 0 : -1;
}

// The built-ins are added to the caller's own hash and override its same-named keys. Entries with
// an empty key or null value are skipped, and the first failed replacement stops the walk.
int VEXOMailIFillPlaceholders(const char* szFile, VLIBSZHASH** ppshHash) {
    if (!szFile || !ppshHash || !*ppshHash) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    if (AddBuiltins(ppshHash) != 0) return -1;
    return EachPlaceholder(*ppshHash, [&](const char* key, const char* value) {
        return VLIBFileReplaceSubStr(szFile, key, value) >= 0;
    }) ? 1 : -1;
}

int VEXOMailIReadMail(const char* szFile, char* szSubject, int cbSubject, char* szText,
                      int cbText) {
    // The output buffers are cleared before the parameters are checked, so a rejected call still
    // leaves them empty.
    if (szSubject && cbSubject > 0) memset(szSubject, 0, size_t(cbSubject));
    if (szText && cbText > 0) memset(szText, 0, size_t(cbText));
    if (!szFile || !szText || cbText <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::string mail;
    if (!ReadFileText(szFile, &mail)) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    return ReadMailText(mail, szSubject, cbSubject, szText, cbText);
}

}  // extern "C"

namespace {

// The six built-in placeholders, put into the hash over same-named entries.
int AddBuiltins(VLIBSZHASH** ppshHash) {
    char company[256];
    // The result is not checked: this call always fills the name, with the default when the
    // factory key is absent.
    VEXOMailGetFromName(company, sizeof(company));

    std::string ips, urls;
    VLIBNETIF ifs[VLIB_NETIF_MAX];
    memset(ifs, 0, sizeof(ifs));
    if (VLIBNetGetPsIf(ifs, VLIB_NETIF_MAX) == 1) {
        const bool web = BlVEXOMailISupportWeb() == 1;
        // The walk stops at the first interface with an empty name.
        for (int i = 0; i < VLIB_NETIF_MAX && ifs[i].szName[0]; ++i) {
            struct in_addr addr, mask;
            // Interfaces with no IPv4 address, or with address 0, are skipped.
            if (VLIBNetGetIfAddr(ifs[i].szName, &addr, &mask) != 1 || addr.s_addr == 0) continue;
            char dotted[INET_ADDRSTRLEN];
            if (!inet_ntop(AF_INET, &addr, dotted, sizeof(dotted))) continue;
            ips += std::string(dotted) + ", ";
            urls += "http://" + std::string(dotted) + (web ? ":5000/" : "/") + ", ";
        }
    }
    // Drops the last ", " separator. An empty list stays "".
    if (ips.size() >= 2) ips.resize(ips.size() - 2);
    if (urls.size() >= 2) urls.resize(urls.size() - 2);

    VEXOTIME now;
    // A clock failure aborts all six placeholders.
    if (VEXOTimeGet(&now) != 0) return -1;
    char date[32], clock[32];
    // Month and day are zero-padded to two digits; the year is printed as stored.
    snprintf(date, sizeof(date), "%d/%02d/%02d", now.year, now.month, now.day);
    snprintf(clock, sizeof(clock), "%02d:%02d:%02d", now.hour, now.minute, now.second);

    const std::string host = HostNamePlaceholder();
    const std::pair<const char*, const char*> builtins[] = {
        {"%COMPANY_NAME%", company}, {"%HOSTNAME%", host.c_str()}, {"%IP_ADDR%", ips.c_str()},
        {"%HTTP_URL%", urls.c_str()}, {"%DATE%", date},          {"%TIME%", clock}};
    // SetValue takes the hash by address, since it may replace the caller's pointer.
    for (const auto& b : builtins)
        if (VLIBSzHashSetValue(ppshHash, b.first, b.second) < 0) return -1;
    return 0;
}

// Calls fn(key, value) for every placeholder in the hash's key order; false
// when the walk fails or fn does.
template <typename F>
bool EachPlaceholder(const VLIBSZHASH* hash, F fn) {
    // EnumKey may replace the list pointer, so ownership passes to ListPtr only after the call,
    // and before rc is checked, so a failed walk still frees the list.
    VLIBSZLIST* keyList = PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE);
    if (!keyList) return false;
    int rc = VLIBSzHashEnumKey(hash, &keyList);
    ListPtr keys(keyList);
    if (rc < 0) return false;
    for (int i = 0; i < keys->nItem; ++i) {
        const char* key = SzVLIBSzListGet(keys.get(), i);
        const char* value = SzVLIBSzHashGetValue(hash, key);
        // A missing or empty key, or a key without a value, is skipped rather than failing the
        // walk.
        if (!key || !*key || !value) continue;
        if (!fn(key, value)) return false;
    }
    return true;
}

// Every occurrence of find in text replaced; replaced text is not searched again.
void ReplaceAll(std::string& text, const std::string& find, const std::string& with) {
    std::string out;
    size_t from = 0, at;
    // The search resumes after each replacement: "a" replaced by "aa" in "a" gives "aa" and stops.
    // "%A%%A%" with "x" gives "xx".
    while ((at = text.find(find, from)) != std::string::npos) {
        out.append(text, from, at - from);
        out += with;
        from = at + find.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// Subject and text of a composed mail, with the limits of VEXOMailIReadMail.
int ReadMailText(const std::string& mail, char* szSubject, int cbSubject, char* szText, int cbText) {
    // Each line keeps its newline. Only the first line is checked for "Subject:", and the subject
    // line is still copied into the text.
    size_t total = 0, len, pos = 0;
    bool first = true;
    while (pos < mail.size()) {
        size_t end = mail.find('\n', pos);
        end = end == std::string::npos ? mail.size() : end + 1;
        const char* line = mail.data() + pos;
        len = end - pos;
        pos = end;
        // "Subject: Hi\r\n" gives " Hi": the prefix and trailing CR and LF go, and the space after
        // the colon stays.
        if (first && szSubject && cbSubject > 0 && len >= 8 && strncmp(line, "Subject:", 8) == 0) {
            size_t n = len - 8;
            while (n > 0 && (line[8 + n - 1] == '\n' || line[8 + n - 1] == '\r')) --n;
            if (n >= size_t(cbSubject)) {
                VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            memcpy(szSubject, line + 8, n);
            szSubject[n] = '\0';
        }
        first = false;
        // There must be room for the terminator. With cbText 10, a first line of 4 fits, but a
        // second line of 6 reaches 10 and fails, leaving the 4 bytes already copied.
        if (total + len >= size_t(cbText)) {
            VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        memcpy(szText + total, line, len);
        total += len;
        szText[total] = '\0';
    }
    return 0;
}

}  // namespace

extern "C" {

int VEXOMailICompose(const char* szTag, char* szSubject, int cbSubject, char* szText, int cbText,
                     const VLIBSZHASH* pshHash, int blEnglish) {
    // Placeholders go into a copy: the caller's hash is never grown (and so
    // never moved) behind its back.
    VLIBSZHASH* hash = PshVLIBSzHashAlloc(128);
    if (!hash) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct FreeHash {
        // Holding a reference means the destructor frees whatever pointer hash holds at the end,
        // even after SetValue has replaced it.
        VLIBSZHASH*& h;
        ~FreeHash() { VLIBSzHashFree(h); }
    } freeHash{hash};
    if (pshHash) {
        VLIBSZLIST* keyList = PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE);
        if (!keyList) return -1;
        int rc = VLIBSzHashEnumKey(pshHash, &keyList);
        ListPtr keys(keyList);
        if (rc < 0) return -1;
        for (int i = 0; i < keys->nItem; ++i) {
            const char* key = SzVLIBSzListGet(keys.get(), i);
            const char* value = SzVLIBSzHashGetValue(pshHash, key);
            if (!key || !value) continue;
            // A value stays on its line: it can never end the subject or add
            // a header of its own.
            std::string folded = value;
            for (char& c : folded)
                if (c == '\r' || c == '\n') c = ' ';
            if (VLIBSzHashSetValue(&hash, key, folded.c_str()) < 0) return -1;
        }
    }
    // The buffers are cleared only after the copy succeeded. An allocation or copy failure returns
    // -1 before this point and leaves them as given.
    if (szSubject && cbSubject > 0) memset(szSubject, 0, size_t(cbSubject));
    if (szText && cbText > 0) memset(szText, 0, size_t(cbText));
    if (!szTag || !szText || cbText <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Composed in memory: no shared file another process could hold.
    std::string mail;
    if (TemplateText(szTag, blEnglish != 0, &mail) != 0) return -1;
    // The built-ins go in after the caller's entries and override any that share their names.
    if (AddBuiltins(&hash) != 0) return -1;
    // Replacements run in key order, so a value that contains a key handled later is replaced
    // again.
    if (!EachPlaceholder(hash, [&](const char* key, const char* value) {
            ReplaceAll(mail, key, value);
            return true;
        }))
        return -1;
    return ReadMailText(mail, szSubject, cbSubject, szText, cbText);
}

int VEXOMailEnumTags(VLIBSZLIST** ppslList) {
    // The list must already be allocated. One tag is pushed for each section line, with no check
    // for duplicates.
    if (!ppslList || !*ppslList) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(
        fopen(vexo::Path(TemplatePath(MailLang(9))).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    size_t len;
    char* raw;
    while ((raw = fgetln(in.get(), &len)) != nullptr) {
        std::string line(raw, len);
        size_t close = line.find(']');
        if (!IsSectionLine(line.c_str(), len) || close == std::string::npos) continue;
        // The tag is the text between the leading "[" and the first "]": "[TestMail]" gives
        // "TestMail".
        if (VLIBSzListPush(ppslList, line.substr(1, close - 1).c_str()) < 0) return -1;
    }
    return 0;
}

int SendEventMail(const char* szTag, VLIBSZHASH* pshHash, const char* szToOverride) {
    // A null override is rejected. An empty one means the configured addresses are used.
    if (!szTag || !szTag[0] || !szToOverride) return -1;
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, 15);
    if (!lock.Held()) return -1;

    std::vector<char> subject(1024), text(4096);
    // This English pass only gives the subject for the system log. If it fails, the tag stands in
    // as the subject.
    if (VEXOMailICompose(szTag, subject.data(), int(subject.size()), text.data(),
                         int(text.size()), pshHash, 1) != 0)
        snprintf(subject.data(), subject.size(), "%s", szTag);
    VEXOMailISyslog(subject.data());

    // The second pass uses the configured language and reuses both buffers, with the subject
    // limited to 512 characters.
    if (VEXOMailICompose(szTag, subject.data(), 512, text.data(), int(text.size()), pshHash, 0) !=
        0) {
        VEXOMailISyslog(("SendEventMail tag:" + std::string(szTag)).c_str());
        // A tag the language has no mail for sends nothing by design; any
        // other failure to compose is the caller's to know.
        return VLIBErrGet() == VLIB_ERR_NOT_FOUND ? 0 : -1;
    }
    char fromName[256];
    VEXOMailGetFromName(fromName, sizeof(fromName));
    MailSetting s;
    // Missing or unreadable mail settings send nothing and count as success.
    if (VEXOMailIGetSetting(&s) != 0) return 0;
    // The settings now live in s and the composed text in text, so the lock is not held during the
    // send.
    lock.Release();

    VEXOMAILMSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.szServer = s.server;
    // An override replaces the first address as recipient and leaves out the second. The sender is
    // always the first address.
    msg.szTo = szToOverride[0] ? const_cast<char*>(szToOverride) : s.mail1;
    msg.szFrom = s.mail1;
    msg.szText = text.data();
    msg.szFromName = fromName;
    msg.szLang = s.lang;
    msg.blAuth = strcmp(s.auth, "yes") == 0 ? 1 : 0;
    msg.szUser = s.user;
    msg.szPassword = s.pass;
    // s.pass is zeroed by the destructor only after this call returns.
    return VEXOMailIForkSend(&msg, szToOverride[0] ? "" : s.mail2);
}

int VEXOMailSendEvent(const char* szTag, VLIBSZHASH* pshHash) {
    // An empty override sends to the configured addresses.
    return SendEventMail(szTag, pshHash, "");
}

}  // extern "C"
