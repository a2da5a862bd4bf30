// AppleTalk and AFP: the AFP server's configuration line, the AppleTalk
// zones of atalkd.conf, the zone check against what the network offers, the
// AFP switch and the running test.
#include "vexo_apple.h"

#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_service.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_keys.h"
#include "vlib_linefile.h"
#include "vlib_list.h"
#include "vlib_lock.h"
#include "vlib_proc.h"
#include "vlib_section.h"
#include "vlib_valid.h"

namespace {

// Used as the first field of the "%s:%s(%d)" log lines.
const char kSrc[] = "vexoatnet.cpp";  // source name in "%s:%s(%d)" lines
const char kBlanks[] = " \t\r\n";
// Key given to VLIBFileGetLine and VLIBFileSetLine to select afpd.conf's server line.
const char kServerKey[] = "-nouservol";
// Marks the zone inside the server name, which has the form "host:AFPServer@zone".
const char kZoneTag[] = "AFPServer@";
// Writes key="value" lines when the AppleTalk interface is recorded.
const char kInfoFormat[] = "%s=\"%s\"\n";
// Readers take the AppleTalk lock shared. Writers also take the info-file lock, exclusively. Both
// are non-blocking with a timeout.
const unsigned kReadLocks = VLIB_LOCK_APPLE | VLIB_LOCK_SH_NB;
const unsigned kWriteLocks = VLIB_LOCK_APPLE | VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB;
// ReadServerLine reads at most 255 characters of the first line; longer text is cut.
const int kQueryLineMax = 256;
const int kServerLineMax = 2048;
const int kAtalkLineMax = 1024;
const int kZoneLineMax = 256;
const int kHostMax = 64;
const int kIfaceMax = 16;
const int kZoneMax = 256;

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Splits on blanks with no quote handling, e.g. " a\tb " gives {"a", "b"}.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(kBlanks, at)) != std::string::npos) {
        const size_t end = line.find_first_of(kBlanks, at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

// First line of afpd.conf, as the transports query and setter read it.
bool ReadServerLine(std::string* line) {
    // The "e" mode flag opens the file close-on-exec, so started programs do not inherit it.
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(SZF_AFPD_CONF).c_str(), "re"));
    if (!in) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return false;
    }
    char buf[kQueryLineMax];
    // An empty file is a read error. The kept line still ends with its newline.
    if (!fgets(buf, sizeof buf, in.get())) {
        VLIBErrSet(VLIB_ERR_READ);
        return false;
    }
    line->assign(buf);
    return true;
}

// The zones of the interface's atalkd.conf line: after each "-zone" a name
// in double quotes (a bare word is taken as it is).
int AtalkZones(const char* iface, bool firstOnly, std::vector<std::string>* zones) {
    char buf[kAtalkLineMax];
    // A missing line (0) is reported as not found. A negative result returns -1 with the error
    // code left as it is.
    const int r = VLIBFileGetLine(SZF_ATALKD_CONF, iface, buf, sizeof buf, 0);
    if (r <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): no line of %s in %s", __FUNCTION__, __LINE__, iface, SZF_ATALKD_CONF);
        return r < 0 ? -1 : Fail(VLIB_ERR_NOT_FOUND);
    }
    const std::string line(buf);
    size_t at = 0;
    while ((at = line.find_first_not_of(kBlanks, at)) != std::string::npos) {
        size_t end = line.find_first_of(kBlanks, at);
        if (end == std::string::npos) end = line.size();
        // The whole word must be "-zone", in any case. The length test stops a shorter word such
        // as "-z" from matching as a prefix.
        const bool zoneOption = strncasecmp(line.c_str() + at, "-zone", end - at) == 0 && end - at == 5;
        at = end;
        if (!zoneOption) continue;
        const size_t start = line.find_first_not_of(kBlanks, at);
        std::string zone;
        // `-zone "My Zone"` gives My Zone and continues after the closing quote. A missing closing
        // quote fails the call.
        if (start != std::string::npos && line[start] == '"') {
            const size_t close = line.find('"', start + 1);
            if (close == std::string::npos) {
                vexo::Log(LOG_ERR, "%s(%d): unterminated zone in %s", __FUNCTION__, __LINE__, SZF_ATALKD_CONF);
                return Fail(VLIB_ERR_READ);
            }
            zone = line.substr(start + 1, close - start - 1);
            at = close + 1;
        } else if (start != std::string::npos) {
            // A bare word is taken up to the next blank, e.g. `-zone Office` gives Office.
            end = line.find_first_of(kBlanks, start);
            zone = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            at = end == std::string::npos ? line.size() : end;
        } else {
            vexo::Log(LOG_ERR, "%s(%d): -zone without a zone in %s", __FUNCTION__, __LINE__, SZF_ATALKD_CONF);
            return Fail(VLIB_ERR_READ);
        }
        if (firstOnly) {
            // Only the single-zone read trims blanks inside the quotes, so `" A "` gives A here
            // but " A " in the full list.
            const size_t b = zone.find_first_not_of(kBlanks), e = zone.find_last_not_of(kBlanks);
            zone = b == std::string::npos ? "" : zone.substr(b, e - b + 1);
        }
        zones->push_back(zone);
        if (firstOnly) break;
    }
    // Returns the number of zones found, e.g. `eth0 -zone "A" -zone "B"` gives 2.
    return int(zones->size());
}

// Starts the AppleTalk start file through the shell without waiting.
int StartRcAtalk(bool background) {
    // The start file runs through /bin/sh. The caller waits only when background is false.
    vexo::RunOptions o;
    o.argv = {"/bin/sh", vexo::Path(SZF_RC_ATALK)};
    o.mapProgram = false;
    o.wait = !background;
    return vexo::Run(o);
}

// A negative status or 255 counts as not started.
bool Started(int status) { return status >= 0 && status != 255; }

// An empty zone clears it; any other must be a zone name.
bool ZoneOk(const char* zone) { return !*zone || BlVLIBIsAppleZone(zone); }

// Logs the refused value and sets a bad-parameter error.
int Refuse(const char* fn, const char* what, const char* value) {
    vexo::Log(LOG_ERR, "%s(%d): refused %s [%s]", fn, __LINE__, what, value);
    return Fail(VLIB_ERR_BAD_PARAM);
}

// Replaces the first word (outside double quotes) that equals one of two
// option names, ignoring case; false when neither is there.
bool ReplaceOption(std::string& line, const char* on, const char* off, const std::string& word) {
    size_t at = 0;
    while ((at = line.find_first_not_of(kBlanks, at)) != std::string::npos) {
        size_t end = at;
        bool quoted = false;
        // A word ends at a blank outside double quotes, so `-loginmesg "say -tcp"` stays one word
        // and is not matched.
        while (end < line.size() && (quoted || !strchr(kBlanks, line[end]))) {
            if (line[end] == '"') quoted = !quoted;
            ++end;
        }
        const std::string w = line.substr(at, end - at);
        if (strcasecmp(w.c_str(), on) == 0 || strcasecmp(w.c_str(), off) == 0) {
            // Only the first matching word is replaced, in place, so all other options keep their
            // positions.
            line.replace(at, end - at, word);
            return true;
        }
        at = end;
    }
    return false;
}

}  // namespace

extern "C" {

int VEXOAppleQueryNetwork(void) {
    try {
        vexo::FileLock lock(kReadLocks, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return -1;
        std::string line;
        if (!ReadServerLine(&line)) return -1;
        const std::vector<std::string> words = Words(line);
        // The second and third words are compared exactly, e.g. "host -tcp -ddp" gives both bits.
        // "-notcp" gives no bit.
        if (words.size() < 3) return Fail(VLIB_ERR_READ);
        int bits = 0;
        if (words[1] == "-tcp") bits |= VEXO_APPLE_TCP;
        if (words[2] == "-ddp") bits |= VEXO_APPLE_DDP;
        // The lock is released explicitly so an unlock failure is reported as -1.
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return bits;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOAppleNetwork(unsigned int bits, unsigned int mask, int restart) {
    try {
        vexo::FileLock lock(kWriteLocks, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return -1;
        std::string line;
        if (!ReadServerLine(&line)) return -1;
        // The line ending is removed here and written again by Printf.
        line.erase(line.find_last_not_of("\r\n") + 1);
        // Each transport word is found by its name: other options (a login
        // message, the module list) stay as they are, wherever they stand.
        std::string tcpNow, ddpNow;
        for (const std::string& w : Words(line)) {
            // The first transport word of each kind is kept, whichever case it uses. It stands for
            // the current setting.
            if (tcpNow.empty() && (strcasecmp(w.c_str(), "-tcp") == 0 || strcasecmp(w.c_str(), "-notcp") == 0)) tcpNow = w;
            if (ddpNow.empty() && (strcasecmp(w.c_str(), "-ddp") == 0 || strcasecmp(w.c_str(), "-noddp") == 0)) ddpNow = w;
        }
        // The module list follows "-uamlist": a line without one is no server line.
        const std::vector<std::string> words = Words(line);
        bool modules = false;
        // "-uamlist" must be followed by at least one word to count.
        for (size_t i = 0; i + 1 < words.size(); ++i) modules = modules || words[i] == "-uamlist";
        if (words.size() < 4 || tcpNow.empty() || ddpNow.empty() || !modules) {
            vexo::Log(LOG_ERR, "%s(%d): bad server line in %s", __FUNCTION__, __LINE__, SZF_AFPD_CONF);
            return Fail(VLIB_ERR_READ);
        }
        const std::string tcp = bits & VEXO_APPLE_TCP ? "-tcp" : "-notcp";
        const std::string ddp = bits & VEXO_APPLE_DDP ? "-ddp" : "-noddp";
        std::string updated = line;
        // Only transports named in mask change. Example: bits TCP and mask DDP sets "-noddp" and
        // keeps the TCP word as it is on the line.
        if (mask & VEXO_APPLE_TCP) tcpNow = tcp;
        if (mask & VEXO_APPLE_DDP) ddpNow = ddp;
        ReplaceOption(updated, "-tcp", "-notcp", tcpNow);
        ReplaceOption(updated, "-ddp", "-noddp", ddpNow);
        vexo::RewriteFile out(SZF_AFPD_CONF);
        if (!out.Open()) return Fail(VLIB_ERR_OPEN);
        out.Printf("%s\n", updated.c_str());
        if (out.Commit() != vexo::RewriteFile::kOk) return Fail(VLIB_ERR_WRITE);
        if (restart) {
            // With both transports off the service is stopped; otherwise it is reloaded.
            const bool off = strcasecmp(tcpNow.c_str(), "-notcp") == 0 && strcasecmp(ddpNow.c_str(), "-noddp") == 0;
            if (VEXONetService(VEXO_SRV_ATALK, off ? VEXO_SERVICE_STOP : VEXO_SERVICE_RELOAD) < 0) return -1;
        }
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Sets both transports from bits and applies them to the running service.
int VEXOAppleSetNetwork(unsigned int bits) { return VEXOAppleNetwork(bits, VEXO_APPLE_TCP | VEXO_APPLE_DDP, 1); }

// Takes no lock itself; VEXOAppleSetZone and VEXOAppleCheckZones call it while holding the write
// lock.
int VEXOAppleISetZoneValue(const char* szZone) {
    if (!szZone) {
        vexo::Log(LOG_ERR, "%s(%d): invalid parameter", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    if (!ZoneOk(szZone)) return Refuse(__FUNCTION__, "zone", szZone);
    try {
        char buf[kServerLineMax];
        if (VLIBFileGetLine(SZF_AFPD_CONF, kServerKey, buf, sizeof buf, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get a line from afpd.conf", __FUNCTION__, __LINE__);
            return -1;
        }
        const std::string line(buf);
        // The first word is the server name; everything after the first blank is kept as it is.
        const size_t cut = line.find_first_of(kBlanks);
        if (cut == std::string::npos) {
            vexo::Log(LOG_ERR, "%s(%d): fail to parse line from afpd.conf(1)", __FUNCTION__, __LINE__);
            return Fail(VLIB_ERR_READ);
        }
        std::string rest = line.substr(cut + 1);
        rest.erase(rest.find_last_not_of("\r\n") + 1);
        char host[kHostMax] = "";
        // The zero-filled buffer with one byte held back keeps the name terminated even when it is
        // cut.
        if (gethostname(host, sizeof host - 1) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get host name(%s)", __FUNCTION__, __LINE__, strerror(errno));
            return Fail(VLIB_ERR_SYSCALL);
        }
        if (char* dot = strchr(host, '.')) *dot = '\0';
        // Host "nas.local" with zone "Office" gives "nas:AFPServer@Office". An empty zone leaves
        // only "nas".
        const std::string name = *szZone ? std::string(host) + ":" + kZoneTag + szZone : std::string(host);
        if (VLIBFileSetLine(SZF_AFPD_CONF, kServerKey, (name + " " + rest).c_str(), 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to set a line in afpd.conf", __FUNCTION__, __LINE__);
            return -1;
        }
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOAppleIClearZoneValue(void) { return VEXOAppleISetZoneValue(""); }

int VEXOAppleIGetZoneValue(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): invalid parameter(s)", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        *szBuf = '\0';
        char buf[kServerLineMax];
        if (VLIBFileGetLine(SZF_AFPD_CONF, kServerKey, buf, sizeof buf, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get a line from afpd.conf", __FUNCTION__, __LINE__);
            return -1;
        }
        const std::vector<std::string> words = Words(buf);
        if (words.empty()) return Fail(VLIB_ERR_READ);
        // The zone is the rest of the first word after the tag, e.g. "nas:AFPServer@Office" gives
        // Office. With no tag the result is empty and 0 is returned.
        const size_t tag = words[0].find(kZoneTag);
        if (tag == std::string::npos) return 0;
        const std::string zone = words[0].substr(tag + strlen(kZoneTag));
        // A zone that does not fit leaves szBuf empty and still returns 0.
        if (zone.size() + 1 <= size_t(cbBuf)) memcpy(szBuf, zone.c_str(), zone.size() + 1);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOAppleZoneGet(int which, int type, const char* szIface, char** ppBuf, int cbBuf, int* pcbNeeded) {
    (void)type;
    // ppBuf may be null only for a size query with cbBuf 0. Only the AFP choice may omit the
    // interface.
    if (!pcbNeeded || cbBuf < 0 || (!ppBuf && cbBuf != 0) ||
        (which != VEXO_APPLE_ZONE_AFP && which != VEXO_APPLE_ZONE_ALL && which != VEXO_APPLE_ZONE_DEFAULT) ||
        (!szIface && which != VEXO_APPLE_ZONE_AFP)) {
        vexo::Log(LOG_ERR, "%s(%d): invalid parameter(s)", __FUNCTION__, __LINE__);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    try {
        vexo::FileLock lock(kReadLocks, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return -1;
        std::vector<std::string> zones;
        // For the AFP choice, the server line's zone is used first. An empty zone falls back to
        // the interface's atalkd zones.
        if (which == VEXO_APPLE_ZONE_AFP) {
            char zone[kZoneMax];
            if (VEXOAppleIGetZoneValue(zone, sizeof zone) != 0) return -1;
            if (*zone) zones.push_back(zone);
        }
        if (zones.empty()) {
            if (!szIface) return Fail(VLIB_ERR_BAD_PARAM);
            // Only VEXO_APPLE_ZONE_ALL returns every zone. The default choice and the AFP fallback
            // take the first zone, trimmed.
            if (AtalkZones(szIface, which != VEXO_APPLE_ZONE_ALL, &zones) < 0) return -1;
        }
        // Layout: a null-ended pointer array at the front, with the strings packed back from the
        // end. Example on 64-bit: "A" and "BC" need 8 + (2 + 8) + (3 + 8) = 29 bytes.
        const int ptr = int(sizeof(char*));
        int needed = ptr;
        for (const std::string& z : zones) needed += int(z.size()) + 1 + ptr;
        *pcbNeeded = needed;
        // A size query fails here with *pcbNeeded already set; VEXOAppleCheckZones relies on that.
        if (cbBuf < needed) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        char* end = reinterpret_cast<char*>(ppBuf) + cbBuf;
        for (size_t i = 0; i < zones.size(); ++i) {
            end -= zones[i].size() + 1;
            memcpy(end, zones[i].c_str(), zones[i].size() + 1);
            ppBuf[i] = end;
        }
        ppBuf[zones.size()] = nullptr;
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return int(zones.size());
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOAppleSetZone(const char* szIface, const char* szZone) {
    if (!szIface || !szZone) return Fail(VLIB_ERR_BAD_PARAM);
    // Everything is checked before a daemon is stopped.
    if (!BlVLIBIsIfName(szIface)) return Refuse(__FUNCTION__, "interface", szIface);
    if (!ZoneOk(szZone)) return Refuse(__FUNCTION__, "zone", szZone);
    try {
        vexo::FileLock lock(kWriteLocks, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return -1;
        char current[kIfaceMax];
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_APPLETALK, current, sizeof current, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): no %s interface", __FUNCTION__, __LINE__, SZK_APPLETALK);
            return -1;
        }
        // The server line is read only to make sure it exists before afpd is stopped.
        char serverLine[kServerLineMax];
        if (VLIBFileGetLine(SZF_AFPD_CONF, kServerKey, serverLine, sizeof serverLine, 0) <= 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get a line from afpd.conf", __FUNCTION__, __LINE__);
            return -1;
        }
        if (VEXONetIKillAll("afpd") != 0) return -1;
        // On the same interface, only the zone changes and afpd is started again. Otherwise the
        // new interface is recorded and atalkd is restarted through its start file.
        if (strcmp(current, szIface) == 0) {
            if (VEXOAppleISetZoneValue(szZone) != 0) return -1;
            if (!Started(VLIBSysExec(SZF_AFPD, nullptr, nullptr, nullptr, nullptr))) return Fail(VLIB_ERR_EXEC);
        } else {
            if (VEXOAppleISetZoneValue(szZone) != 0) return -1;
            if (VLIBFileSetOrAddKeyValue(SZF_VEXO_INFO, SZK_APPLETALK, szIface, kInfoFormat) < 0) return -1;
            if (VEXONetIKillAll("atalkd") != 0) return -1;
            if (!Started(VLIBSysExec(SZF_RC_ATALK, nullptr, nullptr, nullptr, nullptr))) return Fail(VLIB_ERR_EXEC);
        }
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOAppleCheckZones(void) {
    try {
        vexo::FileLock lock(kWriteLocks, VLIB_LOCK_TIMEOUT);
        if (!lock.Held()) return -1;
        // The listing stays in memory: no file a link could redirect. A
        // listing that failed says nothing about the zones: change nothing.
        std::string listing;
        vexo::RunOptions o;
        o.argv = {SZF_GETZONES, "-l"};
        o.captureOut = &listing;
        const int status = vexo::Run(o);
        if (status != 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s -l failed (%d)", __FUNCTION__, __LINE__, SZF_GETZONES, status);
            return Fail(VLIB_ERR_EXEC);
        }
        std::vector<std::string> offered;
        size_t at = 0;
        while (at < listing.size()) {
            size_t end = listing.find('\n', at);
            if (end == std::string::npos) end = listing.size();
            // Each output line is cut to 255 characters and loses a trailing CR. Empty lines are
            // skipped.
            std::string line = listing.substr(at, std::min(end - at, size_t(kZoneLineMax - 1)));
            line.erase(line.find_last_not_of('\r') + 1);
            if (!line.empty()) offered.push_back(line);
            at = end + 1;
        }

        char iface[kIfaceMax];
        if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_APPLETALK, iface, sizeof iface, 0) <= 0) return -1;
        int needed = 0;
        // The failing size query is expected; only the needed value it sets is used.
        VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, iface, nullptr, 0, &needed);
        if (needed <= 0) return -1;
        // Rounded up to whole pointers so the buffer holds at least the needed bytes.
        std::vector<char*> buf(size_t(needed) / sizeof(char*) + 1);
        const int n = VEXOAppleZoneGet(VEXO_APPLE_ZONE_ALL, 0, iface, buf.data(),
                                       int(buf.size() * sizeof(char*)), &needed);
        if (n < 0) return -1;
        // The zones match when the counts are equal and every configured zone appears in the
        // offered listing.
        bool same = size_t(n) == offered.size();
        for (int i = 0; same && i < n; ++i) {
            bool found = false;
            for (const std::string& z : offered) found = found || z == buf[size_t(i)];
            same = found;
        }
        // Matching zones give 1 and change nothing.
        if (same) return lock.Release() == 0 ? 1 : Fail(VLIB_ERR_UNLOCK);

        // On a mismatch, the zone is set to "*", both daemons are stopped (their results not
        // checked), and AppleTalk is restarted in the background. The call then returns 0.
        if (VEXOAppleISetZoneValue("*") != 0) return -1;
        VEXONetIKillAll("atalkd");
        VEXONetIKillAll("afpd");
        if (StartRcAtalk(true) < 0) return Fail(VLIB_ERR_EXEC);
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return 0;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOAppleEnableAppleNetwork(int on) {
    if (on != 0 && on != 1) return Fail(VLIB_ERR_BAD_PARAM);
    const char* value = on ? "yes" : "no";
    // The yes/no setting is stored before the service changes, and stays stored when the service
    // call fails.
    if (VEXOINFOSetKeyValue(SZK_RUNAFP, value) < 0) {
        vexo::Log(LOG_ERR, "%s:%s(%d) Can't set key value. key = SZK_RUNAFP, value = [%s]", kSrc, __FUNCTION__,
                  __LINE__, value);
        return -1;
    }
    if (VEXONetService(VEXO_SRV_ATALK, on ? VEXO_SERVICE_RESTART : VEXO_SERVICE_STOP) < 0) {
        vexo::Log(LOG_ERR, "%s:%s(%d) Call VEXONetService() error", kSrc, __FUNCTION__, __LINE__);
        return -1;
    }
    return 0;
}

int VEXOAppleTestAppleRunning(void) {
    char value[16] = "";
    const int r = VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUNAFP, value, sizeof value, 0);
    if (r <= 0) {
        vexo::Log(LOG_ERR, "%s:%s(%d) Can't read key SZK_RUNAFP. szValue = [%s], nRet = [%d]", kSrc, __FUNCTION__,
                  __LINE__, value, r);
        return -1;
    }
    // Only "no" means off. Any other value goes on to the process checks.
    if (strcmp(value, "no") == 0) return 0;
    // A running atalkd is required in every case.
    if (!BlVLIBPidFileIsAlive(SZF_ATALKD_PID)) return 0;
    struct stat st;
    // The existing start file counts as running even without a live afpd.
    if (stat(vexo::Path(SZF_START_APPLE).c_str(), &st) == 0) return 1;
    return BlVLIBPidFileIsAlive(SZF_AFPD_PID) ? 1 : 0;
}

}  // extern "C"
