/*
 * Installs shell scripts in the root's /bin that stand in for mount, umount, ps and grep. The two
 * mount tools share a prologue that logs each call to <root>/.sim/tools.log, strips the root from
 * physical paths, escapes blanks, tabs and backslashes as the kernel's table does, and rewrites
 * <root>/proc/mounts through a .new file. The root and simulation directory are written into the
 * scripts as literals at install time, so a changed root needs a fresh install.
 */
#include "simmount.h"

#include <sys/stat.h>
#include <fstream>

#include "platform.h"
#include "vexo_internal.h"

namespace vexo {
namespace test {

namespace {

// Creates <root>/bin first so a fresh root works; truncating replaces an earlier tool of the same
// name.
void Script(const std::string& logical, const std::string& body) {
    const std::string path = Path(logical);
    mkdir(Path("/bin").c_str(), 0755);
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// Shell text both tools start with: the call logged, the machine's own
// tools for the work, physical paths turned logical and escaped as the
// kernel writes them.
std::string Prologue(const std::string& name) {
    // <root>/proc must exist, or the first mount's append to proc/mounts fails.
    const std::string root = Root();
    mkdir(Path("/proc").c_str(), 0755);
    // The name is spliced in unquoted, so it must be one shell word. PATH is reset after logging
    // so that sed, awk, grep and cat are the machine's, not fakes in the root. Backslashes are
    // escaped first so a later \040 is not doubled: "/my dir" becomes "/my\040dir".
    return "root=" + ShellWord(root) + "\n"
           "sim=" + ShellWord(plat::SimDir()) + "\n"
           "tab=\"$root/proc/mounts\"\n"
           "{ printf '%s' " + name + "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> \"$root/.sim/tools.log\"\n"
           "PATH=/usr/bin:/bin\n"
           "logical() { case \"$1\" in \"$root\"/*) printf '%s' \"${1#\"$root\"}\";; *) printf '%s' \"$1\";; esac; }\n"
           "escape() { printf '%s' \"$1\" | sed 's/\\\\/\\\\134/g; s/ /\\\\040/g; s/\t/\\\\011/g'; }\n"
           "listed() { [ -f \"$sim/$1\" ] && grep -qxF -- \"$2\" \"$sim/$1\"; }\n"
           "replace() { cat \"$tab.new\" > \"$tab\"; rm -f \"$tab.new\"; }\n";
}

}  // namespace

void InstallMountTools() {
    // Options come before the operands; with remount the target is the second operand if given,
    // else the first, and only the first matching line changes. Example: -o remount,ro on
    // rw,noatime gives ro,noatime, and a word already present is not added twice.
    Script("/bin/mount", Prologue("mount") +
        "opts=; type=ext3\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in\n"
        "    -o) opts=$2; shift 2;; -o*) opts=${1#-o}; shift;;\n"
        "    -t) type=$2; shift 2;; --) shift; break;; -*) shift;; *) break;;\n"
        "  esac\n"
        "done\n"
        "[ $# -ge 1 ] || exit 1\n"
        "a=$(logical \"$1\"); b=; [ $# -ge 2 ] && b=$(logical \"$2\")\n"
        "listed mount.fail \"$a\" && exit 32\n"
        "[ -n \"$b\" ] && listed mount.fail \"$b\" && exit 32\n"
        "case \",$opts,\" in\n"
        "*,remount,*)\n"
        "  t=$(escape \"${b:-$a}\")\n"
        "  [ -f \"$tab\" ] || exit 32\n"
        "  awk -v t=\"$t\" -v o=\"$opts\" 'BEGIN { f = 0 }\n"
        "    !f && ($2 == t || $1 == t) {\n"
        "      k = split($4, old, \",\"); first = old[1]; rest = \"\"; n = split(o, w, \",\")\n"
        "      for (i = 2; i <= k; i++) { rest = rest \",\" old[i]; have[old[i]] = 1 }\n"
        "      for (i = 1; i <= n; i++) {\n"
        "        if (w[i] == \"remount\" || w[i] == \"\") continue\n"
        "        if (w[i] == \"ro\" || w[i] == \"rw\") { first = w[i]; continue }\n"
        "        if (!(w[i] in have)) rest = rest \",\" w[i]\n"
        "      }\n"
        "      $4 = first rest; f = 1\n"
        "    }\n"
        "    { print }\n"
        "    END { exit f ? 0 : 1 }' \"$tab\" > \"$tab.new\" || { rm -f \"$tab.new\"; exit 32; }\n"
        "  replace; exit 0;;\n"
        "esac\n"
        "[ -n \"$b\" ] || exit 1\n"
        "d=$(escape \"$a\"); m=$(escape \"$b\")\n"
        "[ -f \"$tab\" ] && awk -v d=\"$d\" -v m=\"$m\" '$1 == d && $2 == m { f = 1 } END { exit f ? 0 : 1 }' \"$tab\" && exit 32\n"
        "printf '%s %s %s %s 0 0\\n' \"$d\" \"$m\" \"$type\" \"${opts:-rw}\" >> \"$tab\"\n"
        "exit 0\n");

    // The table is scanned from the end, so of two mounts stacked on one directory only the later
    // goes; no table or no match exits 1 with the table untouched.
    Script("/bin/umount", Prologue("umount") +
        "while [ $# -gt 0 ]; do case \"$1\" in --) shift; break;; -*) shift;; *) break;; esac; done\n"
        "[ $# -ge 1 ] || exit 1\n"
        "a=$(logical \"$1\")\n"
        "listed umount.fail \"$a\" && exit 32\n"
        "[ -f \"$tab\" ] || exit 1\n"
        "t=$(escape \"$a\")\n"
        "awk -v t=\"$t\" '{ l[NR] = $0; d[NR] = $1; m[NR] = $2 }\n"
        "  END {\n"
        "    for (i = NR; i > 0; i--) if (d[i] == t || m[i] == t) { hit = i; break }\n"
        "    for (i = 1; i <= NR; i++) if (i != hit) print l[i]\n"
        "    exit hit ? 0 : 1\n"
        "  }' \"$tab\" > \"$tab.new\" || { rm -f \"$tab.new\"; exit 1; }\n"
        "replace\n");
}

// ps ignores its arguments and always exits 0; grep resets PATH so it runs the machine's grep, not
// itself.
void InstallPs() {
    Script("/bin/ps", "cat " + ShellWord(plat::SimDir() + "/ps.out") + " 2>/dev/null\nexit 0\n");
    Script("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"\n");
}

// Pids follow list order, so {"a","b"} gets 100 and 101; an empty list leaves an empty file.
void SetProcesses(const std::vector<std::string>& commands) {
    std::ofstream out(plat::SimDir() + "/ps.out", std::ios::trunc);
    int pid = 100;
    for (const auto& c : commands) out << pid++ << " ?        S      0:00 " << c << "\n";
}

}  // namespace test
}  // namespace vexo
