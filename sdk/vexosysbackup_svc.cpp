// Configuration backup categories of the services and devices: disk
// spin-down, FTP server, USB backup schedule and share list, photo service,
// HTTP port, USB copy folder, web service, disk write cache, download service
// and database server.
//
// Every import reads its items and checks them whole before its first
// setter: a block with one bad value fails its category with nothing
// written. The engine stops and starts the network services around an
// import, so the switches here change settings without restarting daemons
// beyond what their setters do.
#include <strings.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexo_disk.h"
#include "vexo_download.h"
#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_netserv.h"
#include "vexo_share.h"
#include "vexo_sys.h"
#include "vexo_sysbackup.h"
#include "vexo_usbcopy.h"
#include "vexosysbackup_items.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_unicode.h"

using namespace vexo::sysbkp::item;

namespace {

// Command path that names the USB backup entry in the scheduler; the same string is passed to get,
// set and remove, so the schedule is found by its command.
const char kUSBBkpCommand[] = "/usr/vexo/bin/vexousbbkp";
// Keys of the main settings file: the comma-separated USB backup share list, the share limit that
// gates the list's export, and the USB copy destination folder.
const char kUSBBkpShares[] = "usbbkpshares";
const char kMaxShares[] = "maxshares";
const char kUSBCopyFolder[] = "usbcopyfolder";
const int kShareSlot = 493;

// 1 when the key of the main settings file is "yes" in any case, else 0.
int32_t YesFlag(const char* key) {
    // Only a positive lookup result counts as found, so an absent key, an unreadable file and any
    // value other than "yes" all give 0 and an export writes 0 rather than failing.
    char value[32] = "";
    return VLIBFileGetKeyValue(SZF_VEXO_INFO, key, value, sizeof value, 0) > 0 && strcasecmp(value, "yes") == 0
                   ? 1
                   : 0;
}

// A key of the main settings file read whole; false when it cannot be read.
// An absent key gives "" unless `absentFails`.
bool KeyWhole(const char* key, std::string* out, bool absentFails = false) {
    // The first lookup passes no buffer and is read as the value's length: negative fails, zero
    // means the key is absent or empty.
    const int need = VLIBFileGetKeyValue(SZF_VEXO_INFO, key, nullptr, 0, 0);
    if (need < 0) return false;
    if (need == 0) {
        out->clear();
        return !absentFails;
    }
    // One extra zeroed byte keeps the text terminated; a length of 12 gives a 13-byte buffer.
    std::vector<char> buf(size_t(need) + 1, '\0');
    // The second lookup must succeed again, so a key that disappears between the two calls fails
    // instead of giving "".
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, key, buf.data(), int(buf.size()), 0) <= 0) return false;
    out->assign(buf.data());
    return true;
}

// Only 0 and 1 pass; a backup holding 2 for a switch is refused rather than treated as on.
bool IsFlag(int32_t v) { return v == 0 || v == 1; }

// 1 to 5 digits naming a port 1..65535.
bool IsPortText(const std::string& t) {
    // The length limit keeps strtol far from overflow: the largest accepted text is "99999", which
    // the range check then refuses, as it does "0"; "00080" passes as port 80.
    if (t.empty() || t.size() > 5) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    const long v = strtol(t.c_str(), nullptr, 10);
    return v >= 1 && v <= 65535;
}

bool IsPort(int32_t v) { return v >= 1 && v <= 65535; }

// "HH:MM-HH:MM" with hours 0..23 and minutes 0..59.
bool IsWindow(const std::string& w) {
    // Positions are fixed, so "08:00-17:30" passes and "8:00-17:30" fails on size; the start may
    // be later than the end, as in "22:00-06:00".
    if (w.size() != 11 || w[2] != ':' || w[5] != '-' || w[8] != ':') return false;
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u})
        if (w[i] < '0' || w[i] > '9') return false;
    // Two digits from the given position: num(6) of "08:00-17:30" is 17.
    auto num = [&](size_t at) { return (w[at] - '0') * 10 + (w[at + 1] - '0'); };
    return num(0) <= 23 && num(3) <= 59 && num(6) <= 23 && num(9) <= 59;
}

bool HasControlOrQuote(const std::string& s) {
    // Bytes below 0x20, DEL and the double quote make the text count as bad; other bytes,
    // including non-ASCII, pass.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == '"') return true;
    return false;
}

// The normal shares' names, after a size query.
bool NormalShares(std::vector<std::string>* names) {
    int needed = 0;
    // The size query fills `needed` with a byte count; a negative return fails the whole
    // enumeration.
    if (VEXOShareEnum1(nullptr, 0, &needed, VEXO_SHARE_KIND_NORMAL) < 0) return false;
    names->clear();
    // No normal shares gives an empty list and success, so the caller then keeps no names.
    if (needed <= 0) return true;
    // The buffer is an array of pointers, sized from the byte count plus two zeroed slots; on a
    // 64-bit build 80 bytes give 12 slots.
    std::vector<char*> buf(size_t(needed) / sizeof(char*) + 2, nullptr);
    const int n = VEXOShareEnum1(buf.data(), int(buf.size() * sizeof(char*)), &needed, VEXO_SHARE_KIND_NORMAL);
    if (n < 0) return false;
    // Copying stops at the returned count or at the first null slot, whichever comes first.
    for (int i = 0; i < n && buf[size_t(i)]; ++i) names->emplace_back(buf[size_t(i)]);
    return true;
}

bool SameFtp(const VEXOFTPCONF& a, const VEXOFTPCONF& b) {
    // All ten fields are compared, the port as text; since import starts its wanted settings from
    // the live ones, only the five fields taken from the block can differ.
    return strcmp(a.port, b.port) == 0 && a.externalIp == b.externalIp && a.flowControl == b.flowControl &&
           a.maxUploadRate == b.maxUploadRate && a.maxDownloadRate == b.maxDownloadRate &&
           a.anonymous == b.anonymous && a.ipAutoDeny == b.ipAutoDeny && a.passiveLow == b.passiveLow &&
           a.passiveHigh == b.passiveHigh && a.onlySsl == b.onlySsl;
}

}  // namespace

extern "C" {

// ---- Disk spin-down ----------------------------------------------------------------

int VEXOSysbkpHDSleepTimeExport(int fd) {
    // The function name and event id are captured by the body so each log line and failure event
    // names this category.
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_HDDSLEEP_EXPORT;
    // Guard turns a thrown exception into a logged failure with the out-of-memory error and -1.
    return Guard(fn, evt, [&] {
        int minutes = 0;
        if (VEXOHDSleepTimeGet(&minutes) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get hd idle time", fn, __LINE__);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_HDDSLEEP)) return Event(evt);
        // A failed item write is logged and sticks inside the writer, so End then returns false
        // and the block fails.
        out.L(minutes);
        return out.End() ? 0 : Event(evt);
    });
}

// The middle argument is unused; nothing is set when the third is zero, though the block is still
// read so the stream moves past it.
int VEXOSysbkpHDSleepTimeImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_HDDSLEEP_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        int32_t minutes = 0;
        if (!in.L("hd idle time", &minutes)) return Event(evt);
        int live = 0;
        // The live value is needed even without overwriting, and failing to read it fails the
        // import.
        if (VEXOHDSleepTimeGet(&live) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get old hd idle time", fn, __LINE__);
            return Event(evt);
        }
        // The setter runs only on overwrite and only when the stored minutes differ from the live
        // ones; the minutes are passed on as read.
        if (blOverwrite && live != minutes) {
            const int r = VEXOHDSleepTimeSet(minutes);
            if (r != 0) {
                vexo::Log(LOG_ERR, "%s(%d): fail to set hd sleep time", fn, __LINE__);
                // The event is still recorded, but the setter's own nonzero code is returned
                // instead of -1.
                Event(evt);
                return r;
            }
        }
        return 0;
    });
}

// ---- FTP ---------------------------------------------------------------------------

int VEXOSysbkpRunFtpdExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNFTPD_EXPORT;
    return Guard(fn, evt, [&] {
        // -1 is a failure; 1 is written as running and any other status as stopped.
        const int state = VEXOFTPStatusGet();
        if (state == -1) {
            vexo::Log(LOG_ERR, "%s(%d): check ftp status failed", fn, __LINE__);
            return Event(evt);
        }
        VEXOFTPCONF conf;
        memset(&conf, 0, sizeof conf);
        if (VEXOFTPConfGet(&conf) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): get ftp config failed", fn, __LINE__);
            return Event(evt);
        }
        // The port field is forced to end in a terminator before it is written as a string.
        conf.port[sizeof conf.port - 1] = '\0';
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_RUNFTPD)) return Event(evt);
        // The item order here (state, port, flow control, upload rate, download rate, anonymous)
        // is the order the import reads them in.
        out.L(state == 1 ? 1 : 0);
        out.S(conf.port);
        out.L(conf.flowControl);
        out.L(conf.maxUploadRate);
        out.L(conf.maxDownloadRate);
        out.L(conf.anonymous);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpRunFtpdImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNFTPD_IMPORT;
    return Guard(fn, evt, [&] {
        VEXOFTPCONF live;
        memset(&live, 0, sizeof live);
        // The live settings are the base of the wanted ones, so fields the block does not carry
        // keep their current values.
        if (VEXOFTPConfGet(&live) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): get ftp config failed", fn, __LINE__);
            return Event(evt);
        }
        live.port[sizeof live.port - 1] = '\0';
        const int running = VEXOFTPStatusGet();
        if (running == -1) {
            vexo::Log(LOG_ERR, "%s(%d): check ftp status failed", fn, __LINE__);
            return Event(evt);
        }
        BlockReader in(fn, fd);
        int32_t state = 0, flow = 0, up = 0, down = 0, anon = 0;
        std::string port;
        // Items are read in export order and the chain stops at the first failed read, leaving
        // later items unread.
        if (!in.L("ftp state", &state) || !in.S("ftp port", &port) || !in.L("flow control", &flow) ||
            !in.L("max upload rate", &up) || !in.L("max download rate", &down) || !in.L("anonymous", &anon))
            return Event(evt);
        // Every item is checked before anything is set; the rates only need to be non-negative and
        // have no upper bound.
        if (!IsFlag(state) || !IsPortText(port) || !IsFlag(flow) || up < 0 || down < 0 || !IsFlag(anon))
            return Refuse(fn, evt, "ftp setting");

        VEXOFTPCONF want = live;
        // The checked port text has at most five digits, written into the fixed port field with a
        // terminator.
        snprintf(want.port, sizeof want.port, "%s", port.c_str());
        want.flowControl = flow;
        want.maxUploadRate = up;
        want.maxDownloadRate = down;
        want.anonymous = anon;
        const bool changed = !SameFtp(want, live);

        // After a changed configuration is stored the service is turned off, so the state step
        // below starts it again with the new settings.
        if (blOverwrite && changed) {
            if (VEXOFTPConfSet(&want) < 0) {
                vexo::Log(LOG_ERR, "%s(%d): call VEXOFTPConfSet to set ftpd config", fn, __LINE__);
                return Event(evt);
            }
            if (VEXOFTPIService(0) == -1) {
                vexo::Log(LOG_ERR, "%s(%d): call VEXOFTPIService to disable ftpd service", fn, __LINE__);
                return Event(evt);
            }
        }
        if (!blOverwrite) return 0;
        // With the backup saying on, the service is enabled unless it already ran and nothing
        // changed; after a change it was just stopped above, so it is always enabled again.
        if (state != 0) {
            if (!(running == 1 && !changed) && VEXOFTPIService(1) == -1) {
                vexo::Log(LOG_ERR, "%s(%d): call VEXOFTPIService to enable ftpd failed", fn, __LINE__);
                return Event(evt);
            }
        } else if (!(running != 1 && changed) && VEXOFTPIService(0) == -1) {
            vexo::Log(LOG_ERR, "%s(%d): call VEXOFTPIService to disable ftpd failed", fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- USB backup schedule -----------------------------------------------------------

int VEXOSysbkpUSBBkpScheduleExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USBBKP_SCHEDULE_EXPORT;
    return Guard(fn, evt, [&] {
        VEXOSCHEDULE s;
        memset(&s, 0, sizeof s);
        // A negative result fails; 1 means the schedule exists, and any other result is written as
        // off.
        const int r = VEXOScheduleGet(kUSBBkpCommand, &s);
        if (r < 0) {
            vexo::Log(LOG_ERR, "%s(%d): failed to get usb backup schedule.", fn, __LINE__);
            return Event(evt);
        }
        const bool on = r == 1;
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_USBBKP_SCHEDULE)) return Event(evt);
        out.L(on ? 1 : 0);
        // An off schedule writes -1 in each of the five time fields, whatever the stored structure
        // holds.
        out.L(on ? s.nMinute : -1);
        out.L(on ? s.nStartHour : -1);
        out.L(on ? s.nEndHour : -1);
        out.L(on ? s.nWeekday : -1);
        out.L(on ? s.nHourInterval : -1);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpUSBBkpScheduleImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USBBKP_SCHEDULE_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        int32_t on = 0, minute = 0, start = 0, end = 0, weekdays = 0, interval = 0;
        if (!in.L("schedule flag", &on) || !in.L("minute", &minute) || !in.L("start hour", &start) ||
            !in.L("last hour", &end) || !in.L("weekdays", &weekdays) || !in.L("hour interval", &interval))
            return Event(evt);
        // Only the on/off flag is checked; the five time fields go to the scheduler as read.
        if (!IsFlag(on)) return Refuse(fn, evt, "schedule flag");
        VEXOSCHEDULE live;
        memset(&live, 0, sizeof live);
        const int r = VEXOScheduleGet(kUSBBkpCommand, &live);
        // Only -1 is treated as a failure here, while the export fails on any negative result.
        if (r == -1) {
            vexo::Log(LOG_ERR, "%s(%d): check USB backup schedule setting failed", fn, __LINE__);
            return Event(evt);
        }
        if (!blOverwrite) return 0;
        const int liveOn = r == 1 ? 1 : 0;
        // Nothing is changed when the on state matches and either the schedule is off or all five
        // time fields equal the live ones.
        if (liveOn == on && (on == 0 || (minute == live.nMinute && start == live.nStartHour &&
                                         end == live.nEndHour && weekdays == live.nWeekday &&
                                         interval == live.nHourInterval)))
            return 0;
        if (on) {
            VEXOSCHEDULE s;
            memset(&s, 0, sizeof s);
            s.nMinute = minute;
            s.nStartHour = start;
            s.nEndHour = end;
            s.nWeekday = weekdays;
            s.nHourInterval = interval;
            // The command string is what identifies the entry, matching the one used by get and
            // remove.
            snprintf(s.szCommand, sizeof s.szCommand, "%s", kUSBBkpCommand);
            if (VEXOScheduleSet(&s) == -1) {
                vexo::Log(LOG_ERR, "%s(%d): call VEXOScheduleSet() to set USB backup schedule failed", fn,
                          __LINE__);
                return Event(evt);
            }
        } else if (VEXOScheduleRemove(kUSBBkpCommand) == -1) {
            vexo::Log(LOG_ERR, "%s(%d): call VEXOScheduleRemove() to disable USB backup schedule failed", fn,
                      __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- USB backup share list ---------------------------------------------------------

int VEXOSysbkpUSBBkpShareListExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USBBKP_SHARELIST_EXPORT;
    return Guard(fn, evt, [&] {
        char max[6] = "";
        char* end = nullptr;
        // The share limit must be a positive decimal with nothing after it, such as "128"; "0",
        // "12a" and a missing key fail the export, and the value is not used beyond this check.
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, kMaxShares, max, sizeof max, 0) <= 0 || strtol(max, &end, 10) <= 0 ||
            *end) {
            vexo::Log(LOG_ERR, "%s(%d): Cannot get key value of %s", fn, __LINE__, kMaxShares);
            return Event(evt);
        }
        // Read whole: a list longer than maxshares slots is still one list.
        std::string list;
        if (!KeyWhole(kUSBBkpShares, &list)) {
            vexo::Log(LOG_ERR, "%s(%d): Cannot get key value of %s", fn, __LINE__, kUSBBkpShares);
            return Event(evt);
        }
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_USBBKP_SHARELIST)) return Event(evt);
        out.S(list.c_str());
        return out.End() ? 0 : Event(evt);
    });
}

// The overwrite flag is ignored: the share list is always written, even when it matches the live
// one.
int VEXOSysbkpUSBBkpShareListImport(int fd, int, int) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USBBKP_SHARELIST_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        std::string list;
        if (!in.S("share list", &list)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read share list", fn, __LINE__);
            return Event(evt);
        }
        std::string kept;
        // An empty list skips the share enumeration and stores an empty value.
        if (!list.empty()) {
            std::vector<std::string> shares;
            if (!NormalShares(&shares)) {
                vexo::Log(LOG_ERR, "%s(%d): fail to enumerate shares", fn, __LINE__);
                return Event(evt);
            }
            // The list is split in place inside the string's own buffer, which is left cut up
            // after the loop.
            char* cursor = &list[0];
            while (char* piece = VLIBStrTok(&cursor, ",")) {
                // Empty pieces from doubled or trailing commas are skipped.
                if (!*piece) continue;
                for (const auto& s : shares) {
                    // Names are matched without regard to case as UTF-8, and the backup's own
                    // spelling is kept: "Public,gone,,media" with shares public and Media gives
                    // "Public,media".
                    if (VLIBUnicodeUTF8StrCaseCmp(piece, s.c_str()) == 0) {
                        if (!kept.empty()) kept += ",";
                        kept += piece;
                        break;
                    }
                }
            }
        }
        // The settings setter takes the settings lock, as every writer of the file does.
        if (VEXOINFOSetKeyValue(kUSBBkpShares, kept.c_str()) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to set %s", fn, __LINE__, kUSBBkpShares);
            return Event(evt);
        }
        return 0;
    });
}

// ---- Photo -------------------------------------------------------------------------

int VEXOSysbkpPhotoExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNPHOTO_EXPORT;
    return Guard(fn, evt, [&] {
        // On a model without the feature no block is written and the export still succeeds.
        if (!Supported("supportphoto")) return 0;
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_RUNPHOTO)) return Event(evt);
        out.L(YesFlag(SZK_RUNPHOTO));
        out.L(YesFlag(SZK_ALBUMDEFPUBLIC));
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpPhotoImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNPHOTO_IMPORT;
    return Guard(fn, evt, [&] {
        // On a model without the feature nothing is read from the stream and the import succeeds.
        if (!Supported("supportphoto")) return 0;
        BlockReader in(fn, fd);
        int32_t run = 0, album = 0;
        if (!in.L("photo flag", &run) || !in.L("album flag", &album)) return Event(evt);
        if (!IsFlag(run) || !IsFlag(album)) return Refuse(fn, evt, "photo flags");
        // Nothing is set when not overwriting or when both flags already match the live ones.
        if (!blOverwrite || (YesFlag(SZK_RUNPHOTO) == run && YesFlag(SZK_ALBUMDEFPUBLIC) == album)) return 0;
        // The service is switched first; if that fails the album default is left unchanged.
        if (VEXOPhotoService(run ? 1 : 0) == -1) {
            vexo::Log(LOG_ERR, run ? "%s(%d): call VEXOPHOTOService to enable photo failed"
                                   : "%s(%d): call VEXOPhotoService to disable photo failed",
                      fn, __LINE__);
            return Event(evt);
        }
        if (VEXOAlbumDefRightSet(album ? 1 : 0) == -1) {
            vexo::Log(LOG_ERR, "%s(%d): call VEXOAlbumDefRightSet to set public album failed", fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- HTTP port ---------------------------------------------------------------------

int VEXOSysbkpHttpPortExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_HTTPPORT_EXPORT;
    return Guard(fn, evt, [&] {
        char addport[32] = "", port[32] = "";
        // Lookup results are ignored, so a missing key is written as an empty string.
        VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_ADDPORT, addport, sizeof addport, 0);
        VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_HTTPPORT, port, sizeof port, 0);
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_HTTPPORT)) return Event(evt);
        out.S(addport);
        out.S(port);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpHttpPortImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_HTTPPORT_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        std::string addport, port;
        if (!in.S("addport", &addport) || !in.S("httpport", &port)) return Event(evt);
        // Only the port is checked; the add-port text is passed on as read.
        if (!IsPortText(port)) return Refuse(fn, evt, "http port");
        char liveAdd[32] = "", livePort[32] = "";
        // Both live values must be present, otherwise the import fails even when not overwriting.
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_ADDPORT, liveAdd, sizeof liveAdd, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get current httpport config", fn, __LINE__);
            return Event(evt);
        }
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_HTTPPORT, livePort, sizeof livePort, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get current httpport", fn, __LINE__);
            return Event(evt);
        }
        if (!blOverwrite || (addport == liveAdd && port == livePort)) return 0;
        // Only the exact text "yes" turns the setting on; "YES" or "" turn it off.
        if (VEXOHttpConfigSet(addport == "yes" ? 1 : 0) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) Failed to call VEXOHttpConfigSet to set httpport config", fn, __LINE__);
            return Event(evt);
        }
        if (VEXOHttpPortSet(port.c_str()) < 0) {
            vexo::Log(LOG_ERR, "%s(%d) Failed to call VEXOHttpPortSet to set httpport", fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- USB copy folder ---------------------------------------------------------------

int VEXOSysbkpUSBCopySetExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USBCOPYSET_EXPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("usbcopy")) return 0;
        char folder[492] = "";
        // A missing key or failed read exports an empty folder.
        VLIBFileGetKeyValue(SZF_VEXO_INFO, kUSBCopyFolder, folder, sizeof folder, 0);
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_USBCOPYSET)) return Event(evt);
        out.S(folder);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpUSBCopySetImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_USBCOPYSET_IMPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("usbcopy")) return 0;
        BlockReader in(fn, fd);
        std::string folder;
        if (!in.S("usbcopy folder", &folder)) return Event(evt);
        // The size limit matches the 492-byte buffers used here, so an accepted folder always fits
        // one with its terminator.
        if (HasControlOrQuote(folder) || folder.size() >= 492) return Refuse(fn, evt, "usbcopy folder");
        char live[492] = "";
        // The live folder comes from the USB copy call, while the export reads the settings key
        // directly.
        if (USBCopyGetDestFolder(live, sizeof live) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get current usbcopy folder", fn, __LINE__);
            return Event(evt);
        }
        // The folder is set only when overwriting and when it differs from the live one.
        if (folder != live && blOverwrite) {
            if (USBCopySetDestFolder(folder.c_str()) < 0) {
                vexo::Log(LOG_ERR, "%s(%d) Failed to call USBCopySetDestFolder to set USBCopy destination folder",
                          fn, __LINE__);
                return Event(evt);
            }
        }
        return 0;
    });
}

// ---- Web ---------------------------------------------------------------------------

int VEXOSysbkpWebExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNWEB_EXPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("supportweb")) return 0;
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_RUNWEB)) return Event(evt);
        out.L(YesFlag(SZK_RUNWEB));
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpWebImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNWEB_IMPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("supportweb")) return 0;
        BlockReader in(fn, fd);
        int32_t run = 0;
        if (!in.L("web flag", &run)) return Event(evt);
        if (!IsFlag(run)) return Refuse(fn, evt, "web flag");
        // The live state is not compared; on overwrite the service call is made every time.
        if (!blOverwrite) return 0;
        if (VEXOWebService(run ? 1 : 0) == -1) {
            vexo::Log(LOG_ERR, run ? "%s(%d): call VEXOWebService to enable web failed"
                                   : "%s(%d): call VEXOWebService to disable web failed",
                      fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- Disk write cache --------------------------------------------------------------

int VEXOSysbkpDCacheExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_DCACHE_EXPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("supportdcacheui")) return 0;
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_DCACHE)) return Event(evt);
        // Any nonzero write-cache state is exported as 1.
        out.L(VEXODCacheIsWriteEnabled() != 0 ? 1 : 0);
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpDCacheImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_DCACHE_IMPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("supportdcacheui")) return 0;
        BlockReader in(fn, fd);
        int32_t on = 0;
        if (!in.L("dcache flag", &on)) return Event(evt);
        if (!IsFlag(on)) return Refuse(fn, evt, "dcache flag");
        const int32_t live = VEXODCacheIsWriteEnabled() != 0 ? 1 : 0;
        // The cache is switched only on overwrite and only when the stored state differs from the
        // live one.
        if (blOverwrite && live != on && VEXODCacheEnableWrite(on) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): call VEXODCacheEnableWrite to set dcache failed", fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- Download service --------------------------------------------------------------

int VEXOSysbkpFetchoraExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_FETCHORA_EXPORT;
    return Guard(fn, evt, [&] {
        VEXODOWNLOADINFO info;
        memset(&info, 0, sizeof info);
        if (VEXODownloadInfoGet(&info) == -1) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to VEXODownloadInfoGet().", fn, __LINE__);
            return Event(evt);
        }
        // The window field is forced to end in a terminator before it is written as a string.
        info.when[sizeof info.when - 1] = '\0';
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_FETCHORA)) return Event(evt);
        out.L(info.enabled);
        out.S(info.when);
        out.L(info.order);
        out.L(info.ulRate);
        out.L(info.dlRate);
        out.L(info.startPort);
        out.L(info.endPort);
        out.L(info.portMapEnabled);
        return out.End() ? 0 : Event(evt);
    });
}

// The overwrite flag is ignored: the settings are always written.
int VEXOSysbkpFetchoraImport(int fd, int, int) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_FETCHORA_IMPORT;
    return Guard(fn, evt, [&] {
        BlockReader in(fn, fd);
        VEXODOWNLOADINFO info;
        // The structure starts zeroed and is not read from the live settings, so any field the
        // block does not carry is stored as zero.
        memset(&info, 0, sizeof info);
        std::string when;
        int32_t enabled = 0, order = 0, ul = 0, dl = 0, start = 0, end = 0, map = 0;
        if (!in.L("enabled", &enabled) || !in.S("when", &when) || !in.L("order", &order) || !in.L("ul rate", &ul) ||
            !in.L("dl rate", &dl) || !in.L("start port", &start) || !in.L("end port", &end) ||
            !in.L("port map", &map))
            return Event(evt);
        // The window must be "HH:MM-HH:MM", both ports 1 to 65535 with the start not above the
        // end, and the rates non-negative.
        if (!IsFlag(enabled) || !IsWindow(when) || !IsFlag(order) || ul < 0 || dl < 0 || !IsPort(start) ||
            !IsPort(end) || start > end || !IsFlag(map))
            return Refuse(fn, evt, "download setting");
        info.enabled = enabled;
        // The checked window is exactly 11 characters, written into the fixed field with a
        // terminator.
        snprintf(info.when, sizeof info.when, "%s", when.c_str());
        info.order = order;
        info.ulRate = ul;
        info.dlRate = dl;
        info.startPort = start;
        info.endPort = end;
        info.portMapEnabled = map;
        if (VEXODownloadInfoSet(&info) == -1) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to VEXODownloadInfoSet().", fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

// ---- Database server ---------------------------------------------------------------

int VEXOSysbkpMySQLExport(int fd) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNMYSQL_EXPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("supportmysql")) return 0;
        BlockWriter out(fn, fd);
        if (!out.Begin(SYSBKP_ID_RUNMYSQL)) return Event(evt);
        out.L(YesFlag(SZK_RUNMYSQL));
        return out.End() ? 0 : Event(evt);
    });
}

int VEXOSysbkpMySQLImport(int fd, int, int blOverwrite) {
    const char* fn = __func__;
    const long evt = SYSBKP_EVT_RUNMYSQL_IMPORT;
    return Guard(fn, evt, [&] {
        if (!Supported("supportmysql")) return 0;
        BlockReader in(fn, fd);
        int32_t run = 0;
        if (!in.L("mysql flag", &run)) return Event(evt);
        if (!IsFlag(run)) return Refuse(fn, evt, "mysql flag");
        if (!blOverwrite) return 0;
        // Only the settings key is changed, and only on a transition: 1 to 0 writes "no", 0 to 1
        // writes "yes", and an equal value writes nothing.
        const int32_t live = YesFlag(SZK_RUNMYSQL);
        if (live == 1 && run == 0 && VEXOINFOSetKeyValue(SZK_RUNMYSQL, "no") < 0) {
            vexo::Log(LOG_ERR, "%s(%d): failed to set 'runmysql'=no", fn, __LINE__);
            return Event(evt);
        }
        if (live == 0 && run != 0 && VEXOINFOSetKeyValue(SZK_RUNMYSQL, "yes") < 0) {
            vexo::Log(LOG_ERR, "%s(%d): failed to set 'runmysql'=yes", fn, __LINE__);
            return Event(evt);
        }
        return 0;
    });
}

}  // extern "C"
