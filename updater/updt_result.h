// Result codes of the updater: its exit status, and negated in the last
// progress line.
#ifndef UPDT_RESULT_H
#define UPDT_RESULT_H

#ifdef __cplusplus
extern "C" {
#endif

enum UPDTResult {
    UPDT_SUCCESS             = 0,
    UPDT_ERR_OPEN_CWD        = 1,   /* the starting directory cannot be opened */
    UPDT_ERR_RETURN_CWD      = 2,   /* returning to it at the end failed; or, after the new
                                       firmware was written, b@ckup's manifest cannot be removed */
    UPDT_ERR_CHDIR           = 3,   /* the work directory cannot be entered */
    UPDT_ERR_READ_VER        = 6,   /* installed version facts; a small patch */
    UPDT_ERR_READ_PATCH_VER  = 7,   /* the package's VERSION */
    UPDT_ERR_READ_MOD        = 8,   /* installed model identity */
    UPDT_ERR_READ_PATCH_MOD  = 9,   /* the package's model identity */
    UPDT_ERR_VERSION         = 10,  /* the package is not newer */
    UPDT_ERR_MODEL           = 11,
    UPDT_ERR_COMPANY         = 12,  /* model identities differ */
    UPDT_ERR_PATCH           = 13,  /* another major version; UPDATELIST without DEPENDENCY */
    UPDT_ERR_BUSY            = 14,  /* another updater is running */
    UPDT_ERR_BACKUP          = 15,
    UPDT_ERR_NO_MEMORY       = 16,
    UPDT_ERR_NO_SPACE        = 16,  /* less than 2 MiB free on /writeable */
    UPDT_ERR_CONFIG          = 17,
    UPDT_ERR_PARTITION_INFO  = 18,
    UPDT_ERR_PATCH_INFO      = 19,
    UPDT_ERR_DO_PATCH        = 20,
    UPDT_ERR_MIGRATE         = 21,  /* FTP port range; photo database */
    UPDT_ERR_DEFAULTFS       = 22,
    UPDT_ERR_MTD_BUFFER      = 23,
    UPDT_ERR_REBOOT          = 24,
    UPDT_ERR_BAD_OPTION      = -1
};

#define UPDT_RESULT_COUNT 25

/* The system's name of each code (index = code). */
extern const char* const gszUPDTResultName[UPDT_RESULT_COUNT];

#ifdef __cplusplus
}
#endif

#endif
