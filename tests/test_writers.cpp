// Writers of one settings file in several processes at once: each writer's
// change lands, no other line is lost, a reader only ever sees a whole file,
// and a writer killed half way leaves nothing for good. Real processes
// (fork), since the library's writers serialize across processes; only what
// the files hold is checked, never how long anything took.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pausepoints.h"
#include "sandbox.h"
#include "vexo_disk.h"
#include "vexo_internal.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_section.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEXO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXO_TEST_ASAN 1
#endif
#endif

using namespace vexo::test;

namespace {

constexpr int kRounds = 300;

struct Writers {
    const char* name;
    const char* path;
    std::function<std::string()> text;                // the file before the writers start
    std::function<void(const Sandbox&)> prepare;      // tools the writers need
    std::function<bool(int)> first, second;           // one write of round i; true when it succeeded
    // Prefixes of the lines each writer changes; every other line stays.
    const char* firstLine;
    const char* secondLine;
    std::function<std::string(int)> firstValue, secondValue;  // the line a writer leaves after round i
};

std::string Numbered(const char* format, int count) {
    std::string text;
    char line[64];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line, format, i, i);
        text += line;
    }
    return text;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// A whole file: the original's lines in their places, each writer's line
// only changed in its value, and nothing cut short.
bool Whole(const std::string& text, const std::vector<std::string>& original, const Writers& w) {
    if (text.empty() || text.back() != '\n') return false;
    const std::vector<std::string> lines = SplitLines(text);
    if (lines.size() != original.size()) return false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& o = original[i];
        const char* moving = StartsWith(o, w.firstLine) ? w.firstLine : StartsWith(o, w.secondLine) ? w.secondLine : nullptr;
        if (moving ? !StartsWith(lines[i], moving) : lines[i] != o) return false;
    }
    return true;
}

// The number each writer's line holds (-1 when it has none).
void Values(const std::string& text, const Writers& w, long* first, long* second) {
    *first = *second = -1;
    for (const std::string& line : SplitLines(text)) {
        for (auto [prefix, value] : {std::make_pair(w.firstLine, first), std::make_pair(w.secondLine, second)}) {
            if (!StartsWith(line, prefix)) continue;
            const size_t digit = line.find_first_of("0123456789", strlen(prefix));
            if (digit != std::string::npos) *value = atol(line.c_str() + digit);
        }
    }
}

std::string ReadAll(const std::string& physical) {
    std::string text;
    vexo::AppendFile(physical, &text);
    return text;
}

pid_t Spawn(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class WritersTest : public SandboxTest {};

TEST_F(WritersTest, TwoProcessesSettingDifferentKeysBothLandAndReadersSeeWholeFiles) {
    const std::vector<Writers> rows = {
        {"main setter under its lock against the unlocked USB standby setter", "/etc/vexoinfo.conf",
         [] {
             return Numbered("key%d=\"value %d\"\n", 148) + "ftplowport=\"0\"\nusb_standbytimer=\"0\"\n";
         },
         [](const Sandbox& sb) { sb.ScriptTool("/bin/echo", "echo \"$@\""); },
         [](int i) { return VEXOINFOSetKeyValue("ftplowport", std::to_string(i).c_str()) == 0; },
         [](int i) { return VEXOUSBSleepTimeSet(unsigned(i)) == 0; }, "ftplowport=", "usb_standbytimer=",
         [](int i) { return "ftplowport=\"" + std::to_string(i) + "\""; },
         [](int i) { return "usb_standbytimer=\"" + std::to_string(i) + "\""; }},
        {"one-key setter against itself", "/etc/s.conf",
         [] { return Numbered("k%d=v%d\n", 100) + "a=0\n" + Numbered("m%d=w%d\n", 100) + "b=0\n"; },
         [](const Sandbox&) {},
         [](int i) { return VLIBFileSetKeyValue("/etc/s.conf", "a", std::to_string(i).c_str(), nullptr) == 1; },
         [](int i) { return VLIBFileSetKeyValue("/etc/s.conf", "b", std::to_string(i).c_str(), nullptr) == 1; },
         "a=", "b=", [](int i) { return "a=" + std::to_string(i); },
         [](int i) { return "b=" + std::to_string(i); }},
        {"section writer against the line setter", "/usr/vexo/etc/smb.conf",
         [] {
             return "[global]\n" + Numbered("\tkey%d = value %d\n", 60) + "\tmarker = 0\n[backup]\nwhen=0\n[share]\n" +
                    Numbered("\tpath%d=/volume1/s%d\n", 60);
         },
         [](const Sandbox&) {},
         [](int i) {
             VLIBSZHASH* h = PshVLIBSzHashAlloc(0);
             const bool ok = h && VLIBSzHashSetValue(&h, "when", std::to_string(i).c_str()) >= 0 &&
                             ErrVLIBFileSetSection("/usr/vexo/etc/smb.conf", "backup", nullptr, h, nullptr) == 1;
             VLIBSzHashFree(h);
             return ok;
         },
         [](int i) {
             const std::string line = "\tmarker = " + std::to_string(i);
             return VLIBFileSetLine("/usr/vexo/etc/smb.conf", "marker", line.c_str(), 0) == 1;
         },
         "when=", "\tmarker = ", [](int i) { return "when=" + std::to_string(i); },
         [](int i) { return "\tmarker = " + std::to_string(i); }},
    };

    for (const Writers& w : rows) {
        SCOPED_TRACE(w.name);
        const std::string text = w.text();
        sb.Write(w.path, text);
        w.prepare(sb);
        const std::vector<std::string> original = SplitLines(text);
        const std::string physical = sb.P(w.path);

        // The reader reads until the writers are done (its stop pipe closes)
        // and reports how many reads it made, how many were not whole, and
        // how often a writer's value went back (a change lost to the other
        // writer's rename).
        int stop[2], result[2], go[2];
        ASSERT_EQ(pipe(stop), 0);
        ASSERT_EQ(pipe(result), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t reader = Spawn([&] {
            close(stop[1]);
            close(result[0]);
            close(go[1]);
            long counts[3] = {0, 0, 0};
            long lastFirst = -1, lastSecond = -1;
            std::string bad;
            for (;;) {
                pollfd p = {stop[0], POLLIN, 0};
                const bool last = poll(&p, 1, 0) > 0;
                const std::string seen = ReadAll(physical);
                ++counts[0];
                if (!Whole(seen, original, w)) {
                    ++counts[1];
                    if (bad.empty()) bad = seen.substr(0, 200);
                } else {
                    long a, b;
                    Values(seen, w, &a, &b);
                    if (a < lastFirst || b < lastSecond) ++counts[2];
                    lastFirst = a;
                    lastSecond = b;
                }
                if (last) break;
            }
            if (write(result[1], counts, sizeof counts) != sizeof counts) return 2;
            if (!bad.empty() && write(result[1], bad.data(), bad.size()) < 0) return 2;
            return 0;
        });
        close(stop[0]);
        close(result[1]);
        auto writer = [&](const std::function<bool(int)>& set) {
            return Spawn([&] {
                close(stop[1]);
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) return 3;  // both start when the pipe closes
                for (int i = 0; i < kRounds; ++i)
                    if (!set(i)) return 1;
                return 0;
            });
        };
        const pid_t first = writer(w.first);
        const pid_t second = writer(w.second);
        close(go[0]);
        close(go[1]);
        EXPECT_EQ(ExitCode(first), 0) << "a write of the first writer failed";
        EXPECT_EQ(ExitCode(second), 0) << "a write of the second writer failed";
        close(stop[1]);

        long counts[3] = {0, -1, -1};
        ASSERT_EQ(read(result[0], counts, sizeof counts), ssize_t(sizeof counts));
        std::string bad(200, '\0');
        const ssize_t n = read(result[0], &bad[0], bad.size());
        bad.resize(n > 0 ? size_t(n) : 0);
        close(result[0]);
        EXPECT_EQ(ExitCode(reader), 0);
        EXPECT_GE(counts[0], 1);
        EXPECT_EQ(counts[1], 0) << "reads that were not a whole file, the first began:\n" << bad;
        EXPECT_EQ(counts[2], 0) << "reads where a writer's value had gone back";

        // Every original line kept in its place, each writer's last value in place.
        const std::string after = sb.Read(w.path);
        EXPECT_TRUE(Whole(after, original, w)) << after;
        const std::vector<std::string> lines = SplitLines(after);
        for (const std::string& want : {w.firstValue(kRounds - 1), w.secondValue(kRounds - 1)})
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << after;
    }
}

// A writer killed with its copy whole (a power cut, an out-of-memory kill)
// leaves nothing for good: the next write of the file clears what a hundred
// of them left, and the file is whole. Each writer is a child of the test,
// stopped by the simulation once its copy is written and synced, then killed.
TEST_F(WritersTest, WhatKilledWritersLeaveGoesWithTheNextWrite) {
    constexpr int kKilled = 100;
    struct Case {
        const char* name;
        const char* path;
        const char* before;  // nullptr: no file yet
        std::function<bool(int)> write;
        std::function<std::string(int)> after;  // the file after write(i) alone
    } cases[] = {
        {"one-key setter", "/etc/s.conf", "a=0\nb=1\n",
         [](int i) { return VLIBFileSetKeyValue("/etc/s.conf", "a", std::to_string(i).c_str(), nullptr) == 1; },
         [](int i) { return "a=" + std::to_string(i) + "\nb=1\n"; }},
        {"one-key setter making the file", "/etc/new.conf", nullptr,
         [](int i) { return VLIBFileSetKeyValue("/etc/new.conf", "a", std::to_string(i).c_str(), nullptr) == 1; },
         [](int i) { return "a=" + std::to_string(i) + "\n"; }},
        {"line setter", "/usr/vexo/etc/smb.conf", "[global]\n\tmarker = 0\n",
         [](int i) {
             const std::string line = "\tmarker = " + std::to_string(i);
             return VLIBFileSetLine("/usr/vexo/etc/smb.conf", "marker", line.c_str(), 0) == 1;
         },
         [](int i) { return "[global]\n\tmarker = " + std::to_string(i) + "\n"; }},
        {"rewrite without a lock of the caller's", "/etc/plain", "0\n",
         [](int i) {
             vexo::RewriteFile out("/etc/plain");
             return out.Open() && out.Printf("%d\n", i) && out.Commit() == vexo::RewriteFile::kOk;
         },
         [](int i) { return std::to_string(i) + "\n"; }},
    };
    PausePoints pause(sb);
    ASSERT_TRUE(pause.Ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) sb.Write(c.path, c.before);
        const std::string dir = sb.P(c.path).substr(0, sb.P(c.path).rfind('/'));
        std::set<std::string> want = Entries(dir);
        want.insert(std::filesystem::path(c.path).filename());

        sb.Write("/.sim/faults", std::string("commit ") + c.path + "\n");
        for (int i = 1; i <= kKilled; ++i) {
            int ended[2];
            ASSERT_EQ(pipe(ended), 0);
            const pid_t writer = Spawn([&] {
                close(ended[0]);
                return c.write(i) ? 0 : 1;
            });
            close(ended[1]);
            const bool paused = pause.WaitForPause(ended[0]);
            close(ended[0]);
            if (writer > 0) kill(writer, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(paused) << "writer " << i << " ended (status " << status << ") before its copy was whole";
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        sb.Write("/.sim/faults", "");
        ASSERT_TRUE(c.write(0));
        EXPECT_EQ(sb.Read(c.path), c.after(0));
        EXPECT_EQ(Entries(dir), want);
    }
}

// A child forked while another thread writes a file (its lock being taken,
// held or let go) holds none of the file's lock: each child's own write of
// the file lands, and none waits for ever.
TEST_F(WritersTest, ChildrenForkedWhileAThreadWritesTheFileWriteItToo) {
#ifdef VEXO_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's runtime is not fork-safe with threads: a child can wait for ever on "
                    "its allocator's lock, held by another thread at the fork";
#endif
    constexpr int kChildren = 300;
    const char* path = "/etc/s.conf";
    sb.Write(path, "a=0\nb=0\n");
    const std::string physical = sb.P(path);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    // Through the key setter, then the helper under the file's own lock.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            if (VLIBFileSetKeyValue(path, "a", std::to_string(i).c_str(), nullptr) != 1) ++failed;
            vexo::RewriteLock guard(path);
            std::string text;
            for (const std::string& line : SplitLines(ReadAll(physical)))
                if (line.compare(0, 2, "b=") != 0) text += line + "\n";
            vexo::RewriteFile out(path);
            if (!out.Open() || !out.Printf("%sb=%d\n", text.c_str(), i) || out.Commit() != vexo::RewriteFile::kOk)
                ++failed;
        }
    });
    std::vector<pid_t> children;
    for (int n = 0; n < kChildren; ++n) {
        const std::string key = "child" + std::to_string(n);
        children.push_back(Spawn([&] { return VLIBFileSetKeyValue(path, key.c_str(), "1", nullptr) == 1 ? 0 : 1; }));
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failed, 0);
    for (int n = 0; n < kChildren; ++n) EXPECT_EQ(ExitCode(children[size_t(n)]), 0) << "child " << n;
    const std::vector<std::string> lines = SplitLines(sb.Read(path));
    for (int n = 0; n < kChildren; ++n) {
        const std::string want = "child" + std::to_string(n) + "=1";
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

// A child forked inside a rewrite that leaves it (returns through the
// writer's stack) leaves the parent's lock file and copy alone: the parent's
// write lands whole, and nothing stays beside the file.
TEST_F(WritersTest, AChildLeavingAnInheritedRewriteLeavesTheParentsAlone) {
    const char* path = "/etc/plain";
    const std::string lockFile = sb.P(path) + ".rwlock";
    // forked(): true in the child, which leaves at once; in the parent, once the child has ended.
    using Forked = std::function<bool()>;
    auto commit = [path](const char* text) {
        vexo::RewriteFile out(path);
        return out.Open() && out.Puts(text) && out.Commit() == vexo::RewriteFile::kOk;
    };
    struct Case {
        const char* name;
        std::function<bool(const Forked&)> write;
        const char* after;
    } cases[] = {
        {"the lock", [&](const Forked& forked) {
             vexo::RewriteLock guard(path);
             if (forked()) return true;
             const bool kept = access(lockFile.c_str(), F_OK) == 0;
             return commit("1\n") && kept;
         }, "1\n"},
        {"the helper's copy", [&](const Forked& forked) {
             vexo::RewriteFile out(path);
             if (!out.Open() || !out.Puts("2\n")) return false;
             if (forked()) return true;
             return out.Commit() == vexo::RewriteFile::kOk;
         }, "2\n"},
    };
    sb.Write(path, "0\n");
    const std::set<std::string> want = Entries(sb.P("/etc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool inChild = false;
        const bool ok = c.write([&] {
            const pid_t pid = fork();
            if (pid == 0) return inChild = true;
            EXPECT_EQ(ExitCode(pid), 0);
            return false;
        });
        if (inChild) _exit(0);
        EXPECT_TRUE(ok);
        EXPECT_EQ(sb.Read(path), c.after);
        EXPECT_EQ(Entries(sb.P("/etc")), want);
    }
}

}  // namespace
