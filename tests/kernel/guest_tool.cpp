// Small helpers for the scenarios that run in the real-kernel guest.
//
//   iserial-guest-tool hold PATH MS
//       opens PATH read-write and keeps it MS milliseconds, as another
//       program that has the printer would: a usblp node is simply held
//       open; a usbfs node (/dev/bus/usb/...) has interface 0 claimed.
//       Prints "holding" once it has it.
//   iserial-guest-tool run PROGRAM [ARGS...]
//       runs PROGRAM with SIGINT, SIGTERM and SIGHUP at their default
//       dispositions and unblocked: busybox sh starts background jobs with
//       SIGINT ignored, and an ignored signal stays ignored across exec.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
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
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run(argv + 2);
    std::fprintf(stderr, "usage: iserial-guest-tool hold PATH MS | run PROGRAM [ARGS...]\n");
    return 2;
}
