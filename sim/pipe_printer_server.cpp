#include "pipe_printer_server.h"

#include <utility>

namespace iserial {

PipePrinterServer::PipePrinterServer(const std::string& pipeName,
                                     std::shared_ptr<SimulatedPrinter> printer)
    : printer_(std::move(printer)),
      server_(pipeName, [this](const unsigned char* bytes, std::size_t count) {
          return answer(bytes, count);
      }) {}

PipeServer::Answer PipePrinterServer::answer(const unsigned char* bytes, std::size_t count) {
    PipeServer::Answer answer;
    if (printer_->receive(bytes, count) == SimulatedPrinter::Outcome::kUnplugged) {
        answer.hangUp = true;
        return answer;
    }
    for (;;) {
        unsigned char chunk[256];
        const SimulatedPrinter::Sent sent = printer_->send(chunk, sizeof chunk);
        if (sent.outcome == SimulatedPrinter::Outcome::kUnplugged) {
            answer.hangUp = true;
            return answer;
        }
        if (sent.outcome != SimulatedPrinter::Outcome::kOk || sent.bytes == 0) return answer;
        answer.bytes.insert(answer.bytes.end(), chunk, chunk + sent.bytes);
    }
}

}  // namespace iserial
