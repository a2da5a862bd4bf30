/* Event mail: the event-mail settings in /etc/vexoinfo.conf, mails composed
 * from per-language templates by tag, and the SMTP client that sends them
 * from a child process (the caller never waits for the mail server).
 *
 * Templates: /usr/vexo/vexoman/texts/<lang>/mails (or the variant named
 * after the factory key "resource"), sections opened by "[TAG]" lines,
 * placeholders enclosed in "%" signs. */
#ifndef VEXO_MAIL_H
#define VEXO_MAIL_H

#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_VEXO_MAIL_TEXTS   "/usr/vexo/vexoman/texts/"
#define SZD_VEXO_SDK_TEXTS    "/usr/vexo/vexosdk/texts/"
#define SZF_VEXO_MAIL_TMP     "/tmp/tmpMail"

#define SZK_MAIL_SMTP   "eventsmtp"
#define SZK_MAIL_MAIL1  "eventmail1"
#define SZK_MAIL_MAIL2  "eventmail2"
#define SZK_MAIL_TEST   "eventtest"
#define SZK_MAIL_AUTH   "eventauth"
#define SZK_MAIL_USER   "eventuser"
#define SZK_MAIL_PASS   "eventpass"
#define SZK_MAIL_LANG   "maillang"

#define VEXO_MAIL_FROM_DEFAULT    "Zandor"
#define VEXO_MAIL_VENDOR_DEFAULT  "zandor.example.com"

/* Event ids (class 1, the system log). */
#define VEXO_EVT_MAIL_RESOLVE   0x11100800
#define VEXO_EVT_MAIL_CONNECT   0x11100801
#define VEXO_EVT_MAIL_REPLY     0x11100802
#define VEXO_EVT_MAIL_SOCKET    0x11100803
#define VEXO_EVT_MAIL_TIMEOUT   0x11100804
#define VEXO_EVT_MAIL_TEST      0x11100805
#define VEXO_EVT_MAIL_FAILED    0x11100806

/* Event-mail settings. VEXOMailGet fills the first four fields and packs the
 * three texts, each terminated, right behind the record; the last three
 * fields stay zero. */
typedef struct _tag_VEXOMAIL {
    char* szServer;
    char* szMail1;
    char* szMail2;
    int blTest;
    char* szUser;
    char* szPassword;
    int blAuth;
} VEXOMAIL;

/* One mail handed to the SMTP client; all texts owned by the caller. */
typedef struct _tag_VEXOMAILMSG {
    char* szServer;    /* dotted IPv4 address or host name */
    char* szTo;        /* recipient */
    char* szFrom;      /* sender address (envelope and header) */
    char* szText;      /* "Subject: " line, headers' end, body; LF line ends */
    char* szFromName;  /* sender display name */
    char* szLang;      /* language code; NULL: "enu" */
    int blAuth;        /* non-zero: AUTH LOGIN */
    char* szUser;
    char* szPassword;
} VEXOMAILMSG;

/* ---- Event mail ---- */
int VEXOMailGet(int type, VEXOMAIL* pBuf, int cbSize, int* pcbNeeded);
int VEXOMailSet(int type, const VEXOMAIL* pRec);
int VEXOMailSendEvent(const char* szTag, VLIBSZHASH* pshHash);
int SendEventMail(const char* szTag, VLIBSZHASH* pshHash, const char* szToOverride);
int VEXOMailEnumTags(VLIBSZLIST** ppslList);
int VEXOMailGetFromName(char* szBuf, int cbSize);
int VEXOMailGetVendorDomain(char* szBuf, int cbSize);
int VEXOMailITrimTail(char* szText);
int VEXOMailIGetCharset(char* szBuf, int cbSize);

/* Module-internal steps, shared with tests. */
void VEXOMailISyslog(const char* szText);
int VEXOMailIGetSection(const char* szFile, const char* szTag, const char* szOutFile);
int VEXOMailIGetTemplate(const char* szTag, const char* szOutFile, int blEnglish);
int BlVEXOMailISupportWeb(void);
int VEXOMailIFillPlaceholders(const char* szFile, VLIBSZHASH** ppshHash);
int VEXOMailIReadMail(const char* szFile, char* szSubject, int cbSubject, char* szText,
                      int cbText);
int VEXOMailICompose(const char* szTag, char* szSubject, int cbSubject, char* szText, int cbText,
                     const VLIBSZHASH* pshHash, int blEnglish);

/* ---- SMTP client ---- */
int VEXOSMTPSend(int mode, VEXOMAILMSG* pMsg);
int VEXOMailIForkSend(VEXOMAILMSG* pMsg, const char* szSecond);
int VEXOMailIForkSendWithNotice(const char* szServer, const char* szTo, const char* szText,
                                const char* szFromName, const char* szFrom1,
                                const char* szFrom2, const char* szNoticeText,
                                const char* szLogText, const char* szLang);

/* Internal steps, shared with tests. */
int VEXOSMTPIConnect(const char* szServer, int port);
int VEXOSMTPIReadReply(int expected, int sock);
int VEXOSMTPICommand(int expected, int sock, const char* szFormat, ...)
    __attribute__((format(printf, 3, 4)));
int VEXOSMTPIWrite(int sock, const char* szText, int cbText);
int VEXOSMTPIEncodeSubject(char* szOut, const char* szText, const char* szCharset);
int VEXOSMTPISendBody(int sock, const char* szBody, const char* szCharset);
int VEXOSMTPIGetCharset(const char* szLang, char* szBuf, int cbSize);
int BlVEXOSMTPIIsAscii(const char* szText);
char* VEXOSMTPIBase64Encode(const unsigned char* pbIn, int cbIn);
char VEXOSMTPIBase64Char(int value);
void VEXOSMTPISjisToJis(unsigned char* pbHigh, unsigned char* pbLow);

#ifdef __cplusplus
}
#endif

#endif
