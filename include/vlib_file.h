/* Key=value configuration files, line reader and token primitives. */
#ifndef VLIB_FILE_H
#define VLIB_FILE_H

#include <stdio.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The settings file under /etc; the same file name under /etc.defaults on the next line is a
   separate copy. */
#define SZF_VEXO_INFO          "/etc/vexoinfo.conf"
#define SZF_VEXO_INFO_DEFAULTS "/etc.defaults/vexoinfo.conf"
#define SZF_VEXO_VERSION       "/etc.defaults/VERSION"

/* Flag of VLIBFileGetKeyValue: the last matching line decides. */
#define VLIB_KEY_LAST_MATCH 0x1

int VLIBStrTrimSpace(char* string, char* output);
/* Takes the cursor by address, so each call can move it past the token it returns. */
char* VLIBStrTok(char** cursor, const char* delimiters);
char* fgetln(FILE* stream, size_t* length);
void* reallocf(void* block, size_t size);

/* cbBuf is the byte size of buf; with VLIB_KEY_LAST_MATCH in flags the last line matching the key
   decides. */
int VLIBFileGetKeyValue(const char* path, const char* key, char* buf, int cbBuf, int flags);
int VLIBFileSetKeyValue(const char* path, const char* key, const char* value, const char* format);

int BlVLIBILineHasKey(char* line, const char* key);
int BlVLIBIIsKeyValueFormat(const char* format);

#ifdef __cplusplus
}
#endif

#endif
