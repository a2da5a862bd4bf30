/* Line-file editing: whole-file edits of line-oriented text files (lines of a
 * key, appended key=value lines, substrings, lines selected by fields such as
 * /etc/fstab, commenting lines out and in, reversing, reading into a string
 * list, line numbers, writing a hash) and unique temporary names.
 *
 * Every rewrite goes through a copy of the writer's own beside the file that
 * is flushed, synced and renamed over it; a failure leaves the file as it was
 * and no copy behind. The caller holds the lock file that guards the file;
 * each edit also holds a short lock of the library's own from its read to its
 * rename, so editors in other processes never undo each other's change. */
#ifndef VLIB_LINEFILE_H
#define VLIB_LINEFILE_H

#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* VLIBFileSetFieldLine: insert after the matching line instead of before. */
#define VLIB_FIELD_LINE_AFTER   0x200

/* ErrVLIBFileComment flags. */
#define VLIB_COMMENT_LAST       0x001 /* the last matching line, not the first */
#define VLIB_COMMENT_PREFIX     0x002 /* line must begin with the text (blanks skipped) */
#define VLIB_COMMENT_OUT        0x100 /* comment out; clear: uncomment */

int VLIBFileRemoveLines(const char* szPath, const char* szKey);
int VLIBFileAddKeyValue(const char* szPath, const char* szKey, const char* szValue,
                        const char* szFormat);
int VLIBFileSetOrAddKeyValue(const char* szPath, const char* szKey, const char* szValue,
                             const char* szFormat);
int VLIBFileReplaceSubStr(const char* szPath, const char* szFind, const char* szReplace);

int VLIBLineMatchFields(const char* szLine, const VLIBSZLIST* pslKeys, const char* szDelim);
int VLIBFileRemoveFieldLines(const char* szPath, const VLIBSZLIST* pslKeys, const char* szLine,
                             const char* szDelim);
int VLIBFileSetFieldLine(const char* szPath, const VLIBSZLIST* pslKeys, const char* szLine,
                         int flags, const char* szDelim);
int VLIBFileGetFieldLines(const char* szPath, const VLIBSZLIST* pslKeys, VLIBSZLIST** ppslList,
                          const char* szDelim);

int ErrVLIBFileComment(const char* szText, const char* szPath, int flags);

int VLIBFileWriteHash(const char* szPath, const VLIBSZHASH* pshHash, const char* szFormat);
int VLIBFileTempName(const char* szPath, char* szBuf, int cbBuf);
int VLIBFileReverseLines(const char* szPath);
int VLIBFileReadLines(const char* szPath, VLIBSZLIST** ppslList);
int VLIBFileGetLineNo(const char* szPath, const char* szLine);

#ifdef __cplusplus
}
#endif

#endif
