#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "windows_file_transport.h"
#else
#include "usblp_transport.h"
#endif

namespace iserial {

// The transport of this system's printer nodes.
#ifdef _WIN32
using NodeTransport = WindowsFileTransport;
#else
using NodeTransport = UsblpTransport;
#endif

// The printer's end of a node that the channel under test opens by path, as
// it opens a printer's: the master side of a raw pty on Linux (as usblp's
// node, it keeps bytes the host did not read), the server end of a named
// pipe on Windows (as the printer class driver's path, it can be opened one
// time after another).
class PrinterEnd {
public:
    PrinterEnd();
    PrinterEnd(const PrinterEnd&) = delete;
    PrinterEnd& operator=(const PrinterEnd&) = delete;
    ~PrinterEnd();

    const std::string& path() const;
    // Puts bytes into the host's input; once this returns, the host's next
    // read finds them. Thread-safe.
    void send(const std::vector<unsigned char>& bytes);
    // What the host wrote, up to `count` bytes; waits at most 2 s for them.
    std::vector<unsigned char> received(std::size_t count);
    // The printer goes away, also while the host holds the node open.
    void hangUp();
    // Waits until the printer end holds nothing for a host that has closed
    // the node, so that the process's handles can be counted.
    void settle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Paths that name no node on this system.
std::vector<std::string> missingNodePaths();

// The descriptors or handles this process holds.
int openHandleCount();

}  // namespace iserial
