/*
 * Builds sparse disk images under the sandbox root, keeps a text listing of each image's
 * partitions in the simulation directory, and installs shell fakes for sfdisk and the mkfs tools
 * that edit those images and listings. Every fake begins with one shared prologue that logs the
 * call to the tool log and can be made to fail on demand. LogicalToolCalls reads that log back.
 * The sfdisk fake works only on a disk that DiskImage has already listed, and PokeImage and MarkFs
 * only write into images that already exist.
 */
#include "simdisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform.h"
#include "sandbox.h"
#include "vexo_internal.h"

namespace vexo {
namespace test {

namespace {

// Only the immediate parent directory is created, so the logical path's grandparent must already
// exist. A mkdir failure, such as the directory already existing, is ignored.
void Script(const std::string& logical, const std::string& body) {
    const std::string path = Path(logical);
    mkdir(Path(logical.substr(0, logical.rfind('/'))).c_str(), 0755);
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// PATH is narrowed to the system directories so that the fakes' own dd, awk and grep are the
// machine's programs and not sandbox fakes. The failure check matches the name's last component as
// a whole line, so "/sbin/mkfs.ext3" fails when the file holds "mkfs.ext3". poke writes
// printf-decoded bytes at a byte offset without truncating.
std::string Prologue(const std::string& name) {
    return "root=" + ShellWord(Root()) + "\n"
           "sim=" + ShellWord(plat::SimDir()) + "\n"
           "PATH=/usr/bin:/bin\n"
           "{ printf '%s' " + name + "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> \"$root/.sim/tools.log\"\n"
           "[ -f \"$sim/disktool.fail\" ] && grep -qxF " + name.substr(name.rfind('/') + 1) +
           " \"$sim/disktool.fail\" && exit 1\n"
           "poke() { printf \"$3\" | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none; }\n";
}

}  // namespace

void PokeImage(const std::string& name, uint64_t offset, const std::string& bytes) {
    // The image is opened without O_CREAT, so a missing image is left alone, and a short write is
    // ignored.
    const int fd = open(Path("/dev/" + name).c_str(), O_WRONLY);
    if (fd < 0) return;
    if (pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) != ssize_t(bytes.size())) {}
    close(fd);
}

// Truncating and then extending to the requested size leaves a sparse file, so only the written
// MBR sector takes space.
void DiskImage(const std::string& name, uint64_t bytes, const std::vector<PartitionEntry>& parts) {
    mkdir(Path("/dev").c_str(), 0755);
    const std::string path = Path("/dev/" + name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (ftruncate(fd, off_t(bytes)) != 0) {}
    unsigned char mbr[512] = {0};
    std::ostringstream listing;
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        // Entry i starts at 446 + 16·i, with the type at byte 4 and the start and sector count
        // little-endian at bytes 8 and 12. For example, start 2048 (0x800) gives e[8]=0x00 and
        // e[9]=0x08. Partitions past the fourth are dropped.
        unsigned char* e = mbr + 446 + 16 * i;
        e[4] = static_cast<unsigned char>(parts[i].type);
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<unsigned char>(parts[i].start >> (8 * b));
            e[12 + b] = static_cast<unsigned char>(parts[i].sectors >> (8 * b));
        }
        listing << i + 1 << ' ' << parts[i].start << ' ' << parts[i].sectors << ' ' << std::hex << parts[i].type
                << std::dec << '\n';
        const int pf = open(Path("/dev/" + name + std::to_string(i + 1)).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (pf >= 0) {
            // Each partition file is 1 MiB whatever its sector count says.
            if (ftruncate(pf, 1 << 20) != 0) {}
            close(pf);
        }
    }
    // With no partitions, sector 0 stays all zero and the listing file is still written empty, so
    // the sfdisk fake lists nothing.
    if (!parts.empty()) {
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        if (pwrite(fd, mbr, sizeof mbr, 0) != ssize_t(sizeof mbr)) {}
    }
    close(fd);
    std::ofstream(plat::SimDir() + "/sfdisk." + name, std::ios::trunc) << listing.str();
}

void MarkFs(const std::string& name, const std::string& fs) {
    // 2·512+56 = 1080 and 128·512+52 = 65588 are the same offsets the mkfs.ext3 and mkfs.reiserfs
    // fakes poke. Any other fs value writes nothing.
    if (fs == "ext3") PokeImage(name, 2 * 512 + 56, "\x53\xEF");
    if (fs == "reiserfs") PokeImage(name, 128 * 512 + 52, "VeXoRs2Fs");
}

void InstallDiskTools() {
    Script("/sbin/sfdisk", Prologue("/sbin/sfdisk") +
        "list=; part=; start=; type=\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in -l) list=1;; -N*) part=${a#-N};; -o*) start=${a#-o};; -t*) type=${a#-t};;"
        " --*|-*) ;; *) dev=$a;; esac\n"
        "done\n"
        "name=${dev##*/}; tab=\"$sim/sfdisk.$name\"\n"
        // The device as the appliance names it: readers of the first 63
        // characters see the same columns wherever the sandbox lies.
        "if [ -n \"$list\" ]; then\n"
        "  [ -f \"$tab\" ] || exit 0\n"
        "  awk -v k=\"$part\" -v d=\"${dev#\"$root\"}\" '$1 == k { printf \"%s%s %s %d %s %s Linux\\n\", d, k, $2, $2 + $3 - 1, $3, $4 }' \"$tab\"\n"
        "  exit 0\n"
        "fi\n"
        "if [ \"$part\" = 1 ] && [ -n \"$start\" ] && [ -n \"$type\" ] && [ \"$type\" != 0 ]; then\n"
        "  poke \"$dev\" 450 \"\\\\$(printf '%03o' 0x$type)\"\n"
        "  s=$start; o=454; for i in 1 2 3 4; do poke \"$dev\" $o \"\\\\$(printf '%03o' $((s % 256)))\"; s=$((s / 256)); o=$((o + 1)); done\n"
        "  poke \"$dev\" 510 '\\125\\252'\n"
        "  { grep -v '^1 ' \"$tab\" 2>/dev/null; echo \"1 $start 1000 $type\"; } > \"$tab.new\"; mv \"$tab.new\" \"$tab\"\n"
        "fi\n"
        "exit 0\n");
    // Each mkfs fake takes its last argument as the partition path.
    Script("/sbin/mkfs.ext3", Prologue("/sbin/mkfs.ext3") +
        "for a in \"$@\"; do p=$a; done\npoke \"$p\" 1080 '\\123\\357'\n");
    Script("/sbin/mkfs.reiserfs", Prologue("/sbin/mkfs.reiserfs") +
        "for a in \"$@\"; do p=$a; done\npoke \"$p\" 65588 'VeXoRs2Fs'\n");
    Script("/sbin/mkfs.vfat", Prologue("/sbin/mkfs.vfat") +
        "for a in \"$@\"; do p=$a; done\npoke \"$p\" 0 '\\353\\130\\220'\npoke \"$p\" 82 'FAT32'\n"
        "poke \"$p\" 510 '\\125\\252'\n");
}

std::vector<std::string> LogicalToolCalls() {
    std::vector<std::string> out;
    std::ifstream in(Path("/.sim/tools.log"));
    const std::string root = Root();
    std::string line;
    while (std::getline(in, line)) {
        // Only the root is erased and the slash after it stays, so "of=<root>/dev/sdb" reads
        // "of=/dev/sdb". A root of "/" or shorter is left in place.
        if (root.size() > 1)
            for (size_t at; (at = line.find(root + "/")) != std::string::npos;) line.erase(at, root.size());
        out.push_back(line);
    }
    return out;
}

}  // namespace test
}  // namespace vexo
