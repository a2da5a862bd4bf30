/* Named lock files under /tmp/lock, shared with every process that uses the
 * library.
 *
 * A request is the OR of the id bits of the files wanted with a flock
 * operation in the low four bits (1 shared, 2 exclusive, + 4 non-blocking):
 * 0x806 locks the main settings file exclusively, 0x35 the password, group
 * and smb.conf files shared. A request takes all of its files in table order
 * or none: when one is busy, those taken in the pass are given back and the
 * whole request is retried every 50 ms until the timeout (0: one pass,
 * -1: no limit). Within a process the rows are reference counted: a nested
 * request only raises the counts, and a release (id bits alone) lowers them;
 * the file is unlocked and closed when its count drops to zero. A process
 * never turns its own shared lock into an exclusive one: such a request
 * fails at once with VLIB_ERR_LOCK.
 *
 * Lock files are opened close-on-exec, so no program the library starts
 * inherits a lock. A forked child that goes on without exec calls
 * VLIBFileLockCloseAll() first.
 */
#ifndef VLIB_LOCK_H
#define VLIB_LOCK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_VLIB_LOCK "/tmp/lock"

/* Id bits, one per row of VLIBLockTable. */
#define VLIB_LOCK_VEXOINFO 0x00000800u
#define VLIB_LOCK_PW       0x00000010u
#define VLIB_LOCK_GR       0x00000020u
#define VLIB_LOCK_RC       0x00000080u
#define VLIB_LOCK_HOST     0x00000100u
#define VLIB_LOCK_SMB      0x00000040u
#define VLIB_LOCK_EXPORTS  0x00000200u
#define VLIB_LOCK_NW       0x00000400u
#define VLIB_LOCK_APPLE    0x00001000u
#define VLIB_LOCK_SNMP     0x00002000u
#define VLIB_LOCK_WIN      0x00004000u
#define VLIB_LOCK_TAPEBKP  0x00008000u
#define VLIB_LOCK_CONNECT  0x00010000u
#define VLIB_LOCK_USBIDMAP 0x00020000u
#define VLIB_LOCK_DUSERUID 0x00040000u
#define VLIB_LOCK_DUSERGID 0x00080000u
#define VLIB_LOCK_FSTAB    0x00100000u
#define VLIB_LOCK_HOTSWAP  0x00200000u

/* Operation part of a request (the flock operation). */
#define VLIB_LOCK_OP_MASK  0x0000000Fu
#define VLIB_LOCK_SH       0x1u
#define VLIB_LOCK_EX       0x2u
#define VLIB_LOCK_NB       0x4u
#define VLIB_LOCK_SH_NB    0x5u /* how the library locks a read */
#define VLIB_LOCK_EX_NB    0x6u /* how the library locks a write */

/* Timeout most modules use, in seconds. */
#define VLIB_LOCK_TIMEOUT  5

/* One row of the lock table. */
typedef struct _tag_VLIBFILELOCK {
    FILE* pFile;            /* open while this process holds the lock, else NULL */
    const char* szPath;     /* logical path of the lock file */
    unsigned int idBit;     /* one bit; 0 ends the table */
    int nRef;               /* unreleased requests of this process naming the row */
    int mode;               /* flock operation the file was locked with */
} VLIBFILELOCK;

/* The rows in the order a request takes them, ended by a row with idBit 0. */
extern VLIBFILELOCK VLIBLockTable[];

int ErrVLIBFileLock(unsigned int request, int timeout);
int VLIBErrVLIBFileUnlock(unsigned int bits);
int VLIBFileLockInit(void);
int VLIBFileLockCloseAll(void);
int VLIBFileLockCloseOthers(unsigned int bits);

#ifdef __cplusplus
}

namespace vexo {

/* Holds a lock request for the life of a scope and releases exactly what it
 * took:
 *
 *   vexo::FileLock lock(VLIB_LOCK_VEXOINFO | VLIB_LOCK_EX_NB, VLIB_LOCK_TIMEOUT);
 *   if (!lock.Held()) return -1;           // VLIB_ERR_LOCK already set
 *   ... rewrite the file ...
 *   return lock.Release() == 0 ? 0 : -1;   // or let the destructor release
 */
class FileLock {
public:
    FileLock(unsigned int request, int timeout)
        : bits_(request & ~VLIB_LOCK_OP_MASK), held_(ErrVLIBFileLock(request, timeout) == 0) {}
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return held_; }
    int Release() {
        if (!held_) return 0;
        held_ = false;
        return VLIBErrVLIBFileUnlock(bits_);
    }

private:
    unsigned int bits_;
    bool held_;
};

}  // namespace vexo
#endif

#endif
