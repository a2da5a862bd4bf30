// Event mail: settings in the main settings file, mails composed from the
// language templates by tag, handed to the SMTP client's sending child.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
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
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_netif.h"
#include "vlib_owners.h"
#include "vlib_valid.h"

using vexo::Log;

namespace {

const char kKeyFormat[] = "%s=\"%s\"\n";

// A key of a file into buf (at most cb-1 characters); false on a read
// failure. An absent key reads as "".
bool ReadKey(const char* path, const char* key, char* buf, int cb) {
    buf[0] = '\0';
    return VLIBFileGetKeyValue(path, key, buf, cb, 0) >= 0;
}

// A factory key that may be longer than the caller's buffer: cut to fit.
std::string FactoryKey(const char* key, bool* readOk = nullptr) {
    std::vector<char> buf(4096);
    bool ok = ReadKey(SZF_VEXO_INFO_DEFAULTS, key, buf.data(), int(buf.size()));
    if (readOk) *readOk = ok;
    return ok ? std::string(buf.data()) : std::string();
}

void CopyOut(const std::string& value, char* buf, int cb) {
    if (!buf || cb <= 0) return;
    size_t n = value.size() < size_t(cb - 1) ? value.size() : size_t(cb - 1);
    memcpy(buf, value.data(), n);
    buf[n] = '\0';
}

using vexo::ListPtr;

std::string MailLang(int maxChars) {
    std::vector<char> lang(size_t(maxChars) + 1);
    if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_LANG, lang.data(), int(lang.size())) || !lang[0])
        return "enu";
    return lang.data();
}

std::string TemplatePath(const std::string& lang) {
    return std::string(SZD_VEXO_MAIL_TEXTS) + lang + "/mails";
}

// Header line of a template section: longer than two characters, "[" first.
bool IsSectionLine(const char* line, size_t len) { return len > 2 && line[0] == '['; }

// The sending settings of SendEventMail.
struct MailSetting {
    char lang[8];
    char mail1[128];
    char mail2[128];
    char server[128];
    char user[128];
    char pass[128];
    char auth[8];
    ~MailSetting() {
        volatile char* p = pass;
        for (size_t i = 0; i < sizeof(pass); ++i) p[i] = 0;
    }
};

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
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) close(fd);
    return f;
}

std::string HostNamePlaceholder() {
    char name[256] = "";
    if (gethostname(name, sizeof(name)) != 0) return "";
    name[sizeof(name) - 1] = '\0';
    name[strcspn(name, " .\t")] = '\0';
    return name;
}

}  // namespace

extern "C" {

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
    std::string text = szText ? szText : "";
    for (char& c : text)
        if (c == '%') c = '#';
    Log(LOG_ERR, "vexomail: VEXOMAN_SYSLOG: %s", text.c_str());
}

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

int BlVEXOMailISupportWeb(void) {
    char value[1024];
    if (!ReadKey(SZF_VEXO_INFO_DEFAULTS, "supportweb", value, sizeof(value))) return 1;
    return strcmp(value, "yes") == 0 ? 1 : 0;
}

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
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    if (!pcbNeeded || type != 1 || (pBuf && cbSize <= 0) || (!pBuf && cbSize != 0)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char server[128], mail1[128], mail2[128];
    if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_SMTP, server, sizeof(server)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_MAIL1, mail1, sizeof(mail1)) ||
        !ReadKey(SZF_VEXO_INFO, SZK_MAIL_MAIL2, mail2, sizeof(mail2)))
        return -1;
    const size_t l0 = strlen(server) + 1, l1 = strlen(mail1) + 1, l2 = strlen(mail2) + 1;
    // The record holds pointers: its size is the machine's, not 28 bytes.
    const int needed = int(sizeof(VEXOMAIL) + l0 + l1 + l2);
    *pcbNeeded = needed;
    if (pBuf) {
        if (cbSize < needed) {
            VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        memset(pBuf, 0, size_t(cbSize));
        char test[10];
        if (!ReadKey(SZF_VEXO_INFO, SZK_MAIL_TEST, test, sizeof(test))) test[0] = '\0';
        char* p = reinterpret_cast<char*>(pBuf) + sizeof(VEXOMAIL);
        pBuf->szServer = p;
        memcpy(p, server, l0);
        p += l0;
        pBuf->szMail1 = p;
        memcpy(p, mail1, l1);
        p += l1;
        pBuf->szMail2 = p;
        memcpy(p, mail2, l2);
        pBuf->blTest = (strcmp(test, "off") == 0 || strcmp(test, "no") == 0) ? 0 : 1;
    }
    return lock.Release() == 0 ? 1 : -1;
}

int VEXOMailSet(int type, const VEXOMAIL* pRec) {
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
    if (!lock.Held()) return -1;
    if (!pRec || type != 1) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    auto set = [](const char* key, const char* value) {
        return !value || VLIBFileSetKeyValue(SZF_VEXO_INFO, key, value, kKeyFormat) == 1;
    };
    if (!set(SZK_MAIL_SMTP, pRec->szServer) || !set(SZK_MAIL_AUTH, pRec->blAuth ? "yes" : "no") ||
        !set(SZK_MAIL_USER, pRec->szUser) || !set(SZK_MAIL_PASS, pRec->szPassword) ||
        !set(SZK_MAIL_MAIL1, pRec->szMail1) || !set(SZK_MAIL_MAIL2, pRec->szMail2))
        return -1;
    if (pRec->blTest) {
        if (!set(SZK_MAIL_TEST, "yes")) return -1;
        if (pRec->szServer && pRec->szServer[0] && pRec->szMail1 && pRec->szMail1[0]) {
            VEXOMailSendEvent("TestMail", nullptr);
            VEXOLogSet(VEXO_LOG_CLASS_SYS, 1, VEXO_EVT_MAIL_TEST, "", "", "", "");
        }
    } else if (!set(SZK_MAIL_TEST, "no")) {
        return -1;
    }
    return lock.Release() == 0 ? 1 : -1;
}

int VEXOMailIGetSection(const char* szFile, const char* szTag, const char* szOutFile) {
    if (!szFile || !szTag || !szOutFile) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return 0;
    }
    if (strlen(szTag) > 125) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(szFile).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return 0;
    }
    std::unique_ptr<FILE, vexo::FileCloser> out(CreateOutFile(szOutFile));
    if (!out) {
        VLIBErrSet(VLIB_ERR_CREATE);
        return 0;
    }
    const std::string header = std::string("[") + szTag + "]";
    bool found = false;
    std::string line;
    size_t len;
    char* raw;
    while ((raw = fgetln(in.get(), &len)) != nullptr) {
        line.assign(raw, len);
        if (!found) {
            found = IsSectionLine(line.c_str(), len) && line.find(header) != std::string::npos;
            continue;
        }
        if (IsSectionLine(line.c_str(), len)) break;
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        VEXOMailITrimTail(text.data());
        if (fputs(text.data(), out.get()) == EOF || fputc('\n', out.get()) == EOF) {
            VLIBErrSet(VLIB_ERR_WRITE);
            return 0;
        }
    }
    if (fflush(out.get()) != 0) {
        VLIBErrSet(VLIB_ERR_WRITE);
        return 0;
    }
    if (!found) {
        VLIBErrSet(VLIB_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}

int VEXOMailIGetTemplate(const char* szTag, const char* szOutFile, int blEnglish) {
    const std::string plain = TemplatePath(blEnglish ? std::string("enu") : MailLang(9));
    std::string resource = FactoryKey("resource");
    if (resource.size() > 31) resource.resize(31);
    if (!resource.empty()) {
        const std::string variant = plain + "-" + resource;
        if (BlVLIBFileIsRegular(variant.c_str())) {
            if (VEXOMailIGetSection(variant.c_str(), szTag, szOutFile) == 1) return 0;
        }
    }
    return VEXOMailIGetSection(plain.c_str(), szTag, szOutFile) == 1 ? 0 : -1;
}

int VEXOMailIFillPlaceholders(const char* szFile, VLIBSZHASH** ppshHash) {
    if (!szFile || !ppshHash || !*ppshHash) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    char company[256];
    VEXOMailGetFromName(company, sizeof(company));

    std::string ips, urls;
    VLIBNETIF ifs[VLIB_NETIF_MAX];
    memset(ifs, 0, sizeof(ifs));
    if (VLIBNetGetPsIf(ifs, VLIB_NETIF_MAX) == 1) {
        const bool web = BlVEXOMailISupportWeb() == 1;
        for (int i = 0; i < VLIB_NETIF_MAX && ifs[i].szName[0]; ++i) {
            struct in_addr addr, mask;
            if (VLIBNetGetIfAddr(ifs[i].szName, &addr, &mask) != 1 || addr.s_addr == 0) continue;
            char dotted[INET_ADDRSTRLEN];
            if (!inet_ntop(AF_INET, &addr, dotted, sizeof(dotted))) continue;
            ips += std::string(dotted) + ", ";
            urls += "http://" + std::string(dotted) + (web ? ":5000/" : "/") + ", ";
        }
    }
    if (ips.size() >= 2) ips.resize(ips.size() - 2);
    if (urls.size() >= 2) urls.resize(urls.size() - 2);

    VEXOTIME now;
    if (VEXOTimeGet(&now) != 0) return -1;
    char date[32], clock[32];
    snprintf(date, sizeof(date), "%d/%02d/%02d", now.year, now.month, now.day);
    snprintf(clock, sizeof(clock), "%02d:%02d:%02d", now.hour, now.minute, now.second);

    const std::string host = HostNamePlaceholder();
    const std::pair<const char*, const char*> builtins[] = {
        {"%COMPANY_NAME%", company}, {"%HOSTNAME%", host.c_str()}, {"%IP_ADDR%", ips.c_str()},
        {"%HTTP_URL%", urls.c_str()}, {"%DATE%", date},          {"%TIME%", clock}};
    for (const auto& b : builtins)
        if (VLIBSzHashSetValue(ppshHash, b.first, b.second) < 0) return -1;

    VLIBSZLIST* keyList = PslVLIBSzListAlloc(VLIB_SZLIST_MIN_SIZE);
    if (!keyList) return -1;
    int rc = VLIBSzHashEnumKey(*ppshHash, &keyList);
    ListPtr keys(keyList);
    if (rc < 0) return -1;
    for (int i = 0; i < keys->nItem; ++i) {
        const char* key = SzVLIBSzListGet(keys.get(), i);
        const char* value = SzVLIBSzHashGetValue(*ppshHash, key);
        if (!key || !*key || !value) continue;
        if (VLIBFileReplaceSubStr(szFile, key, value) < 0) return -1;
    }
    return 1;
}

int VEXOMailIReadMail(const char* szFile, char* szSubject, int cbSubject, char* szText,
                      int cbText) {
    if (szSubject && cbSubject > 0) memset(szSubject, 0, size_t(cbSubject));
    if (szText && cbText > 0) memset(szText, 0, size_t(cbText));
    if (!szFile || !szText || cbText <= 0) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(szFile).c_str(), "r"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    size_t total = 0, len;
    bool first = true;
    char* line;
    while ((line = fgetln(in.get(), &len)) != nullptr) {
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
            if (key && value && VLIBSzHashSetValue(&hash, key, value) < 0) return -1;
        }
    }
    struct Remove {
        ~Remove() { unlink(vexo::Path(SZF_VEXO_MAIL_TMP).c_str()); }
    } remove;
    if (VEXOMailIGetTemplate(szTag, SZF_VEXO_MAIL_TMP, blEnglish) != 0) return -1;
    if (VEXOMailIFillPlaceholders(SZF_VEXO_MAIL_TMP, &hash) != 1) return -1;
    if (VEXOMailIReadMail(SZF_VEXO_MAIL_TMP, szSubject, cbSubject, szText, cbText) != 0) return -1;
    return 0;
}

int VEXOMailEnumTags(VLIBSZLIST** ppslList) {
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
        if (VLIBSzListPush(ppslList, line.substr(1, close - 1).c_str()) < 0) return -1;
    }
    return 0;
}

int SendEventMail(const char* szTag, VLIBSZHASH* pshHash, const char* szToOverride) {
    if (!szTag || !szTag[0] || !szToOverride) return -1;
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, 15);
    if (!lock.Held()) return -1;

    std::vector<char> subject(1024), text(4096);
    if (VEXOMailICompose(szTag, subject.data(), int(subject.size()), text.data(),
                         int(text.size()), pshHash, 1) != 0)
        snprintf(subject.data(), subject.size(), "%s", szTag);
    VEXOMailISyslog(subject.data());

    if (VEXOMailICompose(szTag, subject.data(), 512, text.data(), int(text.size()), pshHash, 0) !=
        0) {
        VEXOMailISyslog(("SendEventMail tag:" + std::string(szTag)).c_str());
        return 0;
    }
    char fromName[256];
    VEXOMailGetFromName(fromName, sizeof(fromName));
    MailSetting s;
    if (VEXOMailIGetSetting(&s) != 0) return 0;
    lock.Release();

    VEXOMAILMSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.szServer = s.server;
    msg.szTo = szToOverride[0] ? const_cast<char*>(szToOverride) : s.mail1;
    msg.szFrom = s.mail1;
    msg.szText = text.data();
    msg.szFromName = fromName;
    msg.szLang = s.lang;
    msg.blAuth = strcmp(s.auth, "yes") == 0 ? 1 : 0;
    msg.szUser = s.user;
    msg.szPassword = s.pass;
    return VEXOMailIForkSend(&msg, szToOverride[0] ? "" : s.mail2);
}

int VEXOMailSendEvent(const char* szTag, VLIBSZHASH* pshHash) {
    return SendEventMail(szTag, pshHash, "");
}

}  // extern "C"
