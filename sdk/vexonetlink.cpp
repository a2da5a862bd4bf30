// Link facts of eth0 and its MTU: the ethtool and MTU requests go through the
// platform layer, the MTU is applied with ifconfig and stored in the main
// settings file.
#include <syslog.h>
#include <cerrno>
#include <cstring>

#include "netif.h"
#include "platform.h"
#include "vexo_internal.h"
#include "vexo_netlink.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_lock.h"
#include "vlib_proc.h"
#include "vexo_setcheck.h"

namespace {

// Used only after an ifconfig at gigabit speed in VEXONetSetMTUValue, where the call then blocks
// for these five seconds even when ifconfig failed.
const int kMtuSettleMs = 5000;  // the link renegotiates after an MTU change

// The MTUs an Ethernet interface of the appliance takes: the IPv4 minimum up
// to the largest jumbo frame the boards carry.
const long kMtuMin = 68;
// Both bounds are inclusive in check::Mtu, so 68 and 9000 pass while 67 and 9001 fail.
const long kMtuMax = 9000;

// Plain decimal in range: the value reaches ifconfig's argument list and a
// key="value" line of the settings file, so it is checked before either.
bool IsMtu(const char* value, const char* func, int line) {
    // On rejection, the caller's function name and line go into the log and the error code becomes
    // VLIB_ERR_BAD_PARAM; the caller just returns -1.
    if (vexo::check::Mtu(value)) return true;
    vexo::Log(LOG_ERR, "%s(%d): bad MTU value", func, line);
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return false;
}

}  // namespace

namespace vexo {
namespace check {
bool Mtu(const char* value) {
    long v = 0;
    // Null, empty, a leading zero and more than four characters fail before any digit is read, and
    // four digits cap v at 9999, so the sum cannot overflow. Example: "1500" passes, "0068" fails
    // on its zero, "67" is below kMtuMin and "10000" fails on length.
    bool ok = value && *value && *value != '0' && strlen(value) <= 4;
    for (const char* p = value; ok && *p; ++p) {
        ok = *p >= '0' && *p <= '9';
        v = v * 10 + (*p - '0');
    }
    return ok && v >= kMtuMin && v <= kMtuMax;
}
}  // namespace check
}  // namespace vexo

extern "C" {

int VEXONetGetMTUValue(void) {
    try {
        int mtu = 0;
        int r = vexo::plat::IfGetMtu(SZ_VEXO_ETH0, &mtu);
        // A missing socket gives -1 while any other failed request gives 0; both set
        // VLIB_ERR_SYSCALL, and VEXONetGetEthInfo treats either as failure.
        if (r == vexo::plat::kNetNoSocket) {
            VLIBErrSet(VLIB_ERR_SYSCALL);
            return -1;
        }
        if (r != vexo::plat::kNetOk) {
            VLIBErrSet(VLIB_ERR_SYSCALL);
            return 0;
        }
        return mtu;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXONetGetEthInfo(VEXOETHINFO* info) {
    try {
        if (!info) {
            VLIBErrSet(VLIB_ERR_BAD_PARAM);
            return -1;
        }
        vexo::plat::EthLink link = {};
        int r = vexo::plat::EthGetLink(SZ_VEXO_ETH0, &link);
        if (r == vexo::plat::kNetOk) {
            // Speeds other than 10, 100 and 1000, and duplex values other than 0 and 1, are stored
            // as -1, which VEXONetSetMTUValue treats as unknown speed.
            info->speed = (link.speed == 10 || link.speed == 100 || link.speed == 1000) ? int(link.speed) : -1;
            info->duplex = (link.duplex == 0 || link.duplex == 1) ? int(link.duplex) : -1;
        } else if (!(r == vexo::plat::kNetRequestFailed && errno == EOPNOTSUPP)) {
            VLIBErrSet(VLIB_ERR_SYSCALL);
            return -1;
        }
        info->mtu = VEXONetGetMTUValue();
        // Speed and duplex already written stay in place; only the MTU becomes -1.
        if (info->mtu <= 0) {
            info->mtu = -1;
            return -1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOILnxSetMTU(const char* value) {
    try {
        if (!IsMtu(value, __func__, __LINE__)) return -1;
        int r = VLIBSysExec(SZ_IFCONFIG, SZ_VEXO_ETH0, "mtu", value, nullptr);
        if (r != 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to ifconfig MTU Value", __func__, __LINE__);
            // Only a positive status sets VLIB_ERR_EXEC; a negative one sets no error code here.
            if (r > 0) VLIBErrSet(VLIB_ERR_EXEC);
            return -1;
        }
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXOISetMTUValueKey(const char* value) {
    try {
        if (!IsMtu(value, __func__, __LINE__)) return -1;
        // The exclusive, non-blocking lock on the settings file keeps other writers out while the
        // key is rewritten.
        if (ErrVLIBFileLock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT) != 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to lock vexoinfo(%X)", __func__, __LINE__, VLIBErrGet());
            return -1;
        }
        int result = 0;
        if (VLIBFileSetKeyValue(SZF_VEXO_INFO, SZK_MTU_VALUE, value, "%s=\"%s\"\n") < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to set MTU value(%X)", __func__, __LINE__, VLIBErrGet());
            result = -1;
        }
        // The unlock is tried even after a failed write, and its failure alone also makes the
        // result -1.
        if (VLIBErrVLIBFileUnlock(VLIB_LOCK_VEXOINFO) != 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to unlock vexoinfo(%X)", __func__, __LINE__, VLIBErrGet());
            result = -1;
        }
        return result;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VEXONetSetMTUValue(const char* value) {
    try {
        if (!IsMtu(value, __func__, __LINE__)) return -1;
        bool failed = false;
        VEXOETHINFO info = {};
        info.speed = 0;
        // When link facts cannot be read or the speed is unknown, speed is forced to 100 so
        // ifconfig is skipped, but the value is still stored and the call returns -1.
        if (VEXONetGetEthInfo(&info) < 0) {
            vexo::Log(LOG_ERR, "%s(%d): Can not get EthInfo(%X).", __func__, __LINE__, VLIBErrGet());
            info.speed = 100;
            failed = true;
        } else if (info.speed == -1) {
            vexo::Log(LOG_ERR, "%s(%d): Speed is Unknown(%X).", __func__, __LINE__, VLIBErrGet());
            info.speed = 100;
            failed = true;
        }
        // Only a gigabit link gets the MTU applied now; at 10 or 100, or with speed 0 left by an
        // unsupported ethtool request, the value is only written to the settings file.
        if (info.speed == 1000) {
            if (VEXOILnxSetMTU(value) < 0) {
                vexo::Log(LOG_ERR, "%s (%d) Failed to ifconfig MTU Value(%X)", __func__, __LINE__, VLIBErrGet());
                failed = true;
            }
            vexo::plat::SleepMs(kMtuSettleMs);
        }
        // A failed store returns -1 at once, whatever happened before.
        if (VEXOISetMTUValueKey(value) < 0) {
            vexo::Log(LOG_ERR, "%s (%d) Failed to ifconfig MTU Value(%X)", __func__, __LINE__, VLIBErrGet());
            return -1;
        }
        return failed ? -1 : 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // extern "C"
