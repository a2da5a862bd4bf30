// The real quota control calls.
#include <sys/quota.h>
#include <sys/types.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "quota.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace lnx {
namespace quota {

namespace {

// Every quota request passes here: a null device fails with EINVAL, the logical path is mapped by
// Path, and the command is always built for user quotas with QCMD.
int Call(int cmd, const char* device, int id, void* addr) {
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    const std::string node = Path(device);
    return quotactl(QCMD(cmd, USRQUOTA), node.c_str(), id, static_cast<caddr_t>(addr));
}

}  // namespace

int Get(const char* device, int id, plat::quota::Block* block) {
    struct if_dqblk dq;
    // The record is zeroed so any field the kernel leaves alone reads 0.
    memset(&dq, 0, sizeof dq);
    if (Call(Q_GETQUOTA, device, id, &dq) != 0) return -1;
    block->bhardlimit = dq.dqb_bhardlimit;
    block->bsoftlimit = dq.dqb_bsoftlimit;
    block->curspace = dq.dqb_curspace;
    block->ihardlimit = dq.dqb_ihardlimit;
    block->isoftlimit = dq.dqb_isoftlimit;
    block->curinodes = dq.dqb_curinodes;
    block->btime = dq.dqb_btime;
    block->itime = dq.dqb_itime;
    // valid carries the kernel's bits saying which fields hold real values.
    block->valid = dq.dqb_valid;
    return 0;
}

int Set(const char* device, int id, const plat::quota::Block& block) {
    struct if_dqblk dq;
    // Fields are copied one by one because Block is the library's own type; valid tells the kernel
    // which of them to apply.
    memset(&dq, 0, sizeof dq);
    dq.dqb_bhardlimit = block.bhardlimit;
    dq.dqb_bsoftlimit = block.bsoftlimit;
    dq.dqb_curspace = block.curspace;
    dq.dqb_ihardlimit = block.ihardlimit;
    dq.dqb_isoftlimit = block.isoftlimit;
    dq.dqb_curinodes = block.curinodes;
    dq.dqb_btime = block.btime;
    dq.dqb_itime = block.itime;
    dq.dqb_valid = block.valid;
    return Call(Q_SETQUOTA, device, id, &dq);
}

// Sync and Off act on the whole device, so id 0 and no record are passed.
int Sync(const char* device) { return Call(Q_SYNC, device, 0, nullptr); }

int Off(const char* device) { return Call(Q_QUOTAOFF, device, 0, nullptr); }

// The format number is written straight into the caller's 32-bit word.
int GetFormat(const char* device, uint32_t* format) { return Call(Q_GETFMT, device, 0, format); }

}  // namespace quota
}  // namespace lnx
}  // namespace plat
}  // namespace vexo
