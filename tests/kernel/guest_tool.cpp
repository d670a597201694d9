// Small helpers for the scenarios that run in the real-kernel guest.
//
//   iserial-guest-tool hold PATH MS
//       opens PATH read-write and keeps it MS milliseconds, as another
//       program that has the printer would: a usblp node is simply held
//       open; a usbfs node (/dev/bus/usb/...) has interface 0 claimed.
//       Prints "holding" once it has it.
//   iserial-guest-tool watch-write NODE
//       writes two 32-byte blocks to a usblp node opened non-blocking, the
//       second one left pending by a printer that reads no more, and prints
//       each change of what poll() reports for the next 1.5 s, with what
//       LPGETSTATUS and a zero-length and a one-byte write() answer the first
//       time POLLOUT is back: how usblp tells of a write the printer's going
//       cut short.
//   iserial-guest-tool run PROGRAM [ARGS...]
//       runs PROGRAM with SIGINT, SIGTERM and SIGHUP at their default
//       dispositions and unblocked: busybox sh starts background jobs with
//       SIGINT ignored, and an ignored signal stays ignored across exec.
#include <fcntl.h>
#include <linux/lp.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

int hold(const char* path, int ms) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "hold: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    if (std::string_view(path).starts_with("/dev/bus/usb/")) {
        unsigned int interface = 0;
        if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
            std::fprintf(stderr, "hold: claim %s: %s\n", path, std::strerror(errno));
            return 1;
        }
    }
    std::printf("holding\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::close(fd);
    return 0;
}

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

int watchWrite(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "watch-write: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    unsigned char block[32] = {};
    for (int i = 0; i < 2; ++i) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        const ssize_t n = ::write(fd, block, sizeof block);
        std::printf("%lld ms: write %d: %zd%s%s\n", msSince(start), i + 1, n, n < 0 ? " " : "",
                    n < 0 ? std::strerror(errno) : "");
    }
    short last = -1;
    bool asked = false;
    while (msSince(start) < 1500) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
        if (p.revents != last) {
            last = p.revents;
            std::printf("%lld ms: poll 0x%x\n", msSince(start), static_cast<unsigned>(p.revents));
        }
        if ((p.revents & POLLOUT) && !asked) {
            asked = true;
            int status = 0;
            const int r = ioctl(fd, LPGETSTATUS, &status);
            std::printf("%lld ms: LPGETSTATUS %d%s%s\n", msSince(start), r, r < 0 ? " " : "",
                        r < 0 ? std::strerror(errno) : "");
            ssize_t n = ::write(fd, block, 0);
            std::printf("%lld ms: write of 0: %zd%s%s\n", msSince(start), n, n < 0 ? " " : "",
                        n < 0 ? std::strerror(errno) : "");
            n = ::write(fd, block, 1);
            std::printf("%lld ms: write of 1: %zd%s%s\n", msSince(start), n, n < 0 ? " " : "",
                        n < 0 ? std::strerror(errno) : "");
        }
    }
    std::fflush(stdout);
    ::close(fd);
    return 0;
}

int run(char** argv) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    std::fprintf(stderr, "run: %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "watch-write") == 0) return watchWrite(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run(argv + 2);
    std::fprintf(stderr, "usage: iserial-guest-tool hold PATH MS | watch-write NODE | run PROGRAM [ARGS...]\n");
    return 2;
}
