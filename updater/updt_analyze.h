// Package analysis: may the unpacked package be installed over the running
// firmware, and which repairs does the installed build need afterwards.
#ifndef UPDT_ANALYZE_H
#define UPDT_ANALYZE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_UPDT_VERSION     "VERSION"      /* in the work directory */
#define SZF_UPDT_UPDATELIST  "UPDATELIST"
#define SZF_UPDT_DEPENDENCY  "DEPENDENCY"
#define SZD_UPDT_WRITEABLE   "/writeable"

/* 0 when the package may be installed, else a result code of the driver.
 * Sets the migration flags and may clear gfMtdBufferMode. */
int ErrUPDTIAnalyze(void);
int ErrUPDTIAnalyze_WholeSystem(void);
/* Small patches are not supported: always 6. */
int ErrUPDTIAnalyze_SmallPatch(void);

#ifdef __cplusplus
}
#endif

#endif
