// Manufacturing data in the vendor flash partition (MAC addresses, serial
// number, boot flash version), the factory test data block and the factory
// tool's configuration lines. Flash devices are read and written through
// the platform's flash layer.
#include "vexo_manutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "flash.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"
#include "vlib_file.h"

namespace {

namespace pf = vexo::plat::flash;

const char kSrc[] = "sdk/vexomanutil";
const char kHwVersion[] = "/proc/sys/kernel/vexo_hw_version";
// The letter that ends the pikkel edition's hardware version line ("...-P").
const char kPikkelHwLetter = 'P';

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

bool IsPikkelEdition() { return BlVEXOIsPikkelBoard() != 0; }

const char* VendorDevice(bool pikkel) { return pikkel ? SZF_MANUTIL_VENDOR_PIKKEL : SZF_MANUTIL_VENDOR; }

// Reads up to len bytes at offset, going on after partial reads and
// stopping at the end. Bytes read, or -1 with the error code set.
ssize_t ReadAt(int fd, off_t offset, unsigned char* buf, size_t len, const char* func, const char* device) {
    if (lseek(fd, offset, SEEK_SET) != offset) {
        vexo::Log(LOG_ERR, "%s:%d(%s) seek to %lld of %s failed: %s", kSrc, __LINE__, func,
                  static_cast<long long>(offset), device, strerror(errno));
        return Fail(VLIB_ERR_FLASH_SEEK);
    }
    size_t done = 0;
    while (done < len) {
        ssize_t r = pf::Read(fd, buf + done, len - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            vexo::Log(LOG_ERR, "%s:%d(%s) read %s failed: %s", kSrc, __LINE__, func, device, strerror(errno));
            return Fail(VLIB_ERR_READ);
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return ssize_t(done);
}

// Writes all len bytes at offset, going on after partial writes.
int WriteAt(int fd, off_t offset, const unsigned char* buf, size_t len, const char* func, const char* device) {
    if (lseek(fd, offset, SEEK_SET) != offset) {
        vexo::Log(LOG_ERR, "%s:%d(%s) seek to %lld of %s failed: %s", kSrc, __LINE__, func,
                  static_cast<long long>(offset), device, strerror(errno));
        return Fail(VLIB_ERR_FLASH_SEEK);
    }
    size_t done = 0;
    while (done < len) {
        ssize_t w = pf::Write(fd, buf + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) write %s failed: %s", kSrc, __LINE__, func, device,
                      w < 0 ? strerror(errno) : "nothing written");
            return Fail(VLIB_ERR_WRITE);
        }
        done += size_t(w);
    }
    return 0;
}

int OpenDevice(const char* device, int flags, const char* func) {
    int fd = pf::Open(device, flags);
    if (fd < 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) open %s failed: %s", kSrc, __LINE__, func, device, strerror(errno));
        VLIBErrSet(VLIB_ERR_OPEN);
    }
    return fd;
}

bool CheckByteMatches(const unsigned char* bytes, size_t n, unsigned char check) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    return uint8_t(sum) == check;
}

// Reads a block of the vendor partition; a field whose check byte does not
// match reads as zeros (its check byte is left as read).
int ReadVendorBlock(off_t offset, unsigned char* block, size_t len, const char* func) {
    const char* device = VendorDevice(IsPikkelEdition());
    vexo::UniqueFd fd(OpenDevice(device, O_RDONLY, func));
    if (fd.get() < 0) return -1;
    memset(block, 0, len);
    return ReadAt(fd.get(), offset, block, len, func, device) < 0 ? -1 : 0;
}

// Writes the 43-byte image at the start of the vendor partition.
int WriteVendorImage(const unsigned char* image, const char* func) {
    const bool pikkel = IsPikkelEdition();
    const char* device = VendorDevice(pikkel);
    if (pikkel) {
        // NOR flash takes new bits only where it was erased.
        if (VEXOMTDUnlockPartition(device) != 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDUnlockPartition(%s) fail", kSrc, __LINE__, func, device);
            return -1;
        }
        if (VEXOMTDErasePartition(device) != 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s) fail", kSrc, __LINE__, func, device);
            return -1;
        }
    }
    vexo::UniqueFd fd(OpenDevice(device, O_WRONLY, func));
    if (fd.get() < 0) return -1;
    return WriteAt(fd.get(), 0, image, VEXO_MANUTIL_IMAGE_SIZE, func, device);
}

// The test data block's device or file, opened for reading or writing.
int OpenStress(bool write, const char** device) {
    const bool pikkel = IsPikkelEdition();
    *device = pikkel ? SZF_MANUTIL_STRESS_PIKKEL : SZF_MANUTIL_STRESS;
    const int flags = write ? O_WRONLY : O_RDONLY;
    if (!pikkel) return OpenDevice(*device, flags, "VEXOManutilStressData");
    int fd = open(vexo::Path(*device).c_str(), flags | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) open %s failed: %s", kSrc, __LINE__, "VEXOManutilStressData", *device,
                  strerror(errno));
        VLIBErrSet(VLIB_ERR_OPEN);
    }
    return fd;
}

int ReadStress(unsigned char* block) {
    const char* device = nullptr;
    vexo::UniqueFd fd(OpenStress(false, &device));
    if (fd.get() < 0) return -1;
    return ReadAt(fd.get(), VEXO_MANUTIL_STRESS_OFFSET, block, VEXO_MANUTIL_STRESS_SIZE,
                  "VEXOManutilStressData", device) < 0
               ? -1
               : 0;
}

int WriteStress(unsigned char* block) {
    const char* device = nullptr;
    vexo::UniqueFd fd(OpenStress(true, &device));
    if (fd.get() < 0) return -1;
    if (WriteAt(fd.get(), VEXO_MANUTIL_STRESS_OFFSET, block, VEXO_MANUTIL_STRESS_SIZE,
                "VEXOManutilStressData", device) != 0)
        return -1;
    if (close(fd.release()) != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) close %s failed: %s", kSrc, __LINE__, "VEXOManutilStressData", device,
                  strerror(errno));
        return Fail(VLIB_ERR_WRITE);
    }
    // The caller sees what the device holds now; the result is the write's.
    const int saved = VLIBErrGet();
    ReadStress(block);
    VLIBErrSet(saved);
    return 0;
}

int ConfLines(VLIBSZLIST** list) {
    std::unique_ptr<FILE, vexo::FileCloser> f(fopen(vexo::Path(SZF_MANUTIL_CONF).c_str(), "re"));
    if (!f) {
        vexo::Log(LOG_ERR, "%s:%d(%s) open %s failed: %s", kSrc, __LINE__, "VEXOManutilGetConfLines",
                  SZF_MANUTIL_CONF, strerror(errno));
        return Fail(VLIB_ERR_OPEN);
    }
    size_t len;
    while (char* raw = fgetln(f.get(), &len)) {
        if (len == 0 || raw[0] == '\n' || raw[0] == '#') continue;
        // A longer line keeps its first characters; its rest is not a line
        // of its own.
        std::string line(raw, std::min<size_t>(len, VEXO_MANUTIL_CONF_LINE));
        VLIBStrTrimSpace(&line[0], nullptr);
        if (VLIBSzListPush(list, line.c_str()) < 0) return -1;
    }
    return 0;
}

// No exception leaves the C entry points.
template <typename F>
int Guarded(F body) {
    try {
        return body();
    } catch (...) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // namespace

extern "C" {

// True on the small (pikkel) hardware edition: its identity says so, or the
// board's hardware version line ends in "-P". Leaves the last-error code alone.
int BlVEXOIsPikkelBoard(void) {
    try {
        const int saved = VLIBErrGet();
        char unique[100] = "";
        const int found = VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "unique", unique, sizeof unique, 0);
        VLIBErrSet(saved);
        if (found <= 0) return 0;
        const size_t len = strlen(unique);
        if (len < 6) return 0;
        if (strncmp(unique, "sdkdebug", 8) == 0) return 1;
        if (len >= 7 && strcmp(unique + len - 7, "_pikkel") == 0) return 1;
        std::unique_ptr<FILE, vexo::FileCloser> f(fopen(vexo::Path(kHwVersion).c_str(), "re"));
        char line[100];
        if (!f || !fgets(line, sizeof line, f.get())) return 0;
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        return n >= 2 && line[n - 2] == '-' && line[n - 1] == kPikkelHwLetter;
    } catch (...) {
        return 0;
    }
}


int VEXOManutilGetMacAddr(unsigned char* pbBlock) {
    if (!pbBlock) return Fail(VLIB_ERR_BAD_PARAM);
    return Guarded([&] {
        if (ReadVendorBlock(0, pbBlock, VEXO_MANUTIL_MAC_SIZE, "VEXOManutilGetMacAddr") != 0) return -1;
        for (int at : {0, 7})
            if (!CheckByteMatches(pbBlock + at, 6, pbBlock[at + 6])) memset(pbBlock + at, 0, 6);
        return 0;
    });
}

int VEXOManutilGetSN(unsigned char* pbBlock) {
    if (!pbBlock) return Fail(VLIB_ERR_BAD_PARAM);
    return Guarded([&] {
        if (ReadVendorBlock(VEXO_MANUTIL_SN_OFFSET, pbBlock, VEXO_MANUTIL_SN_SIZE, "VEXOManutilGetSN") != 0)
            return -1;
        if (!CheckByteMatches(pbBlock, 10, pbBlock[10])) memset(pbBlock, 0, 10);
        return 0;
    });
}

int VEXOManutilSetMacAddr(const unsigned char* pbBlock) {
    if (!pbBlock) return Fail(VLIB_ERR_BAD_PARAM);
    unsigned char image[VEXO_MANUTIL_IMAGE_SIZE] = {};
    if (VEXOManutilGetSN(image + VEXO_MANUTIL_SN_OFFSET) != 0) {
        printf("get serial number error\n");
        return -1;
    }
    memcpy(image, pbBlock, VEXO_MANUTIL_MAC_SIZE);
    return Guarded([&] { return WriteVendorImage(image, "VEXOManutilSetMacAddr"); });
}

int VEXOManutilSetSN(const unsigned char* pbBlock) {
    if (!pbBlock) return Fail(VLIB_ERR_BAD_PARAM);
    unsigned char image[VEXO_MANUTIL_IMAGE_SIZE] = {};
    if (VEXOManutilGetMacAddr(image) != 0) {
        printf("get MAC error\n");
        return -1;
    }
    memcpy(image + VEXO_MANUTIL_SN_OFFSET, pbBlock, VEXO_MANUTIL_SN_SIZE);
    return Guarded([&] { return WriteVendorImage(image, "VEXOManutilSetSN"); });
}

int VEXOManutilGetFlashVersion(char* szText, int cbText) {
    if (!szText || cbText <= 38) return Fail(VLIB_ERR_BAD_PARAM);
    szText[0] = '\0';
    if (BlVEXOMTDIsMSysFlash()) {
        snprintf(szText, size_t(cbText), "%s", "M-Sys Ver 1.1");
        return 0;
    }
    return Guarded([&] {
        const char* device = VendorDevice(IsPikkelEdition());
        vexo::UniqueFd fd(OpenDevice(device, O_RDONLY, "VEXOManutilGetFlashVersion"));
        if (fd.get() < 0) return -1;
        // 39 bytes and the terminator need 40; a 39-byte buffer gets 38 of them.
        const size_t want = std::min<size_t>(VEXO_MANUTIL_VERSION_SIZE, size_t(cbText) - 1);
        ssize_t n = ReadAt(fd.get(), VEXO_MANUTIL_VERSION_OFFSET, reinterpret_cast<unsigned char*>(szText),
                           want, "VEXOManutilGetFlashVersion", device);
        if (n < 0) return -1;
        szText[n] = '\0';
        return 0;
    });
}

int VEXOManutilStressData(unsigned char* pbBlock, int op) {
    if (!pbBlock || (op != VEXO_MANUTIL_STRESS_READ && op != VEXO_MANUTIL_STRESS_WRITE))
        return Fail(VLIB_ERR_BAD_PARAM);
    return Guarded([&] { return op == VEXO_MANUTIL_STRESS_READ ? ReadStress(pbBlock) : WriteStress(pbBlock); });
}

int VEXOManutilGetConfLines(VLIBSZLIST** ppslList) {
    if (!ppslList) return Fail(VLIB_ERR_BAD_PARAM);
    return Guarded([&] { return ConfLines(ppslList); });
}

}  // extern "C"
