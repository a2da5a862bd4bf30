/* Sectioned files ("[name]" headers followed by key=value lines, such as
 * smb.conf) and files of whole lines identified by a text they contain.
 *
 * Every call reads the file anew. Rewrites go through a copy of the writer's
 * own beside the file, which gets the original's mode and owner, is flushed,
 * synced and renamed over it: a reader sees the old file or the new one,
 * never a mix, and a failure leaves the file as it was and no copy behind.
 * The caller holds the lock file that guards the file (vlib_lock.h); each
 * writer also holds a short lock of the library's own from its read to its
 * rename, so writers in other processes never undo each other's change.
 *
 * Lines are matched by BlVLIBILineMatchKey: comment lines ("#" or ";" first)
 * never match; by default the key may occur anywhere in the line. */
#ifndef VLIB_SECTION_H
#define VLIB_SECTION_H

#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of the line matcher and the line functions. */
#define VLIB_LINE_LAST      0x001 /* the last matching line counts, not the first */
#define VLIB_LINE_PREFIX    0x002 /* the line begins with the key */
#define VLIB_LINE_SUFFIX    0x004 /* the line, without its newline, ends with the key */
#define VLIB_LINE_AFTER     0x200 /* insert after the line (or at the end) */
#define VLIB_LINE_NOCASE    0x400 /* compare upper-cased copies (Unicode) */

/* Sections. */
int VLIBFileGetSection(const char* szPath, const char* szSection, VLIBSZHASH** ppshHash);
int VLIBFileEnumSection(const char* szPath, VLIBSZLIST** ppslList);
int ErrVLIBFileAddSection(const char* szPath, const char* szSection, VLIBSZHASH* pshHash,
                          const char* szFormat);
int ErrVLIBFileSetSection(const char* szPath, const char* szSection, const char* szNewName,
                          VLIBSZHASH* pshHash, const char* szFormat);
int ErrVLIBFileRemoveSection(const char* szPath, const char* szSection);
int ErrVLIBIFileModifySection(const char* szPath, const char* szSection, const char* szNewName,
                              VLIBSZHASH* pshHash, int fWrite, const char* szFormat);

/* Lines. */
int VLIBFileGetLine(const char* szPath, const char* szKey, char* szBuf, int cbBuf, int flags);
int VLIBFileSetLine(const char* szPath, const char* szKey, const char* szLine, int flags);
int VLIBFileAddLine(const char* szPath, const char* szKey, const char* szLine, int flags);

/* The line matcher (also used by the line-file editors and the string
 * utilities) and the header predicates. */
int BlVLIBILineMatchKey(const char* szLine, const char* szKey, int flags);
int BlVLIBIIsSectionLine(const char* szLine, int cbLine);
int BlVLIBIIsSectionName(const char* szLine, int cbLine, const char* szSection);

#ifdef __cplusplus
}
#endif

#endif
