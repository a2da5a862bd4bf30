/* Key=value files through string hashes, and the one-key setter of the main
 * settings file.
 *
 * Lines, keys, values and comment lines are those of the one-key reader and
 * setter (vlib_file.h). The multi-key writer rewrites the file once through
 * a copy of its own beside it; the per-key writer calls the one-key setter for
 * every key. Only VEXOINFOSetKeyValue takes the main settings file's lock
 * (0x806 for up to 5 seconds); callers of the others take the file's lock
 * themselves where the file is shared (vlib_lock.h). Every writer also holds a
 * short lock of the library's own from its read to its rename, so writers of
 * different keys in other processes never undo each other's change. */
#ifndef VLIB_KEYS_H
#define VLIB_KEYS_H

#include <stdio.h>

#include "vlib_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

int VLIBFileGetKeys(const char* szPath, VLIBSZHASH** ppshHash);
int VLIBFileSetKeys(const char* szPath, VLIBSZHASH* pshHash, const char* szFormat);
int VLIBFileSetKeyValues(const char* szPath, VLIBSZHASH* pshHash, const char* szFormat);
int VEXOINFOSetKeyValue(const char* szKey, const char* szValue);

/* Line step of VLIBFileSetKeys: 1 when the line's key was in the hash (the
 * line was written from the hash and the key removed from it), 0 when the
 * caller copies the line, -1 on failure. */
int VLIBILineKeyMoveHash2File(FILE* pfOut, const char* szLine, VLIBSZHASH* pshHash,
                              const char* szFormat);

#ifdef __cplusplus
}
#endif

#endif
