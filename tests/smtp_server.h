// A real SMTP server for the mail tests: Debian's aiosmtpd, run by the
// system's Python 3 on 127.0.0.1 at a free port, started and stopped by the
// test. It keeps each message it accepted, byte for byte as it arrived (dot
// transparency undone), with its envelope, in a directory of the sandbox.
// It tells its port through a pipe, and ends when the test closes the other
// pipe it reads or dies: a killed test leaves no server behind.
#ifndef VEXO_TEST_SMTP_SERVER_H
#define VEXO_TEST_SMTP_SERVER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "descendants.h"

namespace vexo {
namespace test {

class SmtpServer {
public:
    // The server keeps its files in dir (physical, created by the caller).
    explicit SmtpServer(const std::string& dir) : dir_(dir) {}
    ~SmtpServer() { Stop(); }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Starts the server and points the simulated port 25 and "mail.test" at
    // it. False (with the reason in error()) when it does not come up.
    bool Start(const std::string& simDir) {
        const std::string script = dir_ + "/server.py";
        std::ofstream(script) << kScript;
        int ready[2], life[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return Fail("no pipe");
        if (pipe2(life, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return Fail("no pipe");
        }
        std::vector<std::string> args = {kPython, script, dir_, std::to_string(ready[1]), std::to_string(life[0])};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            fcntl(ready[1], F_SETFD, 0);
            fcntl(life[0], F_SETFD, 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(ready[1]);
        close(life[0]);
        life_ = life[1];
        if (pid_ < 0) {
            close(ready[0]);
            return Fail("fork failed");
        }
        // The port once it listens; end-of-file alone if it ended.
        std::string port;
        char buf[16];
        ssize_t n;
        while ((n = read(ready[0], buf, sizeof buf)) != 0) {
            if (n > 0) port.append(buf, size_t(n));
            else if (errno != EINTR) break;
        }
        close(ready[0]);
        if (atoi(port.c_str()) <= 0) {
            Stop();
            return Fail("the server ended at once: is python3-aiosmtpd installed (make test installs it)?");
        }
        std::ofstream(simDir + "/net", std::ios::app) << "port.25=" << port << "\nhost.mail.test=127.0.0.1\n";
        senders_.emplace();
        return true;
    }

    void Stop() {
        if (life_ >= 0) close(life_);
        life_ = -1;
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);  // a forked child may still hold the pipe
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    struct Message {
        std::string from;              // MAIL FROM
        std::vector<std::string> to;   // RCPT TO, in order
        std::string content;           // the data as received
    };
    // Every message of the mails sent so far: waits for the processes
    // started since Start() to exit. A sender ends only after the server's
    // reply to its data, which comes after the message is kept.
    std::vector<Message> Messages() {
        if (senders_) senders_->Wait();
        return Read();
    }

    const std::string& error() const { return error_; }

private:
    static constexpr const char* kPython = "/usr/bin/python3";
    static constexpr const char* kScript = R"PY(
import asyncio, os, socket, sys
from aiosmtpd.smtp import SMTP

out, ready, life = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

class Keep:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(out, "msg%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".tmp", "w") as f:
            f.write(envelope.mail_from + "\n" + "".join(r + "\n" for r in envelope.rcpt_tos))
        os.rename(base + ".tmp", base + ".env")
        return "250 OK"

async def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    handler = Keep()
    loop = asyncio.get_running_loop()
    await loop.create_server(lambda: SMTP(handler, hostname="peer.test"), sock=sock)
    os.write(ready, str(sock.getsockname()[1]).encode())
    os.close(ready)
    # Runs until the test closes its end of the pipe, or dies.
    done = asyncio.Event()
    loop.add_reader(life, done.set)
    await done.wait()

asyncio.run(main())
)PY";

    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    std::vector<Message> Read() const {
        std::vector<Message> got;
        for (int n = 1;; ++n) {
            const std::string base = dir_ + "/msg" + std::to_string(n);
            std::ifstream env(base + ".env");
            if (!env) break;
            Message m;
            std::getline(env, m.from);
            for (std::string line; std::getline(env, line);) m.to.push_back(line);
            std::ifstream eml(base + ".eml", std::ios::binary);
            std::ostringstream data;
            data << eml.rdbuf();
            m.content = data.str();
            got.push_back(m);
        }
        return got;
    }

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    int life_ = -1;
    std::optional<Descendants> senders_;
};

}  // namespace test
}  // namespace vexo

#endif
