#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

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
// transfers fail at once and the pipe cannot be opened any more. A reply
// that the printer sends late (a slow printer, a second copy) goes out when
// it is due, whatever the host does meanwhile.
class PipePrinterServer {
public:
    PipePrinterServer(const std::string& pipeName, std::shared_ptr<SimulatedPrinter> printer);

    const std::string& path() const { return server_.path(); }
    bool start();

private:
    PipeServer::Answer answer(const unsigned char* bytes, std::size_t count);
    // What the printer has ready to send now; nullopt once it is unplugged.
    std::optional<std::vector<unsigned char>> collect();
    void deliverLateReplies(std::stop_token stop);

    std::shared_ptr<SimulatedPrinter> printer_;
    std::mutex delivering_;
    PipeServer server_;
    // Declared last: stopped and joined before the server goes.
    std::jthread lateReplies_;
};

}  // namespace iserial
