/* Unicode and code pages: conversion between UTF-8 and the code pages the
 * file-sharing, AppleTalk and media services use, upper-casing, counting
 * code points, the case-insensitive name comparison and the CP932 map.
 *
 * Converting functions follow one buffer rule: with size 0 they only report
 * the converted length; with a buffer they copy the text and its terminator
 * when the length is below the size, else leave the output empty. Either
 * way the length is returned, so a result >= size means size+1 bytes needed.
 * Converters and the collator are opened on first use and kept. */
#ifndef VLIB_UNICODE_H
#define VLIB_UNICODE_H

#include <unicode/utypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Code-page setting types: the service whose code page is stored. */
#define VLIB_CODEPAGE_TYPE_SMB    1   /* "codepage" */
#define VLIB_CODEPAGE_TYPE_APPLE  4   /* "codepage_apple" */
#define VLIB_CODEPAGE_TYPE_MEDIA  32  /* "codepage_mediaservice" */

#define VLIB_CODEPAGE_COUNT       34
#define VLIB_CODEPAGE_UTF8        0   /* handled without a converter */
#define VLIB_CODEPAGE_MAX_SETTING 32  /* highest index a setting may hold */
#define VLIB_CODEPAGE_UTF16       33

#define VLIB_COLLATOR_LOCALE_COUNT 11
#define VLIB_CP932_MAP_COUNT       316

typedef struct _tag_VLIBCODEPAGE_ {
    const char* szId;         /* identifier stored in the settings */
    const char* szConverter;  /* ICU converter name */
} VLIBCODEPAGE;

extern const VLIBCODEPAGE VLIBCodepageTable[VLIB_CODEPAGE_COUNT];
extern const char* const VLIBCollatorLocales[VLIB_COLLATOR_LOCALE_COUNT];
/* {standard code, alternative code} */
extern const unsigned short VLIBCP932Map[VLIB_CP932_MAP_COUNT][2];

int VLIBUnicodeGetCodepageIdx(int type, int* pIdx);
int VLIBUnicodeSetCodepageIdx(int type, int idx);

int VLIBUnicodeStrUTF8ToCP(int idx, const char* szSrc, char* szOut, int cbOut);
int VLIBUnicodeStrCPToUTF8(int idx, const char* szSrc, char* szOut, int cbOut);
/* Native byte order, no byte-order mark; the source ends at a 16-bit zero. */
int VLIBUnicodeStrUTF16ToUTF8(const void* pSrc, char* szOut, int cbOut);
int VLIBUnicodeUTF8StrUpper(const char* szSrc, char* szOut, int cbOut);

int VLIBUnicodeUTF8StrCountChar(const char* szSrc);
/* -1, 0 or 1; -2 on failure. */
int VLIBUnicodeUTF8StrCaseCmp(const char* szA, const char* szB);
char* SzVLIBUnicodeUTF8StrNthChar(const char* szSrc, int n);
int VLIBUnicodeShortenName(const char* szName, int maxChars, const char* szSuffix,
                           char* szOut, int cbOut);

int VLIBUnicodeOpenCollator(void);
int VLIBUnicodeCloseCollator(void);
int VLIBUnicodeReleaseCollator(void);

int BlVLIBIsCJKCodePage(void);

/* NULL output: rewritten in place. */
char* VLIBCP932AltToStd(char* szSrc, char* szOut);
char* VLIBCP932StdToAlt(char* szSrc, char* szOut);

/* Internal helpers, shared with the library's own units and tests. */
struct UConverter;
struct UCollator;
struct UConverter* VLIBIUnicodeGetConverter(int idx);
struct UCollator* VLIBIUnicodeGetCollator(void);
int VLIBIUnicodeCheckLocale(void);
/* Upper-cases a terminated UTF-16 text into the malloc()ed *ppBuf (capacity
 * in units), enlarging it when the text expands; returns the length or -1. */
int VLIBIUnicodeUpperUChars(const UChar* pSrc, UChar** ppBuf, int capacity);
int VLIBICP932AltToStdChar(int code);
int VLIBICP932StdToAltChar(int code);

#ifdef __cplusplus
}
#endif

#endif
