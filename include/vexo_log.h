/* Event log: per-class ring-buffer log files of fixed-layout records, their
 * configuration file, resizing and compaction, and the text export.
 *
 * A log file is a 16-byte header (VEXOLOGHEADER) followed by variable-length
 * records (VEXOLOGRECORD and its strings). Every number on disk is
 * big-endian; the structures below give the layout, they are never read or
 * written as memory images. When the file would grow past its maximum size
 * the oldest records are overwritten: the writer restarts at offset 16 and
 * leaves two zero bytes (the wrap marker) where the next record would have
 * begun.
 *
 * Classes: 1 system (class 2 is written into the same file), 3 connections,
 * 5 backup, 6 copy, 7 network backup; class 4 logs nothing. */
#ifndef VEXO_LOG_H
#define VEXO_LOG_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_VEXO_LOG_CONF   "/etc/vexolog.conf"
#define SZD_VEXO_LOG_TEXTS  "/usr/vexo/vexosdk/texts/"

#define VEXO_LOG_CLASS_SYS     1
#define VEXO_LOG_CLASS_MAN     2
#define VEXO_LOG_CLASS_CONN    3
#define VEXO_LOG_CLASS_NONE    4
#define VEXO_LOG_CLASS_BKP     5
#define VEXO_LOG_CLASS_COPY    6
#define VEXO_LOG_CLASS_NETBKP  7

#define VEXO_LOG_MAGIC        "VEXO"
#define VEXO_LOG_HEADER_SIZE  16
#define VEXO_LOG_RECORD_HEAD  24

/* File header (big-endian on disk). */
typedef struct _tag_VEXOLOGHEADER {
    char     szMagic[4];   /* "VEXO", no terminator */
    uint32_t reserved;     /* never written */
    uint32_t offOldest;    /* offset of the oldest record */
    uint32_t offWrite;     /* where the next record goes */
} VEXOLOGHEADER;

/* Record head (big-endian on disk), followed by source, user and the four
 * arguments, each without terminator, back to back. */
typedef struct _tag_VEXOLOGRECORD {
    uint16_t cbTotal;      /* head and strings */
    uint16_t level;        /* low 16 bits of the caller's level */
    uint32_t time;         /* seconds since 1970-01-01 UTC */
    uint16_t cbSource;
    uint16_t cbUser;
    uint32_t eventId;
    uint16_t cbArg[4];
} VEXOLOGRECORD;

/* Records one event. Arguments may be NULL (stored empty); "" is stored as
 * one space. 0, or -1 on any failure (class 4 always gives -1). */
int VEXOLogSet(int logClass, int level, long eventId, const char* szArg1, const char* szArg2,
               const char* szArg3, const char* szArg4);

/* Stores a class's maximum size in /etc/vexolog.conf and compacts its log
 * down to it. 0 or -1. */
int VEXOLogSetSize(int cbSize, int logClass);

/* Compacts the class's log when it is larger than cbSize. 0, or -1 when
 * compaction failed. */
int VEXOLogChangeSize(int cbSize, int logClass);

/* Writes the log of a class (or a log file) as tab-separated text lines.
 * Output NULL: "./output"; language NULL: "enu". 0 or -1. */
int VEXOLogExport(int logClass, const char* szOutput, const char* szLang);
int VEXOLogExportFile(const char* szLogPath, const char* szOutput, const char* szLang);

/* The event's text in a language with "@1".."@4" replaced by the non-empty
 * arguments; a new string the caller frees, or NULL. */
char* VEXOLogGetEventText(long eventId, const char* szLang, const char* szArg1,
                          const char* szArg2, const char* szArg3, const char* szArg4);

/* One write() of count bytes; its result. */
ssize_t VEXOLogWriteByte(int fd, const void* pvBytes, int count);

/* Appends the number and a newline to "wasting" in the current directory.
 * 0, or -1 when the file cannot be opened. */
int VEXOLogWastingAppend(long value);

#ifdef __cplusplus
}
#endif

#endif
