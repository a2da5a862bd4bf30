// Workgroup and WINS server of the file-sharing server: [global] of smb.conf,
// "runsamba" and "wins" of the main settings file, and the WINS servers the
// DHCP server hands out on eth0.
#include "vexo_win.h"

#include <arpa/inet.h>
#include <strings.h>
#include <syslog.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexo_internal.h"
#include "vexo_net.h"
#include "vexo_service.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_linefile.h"
#include "vlib_lock.h"
#include "vlib_owners.h"
#include "vlib_section.h"
#include "vlib_valid.h"

namespace {

// Timeout passed to every FileLock in this file.
const int kLockTimeout = 10;
// The lock bits each writer here holds together, because one WINS change reads and writes both the
// main settings file and smb.conf.
const unsigned kConfLocks = VLIB_LOCK_VEXOINFO | VLIB_LOCK_RC | VLIB_LOCK_SMB;
const char kIface[] = "eth0";
// kInfoFormat writes key="value" lines into the main settings file, and kSectionFormat writes
// tab-indented key=value lines inside [global].
const char kInfoFormat[] = "%s=\"%s\"\n";
const char kSectionFormat[] = "\t%s=%s\n";
const int kSectionHash = 1024;
const int kValueMax = 1024;
const int kRefreshMax = 64;

// Mode of the "wins" key: "manual" or "dhcp" in any case picks kManual or kDhcp, and any other
// word picks kNone.
enum Mode { kNone, kManual, kDhcp };

using vexo::HashPtr;

// Records the error code and returns -1, so a caller can end with return Fail(...).
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Value of a key, "" when absent; false when the file cannot be read.
bool ReadValue(const char* path, const char* key, int cbMax, std::string* out, bool* present = nullptr) {
    // The buffer holds cbMax bytes. A negative read fails, a zero read means the key is absent and
    // yields "", and present reports which of the two happened.
    std::vector<char> buf(size_t(cbMax), '\0');
    const int r = VLIBFileGetKeyValue(path, key, buf.data(), cbMax, 0);
    if (r < 0) return false;
    out->assign(r > 0 ? buf.data() : "");
    if (present) *present = r > 0;
    return true;
}

// The text of a key's value before its first separator, blanks trimmed; ""
// when the key is absent.
bool ReadFirstItem(const char* path, const char* key, char sep, std::string* out) {
    // One byte beyond kValueMax is allocated and the full size is passed on to the item reader.
    std::vector<char> item(kValueMax + 1, '\0');
    if (VEXOIGetKeyValueFirstItem(path, key, sep, item.data(), int(item.size())) < 0) return false;
    VLIBStrTrimSpace(item.data(), nullptr);
    out->assign(item.data());
    return true;
}

// Address 0 becomes "", which VEXOWinSetWINS reads as "no server requested". Any other value is
// taken as s_addr, so it is in network byte order.
std::string Dotted(unsigned int addr) {
    if (addr == 0) return "";
    struct in_addr in;
    in.s_addr = addr;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// Inverse of Dotted: an empty or unparseable text gives 0, the same value Dotted maps back to "".
unsigned int Address(const std::string& dotted) {
    struct in_addr in;
    return !dotted.empty() && inet_aton(dotted.c_str(), &in) ? in.s_addr : 0;
}

// Replaces the whole [global] section of smb.conf with the keys in section.
int WriteGlobal(VLIBSZHASH* section) {
    if (ErrVLIBFileSetSection(SZF_SMB_CONF, "global", nullptr, section, kSectionFormat) < 0) {
        vexo::Log(LOG_ERR, "(%d) ErrVLIBFileSetSection failed [%X]!!", __LINE__, VLIBErrGet());
        return -1;
    }
    return 0;
}

// [global] of smb.conf without the commented-out keys the reader took in.
HashPtr ReadGlobal() {
    HashPtr section(PshVLIBSzHashAlloc(kSectionHash));
    if (!section) return nullptr;
    // The reader takes a pointer to the pointer and may hand back a different one, so ownership is
    // released for the call and taken back from whatever pointer returns.
    VLIBSZHASH* h = section.release();
    const int r = VLIBFileGetSection(SZF_SMB_CONF, "global", &h);
    section.reset(h);
    if (r < 0) {
        vexo::Log(LOG_ERR, "(%d) VLIBFileGetSection failed [%X]!!", __LINE__, VLIBErrGet());
        return nullptr;
    }
    // Keys beginning with ';' or '#' are dropped here, so they are not written back when [global]
    // is rewritten.
    if (WINIRemoveCommentKeys(section.get()) < 0) return nullptr;
    return section;
}

bool SetValue(HashPtr& section, const char* key, const std::string& value) {
    // Same release and reset as in ReadGlobal, because the setter may replace the hash it is
    // given.
    VLIBSZHASH* h = section.release();
    const int r = VLIBSzHashSetValue(&h, key, value.c_str());
    section.reset(h);
    return r >= 0;
}

int RefuseValue(const char* what, const char* value) {
    vexo::Log(LOG_ERR, "(%d) refused %s [%s]", __LINE__, what, value);
    return Fail(VLIB_ERR_BAD_PARAM);
}

// First address of a blank-separated list.
std::string FirstAddress(const char* list) {
    const size_t skip = strspn(list, " \t\r\n");
    return std::string(list + skip, strcspn(list + skip, " \t\r\n"));
}

// Core of VEXOWinSetWINS, run with kConfLocks held. szOld is the server now in smb.conf and szNew
// the one asked for, where "" means take DHCP's server or none. Returns a VEXO_WINS_* result or
// -1.
int SetWins(const char* szOld, const char* szNew, const void* pRestart) {
    std::string runSamba, modeWord;
    bool present = false;
    // If runsamba is absent, wins is never read and present stays false, so either missing key
    // ends in VLIB_ERR_NOT_FOUND.
    if (!ReadValue(SZF_VEXO_INFO, SZK_RUNSAMBA, 16, &runSamba, &present)) return -1;
    if (present && !ReadValue(SZF_VEXO_INFO, SZK_WINS, 16, &modeWord, &present)) return -1;
    if (!present) {
        vexo::Log(LOG_ERR, "(%d) %s or %s missing in %s", __LINE__, SZK_RUNSAMBA, SZK_WINS, SZF_VEXO_INFO);
        return Fail(VLIB_ERR_NOT_FOUND);
    }
    const Mode mode = strcasecmp(modeWord.c_str(), "manual") == 0 ? kManual
                      : strcasecmp(modeWord.c_str(), "dhcp") == 0 ? kDhcp
                                                                 : kNone;
    HashPtr section = ReadGlobal();
    if (!section) return -1;

    // Stays VEXO_WINS_UNCHANGED unless a branch below writes or removes the server.
    int result = VEXO_WINS_UNCHANGED;
    char dhcp[kValueMax];
    // Removes the server key from [global] and reports that no WINS server is now set.
    auto dropServer = [&] {
        SzVLIBSzHashRemoveKey(section.get(), SZK_SMB_WINS_SERVER);
        result = VEXO_WINS_NONE;
    };
    // When the new server is non-empty, a value different from the old one is stored as manual. An
    // equal value is rechecked against DHCP only in dhcp mode. In manual or none mode it is left
    // unchanged.
    if (*szNew) {
        if (strcmp(szNew, szOld) != 0) {
            if (!SetValue(section, SZK_SMB_WINS_SERVER, szNew)) return -1;
            result = VEXO_WINS_MANUAL;
        } else if (mode == kDhcp) {
            if (WINIGetDHCPWINS(dhcp, sizeof dhcp) != 1) {
                dropServer();
            } else {
                const std::string first = FirstAddress(dhcp);
                // Returns before anything is written, so neither smb.conf nor the settings file is
                // touched.
                if (first == szOld) return VEXO_WINS_UNCHANGED;  // DHCP still hands out the same server
                if (first.empty()) return Fail(VLIB_ERR_READ);
                if (!BlVLIBIsDottedIPv4(first.c_str())) return RefuseValue("DHCP WINS server", first.c_str());
                if (!SetValue(section, SZK_SMB_WINS_SERVER, first)) return -1;
                result = VEXO_WINS_DHCP;
            }
        }
    } else if (WINIGetDHCPWINS(dhcp, sizeof dhcp) != 1) {
        // Any DHCP result other than 1 (none, static, or an error) counts as no server, and the
        // key is removed unless the mode is already none.
        if (mode != kNone) dropServer();
    } else {
        const std::string first = FirstAddress(dhcp);
        if (first.empty()) return Fail(VLIB_ERR_READ);
        if (!BlVLIBIsDottedIPv4(first.c_str())) return RefuseValue("DHCP WINS server", first.c_str());
        if (!SetValue(section, SZK_SMB_WINS_SERVER, first)) return -1;
        result = VEXO_WINS_DHCP;
    }

    if (result != VEXO_WINS_UNCHANGED) {
        // The table is indexed by result, so each non-unchanged result code picks its word for the
        // "wins" key.
        static const char* const kWords[] = {"", "none", "dhcp", "manual"};
        if (VLIBFileSetOrAddKeyValue(SZF_VEXO_INFO, SZK_WINS, kWords[result], kInfoFormat) < 0) return -1;
    }
    // [global] is rewritten on every path that reaches here, even when result is unchanged.
    if (WriteGlobal(section.get()) != 0) return -1;
    if (result != VEXO_WINS_UNCHANGED) {
        // A restart is asked for only when pRestart is non-null and runsamba is exactly "yes" in
        // lower case. Otherwise action 0 is passed.
        const unsigned action = pRestart && runSamba == "yes" ? VEXO_SERVICE_RESTART : 0;
        if (VEXONetService(VEXO_SRV_SMB, action) < 0) {
            vexo::Log(LOG_ERR, "(%d) VEXONetService failed [%X]!!", __LINE__, VLIBErrGet());
            return -1;
        }
    }
    return result;
}

}  // namespace

extern "C" {

int BlVEXOWinSambaEnabled(void) {
    // A shared lock. Failing to get it, a missing key, or any value other than "yes" in any case
    // all give 0.
    vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_SH_NB, kLockTimeout);
    if (!lock.Held()) return 0;
    char value[16];
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO, SZK_RUNSAMBA, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

// Two-call size protocol: *pcbNeeded is always set once the file is read, 0 is returned when cbBuf
// is too small, and 1 is returned after filling. For workgroup "WORKGROUP", needed is
// sizeof(VEXOWINCONF) + 1 + 10.
int VEXOWinGetConf(int type, VEXOWINCONF* pBuf, int cbBuf, int* pcbNeeded) {
    if (type != 1 || !pcbNeeded || cbBuf < 0 || (!pBuf && cbBuf != 0)) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        vexo::FileLock lock(VLIB_LOCK_SMB | VLIB_LOCK_EX_NB, kLockTimeout);
        if (!lock.Held()) return -1;
        std::string workgroup;
        if (!ReadValue(SZF_SMB_CONF, SZK_SMB_WORKGROUP, kValueMax, &workgroup)) return -1;
        // The lone extra byte covers the terminator of an empty workgroup. A non-empty one adds
        // its length plus its own terminator.
        const int needed = int(sizeof(VEXOWINCONF)) + 1 + (workgroup.empty() ? 0 : int(workgroup.size()) + 1);
        *pcbNeeded = needed;
        // Returns before the WINS key is read, and the lock's destructor releases it.
        if (cbBuf < needed) return 0;
        std::string wins;
        // Only the text before the first comma of "wins server" is used, and Address turns a
        // missing or unparseable one into 0.
        if (!ReadFirstItem(SZF_SMB_CONF, SZK_SMB_WINS_SERVER, ',', &wins)) return -1;
        // The workgroup text is placed right after the struct, inside the bytes counted in needed,
        // and szWorkgroup points into the caller's buffer.
        char* text = reinterpret_cast<char*>(pBuf + 1);
        memcpy(text, workgroup.c_str(), workgroup.size() + 1);
        pBuf->szWorkgroup = text;
        pBuf->ulWINSServer = Address(wins);
        // Released explicitly so that an unlock failure turns into -1.
        if (lock.Release() != 0) return -1;
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The workgroup is validated before any lock is taken. The current configuration is then read with
// the size protocol, the workgroup is rewritten only on a case-insensitive change, and WINS is
// left to VEXOWinSetWINS. After any change, runsamba is set to "yes" and the server is restarted
// once.
int VEXOWinSetConf(int type, const VEXOWINCONF* pConf) {
    if (type != 1 || !pConf || !pConf->szWorkgroup) return Fail(VLIB_ERR_BAD_PARAM);
    if (!BlVLIBIsWorkgroupName(pConf->szWorkgroup)) return RefuseValue("workgroup", pConf->szWorkgroup);
    try {
        vexo::FileLock lock(kConfLocks | VLIB_LOCK_EX_NB, kLockTimeout);
        if (!lock.Held()) return -1;
        int needed = 0;
        if (VEXOWinGetConf(1, nullptr, 0, &needed) < 0) return -1;
        // The buffer is allocated sizeof(VEXOWINCONF) bytes larger than reported, and its full
        // size is passed as cbBuf.
        std::vector<char> buf(size_t(needed) + sizeof(VEXOWINCONF));
        VEXOWINCONF* cur = reinterpret_cast<VEXOWINCONF*>(buf.data());
        if (VEXOWinGetConf(1, cur, int(buf.size()), &needed) != 1) return -1;
        // An empty current workgroup in smb.conf fails the call, even if the new one is valid.
        if (!*cur->szWorkgroup) {
            vexo::Log(LOG_ERR, "(%d) no workgroup in %s", __LINE__, SZF_SMB_CONF);
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const bool workgroupChanged = strcasecmp(cur->szWorkgroup, pConf->szWorkgroup) != 0;
        if (workgroupChanged) {
            HashPtr section = ReadGlobal();
            if (!section || !SetValue(section, SZK_SMB_WORKGROUP, pConf->szWorkgroup)) return -1;
            if (WriteGlobal(section.get()) != 0) return -1;
        }
        // A null pRestart keeps SetWins from restarting, so the single restart below covers both
        // the workgroup and WINS changes. An address of 0 on either side becomes "".
        const int wins = VEXOWinSetWINS(Dotted(cur->ulWINSServer).c_str(), Dotted(pConf->ulWINSServer).c_str(),
                                        nullptr);
        if (wins < 0) {
            vexo::Log(LOG_ERR, "(%d) VEXOWinSetWINS() failed [%X]!!", __LINE__, VLIBErrGet());
            return -1;
        }
        if (workgroupChanged || wins > 0) {
            if (VLIBFileSetOrAddKeyValue(SZF_VEXO_INFO, SZK_RUNSAMBA, "yes", kInfoFormat) < 0) return -1;
            // Succeeds only when the service call returns exactly VEXO_SRV_RES_SMB.
            if (VEXONetService(VEXO_SRV_SMB, VEXO_SERVICE_RESTART) != VEXO_SRV_RES_SMB) return -1;
        }
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOWinSetWINS(const char* szOldWins, const char* szNewWins, const void* pRestart) {
    if (!szOldWins || !szNewWins) return Fail(VLIB_ERR_BAD_PARAM);
    // The new server must be "" or a dotted IPv4 address. The old one is compared as text and
    // never validated.
    if (*szNewWins && !BlVLIBIsDottedIPv4(szNewWins)) return RefuseValue("WINS server", szNewWins);
    try {
        vexo::FileLock lock(kConfLocks | VLIB_LOCK_EX_NB, kLockTimeout);
        if (!lock.Held()) return -1;
        const int result = SetWins(szOldWins, szNewWins, pRestart);
        // A failed unlock replaces whatever SetWins returned.
        if (lock.Release() != 0) return Fail(VLIB_ERR_UNLOCK);
        return result;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOWinRefreshWINS(const void* pRestart) {
    try {
        vexo::FileLock lock(kConfLocks | VLIB_LOCK_EX_NB, kLockTimeout);
        if (!lock.Held()) return -1;
        std::string current;
        // The whole "wins server" value is read, up to kRefreshMax bytes, not just its first comma
        // item.
        if (!ReadValue(SZF_SMB_CONF, SZK_SMB_WINS_SERVER, kRefreshMax, &current)) return -1;
        // Passing the same text as old and new makes SetWins recheck the DHCP server in dhcp mode.
        // If nothing is set, both are "" and SetWins takes up any server DHCP hands out.
        return VEXOWinSetWINS(current.c_str(), current.c_str(), pRestart);
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// Returns 0 when eth0's BOOTPROTO is exactly "static" or the DHCP info lists no address. Returns 1
// after copying the whole WINSSERVERS list, and -1 on errors. Any BOOTPROTO other than "static" is
// treated as DHCP.
int WINIGetDHCPWINS(char* szBuf, int cbBuf) {
    if (!szBuf || cbBuf <= 0) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        const std::string ifcfg = std::string(SZF_WIN_IFCFG_PREFIX) + kIface;
        char proto[64];
        if (VLIBFileGetKeyValue(ifcfg.c_str(), "BOOTPROTO", proto, sizeof proto, 0) <= 0) {
            vexo::Log(LOG_ERR, "(%d) no BOOTPROTO in %s", __LINE__, ifcfg.c_str());
            return Fail(VLIB_ERR_READ);
        }
        if (strcmp(proto, "static") == 0) return 0;
        const std::string info = std::string(SZF_WIN_DHCP_PREFIX) + kIface + ".info";
        std::string servers;
        if (!ReadValue(info.c_str(), "WINSSERVERS", kValueMax, &servers)) {
            vexo::Log(LOG_ERR, "(%d) cannot read %s", __LINE__, info.c_str());
            return Fail(VLIB_ERR_READ);
        }
        if (FirstAddress(servers.c_str()).empty()) return 0;
        // The list plus its terminator must fit, e.g. 8 characters need cbBuf of at least 9.
        if (servers.size() + 1 > size_t(cbBuf)) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
        memcpy(szBuf, servers.c_str(), servers.size() + 1);
        return 1;
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int WINIRemoveCommentKeys(VLIBSZHASH* pshSection) {
    if (!pshSection) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        std::vector<std::string> doomed;
        // Keys are collected during the scan and removed only after it ends, so removal never runs
        // while rgBucket is being walked.
        for (int i = 0; i < pshSection->nBucket; ++i) {
            const char* key = pshSection->rgBucket[i].pszKey;
            if (key && (key[0] == ';' || key[0] == '#')) doomed.push_back(key);
        }
        for (const std::string& key : doomed) SzVLIBSzHashRemoveKey(pshSection, key.c_str());
        // Returns how many keys were removed, which may be 0.
        return int(doomed.size());
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
