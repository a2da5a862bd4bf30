// SMTP client: the dialogue against a loopback peer, replies, encodings and
// the detached sender.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "mail_peer.h"
#include "smtp_server.h"
#include "support/sandbox.h"
#include "vexo_mail.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;
using vexo::test::SmtpPeer;
using vexo::test::SmtpServer;

namespace {

// Returns the local host name cut at its first dot, which is the form the sender puts next to the
// sender name in the From header.
std::string HostName() {
    char name[256] = "";
    gethostname(name, sizeof(name));
    // When there is no dot, strcspn returns the full length, so this only rewrites the existing
    // terminator. For example, "nas1.local" becomes "nas1".
    name[strcspn(name, ".")] = '\0';
    return name;
}

// Each alphabet character adds 6 bits to v, and a byte is emitted as soon as 8 bits are pending.
// Padding and any other character are skipped, so leftover bits are dropped. For example, "Zg=="
// gives v = 25<<6|32 = 1632 with 12 bits, and (1632>>4)&0xFF = 102 = 'f'. v is never cleared, but
// the unsigned shift wraps and only the low bits are read.
std::string Base64Decode(const std::string& in) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : in) {
        size_t i = abc.find(c);
        if (i == std::string::npos) continue;
        v = (v << 6) | unsigned(i);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((v >> bits) & 0xFF);
        }
    }
    return out;
}

// Uses a substring match, so a syslog line counts even when it carries a prefix before the text.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The sandbox root's .sim directory is handed to the loopback peer. Each test then reads what the
// client wrote from peer.Sessions(), one string per connection.
class SmtpTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        peer.Start(sb.root() + "/.sim");
    }
    // The struct is zeroed first, so authentication, user and password stay off unless a test sets
    // them. A null lang gives the utf-8, 8bit form the plain tests expect.
    VEXOMAILMSG Msg(const char* text, const char* lang = nullptr) {
        VEXOMAILMSG m;
        memset(&m, 0, sizeof(m));
        m.szServer = const_cast<char*>("mail.test");
        m.szTo = const_cast<char*>("admin@example.com");
        m.szFrom = const_cast<char*>("box@example.com");
        m.szText = const_cast<char*>(text);
        m.szFromName = const_cast<char*>("Zandor");
        m.szLang = const_cast<char*>(lang);
        return m;
    }
    SmtpPeer peer;
};

// The cases cover inputs whose length leaves no remainder, one or two bytes over a multiple of
// three, which give no padding, "==" or "=".
TEST(SmtpUnit, Base64MatchesTheStandardVectors) {
    const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                              {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    // The given length is passed explicitly, and the last check relies on it: with 6 passed, the
    // encoder still stops at the NUL after "fo".
    for (auto& c : cases)
        EXPECT_STREQ(VEXOSMTPIBase64Encode(reinterpret_cast<const unsigned char*>(c[0]),
                                           int(strlen(c[0]))),
                     c[1]);
    // Stops at a NUL byte.
    EXPECT_STREQ(VEXOSMTPIBase64Encode(reinterpret_cast<const unsigned char*>("fo\0bar"), 6), "Zm8=");
}

// Each row gives a Shift-JIS byte pair and the pair expected back. The last two rows have a byte
// outside the lead or trail range and must come back unchanged.
TEST(SmtpUnit, ShiftJisPairsBecomeJisAndOthersStay) {
    struct { unsigned char hi, lo, jhi, jlo; } cases[] = {
        {0x93, 0xFA, 0x46, 0x7C},  // 日
        {0x96, 0x7B, 0x4B, 0x5C},  // 本
        {0x8C, 0xEA, 0x38, 0x6C},  // 語
        {0x81, 0x42, 0x21, 0x23},  // full stop
        {0x88, 0x9F, 0x30, 0x21},  // first kanji
        {0xA0, 0x50, 0xA0, 0x50},  // not a lead byte
        {0x81, 0x7F, 0x81, 0x7F},  // not a trail byte
    };
    for (auto& c : cases) {
        // The conversion rewrites both bytes in place through the pointers, so each case works on
        // copies.
        unsigned char hi = c.hi, lo = c.lo;
        VEXOSMTPISjisToJis(&hi, &lo);
        EXPECT_EQ(hi, c.jhi);
        EXPECT_EQ(lo, c.jlo);
    }
}

// The socketpair gives two connected ends, so what VEXOSMTPIWrite sends on sv[0] can be read back
// from sv[1].
TEST(SmtpUnit, WriteEndsBareLineFeedsWithCarriageReturn) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Every line end goes out as CR LF, a bare CR included.
    const char text[] = "a\nb\r\nc\rd\r";
    // The return value is the 9 input bytes, not the 12 put on the wire. A CR LF already present
    // stays one pair and is not doubled.
    EXPECT_EQ(VEXOSMTPIWrite(sv[0], text, int(strlen(text))), int(strlen(text)));
    char buf[64] = "";
    ssize_t n = read(sv[1], buf, sizeof(buf) - 1);
    EXPECT_EQ(std::string(buf, size_t(n)), "a\r\nb\r\nc\r\nd\r\n");
    close(sv[0]);
    close(sv[1]);
}

// Reply tests need only the sandbox, for its syslog capture; no peer is started.
class ReplyTest : public SandboxTest {};

// A zero expected code accepts a success reply. A mismatch returns the code that was read, as with
// 550. A line without a code gives -5, and no line end gives -4. Blank lines before a code are
// skipped, and continuation lines with '-' are read through to the final line.
TEST_F(ReplyTest, RepliesAreJudgedByTheirCode) {
    struct {
        const char* wire;
        int expected;
        int result;
    } cases[] = {
        {"250-peer\r\n250-SIZE\r\n250 HELP\r\n", 0, 0},
        {"250 ok\r\n", 0, 0},
        {"220-more greeting\r\n220 done\r\n250 ok\r\n", 0, 0},
        {"\r\n\r\n354 go\r\n", 354, 0},
        {"550 no such user\r\n", 250, 550},
        {"hello there\r\n", 0, -5},  // a line without a code never counts as success
        {"250 ok", 250, -4},         // the line never ends: the peer goes quiet
    };
    // Each case uses a fresh pair, with the whole reply written before the read. sv[1] stays open
    // during the read, so the unterminated case ends by timeout rather than by end of stream.
    for (auto& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], c.wire, strlen(c.wire)), ssize_t(strlen(c.wire)));
        EXPECT_EQ(VEXOSMTPIReadReply(c.expected, sv[0]), c.result) << c.wire;
        close(sv[0]);
        close(sv[1]);
    }
    // These log lines come from the 550 case and the unterminated case above.
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "VEXOMSG: Error occured while sending e-mail. The mail "
                                              "server responded error message: 550 no such user."));
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "VEXOMSG: Mail server connection timeout."));
}

TEST_F(ReplyTest, AnOverlongReplyLineIsCutNotOverrun) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string wire = "550 " + std::string(3000, 'x') + "\r\n";
    // The send runs on a thread, so a 3000-byte write that fills the socket buffer cannot block
    // the test before the reader starts draining it.
    std::thread writer([&] { send(sv[1], wire.data(), wire.size(), 0); });
    EXPECT_EQ(VEXOSMTPIReadReply(250, sv[0]), 550);
    writer.join();
    // "550 " plus 1019 x's is 1023 characters of reply in the log. The check for 1020 x's confirms
    // that nothing past the cut is kept.
    std::string expect = "message: 550 " + std::string(1019, 'x') + ".";
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), expect));
    EXPECT_FALSE(AnyLineHas(sb.SyslogLines(), std::string(1020, 'x')));
    close(sv[0]);
    close(sv[1]);
}

TEST_F(SmtpTest, PlainDialogueSendsHeadersTextAndStuffedDots) {
    // "." and ".hidden" each gain a leading dot on the wire. The data ends with an extra CR LF
    // before the lone "." and is followed by Quit.
    VEXOMAILMSG m = Msg("Subject: Hello\n\nfirst\n.\n.hidden\nlast\n");
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 1u);
    const std::string expect =
        "HELO NAS\r\nMAIL From: <box@example.com>\r\nRCPT To: <admin@example.com>\r\nDATA\r\n"
        "From: \"" + HostName() + "-Zandor\" <box@example.com>\r\nTo: admin@example.com\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
        "Subject: Hello\r\n\r\nfirst\r\n..\r\n..hidden\r\nlast\r\n\r\n.\r\nQuit\r\n";
    EXPECT_EQ(s[0], expect);
}

// Bare CRs end lines like LFs: on the wire every line ends in CR LF and every
// line that then begins with "." is stuffed, so no text ends the data early.
const char kBareCrText[] = "Subject: Hello\n\nfirst\r.\rlast\r\n.\r\n.x\n";

TEST_F(SmtpTest, BareCarriageReturnsEndLinesAndEveryLineIsStuffed) {
    VEXOMAILMSG m = Msg(kBareCrText);
    // Traced through kBareCrText, the body splits into first, ".", last, "." and ".x", and all
    // three dot lines are stuffed.
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    const std::string s = peer.Sessions().at(0);
    const size_t at = s.find("Subject: Hello\r\n");
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_EQ(s.substr(at), "Subject: Hello\r\n\r\nfirst\r\n..\r\nlast\r\n..\r\n..x\r\n\r\n.\r\nQuit\r\n");

    // The same in a converted Japanese body.
    VEXOMAILMSG j = Msg("Subject: \xe6\x97\xa5\n\n\xe6\x9c\xac\r.\n", "jpn");
    // The body 本 converts to ESC $ B, 4B 5C, ESC ( B, the same pair as the 本 row in the Shift-JIS
    // test. The "." that follows a bare CR still becomes "..".
    ASSERT_EQ(VEXOSMTPSend(1, &j), 0);
    const std::string js = peer.Sessions().at(1);
    EXPECT_NE(js.find("\r\n\r\n\x1b$B\x4B\x5C\x1b(B\r\n..\r\n\r\n.\r\nQuit\r\n"), std::string::npos) << js;
}

TEST_F(SmtpTest, AFailedBodyWriteFailsTheMail) {
    // Greeting read; HELO, MAIL, RCPT, DATA, headers and subject written;
    // the seventh write is the first line of the converted body.
    sb.InjectFault("net.send=7");
    VEXOMAILMSG m = Msg("Subject: \xe6\x97\xa5\n\n\xe6\x9c\xac\n", "jpn");
    // A failed write while sending the body gives result 3, the same result as a failed connect
    // below.
    EXPECT_EQ(VEXOSMTPSend(1, &m), 3);
    // The data terminator was never written, so the peer could not have accepted a partial mail.
    EXPECT_EQ(peer.Sessions().at(0).find("\r\n.\r\n"), std::string::npos);
}

TEST_F(SmtpTest, ProductNameFirstPutsTheSenderNameBeforeTheHost) {
    // With this setting in vexoinfo.conf, the From display name becomes sender name, dash, host
    // instead of host first.
    sb.Write("/etc.defaults/vexoinfo.conf", "productnamefirst=\"YES\"\n");
    VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    EXPECT_NE(peer.Sessions().at(0).find("From: \"Zandor-" + HostName() + "\" <box@example.com>\r\n"),
              std::string::npos);
}

TEST_F(SmtpTest, AuthLoginAfterAMultiLineGreetingAndNoSecretInTheLog) {
    // The greeting spans three lines, and the client must read through all of them before it
    // speaks.
    peer.greeting = "220-welcome\r\n220-to the peer\r\n220 ready\r\n";
    VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
    m.blAuth = 1;
    m.szUser = const_cast<char*>("mailer");
    m.szPassword = const_cast<char*>("s3cret!pw");
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    std::string s = peer.Sessions().at(0);
    // rfind with position 0 is a starts-with check. With a user and password, EHLO replaces HELO,
    // and two base64 lines follow AUTH LOGIN before MAIL From.
    EXPECT_EQ(s.rfind("EHLO NAS\r\nAUTH LOGIN\r\nbWFpbGVy\r\nczNjcmV0IXB3\r\nMAIL From:", 0), 0u) << s;

    // A refused login ends with 5 and leaves neither form of the password in syslog.
    peer.passReply = "535 bad credentials\r\n";
    // A refused login gives 5, the same result as a refused recipient.
    EXPECT_EQ(VEXOSMTPSend(1, &m), 5);
    for (const auto& line : sb.SyslogLines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("czNjcmV0IXB3"), std::string::npos) << line;
    }
    EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "SMTP failed:535 bad credentials"));
}

TEST_F(SmtpTest, AuthWithoutPasswordFallsBackToHelo) {
    VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
    m.blAuth = 1;
    m.szUser = const_cast<char*>("mailer");
    m.szPassword = const_cast<char*>("");
    // An empty password turns authentication off even though blAuth is set, so neither EHLO nor
    // AUTH is sent.
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    std::string s = peer.Sessions().at(0);
    EXPECT_EQ(s.rfind("HELO NAS\r\n", 0), 0u);
    EXPECT_EQ(s.find("AUTH"), std::string::npos);
}

// Each block checks one result code: 1 for an unresolvable host, 2 for socket creation, 3 for
// connect, 5 for a 5xx refusal and 4 for a peer that falls silent after DATA.
TEST_F(SmtpTest, FailuresGiveTheirResultAndLogLine) {
    {
        VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
        m.szServer = const_cast<char*>("nowhere.test");
        EXPECT_EQ(VEXOSMTPSend(1, &m), 1);
        EXPECT_TRUE(AnyLineHas(sb.SyslogLines(),
                               "VEXOMSG: Cannot resolve the host address:nowhere.test, errcode:1("));
    }
    {
        sb.InjectFault("net.socket=1");
        VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
        EXPECT_EQ(VEXOSMTPSend(1, &m), 2);
        EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "VEXOMSG: Cannot create socket resource."));
    }
    {
        sb.InjectFault("net.connect=1");
        VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
        // A numeric address is used here, and the log line shows it both as the name and in
        // parentheses.
        m.szServer = const_cast<char*>("127.0.0.1");
        EXPECT_EQ(VEXOSMTPSend(1, &m), 3);
        EXPECT_TRUE(AnyLineHas(sb.SyslogLines(),
                               "VEXOMSG: Cannot connect to mail server:127.0.0.1(127.0.0.1)."));
    }
    {
        peer.refuse.insert("admin@example.com");
        VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
        EXPECT_EQ(VEXOSMTPSend(1, &m), 5);
        EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "SMTP failed:550 no such user"));
        // The refusal is cleared so that the next block reaches DATA and meets the silent peer.
        peer.refuse.clear();
    }
    {
        peer.silentAfterData = true;
        VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
        EXPECT_EQ(VEXOSMTPSend(1, &m), 4);
        EXPECT_TRUE(AnyLineHas(sb.SyslogLines(), "VEXOMSG: Mail server connection timeout."));
    }
}

TEST_F(SmtpTest, BadArgumentsAndLineBreaksAreRefused) {
    VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
    EXPECT_EQ(VEXOSMTPSend(1, nullptr), -1);
    m.szTo = const_cast<char*>("");
    // The error code is reset first, so the check below sees a code set by this call.
    VLIBErrSet(0);
    EXPECT_EQ(VEXOSMTPSend(1, &m), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    m = Msg("Subject: x\n\nbody\n");
    // A CR LF in the sender, or an LF in the display name, would add lines to the dialogue or the
    // headers, so each is refused with -1.
    m.szFrom = const_cast<char*>("a@b>\r\nRCPT To: <victim@example.com");
    EXPECT_EQ(VEXOSMTPSend(1, &m), -1);
    m = Msg("Subject: x\n\nbody\n");
    m.szFromName = const_cast<char*>("Name\nBcc: victim@example.com");
    EXPECT_EQ(VEXOSMTPSend(1, &m), -1);
    // None of the refused calls opened a connection.
    EXPECT_TRUE(peer.Sessions().empty());
}

// Texts that would add a parameter, a recipient or a command to the dialogue.
const char* const kBadAddresses[] = {
    "rcpt@example.com> NOTIFY=NEVER", "<victim@example.com", "admin@example.com> SIZE=1", "a b@example.com",
    "a@example.com>",                 "a@example.com\r\nRCPT To: <v@example.com>", "a@exa\tmple.com",
    "a@example.com\x01",              "",                                            "no-at-sign",
};

// Every bad address is tried both as sender and as recipient, and each must fail with
// VLIB_ERR_BAD_PARAM before any connection is made.
TEST_F(SmtpTest, AddressesAreRefusedBeforeConnecting) {
    for (const char* bad : kBadAddresses) {
        for (bool asSender : {false, true}) {
            SCOPED_TRACE(std::string(bad) + (asSender ? " as sender" : " as recipient"));
            VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
            (asSender ? m.szFrom : m.szTo) = const_cast<char*>(bad);
            VLIBErrSet(0);
            EXPECT_EQ(VEXOSMTPSend(1, &m), -1);
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        }
    }
    VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
    // A server name containing ';' is refused the same way.
    m.szServer = const_cast<char*>("mail.test;reboot");
    EXPECT_EQ(VEXOSMTPSend(1, &m), -1);
    // Not one connection was made.
    EXPECT_TRUE(peer.Sessions().empty());
}

// The same mails against a real SMTP server on 127.0.0.1.
class RealSmtpTest : public SandboxTest {
protected:
    // The server stores what it receives under /srv/smtp in the sandbox. A failed start stops the
    // test and prints the server's error.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Mkdir("/srv/smtp");
        ASSERT_TRUE(server.Start(sb.root() + "/.sim")) << server.error();
    }
    SmtpServer server{sb.P("/srv/smtp")};
};

// The bad addresses are sent first, so a message count of exactly one shows that none of them got
// through.
TEST_F(RealSmtpTest, MessageArrivesByteForByte) {
    VEXOMAILMSG m;
    memset(&m, 0, sizeof(m));
    m.szServer = const_cast<char*>("mail.test");
    m.szTo = const_cast<char*>("admin@example.com");
    m.szFrom = const_cast<char*>("box@example.com");
    m.szText = const_cast<char*>(kBareCrText);
    m.szFromName = const_cast<char*>("Zandor");
    for (const char* bad : kBadAddresses) {
        VEXOMAILMSG b = m;
        b.szTo = const_cast<char*>(bad);
        EXPECT_EQ(VEXOSMTPSend(1, &b), -1) << bad;
        b = m;
        b.szFrom = const_cast<char*>(bad);
        EXPECT_EQ(VEXOSMTPSend(1, &b), -1) << bad;
    }
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    const auto got = server.Messages();
    ASSERT_EQ(got.size(), 1u);  // only the good one
    EXPECT_EQ(got[0].from, "box@example.com");
    EXPECT_EQ(got[0].to, std::vector<std::string>{"admin@example.com"});
    // The receiving server strips the dot-stuffing, so the single dots of kBareCrText return as
    // written. The extra CR LF the client adds before the terminator remains part of the content.
    EXPECT_EQ(got[0].content,
              "From: \"" + HostName() + "-Zandor\" <box@example.com>\r\nTo: admin@example.com\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
              "Subject: Hello\r\n\r\nfirst\r\n.\r\nlast\r\n.\r\n.x\r\n\r\n");
}

TEST_F(SmtpTest, JapaneseAsciiMailIsSentUnchangedAsIso2022Jp) {
    // Upper-case "JPN" selects the Japanese form just as "jpn" does.
    VEXOMAILMSG m = Msg("Subject: Plain\n\nascii body\n", "JPN");
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    std::string s = peer.Sessions().at(0);
    // An ASCII-only mail keeps its bytes and declares ISO-2022-JP, with no
    // Content-Transfer-Encoding header.
    EXPECT_NE(s.find("Content-Type: text/plain; charset=ISO-2022-JP\r\nSubject: Plain\r\n\r\n"
                     "ascii body\r\n\r\n.\r\n"),
              std::string::npos);
    EXPECT_EQ(s.find("Content-Transfer-Encoding"), std::string::npos);
}

TEST_F(SmtpTest, JapaneseSubjectIsFoldedIntoEncodedWordsAndBodyConverted) {
    std::string kanji;
    // 30 characters give 60 JIS bytes, which is enough to force the subject across more than one
    // encoded word.
    for (int i = 0; i < 10; ++i) kanji += "日本語";  // 30 characters, 60 JIS bytes
    std::string text = "Subject: " + kanji + "\n\n本.\n";
    VEXOMAILMSG m = Msg(text.c_str(), "jpn");
    ASSERT_EQ(VEXOSMTPSend(1, &m), 0);
    std::string s = peer.Sessions().at(0);
    size_t start = s.find("Subject: ");
    ASSERT_NE(start, std::string::npos);
    size_t end = s.find("\r\n\r\n", start);
    // The offset 9 skips "Subject: ", and end stops at the blank line that closes the headers.
    std::string header = s.substr(start + 9, end - start - 9);
    // Several encoded words, each continuation line starting with a TAB.
    std::string jis;
    size_t words = 0, pos = 0;
    // 16 is the length of the "=?ISO-2022-JP?B?" prefix. Each decoded word must open with ESC $ B
    // and close with ESC ( B, 3 bytes each, and the substr keeps only the 2-byte pairs between
    // them.
    while ((pos = header.find("=?ISO-2022-JP?B?", pos)) != std::string::npos) {
        size_t close = header.find("?=", pos);
        std::string word = Base64Decode(header.substr(pos + 16, close - pos - 16));
        EXPECT_EQ(word.rfind("\x1b$B", 0), 0u);
        EXPECT_EQ(word.substr(word.size() - 3), "\x1b(B");
        jis += word.substr(3, word.size() - 6);
        // Every word after the first must be preceded by CR LF TAB, the folded continuation.
        if (words++) {
            EXPECT_EQ(header.substr(pos - 3, 3), "\r\n\t");
        }
        pos = close;
    }
    EXPECT_GE(words, 2u);
    std::string expect;
    // The expected bytes repeat the first three rows of the Shift-JIS table, in order.
    for (int i = 0; i < 10; ++i) expect += "\x46\x7C\x4B\x5C\x38\x6C";
    EXPECT_EQ(jis, expect);
    // The "." follows the escape back to ASCII on the same line, so the line does not begin with a
    // dot and is not stuffed.
    EXPECT_NE(s.find("\r\n\r\n\x1b$B\x4B\x5C\x1b(B.\r\n\r\n.\r\n", end), std::string::npos);
}

TEST_F(SmtpTest, ForkSenderFallsBackToTheSecondRecipientAsSender) {
    // A null message is refused with -1 before anything is sent.
    EXPECT_EQ(VEXOMailIForkSend(nullptr, "x@example.com"), -1);
    peer.refuse.insert("admin@example.com");
    VEXOMAILMSG m = Msg("Subject: x\n\nbody\n");
    // The first recipient is refused, and the call still returns 0 after a second mail goes out
    // using the second address as both sender and recipient. Both sessions are already recorded
    // when the call returns.
    ASSERT_EQ(VEXOMailIForkSend(&m, "second@example.com"), 0);
    auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0].find("RCPT To: <admin@example.com>"), std::string::npos);
    EXPECT_NE(s[1].find("MAIL From: <second@example.com>\r\nRCPT To: <second@example.com>"),
              std::string::npos);
    EXPECT_NE(s[1].find("\r\n.\r\nQuit\r\n"), std::string::npos);
}

TEST_F(SmtpTest, NoticeGoesToTheSendersWhenTheMailFails) {
    peer.refuse.insert("admin@example.com");
    // Four sessions are made. The second retries the refused recipient from the second sender. The
    // third sends the notice to the first sender with a separator line and the original mail after
    // it. The fourth goes from the first sender to the second.
    ASSERT_EQ(VEXOMailIForkSendWithNotice("mail.test", "admin@example.com", "Subject: x\n\nbody\n",
                                          "Zandor", "one@example.com", "two@example.com",
                                          "Subject: notice\n\ncould not mail", "log text", "enu"),
              0);
    auto s = peer.Sessions();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_NE(s[1].find("MAIL From: <two@example.com>\r\nRCPT To: <admin@example.com>"),
              std::string::npos);
    EXPECT_NE(s[2].find("RCPT To: <one@example.com>"), std::string::npos);
    EXPECT_NE(s[2].find("could not mail\r\n\r\n----------------------------------\r\n\r\n"
                        "Subject: x\r\n"),
              std::string::npos);
    EXPECT_NE(s[3].find("MAIL From: <one@example.com>\r\nRCPT To: <two@example.com>"),
              std::string::npos);
    // A null server is refused with -1.
    EXPECT_EQ(VEXOMailIForkSendWithNotice(nullptr, "a", "b", "c", "d", "", nullptr, nullptr, nullptr),
              -1);
}

}  // namespace
