#pragma once

#include <memory>
#include <string>

#include "pipe_server.h"
#include "simulated_printer.h"

namespace iserial {

// Serves one SimulatedPrinter on a named pipe, which the host opens with the
// file API as it opens a printer's device path (Windows only; tests link the
// pipe to a device interface path).
//
// As with a pty, a failing or never-answered read comes out as silence and
// the host's read runs into its time limit; a short reply sends only its
// part. When the printer unplugs itself the server hangs up: the host's
// transfers fail at once and the pipe cannot be opened any more.
class PipePrinterServer {
public:
    PipePrinterServer(const std::string& pipeName, std::shared_ptr<SimulatedPrinter> printer);

    const std::string& path() const { return server_.path(); }
    bool start() { return server_.start(); }

private:
    PipeServer::Answer answer(const unsigned char* bytes, std::size_t count);

    std::shared_ptr<SimulatedPrinter> printer_;
    PipeServer server_;
};

}  // namespace iserial
