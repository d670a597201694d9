#pragma once

#include <iosfwd>
#include <streambuf>

namespace iserial {

// Whether standard output is open at all. Checked before any printer is
// opened: with descriptor 1 closed, the first node opened would get it, and
// the results would be written to a printer.
bool standardOutputIsOpen();

// Standard output under std::cout for as long as it lives, through stdio as
// before, keeping the reason of the first write that failed: once a write
// has failed, stdio drops what it held and the stream writes nothing more,
// so the reason is gone by the time the output is closed (a full disk found
// halfway through a long document, say).
class StandardOutput : private std::streambuf {
public:
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Flushes and closes standard output; false, with a line on `err` that
    // says why, when what was written did not all reach it (a full disk, a
    // closed pipe end). A result that was not delivered is no success.
    bool close(std::ostream& err);

private:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;
    // Takes the reason of a failure, the first one only.
    void failed();

    std::streambuf* previous_ = nullptr;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace iserial
