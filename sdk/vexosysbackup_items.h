// Items of a configuration backup block as the category exports and imports
// use them: one block writer, one payload reader, the failure event and the
// guard that keeps exceptions inside the C API.
#ifndef VEXO_SDK_SYSBACKUP_ITEMS_H
#define VEXO_SDK_SYSBACKUP_ITEMS_H

#include <errno.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "vexo_internal.h"
#include "vexo_log.h"
#include "vexo_sysbackup.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace vexo {
namespace sysbkp {
namespace item {

// The row's failure event (class 1, level 3, four empty arguments); -1.
inline int Event(long eventId) {
    VEXOLogSet(VEXO_LOG_CLASS_SYS, 3, eventId, "", "", "", "");
    return -1;
}

inline void Wipe(void* p, size_t cb) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (cb--) *b++ = 0;
}

inline void Wipe(std::string& s) {
    if (!s.empty()) Wipe(&s[0], s.size());
    s.clear();
}

// "yes" in any case under the key of the factory defaults file.
inline bool Supported(const char* key) {
    char value[16] = "";
    return VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, key, value, sizeof value, 0) > 0 &&
           strcasecmp(value, "yes") == 0;
}

// Items of one block being written; the first failure is logged and sticks.
class BlockWriter {
public:
    BlockWriter(const char* fn, int fd) : fn_(fn), fd_(fd) {}

    bool Begin(uint32_t id) {
        if (VEXOSysbkpIWriteHeader(fd_, id) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to write block header", fn_, __LINE__);
            return false;
        }
        begin_ = lseek(fd_, 0, SEEK_CUR);
        if (begin_ < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get current location, errno =%d", fn_, __LINE__, errno);
            return false;
        }
        return true;
    }
    void S(const char* text) {
        if (ok_ && VEXOSysbkpIWriteString(fd_, text ? text : "") != 0) Failed(item_);
        ++item_;
    }
    void L(int32_t value) {
        if (ok_ && VEXOSysbkpIWriteLong(fd_, value) != 0) Failed(item_);
        ++item_;
    }
    bool Ok() const { return ok_; }
    bool End() {
        if (!ok_) return false;
        const off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get current location, errno =%d", fn_, __LINE__, errno);
            return false;
        }
        if (VEXOSysbkpIWriteBlkSize(fd_, begin_, end) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to write block size", fn_, __LINE__);
            return false;
        }
        return true;
    }

private:
    void Failed(int item) {
        vexo::Log(LOG_ERR, "%s(%d): fail to write item %d", fn_, __LINE__, item);
        ok_ = false;
    }
    const char* fn_;
    int fd_;
    off_t begin_ = -1;
    int item_ = 1;
    bool ok_ = true;
};

// Items of one payload being read, in order; the first failure is logged.
// A failed read means the payload ended or an item is malformed: nothing
// after it can be trusted.
class BlockReader {
public:
    BlockReader(const char* fn, int fd) : fn_(fn), fd_(fd) {}

    bool S(const char* what, std::string* out) {
        char* text = nullptr;
        if (VEXOSysbkpIReadString(fd_, &text) != 0 || !text) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s", fn_, __LINE__, what);
            return false;
        }
        try {
            out->assign(text);
        } catch (...) {
            Wipe(text, strlen(text));
            free(text);
            throw;
        }
        Wipe(text, strlen(text));  // the same reader takes secrets
        free(text);
        return true;
    }
    bool L(const char* what, int32_t* out) {
        if (VEXOSysbkpIReadLong(fd_, out) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s", fn_, __LINE__, what);
            return false;
        }
        return true;
    }

private:
    const char* fn_;
    int fd_;
};

// A block whose values a setter would refuse is refused whole, before its
// first setter runs: one log line, nothing changed.
inline int Refuse(const char* fn, long eventId, const char* what) {
    vexo::Log(LOG_ERR, "%s(%d): refused %s", fn, __LINE__, what);
    VLIBErrSet(VLIB_ERR_BAD_PARAM);
    return Event(eventId);
}

// Runs a category body; an exception never crosses the C API.
template <class F>
int Guard(const char* fn, long eventId, F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", fn, __LINE__);
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): unexpected failure", fn, __LINE__);
    }
    VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
    return Event(eventId);
}

}  // namespace item
}  // namespace sysbkp
}  // namespace vexo

#endif
