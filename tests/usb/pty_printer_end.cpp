#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "printer_end.h"

namespace iserial {

// Keeping a slave descriptor open ourselves would hide hang-ups, so the
// slave is only ever opened by the code under test.
struct PrinterEnd::Impl {
    int master = -1;
    std::string path;
};

PrinterEnd::PrinterEnd() : impl_(std::make_unique<Impl>()) {
    int slave = -1;
    EXPECT_EQ(openpty(&impl_->master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    impl_->path = ptsname(impl_->master);
    close(slave);
}

PrinterEnd::~PrinterEnd() { hangUp(); }

const std::string& PrinterEnd::path() const { return impl_->path; }

void PrinterEnd::send(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(write(impl_->master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The pty hands written bytes to the slave's line discipline on a kernel
    // worker; they are readable a moment later, not at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::vector<unsigned char> PrinterEnd::received(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        pollfd p{impl_->master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = read(impl_->master, bytes.data() + got, count - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void PrinterEnd::hangUp() {
    if (impl_->master >= 0) close(impl_->master);
    impl_->master = -1;
}

void PrinterEnd::settle() {}

std::vector<std::string> missingNodePaths() {
    return {"/dev/usb/no-such-lp", "", "/nonexistent/dir/lp0"};
}

int openHandleCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the directory stream's own descriptor
}

}  // namespace iserial
