// RedBoot flash rewrite helpers beside the steps declared in updt_steps.h.
#ifndef UPDT_REWRITE_H
#define UPDT_REWRITE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Locks (lock = 1) or unlocks every partition of the device table except
 * the boot loader configuration and the FIS directory. 0 or -1. */
int UPDTLockAll(int lock);
int UPDTLockAllPartition(void);
int UPDTUnlockAllPartition(void);
/* Writes / compares one image on a flash device in chunks; 0 or -1. A
 * source shorter than size is logged and accepted. */
int UPDTCopyFile(const char* source, const char* device, uint64_t size, unsigned chunk);
int UPDTVerifyFile(const char* source, const char* device, uint64_t size, unsigned chunk);

#ifdef __cplusplus
}
#endif

#endif
