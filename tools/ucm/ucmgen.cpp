// Writes the appliance's converter tables as .ucm sources, taking each
// mapping from the stock ICU table of the same code page. makeconv compiles
// them; icupkg packages the result.
//
//   ucmgen tables.txt outdir      -> outdir/<name>.ucm for each row, and
//                                    outdir/cnvlist.txt naming the .cnv files
//
// Every byte sequence the layout accepts is decoded, every code point the
// stock table knows is encoded; comparing both directions gives round trips
// (|0), encode-only fallbacks (|1) and decode-only fallbacks (|3); probing
// substitution finds the characters that take the single-byte substitute (|2).
#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

struct Layout {
    const char* name;
    int maxBytes;
    std::vector<const char*> states;  // ICU .ucm state lines; empty for SBCS
};

// Byte layouts of the code-page families, written in makeconv's state syntax
// so that valid, unassigned and illegal bytes match the stock tables.
const Layout kLayouts[] = {
    {"sbcs", 1, {}},
    {"sjis", 2, {"0-80, 81-9f:1, a0-df, e0-fc:1, fd-ff", "40-7e, 80-fc"}},
    {"dbcs", 2, {"0-80, 81-fe:1, ff", "40-7e, 80-fe"}},
    {"euc2", 2, {"0-9f, a1-fe:1", "a1-fe"}},
    {"eucjp", 3, {"0-8d, 8e:2, 8f:3, 90-9f, a1-fe:1", "a1-fe", "a1-e4", "a1-fe:1"}},
    // Planes beyond the BMP need a state whose results may be surrogate pairs.
    {"euctw", 4, {"0-8d, 8e:2, 90-9f, a1-fe:1", "a1-fe", "a1-b0:3", "a1-fe:4", "a1-fe.p"}},
};

// One state: for each byte, -1 illegal, 0 final, n>0 next state + 1.
using State = std::vector<int>;

bool ParseStates(const Layout& layout, std::vector<State>& out) {
    if (layout.states.empty()) {
        out.assign(1, State(256, 0));
        return true;
    }
    for (const char* line : layout.states) {
        State st(256, -1);
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, ',')) {
            unsigned lo = 0, hi = 0, next = 0;
            int n = 0;
            item.erase(0, item.find_first_not_of(' '));
            if (sscanf(item.c_str(), "%x-%x:%u%n", &lo, &hi, &next, &n) == 3) {
                next += 1;
            } else if (sscanf(item.c_str(), "%x-%x%n", &lo, &hi, &n) == 2) {
                next = 0;
            } else if (sscanf(item.c_str(), "%x:%u%n", &lo, &next, &n) == 2) {
                hi = lo;
                next += 1;
            } else if (sscanf(item.c_str(), "%x%n", &lo, &n) == 1) {
                hi = lo;
                next = 0;
            } else {
                return false;
            }
            if (lo > hi || hi > 255) return false;
            for (unsigned b = lo; b <= hi; ++b) st[b] = static_cast<int>(next);
        }
        out.push_back(st);
    }
    return true;
}

void Enumerate(const std::vector<State>& states, int s, Bytes& prefix, std::vector<Bytes>& out) {
    for (int b = 0; b < 256; ++b) {
        int t = states[s][b];
        if (t < 0) continue;
        prefix.push_back(static_cast<char>(b));
        if (t == 0) out.push_back(prefix);
        else Enumerate(states, t - 1, prefix, out);
        prefix.pop_back();
    }
}

bool Accepted(const std::vector<State>& states, const Bytes& seq) {
    int s = 0;
    for (size_t i = 0; i < seq.size(); ++i) {
        int t = states[s][static_cast<unsigned char>(seq[i])];
        if (t < 0) return false;
        if (t == 0) return i + 1 == seq.size();
        s = t - 1;
    }
    return false;
}

struct CnvCloser { void operator()(UConverter* c) const { ucnv_close(c); } };
using Cnv = std::unique_ptr<UConverter, CnvCloser>;

// One code point through the stock table (fallbacks on); false when unmapped.
bool Encode(UConverter* cnv, UChar32 cp, Bytes& out) {
    UChar u[2];
    int32_t ulen = 0;
    U16_APPEND_UNSAFE(u, ulen, cp);
    char buf[16];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(cnv, buf, sizeof buf, u, ulen, &err);
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || n <= 0) return false;
    out.assign(buf, n);
    return true;
}

// One byte sequence; false unless it decodes to exactly one code point.
bool Decode(UConverter* cnv, const Bytes& seq, UChar32& cp) {
    UChar u[8];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, u, 8, seq.data(), static_cast<int32_t>(seq.size()), &err);
    if (U_FAILURE(err) || n <= 0) return false;
    int32_t i = 0;
    U16_NEXT(u, i, n, cp);
    return i == n;
}

std::string Hex(const Bytes& b) {
    std::string s;
    char h[8];
    for (unsigned char c : b) {
        snprintf(h, sizeof h, "\\x%02X", c);
        s += h;
    }
    return s;
}

bool WriteTable(const std::string& name, const std::string& source, const Layout& layout,
                const std::string& path) {
    std::vector<State> states;
    if (!ParseStates(layout, states)) {
        fprintf(stderr, "ucmgen: %s: bad layout %s\n", name.c_str(), layout.name);
        return false;
    }
    UErrorCode err = U_ZERO_ERROR;
    Cnv cnv(ucnv_open(source.c_str(), &err));
    if (U_FAILURE(err)) {
        fprintf(stderr, "ucmgen: %s: stock table %s: %s\n", name.c_str(), source.c_str(),
                u_errorName(err));
        return false;
    }
    ucnv_setFallback(cnv.get(), true);
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return false;

    std::map<UChar32, Bytes> from;
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(cnv.get(), set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
    for (int32_t r = 0; U_SUCCESS(err) && r < uset_getItemCount(set); ++r) {
        UChar32 lo, hi;
        UErrorCode e2 = U_ZERO_ERROR;
        if (uset_getItem(set, r, &lo, &hi, nullptr, 0, &e2) != 0) continue;  // strings
        for (UChar32 cp = lo; cp <= hi; ++cp) {
            Bytes b;
            if (Encode(cnv.get(), cp, b)) from[cp] = b;
        }
    }
    uset_close(set);
    if (U_FAILURE(err)) return false;

    std::map<Bytes, UChar32> to;
    std::vector<Bytes> seqs;
    Bytes prefix;
    Enumerate(states, 0, prefix, seqs);
    for (const Bytes& s : seqs) {
        UChar32 cp;
        if (Decode(cnv.get(), s, cp)) to[s] = cp;
    }

    struct Line { UChar32 cp; Bytes b; int kind; };
    std::vector<Line> lines;
    for (const auto& [cp, b] : from) {
        if (!Accepted(states, b)) {
            fprintf(stderr, "ucmgen: %s: %s of U+%04X outside layout %s\n", name.c_str(),
                    Hex(b).c_str(), static_cast<unsigned>(cp), layout.name);
            return false;
        }
        auto it = to.find(b);
        lines.push_back({cp, b, it != to.end() && it->second == cp ? 0 : 1});
    }
    for (const auto& [b, cp] : to) {
        auto it = from.find(cp);
        if (it == from.end() || it->second != b) lines.push_back({cp, b, 3});
    }
    char sub[8];
    int8_t subLen = sizeof sub;
    ucnv_getSubstChars(cnv.get(), sub, &subLen, &err);
    if (U_FAILURE(err)) return false;
    // A multi-byte table may name characters that take the single-byte
    // substitute (|2); probe every other BMP character with substitution on.
    Bytes sub1;
    std::vector<UChar32> sub1Chars;
    if (layout.maxBytes > 1) {
        ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                              nullptr, &err);
        for (UChar32 cp = 1; U_SUCCESS(err) && cp <= 0xFFFF; ++cp) {
            if (U_IS_SURROGATE(cp) || from.count(cp)) continue;
            UChar u = UChar(cp);
            char buf[8];
            int32_t n = ucnv_fromUChars(cnv.get(), buf, sizeof buf, &u, 1, &err);
            if (U_SUCCESS(err) && n == 1 && Bytes(buf, 1) != Bytes(sub, subLen)) {
                sub1.assign(buf, 1);
                sub1Chars.push_back(cp);
            }
        }
        if (U_FAILURE(err)) return false;
    }
    if (layout.maxBytes > 1 && sub1.empty()) {
        // Without such characters the single-byte substitute still shows:
        // a lone bad byte decodes to U+001A instead of U+FFFD. Only its
        // presence matters then, so the conventional byte stands in.
        ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                            &err);
        for (int b = 1; U_SUCCESS(err) && b < 256 && sub1.empty(); ++b) {
            if (to.count(Bytes(1, char(b)))) continue;
            const char byte = char(b);
            UChar u[4];
            int32_t n = ucnv_toUChars(cnv.get(), u, 4, &byte, 1, &err);
            if (U_SUCCESS(err) && n == 1 && u[0] == 0x1A) sub1 = "\x1A";
        }
        if (U_FAILURE(err)) return false;
    }
    for (UChar32 cp : sub1Chars) lines.push_back({cp, sub1, 2});
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.cp != b.cp ? a.cp < b.cp : a.b < b.b;
    });

    std::ofstream out(path);
    out << "# " << name << ": generated from the stock ICU table " << ucnv_getName(cnv.get(), &err)
        << "\n<code_set_name>               \"" << name << "\"\n"
        << "<mb_cur_max>                  " << layout.maxBytes << "\n"
        << "<mb_cur_min>                  1\n"
        << "<uconv_class>                 \"" << (layout.maxBytes == 1 ? "SBCS" : "MBCS") << "\"\n"
        << "<subchar>                     " << Hex(Bytes(sub, subLen)) << "\n";
    if (!sub1.empty()) out << "<subchar1>                    " << Hex(sub1) << "\n";
    out << "<icu:charsetFamily>           \"ASCII\"\n";
    for (const char* st : layout.states) out << "<icu:state>                   " << st << "\n";
    out << "\nCHARMAP\n";
    char u[16];
    for (const Line& l : lines) {
        snprintf(u, sizeof u, "<U%04X>", static_cast<unsigned>(l.cp));
        out << u << " " << Hex(l.b) << " |" << l.kind << "\n";
    }
    out << "END CHARMAP\n";
    out.close();
    if (!out) {
        fprintf(stderr, "ucmgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ucmgen tables.txt outdir\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "ucmgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string outdir = argv[2];
    std::ofstream list(outdir + "/cnvlist.txt");
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string name, source, layoutName;
        if (!(ss >> name) || name[0] == '#') continue;
        if (!(ss >> source >> layoutName)) {
            fprintf(stderr, "ucmgen: bad row: %s\n", line.c_str());
            return 1;
        }
        const Layout* layout = nullptr;
        for (const Layout& l : kLayouts)
            if (layoutName == l.name) layout = &l;
        if (!layout) {
            fprintf(stderr, "ucmgen: %s: unknown layout %s\n", name.c_str(), layoutName.c_str());
            return 1;
        }
        if (!WriteTable(name, source, *layout, outdir + "/" + name + ".ucm")) return 1;
        list << name << ".cnv\n";
        ++rows;
    }
    list.close();
    if (!list || rows == 0) {
        fprintf(stderr, "ucmgen: no tables written\n");
        return 1;
    }
    return 0;
}
