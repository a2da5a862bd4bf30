// dd for the simulated appliance: a flash device node (<root>/dev/mtdN) is
// read and written through the flash layer, so the copy lands on the
// simulated chip under its rules and faults; any other file is a plain file.
// <root>/bin/dd (see simtools.h) runs it after its own checks.
//
//   vexo_simdd [if=FILE] [of=FILE] [bs=N] [count=N] [skip=N] [seek=N]
//              [conv=notrunc] [powercut=half]
//
// Paths are physical, as a program gets them. count, skip and seek are in
// blocks of bs bytes (default 512); N may end in K, M or G (powers of 1024).
// A regular output file is cut at the seek point unless conv=notrunc; a flash
// device never is. powercut=half copies half of what the call would copy and
// then cuts the power (plat::PowerCut): the test kit's dd.powercut fault.
// Any error, and a short write, ends the copy with a message and exit code 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash.h"
#include "platform.h"
#include "vexo_mtd.h"

namespace pf = vexo::plat::flash;

namespace {

struct Options {
    std::string in, out;
    uint64_t bs = 512, count = UINT64_MAX, skip = 0, seek = 0;
    bool notrunc = false, powercut = false;
};

int Fail(const std::string& message) {
    fprintf(stderr, "dd: %s\n", message.c_str());
    return 1;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

bool Number(const std::string& text, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])) || errno != 0) return false;
    unsigned shift = 0;
    if (*end == 'K') shift = 10;
    else if (*end == 'M') shift = 20;
    else if (*end == 'G') shift = 30;
    if (shift) ++end;
    if (*end != '\0' || (shift && v > (UINT64_MAX >> shift))) return false;
    *value = uint64_t(v) << shift;
    return true;
}

bool Parse(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (!ok) {
        } else if (key == "if") {
            o->in = value;
        } else if (key == "of") {
            o->out = value;
        } else if (key == "bs") {
            ok = Number(value, &o->bs) && o->bs > 0;
        } else if (key == "count") {
            ok = Number(value, &o->count);
        } else if (key == "skip") {
            ok = Number(value, &o->skip);
        } else if (key == "seek") {
            ok = Number(value, &o->seek);
        } else if (key == "conv") {
            ok = value == "notrunc";
            o->notrunc = ok;
        } else if (key == "powercut") {
            ok = value == "half";
            o->powercut = ok;
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "invalid operand " + Quoted(a);
            return false;
        }
    }
    if (o->skip > UINT64_MAX / o->bs || o->seek > UINT64_MAX / o->bs) {
        *error = "offset too large";
        return false;
    }
    return true;
}

// An end of the copy: a flash device or a plain file.
struct End {
    std::string name;
    int fd = -1;
    bool flash = false;
    ~End() {
        if (fd > 2) close(fd);
    }
};

bool OpenEnd(const std::string& path, bool output, End* e) {
    e->name = path.empty() ? (output ? "standard output" : "standard input") : path;
    if (path.empty()) e->fd = output ? 1 : 0;
    else e->fd = open(path.c_str(), (output ? O_WRONLY | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666);
    if (e->fd < 0) return false;
    e->flash = pf::IsDevice(e->fd);
    return true;
}

// Bytes left in the input from its current position (for the half copy).
uint64_t Remaining(const End& in) {
    const off_t pos = lseek(in.fd, 0, SEEK_CUR);
    uint64_t size = 0;
    if (in.flash) {
        VEXOMTDINFO info;
        if (pf::GetInfo(in.fd, &info) == 0) size = info.size;
    } else {
        struct stat st;
        if (fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode)) size = uint64_t(st.st_size);
    }
    return pos >= 0 && size > uint64_t(pos) ? size - uint64_t(pos) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vexo::plat::IsSim()) return Fail("VEXO_PLATFORM=sim is not set: refusing to copy");
    Options o;
    std::string error;
    if (!Parse(argc, argv, &o, &error)) return Fail(error);

    End in, out;
    if (!OpenEnd(o.in, false, &in)) return Fail("failed to open " + Quoted(in.name) + ": " + strerror(errno));
    if (!OpenEnd(o.out, true, &out)) return Fail("failed to open " + Quoted(out.name) + ": " + strerror(errno));
    if (o.skip && lseek(in.fd, off_t(o.skip * o.bs), SEEK_SET) < 0)
        return Fail("cannot skip in " + Quoted(in.name) + ": " + strerror(errno));
    if (o.seek && lseek(out.fd, off_t(o.seek * o.bs), SEEK_SET) < 0)
        return Fail("cannot seek in " + Quoted(out.name) + ": " + strerror(errno));
    struct stat st;
    if (!out.flash && !o.notrunc && fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(out.fd, off_t(o.seek * o.bs)) != 0)
        return Fail("failed to truncate " + Quoted(out.name) + ": " + strerror(errno));

    // The half copy stops at a byte budget, then the power fails.
    uint64_t budget = UINT64_MAX;
    if (o.powercut) {
        uint64_t planned = Remaining(in);
        if (o.count != UINT64_MAX && o.count <= planned / o.bs) planned = o.count * o.bs;
        budget = planned / 2;
    }

    std::vector<char> buf(o.bs);
    unsigned long long fullIn = 0, partIn = 0, fullOut = 0, partOut = 0, bytes = 0;
    for (uint64_t record = 0; record < o.count && bytes < budget; ++record) {
        const size_t want = size_t(std::min<uint64_t>(o.bs, budget - bytes));
        ssize_t n;
        do n = in.flash ? pf::Read(in.fd, buf.data(), want) : read(in.fd, buf.data(), want);
        while (n < 0 && errno == EINTR);
        if (n < 0) return Fail("error reading " + Quoted(in.name) + ": " + strerror(errno));
        if (n == 0) break;
        (size_t(n) == o.bs ? fullIn : partIn)++;
        ssize_t w;
        do w = out.flash ? pf::Write(out.fd, buf.data(), size_t(n)) : write(out.fd, buf.data(), size_t(n));
        while (w < 0 && errno == EINTR);
        if (w < 0) return Fail("error writing " + Quoted(out.name) + ": " + strerror(errno));
        if (w != n)
            return Fail("short write on " + Quoted(out.name) + ": " + std::to_string(w) + " of " +
                        std::to_string(n) + " bytes");
        (size_t(w) == o.bs ? fullOut : partOut)++;
        bytes += uint64_t(w);
    }
    if (o.powercut) vexo::plat::PowerCut();
    fprintf(stderr, "%llu+%llu records in\n%llu+%llu records out\n%llu bytes copied\n", fullIn, partIn, fullOut,
            partOut, bytes);
    return 0;
}
