#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace iserial {

bool standardOutputIsOpen() {
#ifdef _WIN32
    // Windows hands a program without a console no descriptor 1 at all, and
    // opening a printer never takes its place.
    return true;
#else
    return fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
#endif
}

bool closeStandardOutput(std::ostream& out, std::ostream& err) {
    errno = 0;
    out.flush();
    bool delivered = !out.fail();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) delivered = false;
    const int flushError = errno;
    if (std::fclose(stdout) != 0) delivered = false;
    if (delivered) return true;
    const int error = flushError != 0 ? flushError : errno;
    err << "usbiserial-setting: cannot write the output"
        << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    return false;
}

}  // namespace iserial
