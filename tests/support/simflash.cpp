/*
 * Keeps the simulated flash as files in the simulation directory: a board file of key=value
 * settings, one key=value file per device naming its window onto the chip, and the whole chip as
 * one byte file. NormalFlash, PikkelFlash and DocFlash describe partitions with content.
 * LayOutFlash clears earlier flash state and writes the board, chip, device state and empty device
 * nodes. DeviceBytes, SetDeviceBytes, ReadFisDirectory and the state accessors read and edit these
 * files directly, without the flash layer. RebootFlash re-derives device windows from the
 * directory stored on the chip, and BuildAppliance pairs a layout with the appliance's config and
 * version files.
 */
#include "simflash.h"
#include "simtools.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "flash.h"
#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace test {

namespace {

void MkdirP(const std::string& path) {
    // Creates every prefix ending before a '/' and then the full path. Starting at 1 skips the
    // empty prefix of a leading '/', and existing directories are ignored.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void WriteFile(const std::string& physical, const std::string& content) {
    MkdirP(physical.substr(0, physical.rfind('/')));
    std::ofstream out(physical, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + physical);
}

std::string ReadFile(const std::string& physical) {
    // A missing file yields an empty string.
    std::ifstream in(physical, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> ReadState(const std::string& physical) {
    // Lines split at the first '=', lines without one are skipped, a later duplicate key wins, and
    // a missing file gives an empty map.
    std::map<std::string, std::string> kv;
    std::ifstream in(physical);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

// Uppercase with a 0x prefix, for example 0xFF800000, which Num reads back.
std::string Hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string FlashDir() { return plat::SimDir() + "/flash"; }

// Base 0 accepts 0x hex, octal and decimal, and text that cannot be parsed counts as 0.
uint64_t Num(const std::string& text) { return strtoull(text.c_str(), nullptr, 0); }

// Where a device's window starts in the chip image, and its size.
void Window(int dev, uint64_t* at, uint64_t* size) {
    // For example, NormalFlash's device 1 at offset 0xFF840000 on a board with base 0xFF800000
    // gives at=0x40000 and size=0x100000. A missing board counts as base 0.
    auto kv = ReadState(FlashDir() + "/mtd" + std::to_string(dev));
    if (kv.empty()) throw std::runtime_error("no flash device mtd" + std::to_string(dev));
    const uint64_t base = Num(ReadState(FlashDir() + "/board")["flashbase"]);
    const uint64_t offset = Num(kv["offset"]);
    if (offset < base) throw std::runtime_error("mtd" + std::to_string(dev) + " lies below the flash");
    *at = offset - base;
    *size = Num(kv["size"]);
}

SimPart Part(const std::string& name, uint32_t base, uint32_t size, uint32_t datalen, bool fixed) {
    // The content is only datalen bytes long, so the rest of the partition up to size stays 0xFF
    // on the chip.
    return {name, base, size, datalen, fixed, DefaultImage(name, datalen)};
}

}  // namespace

std::string DefaultImage(const std::string& name, uint32_t datalen) {
    std::string img(datalen, '\0');
    if (name == "vendor") {
        // Two MAC addresses with check bytes, the serial number with its
        // check byte, and the boot flash version text at 0x12000.
        const unsigned char mac1[6] = {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C};
        const unsigned char mac2[6] = {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0D};
        const char serial[11] = "1130LAN042";
        // Layout: bytes 0–5 and 7–12 hold the two addresses, 6 and 13 the low byte of each one's
        // byte sum, 32–41 the serial, and 42 its sum. Only as much of the block as fits is copied.
        unsigned char block[43] = {};
        unsigned sum = 0;
        for (int i = 0; i < 6; ++i) sum += block[i] = mac1[i];
        block[6] = uint8_t(sum);
        sum = 0;
        for (int i = 0; i < 6; ++i) sum += block[7 + i] = mac2[i];
        block[13] = uint8_t(sum);
        sum = 0;
        for (int i = 0; i < 10; ++i) sum += block[32 + i] = uint8_t(serial[i]);
        block[42] = uint8_t(sum);
        memcpy(&img[0], block, std::min(sizeof block, img.size()));
        const std::string version = "RedBoot flash 1.0.3";
        // The text needs one spare byte after it, which stays zero. PikkelFlash's 0x10000-byte
        // vendor image is too short, so it gets no version text.
        if (img.size() >= 0x12000 + version.size() + 1) img.replace(0x12000, version.size(), version);
        return img;
    }
    // Any other image: a pattern seeded by the name, never a run of 0xFF.
    uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ uint8_t(c)) * 16777619u;
    // Each byte keeps bits 16–22 of the next step of x, so every byte is below 0x80 and can never
    // be 0xFF.
    for (size_t i = 0; i < img.size(); ++i) {
        x = x * 1103515245u + 12345u;
        img[i] = char((x >> 16) & 0x7F);
    }
    return img;
}

VEXOFISENTRY FisEntry(const std::string& name, uint32_t base, uint32_t size, uint32_t datalen) {
    VEXOFISENTRY e;
    // Zeroing first leaves the rest of the name and every unset field zero. A name that fills the
    // field gets no terminator.
    memset(&e, 0, sizeof e);
    memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    e.flash_base = base;
    e.mem_base = base;
    e.size = size;
    e.data_length = datalen;
    return e;
}

std::string FisDirectoryBytes(const std::vector<VEXOFISENTRY>& entries, size_t size) {
    std::string out;
    for (const VEXOFISENTRY& e : entries) {
        unsigned char raw[VEXO_FIS_ENTRY_SIZE];
        VEXOMTDFISEntryToFlash(&e, raw);
        out.append(reinterpret_cast<char*>(raw), sizeof raw);
    }
    // The 0xFF padding after the last entry is what ReadFisDirectory and RebootFlash take as the
    // end of the directory.
    if (out.size() < size) out.append(size - out.size(), '\xFF');
    return out;
}

SimFlash NormalFlash() {
    SimFlash f;
    f.flashBase = 0xFF800000u;
    f.flashSize = 0x800000u;
    // The partitions tile the 8 MiB exactly, from 0xFF800000 up to 0x100000000, and device 7, the
    // last entry, holds the directory.
    f.parts = {
        Part("RedBoot", 0xFF800000u, 0x40000, 0x3A448, true),
        Part("zImage", 0xFF840000u, 0x100000, 0xC5EDA, false),
        Part("rd.gz", 0xFF940000u, 0x280000, 0x1F0E2C, false),
        Part("AllLib.tgz", 0xFFBC0000u, 0x380000, 0x33A000, false),
        Part("vendor", 0xFFF40000u, 0x20000, 0x20000, true),
        Part("vexocfg", 0xFFF60000u, 0x80000, 0x10000, true),
        Part("RedBoot Config", 0xFFFE0000u, 0x10000, 0x1000, true),
        Part("FIS Directory", 0xFFFF0000u, 0x10000, 0x800, true),
    };
    f.fisDevice = 7;
    return f;
}

SimFlash PikkelFlash() {
    SimFlash f;
    f.flashBase = 0xFFE00000u;
    f.flashSize = 0x200000u;
    // Device numbers follow list order, not address order. The 64 KiB from 0xFFEF0000 to
    // 0xFFF00000 belongs to no device and stays erased, and device 5 holds the directory.
    f.parts = {
        Part("RedBoot", 0xFFF00000u, 0x40000, 0x3A448, true),
        Part("zImage", 0xFFE00000u, 0xD0000, 0xC5EDA, false),
        Part("rd.gz", 0xFFF40000u, 0xB0000, 0xAEE2C, false),
        Part("vendor", 0xFFED0000u, 0x10000, 0x10000, true),
        Part("RedBoot Config", 0xFFEE0000u, 0x10000, 0x10000, true),
        Part("FIS Directory", 0xFFFF0000u, 0x10000, 0x600, true),
    };
    f.fisDevice = 5;
    return f;
}

SimFlash DocFlash() {
    static const char* const kNames[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                                         "vendor", "vexocfg", "RedBoot Config", "FIS Directory"};
    static const uint32_t kUnits[] = {16, 64, 160, 224, 8, 32, 1, 1};
    SimFlash f;
    f.diskOnChip = true;
    f.eraseSize = plat::flash::kDocUnit;
    f.flashSize = uint64_t(plat::flash::kDocUnits) * plat::flash::kDocUnit;
    uint32_t offset = 0;
    // Partitions sit back to back from offset 0 (506 units in all), with names left empty; the
    // names only seed content. datalen is three quarters of size, so a 16-unit partition holds 12
    // units of data.
    for (int i = 0; i < 8; ++i) {
        uint32_t size = kUnits[i] * plat::flash::kDocUnit;
        uint32_t datalen = size - size / 4;
        f.parts.push_back({"", offset, size, datalen, false, DefaultImage(kNames[i], datalen)});
        offset += size;
    }
    return f;
}

void LayOutFlash(const SimFlash& flash) {
    // Forget any earlier flash: its state files, chip and device nodes.
    const std::string dir = FlashDir();
    MkdirP(dir);
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    for (int n = 0; n < 64; ++n) unlink(Path("/dev/mtd" + std::to_string(n)).c_str());
    std::string board = "flashbase=" + Hex(flash.flashBase) + "\nflashsize=" + Hex(flash.flashSize) +
                        "\nflashtype=" + (flash.diskOnChip ? "1" : "0") +
                        "\nbuffercall=" + (flash.bufferCall ? "1" : "0") + "\nbuffer=0\n";
    if (flash.diskOnChip) board += "docunits=" + std::to_string(plat::flash::kDocUnits) + "\n";
    // A fisDevice that indexes no partition leaves the board without fisdir, and RebootFlash then
    // changes nothing.
    if (flash.fisDevice >= 0 && size_t(flash.fisDevice) < flash.parts.size()) {
        const SimPart& p = flash.parts[size_t(flash.fisDevice)];
        board += "fisdir=" + Hex(p.base) + "\nfisdirsize=" + Hex(p.size) + "\n";
    }
    WriteFile(dir + "/board", board);

    std::vector<VEXOFISENTRY> fis;
    // The directory lists every partition in list order, including itself, and the directory
    // device's content is replaced by these encoded entries.
    for (const SimPart& p : flash.parts) fis.push_back(FisEntry(p.name, p.base, p.size, p.datalen));
    // Starting all 0xFF makes unassigned space and partition tails past their content read as
    // erased.
    std::string chip(flash.flashSize, '\xFF');
    for (size_t n = 0; n < flash.parts.size(); ++n) {
        const SimPart& p = flash.parts[n];
        const std::string bytes = int(n) == flash.fisDevice ? FisDirectoryBytes(fis, p.size)
                                                            : p.content.substr(0, p.size);
        if (p.base < flash.flashBase || p.base - flash.flashBase + bytes.size() > chip.size())
            throw std::runtime_error("partition " + std::to_string(n) + " lies outside the flash");
        chip.replace(p.base - flash.flashBase, bytes.size(), bytes);
        // The node is empty; a device's bytes live only in the chip file at its window.
        WriteFile(Path("/dev/mtd" + std::to_string(n)), "");
        std::string state = "name=" + p.name + "\noffset=" + Hex(p.base) + "\nsize=" + Hex(p.size) +
                            "\nerasesize=" + Hex(flash.eraseSize) + "\nlocked=0\nfixed=" +
                            (p.fixed ? "1" : "0") + "\n";
        if (flash.diskOnChip) state += "datalen=" + Hex(p.datalen) + "\n";
        WriteFile(dir + "/mtd" + std::to_string(n), state);
    }
    WriteFile(dir + "/chip", chip);
}

std::string ChipBytes() { return ReadFile(FlashDir() + "/chip"); }

std::string DeviceBytes(int dev) {
    uint64_t at = 0, size = 0;
    Window(dev, &at, &size);
    // Prefilled with 0xFF because the read stops short at the chip's end.
    std::string bytes(size, '\xFF');
    std::ifstream in(FlashDir() + "/chip", std::ios::binary);
    in.seekg(std::streamoff(at));
    in.read(&bytes[0], std::streamsize(size));
    return bytes;  // past the chip's end: erased
}

void SetDeviceBytes(int dev, const std::string& bytes) {
    uint64_t at = 0, size = 0;
    Window(dev, &at, &size);
    if (bytes.size() > size) throw std::runtime_error("bytes do not fit in mtd" + std::to_string(dev));
    // Opening in|out neither creates nor truncates the file, so the rest of the chip is kept, and
    // a missing chip file makes the write fail and throw. Bytes shorter than the window leave its
    // tail unchanged.
    std::fstream out(FlashDir() + "/chip", std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(at));
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write the chip");
}

void RebootFlash() {
    auto board = BoardState();
    // Disk-on-chip boards (flashtype bit 0) and boards without a directory are left as they are.
    if (Num(board["flashtype"]) & 1 || board["fisdir"].empty()) return;
    const uint64_t base = Num(board["flashbase"]);
    const uint64_t dirAt = Num(board["fisdir"]) - base, dirSize = Num(board["fisdirsize"]);
    const std::string chip = ChipBytes();
    std::map<std::string, VEXOFISENTRY> entries;
    for (uint64_t pos = dirAt; pos + VEXO_FIS_ENTRY_SIZE <= std::min<uint64_t>(dirAt + dirSize, chip.size());
         pos += VEXO_FIS_ENTRY_SIZE) {
        const auto* raw = reinterpret_cast<const unsigned char*>(chip.data() + pos);
        if (raw[0] == 0xFF) break;
        VEXOFISENTRY e;
        VEXOMTDFISEntryFromFlash(raw, &e);
        // emplace keeps the first entry for a duplicate name.
        entries.emplace(std::string(e.name, strnlen(e.name, sizeof e.name)), e);
    }
    // Each existing device whose name is in the directory gets its offset and size from there, and
    // the others keep theirs. If a test moves an entry's flash_base to X, that device's window
    // then starts at X minus flashbase.
    for (int n = 0; n < 64; ++n) {
        auto kv = DeviceState(n);
        if (kv.empty()) continue;
        auto it = entries.find(kv["name"]);
        if (it == entries.end()) continue;
        SetDeviceState(n, "offset", Hex(it->second.flash_base));
        SetDeviceState(n, "size", Hex(it->second.size));
    }
}

std::map<std::string, std::string> DeviceState(int dev) {
    return ReadState(FlashDir() + "/mtd" + std::to_string(dev));
}

std::map<std::string, std::string> BoardState() { return ReadState(FlashDir() + "/board"); }

void SetDeviceState(int dev, const std::string& key, const std::string& value) {
    // The file is rewritten in sorted key order, and a missing device file is created holding only
    // this key.
    auto kv = DeviceState(dev);
    kv[key] = value;
    std::string text;
    for (const auto& p : kv) text += p.first + "=" + p.second + "\n";
    WriteFile(FlashDir() + "/mtd" + std::to_string(dev), text);
}

FlashCounters Counters(int dev) {
    // A missing counter file or key reads as 0.
    auto kv = ReadState(FlashDir() + "/mtd" + std::to_string(dev) + ".count");
    FlashCounters c;
    c.read = strtoull(kv["read"].c_str(), nullptr, 10);
    c.written = strtoull(kv["written"].c_str(), nullptr, 10);
    c.erased = strtoull(kv["erased"].c_str(), nullptr, 10);
    return c;
}

std::vector<VEXOFISENTRY> ReadFisDirectory(int dev) {
    // Scans the whole device window, stopping at the first entry whose first byte is 0xFF, without
    // consulting the board.
    const std::string bytes = DeviceBytes(dev);
    std::vector<VEXOFISENTRY> out;
    for (size_t pos = 0; pos + VEXO_FIS_ENTRY_SIZE <= bytes.size(); pos += VEXO_FIS_ENTRY_SIZE) {
        const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        if (raw[0] == 0xFF) break;
        VEXOFISENTRY e;
        VEXOMTDFISEntryFromFlash(raw, &e);
        out.push_back(e);
    }
    return out;
}

void BuildAppliance(const Appliance& app) {
    LayOutFlash(app.pikkel ? PikkelFlash() : NormalFlash());
    // An explicit app.unique wins; otherwise the pikkel flag picks one of two defaults.
    const std::string unique = !app.unique.empty() ? app.unique
                               : app.pikkel       ? "kestrova_powerpc_1hd_pikkel"
                                                  : "kestrova_powerpc_q7g+_1hd";
    WriteFile(Path("/etc.defaults/vexoinfo.conf"),
              "unique=\"" + unique + "\"\ndefaultfs=\"ext3\"\nsupportMTU=\"yes\"\n");
    std::string info = "defaultfs=\"ext3\"\nMTUValue=\"1500\"\n";
    // Setting values are written inside quotes without escaping.
    for (const auto& kv : app.settings) info += kv.first + "=\"" + kv.second + "\"\n";
    WriteFile(Path("/etc/vexoinfo.conf"), info);
    auto version = [&](const std::string& major, const std::string& minor, const std::string& phase,
                       const std::string& build) {
        return "unique=\"" + unique + "\"\nmajorversion=\"" + major + "\"\nminorversion=\"" + minor +
               "\"\nbuildphase=\"" + phase + "\"\nbuildnumber=\"" + build + "\"\n";
    };
    WriteFile(Path("/etc.defaults/VERSION"), version(app.major, app.minor, app.phase, app.build));
    if (!app.hwVersion.empty())
        WriteFile(Path("/proc/sys/kernel/vexo_hw_version"), app.hwVersion + "\n");
    const std::string work = Path(app.workDir);
    MkdirP(work);
    // The work directory's VERSION carries the new version, while /etc.defaults/VERSION carries
    // the current one.
    WriteFile(work + "/VERSION", version(app.newMajor, app.newMinor, app.newPhase, app.newBuild));
    for (const auto& img : app.images) WriteFile(work + "/" + img.first, img.second);
    // Runs only when hostTools is set, after all files are in place.
    if (app.hostTools) InstallApplianceTools();
}

}  // namespace test
}  // namespace vexo
