// Configuration backup categories of the system settings: time and NTP, host
// name, code page, event mail, AppleTalk transports, workgroup and WINS,
// PPPoE account, MTU and power recovery.
//
// Every export gathers the live settings, then writes one block (header,
// items, patched size). Every import reads its items, then the live
// settings, and changes only what blOverwrite allows. The engine stops and
// starts the network services around an import, so no import restarts a
// daemon itself. Secrets (the PPPoE password) never reach a log line and are
// wiped from memory after use.
#include <errno.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vexo_apple.h"
#include "vexo_board.h"
#include "vexo_internal.h"
#include "vexo_intdisk.h"
#include "vexo_log.h"
#include "vexo_mail.h"
#include "vexo_net.h"
#include "vexo_netlink.h"
#include "vexo_netserv.h"
#include "vexo_sysbackup.h"
#include "vexo_time.h"
#include "vexo_win.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_valid.h"
#include "vexo_setcheck.h"
#include "vexosysbackup_items.h"

using namespace vexo::sysbkp::item;

namespace {

// Key in SZF_VEXO_INFO that holds the power-recovery text. Export writes it as read, and import
// compares the block's text with it unchanged.
const char kRCPowerKey[] = "enableRCPower";
// Feature key passed to Supported. Both power-recovery calls return 0 at once when it is not
// supported.
const char kSupportRCPower[] = "supportrcpower";

// Copies a text into a fixed field; false when it does not fit whole.
bool CopyField(char* field, size_t cb, const std::string& text) {
    // The terminator needs a byte of its own. With cb 32, a 31-character text fits and a
    // 32-character one fails, leaving the field untouched.
    if (text.size() >= cb) return false;
    // The size + 1 bytes include the string's terminating NUL, so the field is always terminated
    // on success.
    memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// Copies at most max characters of text into a field of max + 1 bytes.
void CutField(char* field, size_t max, const std::string& text) {
    // Takes the smaller of the text length and max. With max 31 and a 40-character text, 31
    // characters are copied and field[31] gets the NUL; callers pass sizeof field - 1 so that
    // index exists.
    const size_t n = text.size() < max ? text.size() : max;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The time-zone setting: a size query, then the read.
bool ReadZone(std::string* zone) {
    int needed = 0;
    // The first call passes no buffer to learn the size; a negative result or a non-positive size
    // counts as failure.
    if (VEXOZoneGet(nullptr, 0, &needed) < 0 || needed <= 0) return false;
    // One byte beyond needed stays zero, so the text is terminated even when the getter fills all
    // needed bytes.
    std::vector<char> buf(size_t(needed) + 1, '\0');
    if (VEXOZoneGet(buf.data(), unsigned(needed), &needed) < 0) return false;
    // assign stops at the first NUL, so any trailing zero bytes are dropped.
    zone->assign(buf.data());
    return true;
}

// The event-mail settings as VEXOMailGet packs them.
struct MailRecord {
    // Copies of the three mail texts, so the record never points into the getter's buffer after it
    // is freed.
    std::string server, mail1, mail2;
    // Kept as int32_t because the block stores it with L, and BKPIGetMail reads it back into this
    // field.
    int32_t test = 0;
};

bool ReadMail(MailRecord* rec) {
    int needed = 0;
    // The size must at least hold a VEXOMAIL, since the text pointers are read from that header
    // after the fill.
    if (VEXOMailGet(1, nullptr, 0, &needed) < 0 || needed < int(sizeof(VEXOMAIL))) return false;
    // calloc zeroes the buffer, so a text pointer the getter leaves unset reads as null below.
    VEXOMAIL* buf = static_cast<VEXOMAIL*>(calloc(1, size_t(needed)));
    if (!buf) return false;
    const bool ok = VEXOMailGet(1, buf, needed, &needed) >= 0;
    if (ok) {
        // Null text pointers become empty strings rather than being dereferenced.
        rec->server = buf->szServer ? buf->szServer : "";
        rec->mail1 = buf->szMail1 ? buf->szMail1 : "";
        rec->mail2 = buf->szMail2 ? buf->szMail2 : "";
        rec->test = buf->blTest;
    }
    // Every text has been copied into rec before this, so freeing the buffer leaves rec whole.
    free(buf);
    return ok;
}

// The workgroup record: a size query, then the fill. 1, 0 out of memory,
// -1 when the getter fails.
int ReadWin(std::string* workgroup, uint32_t* wins) {
    int needed = 0;
    // A failing size query, or a size smaller than the record header, is reported as -1, the same
    // as a failing fill.
    if (VEXOWinGetConf(1, nullptr, 0, &needed) < 0 || needed < int(sizeof(VEXOWINCONF))) return -1;
    VEXOWINCONF* buf = static_cast<VEXOWINCONF*>(calloc(1, size_t(needed)));
    if (!buf) return 0;
    // Unlike the mail getter, a zero result here counts as failure, and only a positive one fills
    // the outputs.
    const bool ok = VEXOWinGetConf(1, buf, needed, &needed) > 0;
    if (ok) {
        workgroup->assign(buf->szWorkgroup ? buf->szWorkgroup : "");
        *wins = buf->ulWINSServer;
    }
    free(buf);
    // Maps the fill result onto the 1 / -1 codes; 0 is returned only from the calloc failure
    // above.
    return ok ? 1 : -1;
}

// The run flag and the three NTP texts must all match. The time import uses it only when
// blOverwrite is set, to skip a set that would change nothing.
bool SameNTP(const VEXONTPCONF& a, const VEXONTPCONF& b) {
    return a.blRun == b.blRun && strcmp(a.szPeriod, b.szPeriod) == 0 &&
           strcmp(a.szServer, b.szServer) == 0 && strcmp(a.szServerBackup, b.szServerBackup) == 0;
}

// The PPPoE account with its password wiped when it goes.
struct PPPoEAccount {
    // Zeroed on construction so user and password are terminated before any fill.
    VEXOPPPOECONF conf;
    PPPoEAccount() { memset(&conf, 0, sizeof conf); }
    // Wipes the whole record, password included, on every path out of the scope that owns it.
    ~PPPoEAccount() { Wipe(&conf, sizeof conf); }
    // Copying is deleted so no second copy of the password can outlive the wipe.
    PPPoEAccount(const PPPoEAccount&) = delete;
    PPPoEAccount& operator=(const PPPoEAccount&) = delete;
};

}  // namespace

// A mail block's three texts and test flag, in order.
static int BKPIGetMail(int fd, MailRecord* rec) {
    // Reads stop at the first missing item through the || chain, and the order server, first
    // recipient, second recipient, test flag matches what VEXOSysbkpMailExport writes.
    BlockReader in("BKPIGetMail", fd);
    if (!in.S("smtp server", &rec->server) || !in.S("first recipient", &rec->mail1) ||
        !in.S("second recipient", &rec->mail2) || !in.L("test flag", &rec->test))
        return -1;
    // 0 only when all four items were read; the caller turns -1 into the mail import event.
    return 0;
}

extern "C" {

// ---- Time and NTP ------------------------------------------------------------------

int VEXOSysbkpTimeExport(int fd) {
    // fn and evt are captured by the lambda, so every log line and failure event name this export;
    // the same pattern opens every call below.
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_TIME_EXPORT;
    return Guard(fn, evt, [&] {
        VEXOTIME now;
        VEXONTPCONF ntp;
        // Zeroed so the NTP texts are terminated even if the getter leaves bytes unset.
        memset(&ntp, 0, sizeof ntp);
        std::string zone;
        int daylight = 0;
        // All four getters run before Begin, so a failure here returns before any block header is
        // written.
        if (VEXOTimeGet(&now) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get time", fn, __LINE__);
            return Event(evt);
        }
        if (VEXONTPConfGet(&ntp) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get NTP setting", fn, __LINE__);
            return Event(evt);
        }
        if (!ReadZone(&zone)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get timezone", fn, __LINE__);
            return Event(evt);
        }
        if (VEXOZoneIsDayLightSaving(&daylight) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get daylight saving", fn, __LINE__);
            return Event(evt);
        }
        char stamp[64];
        // %4d pads the year to four characters and the other fields to two digits; import reads
        // this text only to stay in step and never applies it.
        snprintf(stamp, sizeof stamp, "%4d/%02d/%02d %02d:%02d:%02d", now.year, now.month, now.day,
                 now.hour, now.minute, now.second);
        // Items go out in the order stamp, run flag, period, server, backup server, zone, daylight
        // flag, which the import reads back one for one.
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_TIME)) return Event(evt);
        out.S(stamp);
        out.L(ntp.blRun);
        out.S(ntp.szPeriod);
        out.S(ntp.szServer);
        out.S(ntp.szServerBackup);
        out.S(zone.c_str());
        out.L(daylight);
        // The export succeeds only when End completes the block; otherwise the failure value comes
        // from Event.
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpTimeImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_TIME_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        std::string stamp, period, server, backup, zone;
        int32_t run = 0, daylight = 0;
        // The read order must match the export exactly, since each item is taken in sequence from
        // fd.
        if (!in.S("time", &stamp) || !in.L("ntp flag", &run) || !in.S("ntp period", &period) ||
            !in.S("ntp server", &server) || !in.S("ntp backup server", &backup) ||
            !in.S("timezone", &zone) || !in.L("daylight flag", &daylight))
            return Event(evt);

        VEXONTPCONF want;
        memset(&want, 0, sizeof want);
        // The run flag is copied as read; NtpConf below judges it together with the texts.
        want.blRun = run;
        // A text cut to its field would name another server: refuse it whole.
        if (!CopyField(want.szPeriod, sizeof want.szPeriod, period) ||
            !CopyField(want.szServer, sizeof want.szServer, server) ||
            !CopyField(want.szServerBackup, sizeof want.szServerBackup, backup)) {
            vexo::Log(LOG_ERR, "%s(%d): NTP setting too long", fn, __LINE__);
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return Event(evt);
        }
        // Checked whether or not they will be applied: nothing of a bad block is.
        if (!vexo::check::NtpConf(want)) return Refuse(fn, evt, "NTP setting");
        // An empty zone is checked only under overwrite; without overwrite an empty zone passes,
        // because the zone is applied only when blOverwrite is set.
        if ((blOverwrite || !zone.empty()) && !vexo::check::Zone(zone.c_str())) return Refuse(fn, evt, "time zone");

        VEXONTPCONF live;
        memset(&live, 0, sizeof live);
        if (VEXONTPConfGet(&live) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get current NTP setting", fn, __LINE__);
            return Event(evt);
        }
        // NTP is applied whenever it is not running on the device, even without blOverwrite. For
        // example, live.blRun 0 with blOverwrite 0 still calls VEXONTPConfSet. A running NTP is
        // replaced only under overwrite and only when SameNTP finds a difference.
        if (live.blRun == 0 || (blOverwrite && !SameNTP(want, live))) {
            if (VEXONTPConfSet(&want) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set NTP", fn, __LINE__);
                return Event(evt);
            }
        }

        std::string liveZone;
        int liveDaylight = 0;
        if (!ReadZone(&liveZone)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get timezone", fn, __LINE__);
            return Event(evt);
        }
        if (VEXOZoneIsDayLightSaving(&liveDaylight) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get daylight saving", fn, __LINE__);
            return Event(evt);
        }
        // Zone and daylight flag are set together in one call when either differs, and only under
        // overwrite.
        if (blOverwrite && (liveDaylight != daylight || liveZone != zone)) {
            if (VEXOZoneSet(zone.c_str(), daylight) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set timezone", fn, __LINE__);
                return Event(evt);
            }
        }
        return 0;  // the exported clock time is never applied
    });
}

// ---- Host name ---------------------------------------------------------------------

int VEXOSysbkpHostnameExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_HOSTNAME_EXPORT;
    return Guard(fn, evt, [&] {
        // VEXOLnxGetHostname takes no size, so the buffer is zeroed first and its last byte forced
        // to NUL below.
        char name[64];
        memset(name, 0, sizeof name);
        if (VEXOLnxGetHostname(name) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOLnxGetHostname failed.(%X)", fn, __LINE__, VLIBErrGet());
            return Event(evt);
        }
        // Forces a terminator whatever the getter wrote, so out.S never reads past the buffer.
        name[sizeof name - 1] = '\0';
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_HOSTNAME)) return Event(evt);
        out.S(name);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpHostnameImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_HOSTNAME_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        std::string name;
        if (!in.S("hostname", &name)) return Event(evt);
        // The name is validated before the live read, so an invalid block fails even when nothing
        // would be applied.
        if (!BlVLIBIsHostName(name.c_str())) return Refuse(fn, evt, "host name");
        char live[64];
        memset(live, 0, sizeof live);
        if (VEXOLnxGetHostname(live) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): VEXOLnxGetHostname failed.(%X)", fn, __LINE__, VLIBErrGet());
            return Event(evt);
        }
        live[sizeof live - 1] = '\0';
        // Compares the block's std::string with the terminated live buffer, and sets only when
        // they differ under overwrite.
        if (blOverwrite && name != live) {
            const int r = VEXOLnxSetHostname(name.c_str());
            if (r < 0) {
                vexo::Log(LOG_ERR, "%s(%d): call VEXOLnxSetHostname and fail and return %d, errno=0x%04X\n",
                          fn, __LINE__, r, VLIBErrGet());
                return Event(evt);
            }
        }
        return 0;
    });
}

// ---- Language ----------------------------------------------------------------------

int VEXOSysbkpLangExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_LANGUAGE_EXPORT;
    return Guard(fn, evt, [&] {
        int index = 0;
        // Only the SMB code page index is exported; import reads and sets the same kind.
        if (VEXOCodePageGet(VEXO_CODEPAGE_KIND_SMB, &index) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get codepage", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_LANGUAGE)) return Event(evt);
        out.L(index);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpLangImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_LANGUAGE_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        int32_t index = 0;
        if (!in.L("codepage", &index)) return Event(evt);
        // Negative indexes are refused before the unsigned cast, so -1 never becomes a huge index
        // that CodePage would be asked about.
        if (index < 0 || !vexo::check::CodePage(unsigned(index))) return Refuse(fn, evt, "code page");
        int live = 0;
        if (VEXOCodePageGet(VEXO_CODEPAGE_KIND_SMB, &live) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get codepage", fn, __LINE__);
            return Event(evt);
        }
        // The stored int32_t and the live int compare directly, and the value is set only under
        // overwrite when they differ.
        if (blOverwrite && live != index) {
            if (VEXOCodePageSet(VEXO_CODEPAGE_KIND_SMB, unsigned(index)) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set code page", fn, __LINE__);
                return Event(evt);
            }
        }
        return 0;
    });
}

// ---- Event mail --------------------------------------------------------------------

int VEXOSysbkpMailExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_MAIL_EXPORT;
    return Guard(fn, evt, [&] {
        MailRecord mail;
        if (!ReadMail(&mail)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get mail setting", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_MAIL)) return Event(evt);
        out.S(mail.server.c_str());
        out.S(mail.mail1.c_str());
        out.S(mail.mail2.c_str());
        out.L(mail.test);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpMailImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_MAIL_IMPORT;
    return Guard(fn, evt, [&] {
        MailRecord mail;
        // Reads and validates the whole block before any live value is looked at.
        if (BKPIGetMail(fd, &mail) != 0) return Event(evt);
        if (!vexo::check::MailSending(mail.server.c_str(), mail.mail1.c_str(), mail.mail2.c_str()))
            return Refuse(fn, evt, "mail setting");

        char smtp[256] = "", mail1[256] = "";
        // Live SMTP server and first recipient come straight from the info file; both decide below
        // whether mail is already set up.
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_MAIL_SMTP, smtp, sizeof smtp, 0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get event_smtp", fn, __LINE__);
            return Event(evt);
        }
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_MAIL_MAIL1, mail1, sizeof mail1, 0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get event_email1", fn, __LINE__);
            return Event(evt);
        }
        // Mail counts as configured when either live key is non-empty. Then the block is applied
        // only under overwrite, and only when server or first recipient differs; the second
        // recipient and test flag are not compared. With both keys empty, the block is written
        // even without overwrite.
        if (smtp[0] || mail1[0]) {
            if (!blOverwrite || (mail.server == smtp && mail.mail1 == mail1)) return 0;
        }

        // Sending settings only: the account fields stay as they are.
        VEXOMAIL rec;
        memset(&rec, 0, sizeof rec);
        // The record points into the strings of mail, which outlive the VEXOMailSet call.
        rec.szServer = &mail.server[0];
        rec.szMail1 = &mail.mail1[0];
        rec.szMail2 = &mail.mail2[0];
        rec.blTest = 0;  // no test mail while settings are being restored
        if (VEXOMailSet(1, &rec) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): call VEXOMailSet fail", fn, __LINE__);
            return Event(evt);
        }
        // The lock is taken only after VEXOMailSet returns, around the direct write of the test
        // flag to the info file.
        vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) {
            vexo::Log(LOG_ERR, "%s(%d): fail to lock %s", fn, __LINE__, SZF_VEXO_INFO);
            return Event(evt);
        }
        // The test flag is stored as "on" or "off" in the key="value" form.
        if (VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_MAIL_TEST, mail.test ? "on" : "off",
                                "%s=\"%s\"\n") < 0) {
            vexo::Log(LOG_ERR, "%s(%d): call VEXOMailSet fail", fn, __LINE__);
            return Event(evt);
        }
        // Released explicitly so an unlock failure can be reported as an import failure.
        if (lock.Release() != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to unlock %s", fn, __LINE__, SZF_VEXO_INFO);
            return Event(evt);
        }
        return 0;
    });
}

// ---- AppleTalk ---------------------------------------------------------------------

int VEXOSysbkpAppleExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_APPLE_EXPORT;
    return Guard(fn, evt, [&] {
        // A negative result is failure; otherwise the value is a bit set of AppleTalk transports.
        const int bits = VEXOAppleQueryNetwork();
        if (bits < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get AppleTalk network", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_APPLE)) return Event(evt);
        // Only the TCP and DDP bits are kept, so other bits in the query result never reach the
        // block.
        out.L(bits & (VEXO_APPLE_TCP | VEXO_APPLE_DDP));
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpAppleImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_APPLE_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        int32_t bits = 0;
        // The item is read even when it will not be applied, so the block is consumed either way.
        if (!in.L("network", &bits)) return Event(evt);
        // Without overwrite, nothing is applied, whatever the live transports are.
        if (!blOverwrite) return 0;
        // No reload here: the engine starts every service after the import.
        const int r = VEXOAppleNetwork(unsigned(bits), VEXO_APPLE_TCP | VEXO_APPLE_DDP, 0);
        if (r != 0) {
            vexo::Log(LOG_ERR, "VEXOAppleNetwork(%08lX) returned %d, errno=08%lX\n",
                      static_cast<unsigned long>(uint32_t(bits)), r,
                      static_cast<unsigned long>(uint32_t(VLIBErrGet())));
            // The event is still raised, but the caller gets VEXOAppleNetwork's own result r
            // instead of Event's value.
            Event(evt);
            return r;
        }
        return 0;
    });
}

// ---- Workgroup and WINS ------------------------------------------------------------

int VEXOSysbkpWindowsExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_WINDOWS_EXPORT;
    return Guard(fn, evt, [&] {
        std::string workgroup;
        uint32_t wins = 0;
        // ReadWin returns 1 on success, 0 when calloc fails and -1 when the getter fails; the log
        // text below tells the two failures apart.
        const int r = ReadWin(&workgroup, &wins);
        if (r <= 0) {
            vexo::Log(LOG_ERR, r == 0 ? "%s(%d) Out of memory.\n" : "%s(%d)VEXOWinGetConf() failed\n",
                      fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_WINDOWS)) return Event(evt);
        out.S(workgroup.c_str());
        // The WINS address is stored as a signed 32-bit item; import casts it back to uint32_t, so
        // the bit pattern survives.
        out.L(int32_t(wins));
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpWindowsImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_WINDOWS_IMPORT;
    return Guard(fn, evt, [&] {
        std::string liveGroup;
        uint32_t liveWins = 0;
        // The live record is read before the block, so a failure here returns before any item is
        // taken from fd.
        const int r = ReadWin(&liveGroup, &liveWins);
        if (r <= 0) {
            vexo::Log(LOG_ERR, r == 0 ? "%s(%d) Out of memory.\n" : "%s(%d)VEXOWinGetConf() failed\n",
                      fn, __LINE__);
            return Event(evt);
        }
        BlockReader in(fn, fd);
        std::string workgroup;
        int32_t wins = 0;
        if (!in.S("workgroup", &workgroup) || !in.L("wins server", &wins)) return Event(evt);
        if (!BlVLIBIsWorkgroupName(workgroup.c_str())) return Refuse(fn, evt, "workgroup");
        // Applied only under overwrite and only when the workgroup or WINS address differs from
        // the live record.
        if (blOverwrite && (workgroup != liveGroup || uint32_t(wins) != liveWins)) {
            VEXOWINCONF conf;
            // Points into workgroup, which lives until the lambda returns, beyond the
            // VEXOWinSetConf call.
            conf.szWorkgroup = &workgroup[0];
            conf.ulWINSServer = uint32_t(wins);
            if (VEXOWinSetConf(1, &conf) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set windows config", fn, __LINE__);
                return Event(evt);
            }
        }
        return 0;
    });
}

// ---- PPPoE -------------------------------------------------------------------------

int VEXOSysbkpPPPoEExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_PPPOE_EXPORT;
    return Guard(fn, evt, [&] {
        // A negative status is failure; the export keeps only whether it equals 1.
        const int state = VEXOPPPoEStatusGet();
        if (state < 0) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to check PPPoE status.", fn, __LINE__);
            return Event(evt);
        }
        PPPoEAccount account;
        if (VEXOPPPoEConfGet(&account.conf) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get PPPoE setting", fn, __LINE__);
            return Event(evt);
        }
        // Forces terminators so out.S below stays within the fixed fields whatever the getter
        // wrote.
        account.conf.user[sizeof account.conf.user - 1] = '\0';
        account.conf.password[sizeof account.conf.password - 1] = '\0';
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_PPPOE)) return Event(evt);
        // Only status 1 is stored as running; any other non-negative status is stored as 0.
        out.L(state == 1 ? 1 : 0);
        out.S(account.conf.user);
        out.S(account.conf.password);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpPPPoEImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_PPPOE_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        int32_t state = 0;
        std::string user, password;
        // Declared before the reads, so the password string is wiped on every return of the
        // lambda, including a failed read.
        struct WipeOnExit {
            std::string& s;
            ~WipeOnExit() { Wipe(s); }
        } wipe{password};
        if (!in.L("pppoe state", &state) || !in.S("pppoe user", &user) ||
            !in.S("pppoe password", &password))
            return Event(evt);
        PPPoEAccount want;
        // Unlike the NTP texts, an over-long user or password is cut to its field rather than
        // refused; CutField gets sizeof - 1 so the NUL fits.
        CutField(want.conf.user, sizeof want.conf.user - 1, user);
        CutField(want.conf.password, sizeof want.conf.password - 1, password);
        // The cut values are validated, so the check sees exactly what would be applied.
        if (!vexo::check::PppAccount(want.conf.user, want.conf.password)) return Refuse(fn, evt, "PPPoE account");

        PPPoEAccount live;
        if (VEXOPPPoEConfGet(&live.conf) < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to get old PPPoE setting", fn, __LINE__);
            return Event(evt);
        }
        live.conf.user[sizeof live.conf.user - 1] = '\0';
        live.conf.password[sizeof live.conf.password - 1] = '\0';
        // Only -1 is treated as a status failure here, while the export treats any negative status
        // as one.
        const int liveState = VEXOPPPoEStatusGet();
        if (liveState == -1) {
            vexo::Log(LOG_ERR, "%s(%d): Failed to check PPPoE status.", fn, __LINE__);
            return Event(evt);
        }

        // The device counts as configured when the status is non-zero or a user or password is
        // stored.
        const bool configured = liveState != 0 || live.conf.user[0] || live.conf.password[0];
        const bool same = state == liveState && strcmp(want.conf.user, live.conf.user) == 0 &&
                          strcmp(want.conf.password, live.conf.password) == 0;
        // A configured device is left alone when the block matches it or overwrite is off. An
        // unconfigured one takes the block even without overwrite; for example, status 0 with
        // empty user and password goes on to the set below.
        if (configured && (same || !blOverwrite)) {
            vexo::Log(LOG_ERR, "%s (%d)Skip restore PPPoE", fn, __LINE__);
            return 0;
        }

        // With a running connection, a running backup leaves both account and connection
        // untouched. A stopped backup stops the service first, then stores the new account, and
        // the service stays off.
        if (liveState == 1) {
            if (state == 1) return 0;  // a running connection stays as it is
            if (VEXOPPPoEService(0) == -1) {
                vexo::Log(LOG_ERR, "%s(%d): Failed to disable PPPoE", fn, __LINE__);
                return Event(evt);
            }
            if (VEXOPPPoEConfSet(&want.conf) < 0) {
                vexo::Log(LOG_ERR, "%s (%d) Failed to set new PPPoE config", fn, __LINE__);
                return Event(evt);
            }
            return 0;
        }

        // When not running, the account is stored first, then the service is switched to the
        // backup's state.
        if (VEXOPPPoEConfSet(&want.conf) < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to set new PPPoE config", fn, __LINE__);
            return Event(evt);
        }
        const bool on = state == 1;
        if (VEXOPPPoEService(on ? 1 : 0) == -1) {
            // The rollback's own result is not checked; the failure is reported either way.
            VEXOPPPoEConfSet(&live.conf);  // the account that worked before
            vexo::Log(LOG_ERR, on ? "%s(%d): Failed to enable PPPoE" : "%s(%d): Failed to disable PPPoE",
                      fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- MTU ---------------------------------------------------------------------------

int VEXOSysbkpMTUExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_MTU_EXPORT;
    return Guard(fn, evt, [&] {
        // Without MTU support the export returns 0 and writes no block.
        if (!Supported(SZK_SUPPORT_MTU)) return 0;
        const int mtu = VEXONetGetMTUValue();
        // Any value below 1 is taken as a failed read.
        if (mtu < 1) {
            vexo::Log(LOG_ERR, "%s(%d): get MTU setting failed", fn, __LINE__);
            return Event(evt);
        }
        char text[16];
        // Stored as decimal text; import compares against the same form.
        snprintf(text, sizeof text, "%d", mtu);
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_MTU)) return Event(evt);
        out.S(text);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpMTUImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_MTU_IMPORT;
    return Guard(fn, evt, [&] {
        // Without MTU support the import returns 0 before reading, so no item is taken from fd.
        if (!Supported(SZK_SUPPORT_MTU)) return 0;
        BlockReader in(fn, fd);
        std::string value;
        if (!in.S("mtu", &value)) return Event(evt);
        if (!vexo::check::Mtu(value.c_str())) return Refuse(fn, evt, "MTU");
        const int mtu = VEXONetGetMTUValue();
        if (mtu <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): check MTU setting failed", fn, __LINE__);
            return Event(evt);
        }
        // The text is compared with the live value printed as decimal. For example, "1492" against
        // a live 1500 gives "1500", which differs, so the value is set under overwrite.
        if (blOverwrite && value != std::to_string(mtu)) {
            if (VEXONetSetMTUValue(value.c_str()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): call VEXONetSetMTUValue to set MTU value failed", fn, __LINE__);
                return Event(evt);
            }
        }
        return 0;
    });
}

// ---- Power recovery ----------------------------------------------------------------

int VEXOSysbkpRCPowerExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RCPOWER_EXPORT;
    return Guard(fn, evt, [&] {
        if (!Supported(kSupportRCPower)) return 0;
        // The value is read as text into 12 bytes and written to the block unchanged.
        char value[12] = "";
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, kRCPowerKey, value, sizeof value, 0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get %s", fn, __LINE__, kRCPowerKey);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_RCPOWER)) return Event(evt);
        out.S(value);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpRCPowerImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RCPOWER_IMPORT;
    return Guard(fn, evt, [&] {
        if (!Supported(kSupportRCPower)) return 0;
        BlockReader in(fn, fd);
        std::string value;
        if (!in.S("power recovery", &value)) return Event(evt);
        char live[12] = "";
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, kRCPowerKey, live, sizeof live, 0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get %s", fn, __LINE__, kRCPowerKey);
            return Event(evt);
        }
        // Equal texts, or no overwrite, leave power recovery as it is.
        if (value == live || !blOverwrite) return 0;
        // Only the exact text "yes" turns recovery on; any other text turns it off.
        const bool on = value == "yes";
        // The hardware is switched before the stored setting, so a failure in VEXOSetRCPowerConfig
        // leaves the hardware already changed.
        if (VEXOHWExternalControl(on ? VEXO_HW_CTRL_POWER_RECOVER_ON : VEXO_HW_CTRL_POWER_RECOVER_OFF, 0,
                                  nullptr) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) Failed to call VEXOHWExternalControl to set Power Recovery", fn,
                      __LINE__);
            return Event(evt);
        }
        if (VEXOSetRCPowerConfig(on ? 1 : 0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) Failed to call VEXOSetRCPowerConfig to set Power Recovery Config",
                      fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

}  // extern "C"
