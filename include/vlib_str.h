/* String utilities: splitting into string lists, the colon escape of the
 * colon-separated account files, bounded-buffer editors, hexadecimal and
 * case conversion, subdirectory listing.
 *
 * Sizes count the terminator. Editors that take "output or NULL" work in
 * place in the input when the output is NULL; the input must then have room
 * for the result. Failures set the last-error code: 0x0D00 bad argument,
 * 0x0100 buffer too small, 0x0200 out of memory, 0x0900 open failure.
 * VLIBStrTrimSpace and VLIBStrTok live in vlib_file.h. */
#ifndef VLIB_STR_H
#define VLIB_STR_H

#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of VLIBDirEnumSubDir (the matcher's flags are passed through too). */
#define VLIB_ENUM_DIR   0x40
#define VLIB_ENUM_FILE  0x80

int VLIBStrSplitKeyValue(const char* szLine, VLIBSZLIST** ppslList);
int VLIBStrSep(const char* szString, const char* szDelim, VLIBSZLIST** ppslList);
int VLIBStrSepSkipEmpty(const char* szString, const char* szDelim, VLIBSZLIST** ppslList);

int VLIBStrEncodeColon(const char* szString, char* szOut, int cbOut);
int VLIBStrDecodeColon(const char* szString, char* szOut, int cbOut);

int VLIBStrReplace(char* szString, const char* szFind, const char* szReplace,
                   char* szOut, int cbOut);
int VLIBStrRemove(char* szString, const char* szFind, char* szOut, int cbOut);
int VLIBStrInsert(char* szString, int nPos, const char* szText, char* szOut, int cbOut);
int VLIBStrInsertBefore(char* szString, const char* szFind, const char* szText,
                        char* szOut, int cbOut);
int VLIBStrInsertAfter(char* szString, const char* szFind, const char* szText,
                       char* szOut, int cbOut);

int VLIBStrToHex(const char* szString, char* szOut, int cbOut);
int VLIBStrFromHex(const char* szString, char* szOut, int cbOut);
char* VLIBStrToLower(char* szString, const char* szIgnored, char* szOut, int cbOut);

int VLIBDirEnumSubDir(const char* szPath, const char* szPattern, VLIBSZLIST** ppslList,
                      int flags);

#ifdef __cplusplus
}
#endif

#endif
