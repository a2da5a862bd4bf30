// Event mail: the settings record, template sections, placeholders and the
// hand-over to the sending child.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mail_peer.h"
#include "smtp_server.h"
#include "support/pausepoints.h"
#include "support/sandbox.h"
#include "vexo_internal.h"
#include "vexo_mail.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_list.h"

using vexo::test::PausePoints;
using vexo::test::SandboxTest;
using vexo::test::SmtpPeer;
using vexo::test::SmtpServer;

namespace {

// Four sections in a fixed order, which VEXOMailEnumTags must report as 4 items with EnglishOnly
// at index 2. Each section is a Subject line, a blank line and the body. The trailing spaces after
// %HOSTNAME% must be trimmed away. "100%" is not a placeholder because no closing '%' follows it
// on the line.
const char kEnu[] =
    "[TestMail]\n"
    "Subject: Test from %HOSTNAME%   \n"
    "\n"
    "This is a test of %COMPANY_NAME%.\n"
    "[BackupDone]\n"
    "Subject: Backup 100% done\n"
    "\n"
    "Task %TASK% finished on %DATE%.\n"
    "[EnglishOnly]\n"
    "Subject: Only in English\n"
    "\n"
    "text\n"
    "[Note]\n"
    "Subject: Note %WHAT%\n"
    "\n"
    "%WHAT% happened.\n";

// Plain substring search over the syslog lines, and false for an empty list.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class MailTest : public SandboxTest {
protected:
    // The defaults file supplies mailfrom, which later appears as the from name and as
    // %COMPANY_NAME%. An empty /etc file means each test starts with no mail keys set.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/usr/vexo/vexoman/texts/enu/mails", kEnu);
        sb.Write("/etc/vexoinfo.conf", "");
        sb.Write("/etc.defaults/vexoinfo.conf", "mailfrom=\"Acme Storage\"\n");
    }
    // Two recipients with auth off, so each send opens one SMTP session per recipient in the
    // simulated peer started under .sim.
    void Configure(const std::string& extra = "") {
        sb.Write("/etc/vexoinfo.conf",
                 "eventsmtp=\"mail.test\"\neventmail1=\"admin@example.com\"\n"
                 "eventmail2=\"backup@example.com\"\nmaillang=\"enu\"\neventauth=\"no\"\n" + extra);
        peer.Start(sb.root() + "/.sim");
    }
    SmtpPeer peer;
};

std::string HostName() {
    char name[256] = "";
    gethostname(name, sizeof(name));
    // Cuts at the first dot, so "nas.local" becomes "nas", matching the short host name the From
    // header carries.
    name[strcspn(name, ".")] = '\0';
    return name;
}

TEST_F(MailTest, GetWithoutKeysPacksThreeEmptyTexts) {
    int needed = 0;
    ASSERT_EQ(VEXOMailGet(1, nullptr, 0, &needed), 1);
    // With no keys set, the three strings are empty and each takes one terminator byte packed
    // right after the struct, so 3 extra bytes are needed.
    EXPECT_EQ(needed, int(sizeof(VEXOMAIL)) + 3);
    // Backed by uint64_t so the record is suitably aligned. needed / 8 + 1 rounds the byte count
    // up to whole words.
    std::vector<uint64_t> store(size_t(needed) / 8 + 1);
    VEXOMAIL* rec = reinterpret_cast<VEXOMAIL*>(store.data());
    ASSERT_EQ(VEXOMailGet(1, rec, needed, &needed), 1);
    EXPECT_STREQ(rec->szServer, "");
    EXPECT_STREQ(rec->szMail1, "");
    EXPECT_STREQ(rec->szMail2, "");
    // The strings are laid out back to back, so szMail1 starts one byte after the empty szServer.
    EXPECT_EQ(rec->szMail1, rec->szServer + 1);
    EXPECT_EQ(rec->blTest, 1);
    EXPECT_EQ(rec->szUser, nullptr);
    EXPECT_EQ(rec->blAuth, 0);

    VLIBErrSet(0);
    EXPECT_EQ(VEXOMailGet(1, rec, needed - 1, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // Rows, each refused with BAD_PARAM: type 2; no needed pointer; a buffer given with size 0;
    // and size 8 with no buffer.
    struct { int type; bool buf; int size; bool need; } bad[] = {
        {2, false, 0, true}, {1, false, 0, false}, {1, true, 0, true}, {1, false, 8, true}};
    for (auto& b : bad) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOMailGet(b.type, b.buf ? rec : nullptr, b.size, b.need ? &needed : nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

TEST_F(MailTest, TestFlagReadsFromTheSettings) {
    // "off" and "no" clear the test flag; "on", "yes" and an empty value set it.
    const char* cases[][2] = {{"off", "0"}, {"no", "0"}, {"on", "1"}, {"yes", "1"}, {"", "1"}};
    for (auto& c : cases) {
        sb.Write("/etc/vexoinfo.conf", std::string("eventsmtp=\"smtp.example.com\"\neventtest=\"") +
                                           c[0] + "\"\n");
        alignas(VEXOMAIL) char buf[256];
        int needed = 0;
        ASSERT_EQ(VEXOMailGet(1, reinterpret_cast<VEXOMAIL*>(buf), sizeof(buf), &needed), 1);
        EXPECT_EQ(reinterpret_cast<VEXOMAIL*>(buf)->blTest, c[1][0] - '0') << c[0];
        EXPECT_STREQ(reinterpret_cast<VEXOMAIL*>(buf)->szServer, "smtp.example.com");
        // "smtp.example.com" is 16 characters plus a terminator, which makes 17, and the two empty
        // recipients add 1 byte each.
        EXPECT_EQ(needed, int(sizeof(VEXOMAIL)) + 17 + 2);
    }
}

TEST_F(MailTest, SetWritesTheKeysAndGetReadsThemBack) {
    VEXOMAIL rec;
    memset(&rec, 0, sizeof(rec));
    rec.szServer = const_cast<char*>("smtp.example.com");
    rec.szMail1 = const_cast<char*>("a@example.com");
    rec.szMail2 = const_cast<char*>("");
    rec.szUser = const_cast<char*>("me");
    rec.szPassword = const_cast<char*>("pw");
    rec.blAuth = 1;
    ASSERT_EQ(VEXOMailSet(1, &rec), 1);
    std::string conf = sb.Read("/etc/vexoinfo.conf");
    for (const char* line : {"eventsmtp=\"smtp.example.com\"", "eventauth=\"yes\"", "eventuser=\"me\"",
                             "eventpass=\"pw\"", "eventmail1=\"a@example.com\"", "eventmail2=\"\"",
                             "eventtest=\"no\""})
        EXPECT_NE(conf.find(line), std::string::npos) << line;
    alignas(VEXOMAIL) char buf[256];
    int needed = 0;
    ASSERT_EQ(VEXOMailGet(1, reinterpret_cast<VEXOMAIL*>(buf), sizeof(buf), &needed), 1);
    EXPECT_EQ(reinterpret_cast<VEXOMAIL*>(buf)->blTest, 0);
    EXPECT_STREQ(reinterpret_cast<VEXOMAIL*>(buf)->szMail1, "a@example.com");

    // NULL texts leave their keys alone.
    VEXOMAIL partial;
    memset(&partial, 0, sizeof(partial));
    ASSERT_EQ(VEXOMailSet(1, &partial), 1);
    conf = sb.Read("/etc/vexoinfo.conf");
    EXPECT_NE(conf.find("eventuser=\"me\""), std::string::npos);
    // NULL strings leave their keys alone, but the blAuth flag is always written, so 0 replaces
    // the earlier "yes".
    EXPECT_NE(conf.find("eventauth=\"no\""), std::string::npos);
    VLIBErrSet(0);
    EXPECT_EQ(VEXOMailSet(2, &rec), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// With no settings file yet, the file the password goes into is private from
// its first byte on: each run stops at a later key (its copy cannot be made)
// and whatever the file holds by then is never readable by others.
TEST_F(MailTest, AFreshSettingsFileHoldingThePasswordIsNeverReadableByOthers) {
    VEXOMAIL rec;
    memset(&rec, 0, sizeof(rec));
    rec.szServer = const_cast<char*>("smtp.example.com");
    rec.szMail1 = const_cast<char*>("a@example.com");
    rec.szUser = const_cast<char*>("me");
    rec.szPassword = const_cast<char*>("secret");
    rec.blAuth = 1;
    // umask(0) stops the process mask from hiding permission bits, so the mode seen is exactly
    // what the set chose. The old mask is restored after the loop.
    const mode_t old = umask(0);
    bool saved = false;
    for (int stop = 1; stop <= 8; ++stop) {
        unlink(sb.P("/etc/vexoinfo.conf").c_str());
        vexo::ResetProcessState();
        // Each round makes copy write number stop fail, starting from no file and a reset process.
        // A round in which no file exists is skipped.
        sb.Write("/.sim/faults", "copy /etc/vexoinfo.conf=" + std::to_string(stop) + "\n");
        const int result = VEXOMailSet(1, &rec);
        struct stat st;
        if (stat(sb.P("/etc/vexoinfo.conf").c_str(), &st) != 0) continue;
        EXPECT_EQ(st.st_mode & 07, 0u) << "stopped at write " << stop << ", result " << result;
        if (result == 1) {
            saved = true;
            // A complete save must end at 0640 and hold the password. saved requires at least one
            // stop value after the last write the set makes.
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("eventpass=\"secret\""), std::string::npos);
        }
    }
    umask(old);
    EXPECT_TRUE(saved);
}

// Another writer may make the settings file between the look for it and the
// exclusive create: the password still never lands in a file others can
// read. The set stops after its look; the test makes the file then.
TEST_F(MailTest, ThePasswordIsPrivateWhoeverMakesTheSettingsFile) {
    VEXOMAIL rec;
    memset(&rec, 0, sizeof(rec));
    rec.szServer = const_cast<char*>("smtp.example.com");
    rec.szUser = const_cast<char*>("me");
    rec.szPassword = const_cast<char*>("secret");
    rec.blAuth = 1;
    PausePoints pause(sb);
    ASSERT_TRUE(pause.Ready());
    // Each planted mode lets others read the file. The set must still end at 0640 and keep the
    // planted key next to the password.
    for (const int planted : {0644, 0666, 0604}) {
        SCOPED_TRACE(planted);
        unlink(sb.P("/etc/vexoinfo.conf").c_str());
        vexo::ResetProcessState();
        sb.InjectFault("mail.create");
        int ended[2];
        // The thread closes the write end when the set returns, so WaitForPause can tell a set
        // that paused apart from one that ended without pausing.
        ASSERT_EQ(pipe(ended), 0);
        int result = 0;
        std::thread set([&] {
            result = VEXOMailSet(1, &rec);
            close(ended[1]);
        });
        const bool paused = pause.WaitForPause(ended[0]);
        if (paused) {
            sb.Write("/etc/vexoinfo.conf", "hostname=\"nas\"\n", planted);
            pause.Resume();
        }
        set.join();
        close(ended[0]);
        // Clears the injected pause before the assertions, so a failed round does not carry it
        // into the next one.
        sb.Write("/.sim/faults", "");
        ASSERT_TRUE(paused) << "the set ended before it made the file";
        EXPECT_EQ(result, 1);
        struct stat st;
        ASSERT_EQ(stat(sb.P("/etc/vexoinfo.conf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        const std::string conf = sb.Read("/etc/vexoinfo.conf");
        EXPECT_NE(conf.find("hostname=\"nas\""), std::string::npos) << conf;
        EXPECT_NE(conf.find("eventpass=\"secret\""), std::string::npos) << conf;
    }
}

TEST_F(MailTest, SetChecksEveryValueBeforeWritingAny) {
    // Planted as 0644 so that the password section below can show the set narrowing the mode.
    sb.Write("/etc/vexoinfo.conf", "eventsmtp=\"old.example.com\"\n", 0644);
    struct Case {
        const char *server, *mail1, *mail2, *user, *pass;
    } cases[] = {
        {"smtp.example.com\" evil=\"1", "a@example.com", "", "u", "p"},
        {"smtp example.com", "a@example.com", "", "u", "p"},
        {"smtp.example.com", "a@example.com\"\nx=\"1", "", "u", "p"},
        {"smtp.example.com", "a@example.com", "rcpt@example.com> NOTIFY=NEVER", "u", "p"},
        {"smtp.example.com", "a@example.com", "", "u\"", "p"},
        {"smtp.example.com", "a@example.com", "", "u", "p\nq"},
        {"smtp.example.com", "a@example.com", "", "u", "p\"q"},
    };
    for (const Case& c : cases) {
        VEXOMAIL rec;
        memset(&rec, 0, sizeof(rec));
        rec.szServer = const_cast<char*>(c.server);
        rec.szMail1 = const_cast<char*>(c.mail1);
        rec.szMail2 = const_cast<char*>(c.mail2);
        rec.szUser = const_cast<char*>(c.user);
        rec.szPassword = const_cast<char*>(c.pass);
        VLIBErrSet(0);
        EXPECT_EQ(VEXOMailSet(1, &rec), -1) << c.server << c.mail1 << c.mail2 << c.user << c.pass;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    // The file is compared byte for byte, so a refused set has written no key, not even the valid
    // ones checked before the bad value.
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "eventsmtp=\"old.example.com\"\n");
    size_t refusals = 0;
    for (const auto& line : sb.SyslogLines()) refusals += line.find("bad mail server") != std::string::npos;
    // Each refusal logs exactly one line containing "bad mail server", whichever field was bad, so
    // the count equals the 7 cases.
    EXPECT_EQ(refusals, std::size(cases));

    // The stored password is readable by the file's owner and group only.
    VEXOMAIL rec;
    memset(&rec, 0, sizeof(rec));
    rec.szPassword = const_cast<char*>("s3cret");
    ASSERT_EQ(VEXOMailSet(1, &rec), 1);
    struct stat st;
    ASSERT_EQ(stat(sb.P("/etc/vexoinfo.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("eventpass=\"s3cret\""), std::string::npos);
}

TEST_F(MailTest, ComposedInMemoryWhateverHoldsTheOldFixedFile) {
    Configure();
    // A directory at the old fixed composition path would stop a file from being made there. The
    // send still succeeds and the directory is left alone.
    sb.Mkdir("/tmp/tmpMail/inside");
    ASSERT_EQ(VEXOMailSendEvent("TestMail", nullptr), 0);
    auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0].find("This is a test of Acme Storage.\r\n"), std::string::npos);
    EXPECT_TRUE(sb.Exists("/tmp/tmpMail/inside"));

    // A mail that cannot be composed (no template for the language) is a
    // failure; a tag the language lacks still only sends nothing.
    std::string conf = sb.Read("/etc/vexoinfo.conf");
    // 14 is the length of maillang="enu", so only the language value changes.
    conf.replace(conf.find("maillang=\"enu\""), 14, "maillang=\"xyz\"");
    sb.Write("/etc/vexoinfo.conf", conf);
    EXPECT_EQ(VEXOMailSendEvent("TestMail", nullptr), -1);
    // The language has no template file, so the send returns -1 with VLIB_ERR_OPEN and the peer
    // sees no new session.
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(peer.Sessions().size(), 2u);
}

TEST_F(MailTest, PlaceholderValuesNeverAddHeaders) {
    sb.Mkdir("/srv/smtp");
    SmtpServer server(sb.P("/srv/smtp"));
    sb.Write("/etc/vexoinfo.conf",
             "eventsmtp=\"mail.test\"\neventmail1=\"admin@example.com\"\nmaillang=\"enu\"\neventauth=\"no\"\n");
    ASSERT_TRUE(server.Start(sb.root() + "/.sim")) << server.error();
    VLIBSZHASH* hash = PshVLIBSzHashAlloc(128);
    // The CR and the LF each become a space, so "x\r\nBcc" turns into "x  Bcc" with two spaces.
    // The value stays inside the Subject and body instead of starting a header.
    ASSERT_GE(VLIBSzHashSetValue(&hash, "%WHAT%", "x\r\nBcc: victim@example.com"), 0);
    ASSERT_EQ(VEXOMailSendEvent("Note", hash), 0);
    VLIBSzHashFree(hash);
    const auto got = server.Messages();
    ASSERT_EQ(got.size(), 1u);
    // With no eventmail2 set, only one recipient gets the mail. The From address is eventmail1,
    // and its display name is the short host name joined to the from name with '-'.
    EXPECT_EQ(got[0].to, std::vector<std::string>{"admin@example.com"});
    EXPECT_EQ(got[0].content, "From: \"" + HostName() + "-Acme Storage\" <admin@example.com>\r\n"
                              "To: admin@example.com\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
                              "Subject: Note x  Bcc: victim@example.com\r\n\r\n"
                              "x  Bcc: victim@example.com happened.\r\n\r\n");
}

TEST_F(MailTest, TestFlagWithoutServerSendsNothing) {
    VEXOMAIL rec;
    memset(&rec, 0, sizeof(rec));
    rec.szServer = const_cast<char*>("");
    rec.szMail1 = const_cast<char*>("a@example.com");
    rec.blTest = 1;
    // The set succeeds and stores eventtest as "yes", but with an empty server no test mail is
    // composed or logged.
    ASSERT_EQ(VEXOMailSet(1, &rec), 1);
    EXPECT_NE(sb.Read("/etc/vexoinfo.conf").find("eventtest=\"yes\""), std::string::npos);
    EXPECT_FALSE(AnyLineHas(sb.SyslogLines(), "VEXOMAN_SYSLOG"));
}

TEST_F(MailTest, TestMailIsComposedAndSentToBothRecipients) {
    Configure();
    VEXOMAIL rec;
    memset(&rec, 0, sizeof(rec));
    rec.szServer = const_cast<char*>("mail.test");
    rec.szMail1 = const_cast<char*>("admin@example.com");
    rec.blTest = 1;
    ASSERT_EQ(VEXOMailSet(1, &rec), 1);
    auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0].find("RCPT To: <admin@example.com>"), std::string::npos);
    EXPECT_NE(s[0].find("This is a test of Acme Storage.\r\n"), std::string::npos);
    EXPECT_NE(s[1].find("RCPT To: <backup@example.com>"), std::string::npos);
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "vexomail: VEXOMAN_SYSLOG:  Test from "));
    // The mail is composed in memory, so no /tmp/tmpMail is created.
    EXPECT_FALSE(sb.Exists("/tmp/tmpMail"));
}

TEST_F(MailTest, OverrideAddressIsTheOnlyRecipient) {
    Configure();
    VLIBSZHASH* hash = PshVLIBSzHashAlloc(128);
    ASSERT_GE(VLIBSzHashSetValue(&hash, "%TASK%", "nightly"), 0);
    VLIBSZHASH* before = hash;
    // The override replaces both configured recipients, and only one session opens.
    ASSERT_EQ(SendEventMail("BackupDone", hash, "owner@example.com"), 0);
    // Built-in placeholders such as %DATE% are filled without being added to the caller's hash;
    // the hash pointer and count stay the same.
    EXPECT_EQ(hash, before);
    EXPECT_EQ(VLIBSzHashGetCount(hash), 1);  // the caller's hash is left as it was
    VLIBSzHashFree(hash);
    auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find("RCPT To: <owner@example.com>"), std::string::npos);
    EXPECT_NE(s[0].find("Task nightly finished on "), std::string::npos);
    EXPECT_EQ(peer.Sessions().size(), 1u);
    // The "%" of the subject is logged as "#".
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "vexomail: VEXOMAN_SYSLOG:  Backup 100# done"));
}

TEST_F(MailTest, TagMissingFromTheLanguageLogsTheEnglishSubjectAndSendsNothing) {
    Configure();
    std::string conf = sb.Read("/etc/vexoinfo.conf");
    conf.replace(conf.find("maillang=\"enu\""), 14, "maillang=\"ger\"");
    sb.Write("/etc/vexoinfo.conf", conf);
    sb.Write("/usr/vexo/vexoman/texts/ger/mails", "[TestMail]\nSubject: Test\n\nText\n");
    // The German file has no EnglishOnly section. The subject is logged from the English template,
    // nothing is sent, and the call still returns 0.
    EXPECT_EQ(VEXOMailSendEvent("EnglishOnly", nullptr), 0);
    auto log = sb.SyslogLines();
    EXPECT_TRUE(AnyLineHas(log, "vexomail: VEXOMAN_SYSLOG:  Only in English"));
    EXPECT_TRUE(AnyLineHas(log, "vexomail: VEXOMAN_SYSLOG: SendEventMail tag:EnglishOnly"));
    EXPECT_TRUE(peer.Sessions().empty());
    // An empty tag and a null override address are both refused with -1.
    EXPECT_EQ(SendEventMail("", nullptr, ""), -1);
    EXPECT_EQ(SendEventMail("TestMail", nullptr, nullptr), -1);
}

TEST_F(MailTest, IncompleteSettingsSendNothing) {
    sb.Write("/etc/vexoinfo.conf", "eventmail1=\"a@example.com\"\nmaillang=\"enu\"\n");
    // Without eventsmtp the send is skipped and still returns 0. The missing setting is reported
    // only through VLIB_ERR_NOT_FOUND.
    EXPECT_EQ(VEXOMailSendEvent("TestMail", nullptr), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
}

TEST_F(MailTest, ResourceVariantFallsBackToThePlainTemplate) {
    // Overwriting the defaults drops mailfrom and sets resource "oem", so the template comes from
    // mails-oem.
    sb.Write("/etc.defaults/vexoinfo.conf", "resource=\"oem\"\n");
    sb.Write("/usr/vexo/vexoman/texts/enu/mails-oem", "[TestMail]\nSubject: OEM test\n\nOEM\n");
    char subject[512], text[4096];
    ASSERT_EQ(VEXOMailICompose("TestMail", subject, sizeof(subject), text, sizeof(text), nullptr, 0), 0);
    // The subject is everything after "Subject:", including its leading space.
    EXPECT_STREQ(subject, " OEM test");
    ASSERT_EQ(VEXOMailICompose("EnglishOnly", subject, sizeof(subject), text, sizeof(text), nullptr, 0),
              0);
    // A tag missing from mails-oem falls back to the plain mails file. The text buffer holds the
    // whole section, Subject line included.
    EXPECT_STREQ(text, "Subject: Only in English\n\ntext\n");
}

TEST_F(MailTest, BuiltInPlaceholdersAreFilled) {
    sb.Write("/.sim/netif", "eth0.flags=0x1043\neth0.addr=192.168.1.10\n"
                            "eth0.netmask=255.255.255.0\neth0.hwaddr=00:11:32:0a:0b:0c\n");
    sb.Write("/etc.defaults/vexoinfo.conf", "supportweb=\"yes\"\n");
    sb.Write("/usr/vexo/vexoman/texts/enu/mails",
             "[Facts]\nSubject: %COMPANY_NAME%\n\n%IP_ADDR%|%HTTP_URL%|%DATE%|%TIME%|%X%\n");
    VLIBSZHASH* hash = PshVLIBSzHashAlloc(128);
    VLIBSzHashSetValue(&hash, "%X%", "mine");
    // A built-in replaces the caller's value: the defaults here have no mailfrom, so
    // %COMPANY_NAME% becomes the built-in from name.
    VLIBSzHashSetValue(&hash, "%COMPANY_NAME%", "caller's");  // built-ins win
    char subject[512], text[4096];
    ASSERT_EQ(VEXOMailICompose("Facts", subject, sizeof(subject), text, sizeof(text), hash, 1), 0);
    VLIBSzHashFree(hash);
    EXPECT_STREQ(subject, " Zandor");
    std::string t = text;
    // %HTTP_URL% is built from eth0's address with port 5000, since supportweb is "yes".
    EXPECT_NE(t.find("\n192.168.1.10|http://192.168.1.10:5000/|"), std::string::npos) << t;
    EXPECT_NE(t.find("|mine\n"), std::string::npos);
    // Every placeholder was filled, so no '%' remains.
    EXPECT_EQ(t.find('%'), std::string::npos) << t;
}

TEST_F(MailTest, SectionsReadersAndSmallHelpers) {
    // A link planted under the composition file's name is replaced, not followed.
    sb.Write("/etc/precious", "keep\n");
    // A link at the composition path is replaced rather than followed, so the file it points to
    // keeps its contents.
    ASSERT_EQ(symlink(sb.P("/etc/precious").c_str(), sb.P("/tmp/tmpMail").c_str()), 0);
    EXPECT_EQ(VEXOMailIGetSection("/usr/vexo/vexoman/texts/enu/mails", "TestMail", "/tmp/tmpMail"), 1);
    EXPECT_EQ(sb.Read("/etc/precious"), "keep\n");
    // The trailing spaces of the Subject line are trimmed in the section copy.
    EXPECT_EQ(sb.Read("/tmp/tmpMail"), "Subject: Test from %HOSTNAME%\n\nThis is a test of %COMPANY_NAME%.\n");

    VLIBErrSet(0);
    EXPECT_EQ(VEXOMailIGetSection("/usr/vexo/vexoman/texts/enu/mails", "Nope", "/tmp/out"), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_EQ(VEXOMailIGetSection("/usr/vexo/vexoman/texts/xx/mails", "TestMail", "/tmp/out"), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    // A 126-character tag does not fit the section-name buffer, and the call returns 0 with
    // VLIB_ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(VEXOMailIGetSection("/usr/vexo/vexoman/texts/enu/mails", std::string(126, 'T').c_str(),
                                  "/tmp/out"),
              0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);

    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    ASSERT_EQ(VEXOMailEnumTags(&list), 0);
    ASSERT_EQ(list->nItem, 4);
    EXPECT_STREQ(SzVLIBSzListGet(list, 0), "TestMail");
    EXPECT_STREQ(SzVLIBSzListGet(list, 2), "EnglishOnly");
    // A language with no template makes the enumeration fail with VLIB_ERR_OPEN. The same list is
    // reused and freed once.
    sb.Write("/etc/vexoinfo.conf", "maillang=\"xx\"\n");
    VLIBErrSet(0);
    EXPECT_EQ(VEXOMailEnumTags(&list), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    VLIBSzListFree(list);

    char buf[64];
    VEXOMailGetFromName(buf, sizeof(buf));
    EXPECT_STREQ(buf, "Acme Storage");
    // Size 5 leaves room for 4 characters and a terminator.
    VEXOMailGetFromName(buf, 5);
    EXPECT_STREQ(buf, "Acme");
    VEXOMailGetVendorDomain(buf, sizeof(buf));
    EXPECT_STREQ(buf, VEXO_MAIL_VENDOR_DEFAULT);
    sb.Write("/etc.defaults/vexoinfo.conf", "");
    VEXOMailGetFromName(buf, sizeof(buf));
    EXPECT_STREQ(buf, "Zandor");
    EXPECT_EQ(BlVEXOMailISupportWeb(), 0);

    // maillang is still "xx", which has no strings file, so the charset falls back to iso-8859-1.
    // A Shift_JIS entry then maps to ISO-2022-JP.
    VEXOMailIGetCharset(buf, sizeof(buf));
    EXPECT_STREQ(buf, "iso-8859-1");
    sb.Write("/usr/vexo/vexosdk/texts/xx/strings", "charset=\"Shift_JIS\"\n");
    VEXOMailIGetCharset(buf, sizeof(buf));
    EXPECT_STREQ(buf, "ISO-2022-JP");

    char trim[] = "text \t\r\n";
    // Trailing spaces, tabs, CR and LF are all removed in place.
    EXPECT_EQ(VEXOMailITrimTail(trim), 0);
    EXPECT_STREQ(trim, "text");
    EXPECT_EQ(VEXOMailITrimTail(nullptr), -1);
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "VEXOMailITrimTail: parameter error"));
}

TEST_F(MailTest, ReadMailKeepsWhatFitsAndReportsTheRest) {
    sb.Write("/tmp/m", "Subject: hi\nline one\nline two\n");
    char subject[16], text[24];
    VLIBErrSet(0);
    // "Subject: hi\nline one\n" is 21 bytes plus a terminator. Adding "line two\n" would need 31
    // bytes against 24, so only whole lines are kept and the call reports
    // VLIB_ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(VEXOMailIReadMail("/tmp/m", subject, sizeof(subject), text, sizeof(text)), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(subject, " hi");
    EXPECT_STREQ(text, "Subject: hi\nline one\n");
}

}  // namespace
