// Last-error code and the smallest file and process primitives.
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexo_internal.h"
#include "vlib_err.h"

namespace {
// One code for the whole process, overwritten by each VLIBErrSet and never cleared here.
int gLastError = 0;
}

extern "C" {

// Returns the code so that a caller can set and return it in one statement.
int VLIBErrSet(int code) {
    gLastError = code;
    return code;
}

int VLIBErrGet(void) { return gLastError; }

int VLIBSysSystem(const char* command) {
    // A null command runs nothing and yields 0.
    if (!command) return 0;
    // Raw wait status, as system() gives it; paths in the line are the caller's to map.
    // A refused line is a shell that exited with 255.
    if (vexo::HostToolRefused({"/bin/sh", "-c", command})) return 255 << 8;
    // Flushes every output stream so that buffered output is not written twice or after the
    // child's output.
    fflush(nullptr);
    return system(command);
}

int VLIBFileTruncate(const char* path) {
    // A null path or a file that cannot be opened also yields 0.
    if (!path) return 0;
    // Mode "w" truncates the file to zero length; flush and fsync put that on disk before the
    // close.
    FILE* f = fopen(vexo::Path(path).c_str(), "w");
    if (!f) return 0;
    fflush(f);
    fsync(fileno(f));
    return fclose(f) == 0 ? 0 : -1;
}

int VLIBFileAppendLine(const char* path, const char* line) {
    if (!path || !line) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return -1;
    }
    FILE* f = fopen(vexo::Path(path).c_str(), "a");
    if (!f) {
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    if (fputs(line, f) < 0 || fputs("\n", f) < 0) {
        fclose(f);
        VLIBErrSet(VLIB_ERR_WRITE);
        return -1;
    }
    fflush(f);
    // The line is forced to disk before the call returns.
    fsync(fileno(f));
    fclose(f);
    return 0;
}

int VLIBSysRename(const char* from, const char* to) {
    return rename(vexo::Path(from).c_str(), vexo::Path(to).c_str());
}

int VLIBSysUnlink(const char* path) { return unlink(vexo::Path(path).c_str()); }
int VLIBSysRemove(const char* path) { return remove(vexo::Path(path).c_str()); }
int VLIBSysRmdir(const char* path) { return rmdir(vexo::Path(path).c_str()); }

// The mode is copied into eight bytes, so at most seven characters reach fopen; a null mode
// becomes an empty string.
static void CopyMode(char (&buf)[8], const char* mode) {
    strncpy(buf, mode ? mode : "", sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
}

FILE* VLIBSysFopen(const char* path, const char* mode) {
    if (!path) return nullptr;
    char m[8];
    CopyMode(m, mode);
    return fopen(vexo::Path(path).c_str(), m);
}

FILE* VLIBSysFdopen(int fd, const char* mode) {
    char m[8];
    CopyMode(m, mode);
    return fdopen(fd, m);
}

FILE* VLIBSysFreopen(const char* path, const char* mode, FILE* stream) {
    char m[8];
    CopyMode(m, mode);
    // A null path stays null, so freopen changes the mode of the stream's current file instead of
    // mapping a path.
    return freopen(path ? vexo::Path(path).c_str() : nullptr, m, stream);
}

}  // extern "C"
