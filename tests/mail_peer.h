// A small SMTP server on 127.0.0.1 for the mail tests: runs in a thread,
// answers from a script and keeps what each session received. Mails sent in
// a detached process are waited for through a Descendants armed by Start().
#ifndef VEXO_TEST_MAIL_PEER_H
#define VEXO_TEST_MAIL_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "descendants.h"

namespace vexo {
namespace test {

class SmtpPeer {
public:
    std::string greeting = "220 peer ready\r\n";
    std::string ehlo = "250-peer\r\n250-AUTH LOGIN\r\n250 HELP\r\n";
    std::string passReply = "235 ok\r\n";
    std::set<std::string> refuse;  // recipients answered 550
    bool silentAfterData = false;

    SmtpPeer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        listen(fd_, 8);
        socklen_t len = sizeof(sa);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~SmtpPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    // Points the simulated port 25 and the host name "mail.test" at the peer.
    void Start(const std::string& simDir) {
        std::ofstream(simDir + "/net", std::ios::app)
            << "port.25=" << port_ << "\nhost.mail.test=127.0.0.1\n";
        thread_ = std::thread([this] { Loop(); });
        // Tests fork senders: let the thread finish starting (it allocates
        // while it starts) so no child inherits an allocator lock it holds.
        while (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        senders_.emplace();
    }
    // Every session of the mails sent so far: waits for the processes
    // started since Start() to exit, then for the sessions they opened.
    std::vector<std::string> Sessions() {
        if (senders_) senders_->Wait();
        std::unique_lock<std::mutex> g(mu_);
        ended_.wait(g, [this] { return open_ == 0 && !Pending(); });
        return sessions_;
    }

private:
    void Loop() {
        started_ = true;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c;
            {
                // Taken off the queue and counted at once, so Sessions()
                // sees every connection as pending or open.
                std::lock_guard<std::mutex> g(mu_);
                c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                ++open_;
            }
            std::string got = Session(c);
            close(c);
            std::lock_guard<std::mutex> g(mu_);
            sessions_.push_back(got);
            --open_;
            ended_.notify_all();
        }
    }
    bool Pending() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    void Say(int c, const std::string& s) { send(c, s.data(), s.size(), MSG_NOSIGNAL); }
    std::string Session(int c) {
        Say(c, greeting);
        std::string got, pending;
        bool data = false;
        int authStep = 0;
        char buf[512];
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
            pending.append(buf, size_t(n));
            size_t eol;
            while ((eol = pending.find("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                if (data) {
                    if (line == ".") {
                        data = false;
                        if (!silentAfterData) Say(c, "250 queued\r\n");
                    }
                    continue;
                }
                if (authStep == 1) {
                    authStep = 2;
                    Say(c, "334 UGFzc3dvcmQ6\r\n");
                } else if (authStep == 2) {
                    authStep = 3;
                    Say(c, passReply);
                } else if (line.rfind("EHLO", 0) == 0) {
                    Say(c, ehlo);
                } else if (line.rfind("HELO", 0) == 0) {
                    Say(c, "250 hello\r\n");
                } else if (line == "AUTH LOGIN") {
                    authStep = 1;
                    Say(c, "334 VXNlcm5hbWU6\r\n");
                } else if (line.rfind("MAIL", 0) == 0) {
                    Say(c, "250 ok\r\n");
                } else if (line.rfind("RCPT To: <", 0) == 0) {
                    std::string to = line.substr(10, line.size() - 11);
                    Say(c, refuse.count(to) ? "550 no such user\r\n" : "250 ok\r\n");
                } else if (line == "DATA") {
                    data = true;
                    Say(c, "354 go ahead\r\n");
                } else if (line == "Quit") {
                    return got;
                } else if (!line.empty()) {
                    Say(c, "500 what\r\n");
                }
            }
        }
        return got;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable ended_;
    int open_ = 0;
    std::vector<std::string> sessions_;
    std::optional<Descendants> senders_;
};

}  // namespace test
}  // namespace vexo

#endif
