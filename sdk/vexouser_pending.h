// PLACEHOLDERS: calls of the user deletion into modules that are not built
// yet (disk quotas, volumes). Each module that builds one of these removes it
// from here and from vexouser_pending.cpp and declares it in its own header.
#ifndef VEXOUSER_PENDING_H
#define VEXOUSER_PENDING_H

#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* disk quotas */
int BlVEXOQuotaSupported(void);
int VEXOQuotaCleanRAID(VLIBSZLIST* pslUsers);
int VEXOQuotaCleanDisk(VLIBSZLIST* pslUsers);
/* volumes */
int BlVEXORaidSupport(void);

#ifdef __cplusplus
}
#endif

#endif
