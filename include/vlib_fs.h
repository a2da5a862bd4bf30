/* File-system sizes and types, directory sizes, and a single key set inside
 * a bracketed section of a configuration file.
 *
 * Sizes are unsigned 64-bit byte counts. The size functions never set the
 * last-error code: a file-system figure or a disk usage that cannot be had is
 * 0, a directory walk that fails is VLIB_SIZE_ERROR; each failure logs one
 * line. */
#ifndef VLIB_FS_H
#define VLIB_FS_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZ_VLIB_DU_TOOL  "/usr/bin/du"
#define VLIB_SIZE_ERROR  (~0ULL)

/* statfs of the path: available blocks (what unprivileged users may still
 * write), free blocks (the administrator's reserve included), and total less
 * free blocks, each times the block size. 0 on failure. */
unsigned long long VLIBGetFsAvailSize(const char* szPath);
unsigned long long VLIBGetFsFreeSize(const char* szPath);
unsigned long long VLIBGetFsUsedSize(const char* szPath);
/* Bytes in the regular files of the tree (hidden names not counted, links
 * followed; a link back to a directory being walked is not walked again).
 * VLIB_SIZE_ERROR when the path is NULL or empty or cannot be read. */
unsigned long long VLIBGetDirSize(const char* szPath);
/* Size reported by "du -slk", in bytes; 0 on failure. */
unsigned long long VLIBGetDuSize(const char* szPath);
/* Type of the file system under the path, from its statfs type number:
 * 0x25521814 gives 0, 0x4D44 (FAT) 1, 0xEF53 (ext2, ext3) 2, 0x5346544E
 * (NTFS) 3, anything else -1. When the path is missing or NULL and
 * blFallback is set, the working directory's file system is told. */
int VEXOGetFSType(const char* szPath, int blFallback);
/* Sets key to value inside the section, creating the section at the end of
 * the file when it is missing and keeping the section's other keys. The
 * result of ErrVLIBFileSetSection (1), or -1 with the error code set. */
int VLIBFileSetSectionKey(const char* szPath, const char* szSection, const char* szKey,
                          const char* szValue, const char* szFormat);

#ifdef __cplusplus
}
#endif

#endif
