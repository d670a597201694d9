// Compiled into every Windows test program. ctest reads a test program's
// output through a pipe, and the C runtime buffers a pipe in full: a program
// that dies takes all it printed with it, and looks like one that never
// started. Unbuffered, GoogleTest's first line is out before any test runs,
// which tools/wine-launch relies on to tell the two apart.
#include <cstdio>

namespace {

const int kUnbuffered = [] { return std::setvbuf(stdout, nullptr, _IONBF, 0); }();

}  // namespace
