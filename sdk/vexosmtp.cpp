// SMTP client of the event mail: one mail to one recipient on port 25, AUTH
// LOGIN, ISO-2022-JP conversion of Japanese mail, and the child process that
// sends so the caller never waits for the mail server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net.h"
#include "platform.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_mail.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_unicode.h"
#include "vlib_valid.h"

using vexo::Log;

namespace {

// Matched case-insensitively by IsJis; VEXOSMTPIGetCharset returns it for "jpn", and it switches
// the subject, body and Content-Type header to the ISO-2022-JP paths.
const char kJis[] = "ISO-2022-JP";
const int kSmtpPort = 25;
// One budget for a whole VEXOSMTPIReadReply call, shared by every line it reads, skipped
// continuation lines included.
const int kReplyTimeoutMs = 30000;
// Reply characters kept per line; gszReply has one more byte for the terminator.
const int kLineMax = 1023;
// VEXOSMTPIBase64Encode reads at most this many input bytes; the rest are dropped.
const int kBase64InMax = 1536;

// One reply line and the base64 output: one dialogue at a time per process.
char gszReply[kLineMax + 1];
// Returned by VEXOSMTPIBase64Encode and overwritten by its next call, so a result must be used
// before encoding again; VEXOSMTPSend scrubs it after sending the password.
char gszBase64[2048];

// Records a system-class event with up to three text arguments; unused ones are null.
void Event(long id, const char* a1 = nullptr, const char* a2 = nullptr, const char* a3 = nullptr) {
    VEXOLogSet(VEXO_LOG_CLASS_SYS, 3, id, a1, a2, a3, nullptr);
}

bool IsJis(const char* charset) { return strcasecmp(charset, kJis) == 0; }

bool HasLineBreak(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

// A "." at the start of any line gets another in front of it. A bare CR
// ends a line too: it goes on the wire as CR LF (VEXOSMTPIWrite).
std::string DotStuff(const char* text) {
    std::string out;
    bool lineStart = true;
    for (const char* p = text; *p; ++p) {
        // Example: "a\n.b" becomes "a\n..b", so the server does not take that line for the end of
        // DATA.
        if (lineStart && *p == '.') out += '.';
        out += *p;
        // A CR followed by LF does not start a line; the LF after it does, so CR LF counts once.
        lineStart = *p == '\n' || (*p == '\r' && p[1] != '\n');
    }
    return out;
}

// Addresses go between "<" and ">" of a command and into a header line.
bool IsAddress(const char* text) { return BlVLIBIsEmail(text) == 1; }

// A display name goes between quotes of the From header.
bool IsDisplayName(const char* text) {
    // Rejects control bytes, DEL and double quotes, which could end the quoted name or the header
    // line; bytes of 0x80 and above pass.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '"') return false;
    return true;
}

// Shift_JIS to ISO-2022-JP, one line (no line end) appended to out. mode:
// 0 ASCII, 1 JIS X 0208 (ESC $ B), 2 JIS X 0201 (ESC ( J). Calls onChar after
// each character so a caller can cut encoded words.
enum { kModeAscii = 0, kModeKanji = 1, kModeRoman = 2 };
const char kEscAscii[] = "\x1b(B";
const char kEscKanji[] = "\x1b$B";
const char kEscRoman[] = "\x1b(J";

template <typename F>
void SjisLineToJis(const unsigned char* p, size_t len, std::string& out, int& mode, F onChar) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = p[i];
        if (c < 0x80) {
            // ASCII (control bytes such as TAB stay single bytes too).
            if (mode != kModeAscii) {
                out += kEscAscii;
                mode = kModeAscii;
            }
            out += char(c);
        } else if (c == 0xA1 || c == 0xA4) {
            unsigned char hi = 0x81, lo = c == 0xA1 ? 0x42 : 0x41;
            VEXOSMTPISjisToJis(&hi, &lo);
            if (mode != kModeKanji) {
                out += kEscKanji;
                mode = kModeKanji;
            }
            out += char(hi);
            out += char(lo);
        } else if (c >= 0xA1 && c <= 0xDF) {
            if (mode != kModeRoman) {
                out += kEscRoman;
                mode = kModeRoman;
            }
            out += char(c);
        } else if (c >= 0xF0) {
            // Skips the next byte too, and onChar is not called; if this was the last byte the
            // index runs past len and the loop ends.
            ++i;  // dropped with the byte after it
            continue;
        } else {
            // Remaining lead bytes, 0x80 to 0xA0 and 0xE0 to 0xEF, take the next byte as their
            // trail byte.
            if (i + 1 >= len) break;  // a lead byte without its trail byte
            unsigned char hi = c, lo = p[++i];
            VEXOSMTPISjisToJis(&hi, &lo);
            if (mode != kModeKanji) {
                out += kEscKanji;
                mode = kModeKanji;
            }
            out += char(hi);
            out += char(lo);
        }
        // Called once per character written and never for skipped bytes, so a caller may close an
        // encoded word between characters but never inside one.
        onChar();
    }
}

// Writes all bytes; false on the first failed write. Never raises SIGPIPE.
bool SendAll(int sock, const char* data, size_t len) {
    // A partial send advances data by the count sent and loops; EINTR retries, while 0 or any
    // other error gives false.
    while (len > 0) {
        const long n = vexo::plat::TcpSend(sock, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

// Result of a command: 4 when its reply timed out, else 5; logs the reply.
int CommandFailed(int rc) {
    Log(LOG_ERR, "SMTP failed:%s", gszReply);
    // rc -4 (reply timeout) maps to 4; a reply code, a send failure (-1) or -5 maps to 5, and
    // VEXOSMTPSend returns this value.
    return rc == -4 ? 4 : 5;
}

// Short host name for the From header: the part before the first dot, or a fixed name when
// gethostname fails.
std::string HostName() {
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) return "UnknownFilerName";
    // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
    name[sizeof(name) - 1] = '\0';
    char* dot = strchr(name, '.');
    if (dot) *dot = '\0';
    return name;
}

// True only when the defaults file has productnamefirst set to yes, in any case; a missing file or
// key gives false.
bool ProductNameFirst() {
    char value[64] = "";
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "productnamefirst", value, sizeof(value), 0) <= 0)
        return false;
    return strcasecmp(value, "yes") == 0;
}

// Index of the Shift_JIS code page in the code-page table.
int Cp932Index() {
    // Linear search by code-page id; -1 when no entry has id 932, which ToShiftJis treats as a
    // failure.
    for (int i = 0; i < VLIB_CODEPAGE_COUNT; ++i)
        if (strcmp(VLIBCodepageTable[i].szId, "932") == 0) return i;
    return -1;
}

// UTF-8 text to code page 932; false (text kept) on failure.
bool ToShiftJis(std::string& text) {
    int idx = Cp932Index();
    if (idx < 0) return false;
    // First try with the UTF-8 size plus a terminator; if the returned length does not fit, the
    // buffer grows to that length plus one and the conversion runs again.
    std::vector<char> out(text.size() + 1);
    int len = VLIBUnicodeStrUTF8ToCP(idx, text.c_str(), out.data(), int(out.size()));
    if (len >= int(out.size())) {
        out.resize(size_t(len) + 1);
        len = VLIBUnicodeStrUTF8ToCP(idx, text.c_str(), out.data(), int(out.size()));
    }
    // A negative length, or one that still does not fit, leaves text unchanged.
    if (len < 0 || len >= int(out.size())) return false;
    text.assign(out.data(), size_t(len));
    return true;
}

// Scrubs a secret from a buffer the compiler must not skip.
void Scrub(void* p, size_t n) {
    // Writes through a volatile pointer so the stores are not dropped as dead, even though the
    // buffer is never read again.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

extern "C" {

char VEXOSMTPIBase64Char(int value) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Any value outside 0 to 63 becomes the padding character.
    return value >= 0 && value < 64 ? kAlphabet[value] : '=';
}

char* VEXOSMTPIBase64Encode(const unsigned char* pbIn, int cbIn) {
    memset(gszBase64, 0, sizeof(gszBase64));
    // Null or empty input returns the zeroed buffer, an empty string.
    if (!pbIn || cbIn <= 0) return gszBase64;
    int n = 0;
    while (n < cbIn && n < kBase64InMax && pbIn[n]) ++n;  // stops at a NUL byte
    char* out = gszBase64;
    // Each 3 input bytes give 4 characters, and a short last group is padded: "Ma" gives v =
    // 0x4D6100 and the output "TWE=".
    for (int i = 0; i < n; i += 3) {
        unsigned v = unsigned(pbIn[i]) << 16;
        if (i + 1 < n) v |= unsigned(pbIn[i + 1]) << 8;
        if (i + 2 < n) v |= unsigned(pbIn[i + 2]);
        *out++ = VEXOSMTPIBase64Char(int(v >> 18) & 63);
        *out++ = VEXOSMTPIBase64Char(int(v >> 12) & 63);
        *out++ = i + 1 < n ? VEXOSMTPIBase64Char(int(v >> 6) & 63) : '=';
        *out++ = i + 2 < n ? VEXOSMTPIBase64Char(int(v) & 63) : '=';
    }
    return gszBase64;
}

void VEXOSMTPISjisToJis(unsigned char* pbHigh, unsigned char* pbLow) {
    unsigned hi = *pbHigh, lo = *pbLow;
    // Pairs outside the Shift_JIS lead and trail ranges are left unchanged.
    bool leadOk = (hi >= 0x81 && hi <= 0x9F) || (hi >= 0xE0 && hi <= 0xEF);
    bool trailOk = lo >= 0x40 && lo <= 0xFC && lo != 0x7F;
    if (!leadOk || !trailOk) return;
    // Example 81 42: hi becomes 0x81 - 0x71 = 0x10, times 2 plus 1 = 0x21; lo stays below 0x9E and
    // drops by 0x1F to 0x23, giving JIS 21 23.
    hi -= hi <= 0x9F ? 0x71 : 0xB1;
    hi = hi * 2 + 1;
    // Trail bytes above 0x7F shift down one to close the gap left by the excluded 0x7F.
    if (lo > 0x7F) lo -= 1;
    if (lo >= 0x9E) {
        lo -= 0x7D;
        hi += 1;
    } else {
        lo -= 0x1F;
    }
    *pbHigh = (unsigned char)hi;
    *pbLow = (unsigned char)lo;
}

int BlVEXOSMTPIIsAscii(const char* szText) {
    // A null text counts as ASCII.
    if (!szText) return 1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szText); *p; ++p)
        if (*p >= 0x80) return 0;
    return 1;
}

int VEXOSMTPIGetCharset(const char* szLang, char* szBuf, int cbSize) {
    if (!szBuf || cbSize <= 0) return -1;
    const char* lang = szLang ? szLang : "enu";
    // Japanese uses ISO-2022-JP without reading any strings file.
    if (strcasecmp(lang, "jpn") == 0) {
        snprintf(szBuf, size_t(cbSize), "%s", kJis);
        return 0;
    }
    std::string path = std::string(SZD_VEXO_MAIL_TEXTS) + lang + "/strings";
    char value[64] = "";
    // Other languages read the charset key of <texts dir><lang>/strings; a missing file or key
    // gives iso-8859-1.
    if (VLIBFileGetKeyValue(path.c_str(), "charset", value, sizeof(value), 0) <= 0) value[0] = '\0';
    snprintf(szBuf, size_t(cbSize), "%s", value[0] ? value : "iso-8859-1");
    return 0;
}

int VEXOSMTPIConnect(const char* szServer, int port) {
    struct in_addr in;
    uint32_t addr = 0;
    // A dotted IPv4 literal is used directly; anything else goes through the resolver.
    if (inet_pton(AF_INET, szServer, &in) == 1) {
        addr = in.s_addr;
    } else {
        int err = vexo::plat::ResolveHost(szServer, &addr);
        if (err != 0) {
            std::string num = std::to_string(err);
            // TRY_AGAIN gets a fixed text; other codes take the resolver's own message.
            const char* text = err == TRY_AGAIN ? "Unknown DNS server error"
                                                : vexo::plat::ResolveErrorText(err);
            Event(VEXO_EVT_MAIL_RESOLVE, szServer, num.c_str(), text);
            Log(LOG_ERR, "VEXOMSG: Cannot resolve the host address:%s, errcode:%s(%s).", szServer,
                num.c_str(), text);
            // Return codes -1, -2 and -3 mark resolve, socket and connect failures; VEXOSMTPSend
            // negates them into its results 1 to 3.
            return -1;
        }
    }
    int sock = vexo::plat::TcpSocket();
    if (sock < 0) {
        Event(VEXO_EVT_MAIL_SOCKET);
        Log(LOG_ERR, "VEXOMSG: Cannot create socket resource.");
        return -2;
    }
    if (vexo::plat::TcpConnect(sock, addr, port) != 0) {
        // The socket is closed here on failure; on success the caller owns it.
        close(sock);
        char dotted[INET_ADDRSTRLEN] = "";
        in.s_addr = addr;
        inet_ntop(AF_INET, &in, dotted, sizeof(dotted));
        Event(VEXO_EVT_MAIL_CONNECT, szServer, dotted);
        Log(LOG_ERR, "VEXOMSG: Cannot connect to mail server:%s(%s).", szServer, dotted);
        return -3;
    }
    return sock;
}

int VEXOSMTPIReadReply(int expected, int sock) {
    int64_t remaining = kReplyTimeoutMs;
    size_t len = 0;
    gszReply[0] = '\0';
    for (;;) {
        int64_t start = vexo::plat::MonotonicMs();
        // Each wait is charged with the time it actually took; once the budget reaches 0 the wait
        // is skipped and the call times out.
        int ready = remaining > 0 ? vexo::plat::WaitReadable(sock, int(remaining)) : 0;
        remaining -= vexo::plat::MonotonicMs() - start;
        char c = 0;
        ssize_t n = 0;
        if (ready > 0) {
            do n = recv(sock, &c, 1, 0);
            while (n < 0 && errno == EINTR);
        }
        // A timeout, a closed connection or a receive error all return -4.
        if (ready <= 0 || n <= 0) {
            Event(VEXO_EVT_MAIL_TIMEOUT);
            Log(LOG_ERR, "VEXOMSG: Mail server connection timeout.");
            return -4;
        }
        // NUL bytes are ignored.
        if (c == '\0') continue;
        if (c != '\r' && c != '\n') {
            if (len < size_t(kLineMax)) gszReply[len++] = c;  // a longer line is cut
            continue;
        }
        gszReply[len] = '\0';
        // CR LF ends a line at the CR, so the LF gives an empty line that is skipped.
        if (len == 0) continue;  // empty line
        len = 0;
        int code = atoi(gszReply);
        // A line whose leading number equals expected is success.
        if (code > 0 && code == expected) return 0;
        // Continuation lines "250-..." and any further line starting with 220 are skipped, so a
        // multi-line EHLO reply is judged by its last line.
        if (strncmp(gszReply, "250-", 4) == 0 || strncmp(gszReply, "220", 3) == 0) continue;
        // expected 0 accepts a 250 reply; HELO and EHLO use it.
        if (expected == 0 && (strstr(gszReply, "250 HELP") || code == 250)) return 0;
        Event(VEXO_EVT_MAIL_REPLY, gszReply);
        Log(LOG_ERR,
            "VEXOMSG: Error occured while sending e-mail. The mail server responded error "
            "message: %s.",
            gszReply);
        // A line without a number is never taken for success.
        return code > 0 ? code : -5;
    }
}

int VEXOSMTPICommand(int expected, int sock, const char* szFormat, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, szFormat);
    // A formatted line of 1024 characters or more would be cut, so it is not sent and the call
    // fails with -1.
    int n = vsnprintf(line, sizeof(line), szFormat, ap);
    va_end(ap);
    // A command cut short would leave the server waiting for its line end.
    bool ok = n >= 0 && n < int(sizeof(line)) && SendAll(sock, line, size_t(n));
    bool quit = strcmp(line, "Quit\r\n") == 0;
    // The line may hold base64 credentials, so it is cleared before any return.
    Scrub(line, sizeof(line));
    if (!ok) return -1;
    // No reply is read after Quit.
    if (quit) return 0;
    return VEXOSMTPIReadReply(expected, sock);
}

int VEXOSMTPIWrite(int sock, const char* szText, int cbText) {
    if (!szText || cbText < 0) return -1;
    std::string out;
    out.reserve(size_t(cbText) + 16);
    // Every line end goes out as CR LF: an LF gets its CR, a CR its LF.
    for (int i = 0; i < cbText; ++i) {
        // Example: "a\nb\r" goes out as "a\r\nb\r\n".
        if (szText[i] == '\n' && (i == 0 || szText[i - 1] != '\r')) out += '\r';
        out += szText[i];
        if (szText[i] == '\r' && (i + 1 == cbText || szText[i + 1] != '\n')) out += '\n';
    }
    // Returns cbText rather than the bytes sent, so callers compare the result with the length
    // they passed.
    return SendAll(sock, out.data(), out.size()) ? cbText : -1;
}

int VEXOSMTPIEncodeSubject(char* szOut, const char* szText, const char* szCharset) {
    if (!szOut) return -1;
    szOut[0] = '\0';
    static const char kSubject[] = "Subject: ";
    // Text not starting with "Subject: " leaves szOut empty and returns 0.
    if (!szText || strncmp(szText, kSubject, sizeof(kSubject) - 1) != 0) return 0;
    const char* subject = szText + sizeof(kSubject) - 1;
    // Only the first line of text is the subject.
    size_t len = strcspn(subject, "\r\n");
    std::string out = kSubject;
    if (!IsJis(szCharset)) {
        // The text is UTF-8 here whatever the language's charset says.
        out += "=?utf-8?B?";
        out += VEXOSMTPIBase64Encode(reinterpret_cast<const unsigned char*>(subject), int(len));
        out += "?=\n";
    } else {
        // JIS subjects are split into several encoded words, on folded lines that start with a
        // tab.
        const std::string open = std::string("=?") + kJis + "?B?";
        out += open;
        std::string chunk;
        int mode = kModeAscii;
        // Each word is brought back to ASCII mode before it is closed, so it decodes on its own.
        auto flush = [&](bool last) {
            if (mode != kModeAscii) {
                chunk += kEscAscii;
                mode = kModeAscii;
            }
            out += VEXOSMTPIBase64Encode(reinterpret_cast<const unsigned char*>(chunk.data()),
                                         int(chunk.size()));
            out += last ? "?=\n" : "?=\n\t" + open;
            chunk.clear();
        };
        SjisLineToJis(reinterpret_cast<const unsigned char*>(subject), len, chunk, mode, [&] {
            // A word is closed once its JIS bytes reach 40, checked only between characters.
            if (chunk.size() >= 40) flush(false);
        });
        flush(true);
    }
    if (out.size() >= 1024) {
        // The line would not fit the subject buffer: keep the header intact.
        return -1;
    }
    memcpy(szOut, out.c_str(), out.size() + 1);
    return 0;
}

int VEXOSMTPISendBody(int sock, const char* szBody, const char* szCharset) {
    if (!szBody) return -1;
    // Non-JIS bodies go out in one write.
    if (!IsJis(szCharset)) {
        int len = int(strlen(szBody));
        return VEXOSMTPIWrite(sock, szBody, len) == len ? 0 : -1;
    }
    const char* p = szBody;
    while (*p) {
        // JIS bodies are converted one line at a time, each starting in ASCII mode and returning
        // to ASCII before its LF.
        size_t len = strcspn(p, "\n");
        std::string line;
        int mode = kModeAscii;
        SjisLineToJis(reinterpret_cast<const unsigned char*>(p), len, line, mode, [] {});
        if (mode != kModeAscii) line += kEscAscii;
        line += '\n';
        if (VEXOSMTPIWrite(sock, line.data(), int(line.size())) != int(line.size())) return -1;
        p += len;
        if (*p == '\n') ++p;
    }
    return 0;
}

// Returns 0 when the server accepted the mail, -1 on bad parameters, 1 to 3 on connect failures, 3
// on a failed header or text write, and 4 or 5 from CommandFailed; mode is ignored.
int VEXOSMTPSend(int mode, VEXOMAILMSG* pMsg) {
    (void)mode;
    if (!pMsg || !pMsg->szServer || !pMsg->szTo || !pMsg->szTo[0] || !pMsg->szFrom ||
        !pMsg->szText || !pMsg->szFromName) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // Addresses and names go into command and header lines: checked before
    // anything connects, so no value adds a command, a parameter or a header.
    if (!BlVLIBIsServerName(pMsg->szServer) || !IsAddress(pMsg->szTo) || !IsAddress(pMsg->szFrom) ||
        !IsDisplayName(pMsg->szFromName) || HasLineBreak(pMsg->szUser)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        Log(LOG_ERR, "%s(%d): bad server, address or name", __FILE__, __LINE__);
        return -1;
    }
    const char* lang = pMsg->szLang ? pMsg->szLang : "enu";
    char charset[64];
    VEXOSMTPIGetCharset(lang, charset, sizeof(charset));
    const std::string host = HostName();

    int sock = VEXOSMTPIConnect(pMsg->szServer, kSmtpPort);
    // Connect's -1 to -3 become 1 to 3.
    if (sock < 0) return -sock;
    // UniqueFd closes the socket on every return below.
    vexo::UniqueFd owner(sock);

    VEXOSMTPIReadReply(220, sock);

    int rc;
    // AUTH LOGIN is used only when blAuth is set and both user and password are non-empty;
    // otherwise a plain HELO opens the dialogue.
    if (pMsg->blAuth && pMsg->szUser && pMsg->szUser[0] && pMsg->szPassword &&
        pMsg->szPassword[0]) {
        if ((rc = VEXOSMTPICommand(0, sock, "EHLO NAS\r\n")) != 0) return CommandFailed(rc);
        if ((rc = VEXOSMTPICommand(334, sock, "AUTH LOGIN\r\n")) != 0) return CommandFailed(rc);
        const unsigned char* user = reinterpret_cast<const unsigned char*>(pMsg->szUser);
        // The user name and password each go as one base64 line; the server must answer 334 after
        // the user and 235 after the password.
        rc = VEXOSMTPICommand(334, sock, "%s\r\n",
                              VEXOSMTPIBase64Encode(user, int(strlen(pMsg->szUser))));
        if (rc != 0) return CommandFailed(rc);
        const unsigned char* pass = reinterpret_cast<const unsigned char*>(pMsg->szPassword);
        rc = VEXOSMTPICommand(235, sock, "%s\r\n",
                              VEXOSMTPIBase64Encode(pass, int(strlen(pMsg->szPassword))));
        // Cleared before rc is checked, so the encoded password also leaves gszBase64 on failure.
        Scrub(gszBase64, sizeof(gszBase64));
        if (rc != 0) return CommandFailed(rc);
    } else if ((rc = VEXOSMTPICommand(0, sock, "HELO NAS\r\n")) != 0) {
        return CommandFailed(rc);
    }
    if ((rc = VEXOSMTPICommand(250, sock, "MAIL From: <%s>\r\n", pMsg->szFrom)) != 0)
        return CommandFailed(rc);
    if ((rc = VEXOSMTPICommand(250, sock, "RCPT To: <%s>\r\n", pMsg->szTo)) != 0)
        return CommandFailed(rc);
    if ((rc = VEXOSMTPICommand(354, sock, "DATA\r\n")) != 0) return CommandFailed(rc);

    const bool jis = IsJis(charset);
    std::string headers;
    // Display name order: with productnamefirst=yes and name "Alert" on host "nas1" it reads
    // "Alert-nas1", otherwise "nas1-Alert".
    if (ProductNameFirst())
        headers = "From: \"" + std::string(pMsg->szFromName) + "-" + host + "\" <" + pMsg->szFrom +
                  ">\n";
    else
        headers = "From: \"" + host + "-" + pMsg->szFromName + "\" <" + pMsg->szFrom + ">\n";
    headers += "To: " + std::string(pMsg->szTo) + "\n";
    headers += jis ? "Content-Type: text/plain; charset=ISO-2022-JP\n"
                   : "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n";
    // Header lines end in LF here; VEXOSMTPIWrite sends them as CR LF.
    if (VEXOSMTPIWrite(sock, headers.data(), int(headers.size())) != int(headers.size())) return 3;

    // Converted in a copy: the caller's text may go to a second recipient.
    std::string text = pMsg->szText;
    // Only non-English JIS mail is turned into Shift_JIS; on failure the UTF-8 text is kept and
    // the error logged.
    if (strcmp(lang, "enu") != 0 && jis && !ToShiftJis(text))
        Log(LOG_ERR, "%s(%d):VLIBUnicodeStrUTF8ToCP error, errno=0x%x", __FILE__, __LINE__,
            unsigned(VLIBErrGet()));
    // Stuffed after conversion, so the dots checked are the ones that are sent.
    text = DotStuff(text.c_str());
    // English or all-ASCII text is written unchanged.
    if (strcmp(lang, "enu") == 0 || BlVEXOSMTPIIsAscii(text.c_str())) {
        if (VEXOSMTPIWrite(sock, text.data(), int(text.size())) != int(text.size())) return 3;
    } else {
        char subject[1024];
        // Otherwise the first line is treated as the Subject header and encoded; if encoding gives
        // nothing, no subject line is sent.
        if (VEXOSMTPIEncodeSubject(subject, text.c_str(), charset) == 0 && subject[0]) {
            int len = int(strlen(subject));
            if (VEXOSMTPIWrite(sock, subject, len) != len) return 3;
        }
        // The body is everything after the first LF; text without an LF sends no body.
        size_t eol = text.find('\n');
        if (eol != std::string::npos && VEXOSMTPISendBody(sock, text.c_str() + eol + 1, charset) != 0) return 3;
    }

    // The CR LF before the dot ends the last text line, then a line holding a single dot ends
    // DATA.
    if ((rc = VEXOSMTPICommand(250, sock, "\r\n.\r\n")) != 0) return CommandFailed(rc);
    // The QUIT result is not read, because the mail was already accepted.
    VEXOSMTPICommand(0, sock, "Quit\r\n");
    return 0;
}

}  // extern "C"

namespace {

// Runs body in a process of its own that holds no lock files and has its
// standard streams on /dev/null. The caller goes on at once; the middle
// process exits right away and is reaped here, so no zombie is left behind.
template <typename F>
bool RunDetached(F body) {
    // Returns false only when this first fork fails; the outcome of body is never reported back.
    pid_t pid = fork();
    if (pid < 0) {
        Log(LOG_ERR, "%s(%d): fork failed, no mail sent: %s", __FILE__, __LINE__, strerror(errno));
        VLIBErrSet(VLIB_ERR_SYSCALL);
        return false;
    }
    if (pid > 0) {
        int status;
        // Waits only for the middle process, retrying on EINTR; it exits at once, so this does not
        // wait for the mail.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return true;
    }
    // The middle process exits, and its child runs body; that process is no longer a child of the
    // caller, so the caller never has to reap it.
    if (fork() != 0) _exit(0);
    VLIBFileLockCloseAll();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // The spare descriptor is closed unless it is already one of 0 to 2.
        if (null > 2) close(null);
    }
    body();
    _exit(0);
}

bool NonEmpty(const char* s) { return s && s[0]; }

void SendFailed(const char* to) {
    Event(VEXO_EVT_MAIL_FAILED, to);
    Log(LOG_ERR, "VEXOMSG: Failed to send e-mail to %s.", to);
}

}  // namespace

extern "C" {

int VEXOMailIForkSend(VEXOMAILMSG* pMsg, const char* szSecond) {
    if (!pMsg) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    // No child, no mail: that is a failure the caller sees.
    const bool started = RunDetached([&] {
        // Copied inside the child, so changing szTo and szFrom never touches the caller's message.
        VEXOMAILMSG msg = *pMsg;
        bool sent = false;
        if (NonEmpty(msg.szTo)) {
            sent = VEXOSMTPSend(1, &msg) == 0;
            if (!sent) SendFailed(msg.szTo);
        }
        if (NonEmpty(szSecond)) {
            msg.szTo = const_cast<char*>(szSecond);
            // When the first mail failed or had no recipient, the second recipient is also the
            // sender.
            if (!sent) msg.szFrom = const_cast<char*>(szSecond);
            if (VEXOSMTPSend(1, &msg) != 0) SendFailed(szSecond);
        }
    });
    // 0 means the process started; send failures are only logged and recorded as events.
    return started ? 0 : -1;
}

int VEXOMailIForkSendWithNotice(const char* szServer, const char* szTo, const char* szText,
                                const char* szFromName, const char* szFrom1,
                                const char* szFrom2, const char* szNoticeText,
                                const char* szLogText, const char* szLang) {
    if (!szServer || !szTo || !szText || !szFromName || !szFrom1) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    RunDetached([&] {
        VEXOMAILMSG msg;
        memset(&msg, 0, sizeof(msg));
        msg.szServer = const_cast<char*>(szServer);
        msg.szTo = const_cast<char*>(szTo);
        msg.szFrom = const_cast<char*>(szFrom1);
        msg.szText = const_cast<char*>(szText);
        msg.szFromName = const_cast<char*>(szFromName);
        msg.szLang = const_cast<char*>(szLang);
        // Sender szFrom1 is tried first, then szFrom2; the first accepted mail ends the work.
        if (VEXOSMTPSend(1, &msg) == 0) return;
        if (NonEmpty(szFrom2)) {
            msg.szFrom = const_cast<char*>(szFrom2);
            if (VEXOSMTPSend(1, &msg) == 0) return;
        }
        // Both senders failed: szLogText is logged, then the notice is mailed.
        if (szLogText) Log(LOG_ERR, "%s", szLogText);
        if (!szNoticeText) return;
        static const char kSep[] = "\n\n----------------------------------\n\n";
        // The notice is laid out as notice text, separator, original text, separator; it goes
        // through VEXOSMTPSend, so wherever the subject is encoded its first line becomes the
        // subject.
        std::string notice = std::string(szNoticeText) + kSep + szText + kSep;
        msg.szText = const_cast<char*>(notice.c_str());
        msg.szFrom = const_cast<char*>(szFrom1);
        // The notice goes to szFrom1 from szFrom1, then to szFrom2, sent from szFrom2 when the
        // first notice failed.
        msg.szTo = const_cast<char*>(szFrom1);
        bool sent = VEXOSMTPSend(1, &msg) == 0;
        if (NonEmpty(szFrom2)) {
            msg.szTo = const_cast<char*>(szFrom2);
            if (!sent) msg.szFrom = const_cast<char*>(szFrom2);
            VEXOSMTPSend(1, &msg);
        }
    });
    // Returns 0 whenever the parameters pass, whatever happens to the mail.
    return 0;
}

}  // extern "C"
