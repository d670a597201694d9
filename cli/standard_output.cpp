#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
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

StandardOutput::StandardOutput() : previous_(std::cout.rdbuf(this)) {}

StandardOutput::~StandardOutput() { std::cout.rdbuf(previous_); }

void StandardOutput::failed() {
    if (!failed_) error_ = errno;
    failed_ = true;
}

int StandardOutput::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    errno = 0;
    if (std::fputc(c, stdout) == EOF) {
        failed();
        return traits_type::eof();
    }
    return c;
}

std::streamsize StandardOutput::xsputn(const char* text, std::streamsize size) {
    errno = 0;
    const std::size_t written = std::fwrite(text, 1, static_cast<std::size_t>(size), stdout);
    if (written != static_cast<std::size_t>(size)) failed();
    return static_cast<std::streamsize>(written);
}

int StandardOutput::sync() {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed();
        return -1;
    }
    return 0;
}

bool StandardOutput::close(std::ostream& err) {
    std::cout.flush();
    sync();
    if (std::ferror(stdout)) failed();
    errno = 0;
    if (std::fclose(stdout) != 0) failed();
    if (!failed_) return true;
    // No reason at all is rare (a write that took nothing without an error),
    // but still not a success.
    err << "usbiserial-setting: cannot write the output: "
        << (error_ != 0 ? std::strerror(error_) : "the output took less than was written")
        << '\n';
    return false;
}

}  // namespace iserial
