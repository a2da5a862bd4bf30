// A real SMTP server for the mail tests: Debian's aiosmtpd, run by the
// system's Python 3 on 127.0.0.1 at a free port, started and stopped by the
// test. It keeps each message it accepted, byte for byte as it arrived (dot
// transparency undone), with its envelope, in a directory of the sandbox.
#ifndef VEXO_TEST_SMTP_SERVER_H
#define VEXO_TEST_SMTP_SERVER_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
        std::vector<std::string> args = {kPython, script, dir_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0) return Fail("fork failed");
        // The server writes its port once it listens (ten seconds at most).
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(dir_ + "/port");
            int port = 0;
            if (in >> port && port > 0) {
                std::ofstream(simDir + "/net", std::ios::app)
                    << "port.25=" << port << "\nhost.mail.test=127.0.0.1\n";
                return true;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return Fail("the server ended at once: is python3-aiosmtpd installed (make test installs it)?");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Fail("the server did not come up");
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    struct Message {
        std::string from;              // MAIL FROM
        std::vector<std::string> to;   // RCPT TO, in order
        std::string content;           // the data as received
    };
    // Messages accepted so far, waiting up to ten seconds for `count`.
    std::vector<Message> Messages(size_t count = 1) const {
        std::vector<Message> got;
        for (int i = 0; i < 1000; ++i) {
            got = Read();
            if (got.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    const std::string& error() const { return error_; }

private:
    static constexpr const char* kPython = "/usr/bin/python3";
    static constexpr const char* kScript = R"PY(
import asyncio, os, socket, sys
from aiosmtpd.smtp import SMTP

out = sys.argv[1]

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
    await asyncio.get_running_loop().create_server(
        lambda: SMTP(handler, hostname="peer.test"), sock=sock)
    with open(os.path.join(out, "port.tmp"), "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
    await asyncio.sleep(300)  # ends by itself should the test not stop it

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
};

}  // namespace test
}  // namespace vexo

#endif
