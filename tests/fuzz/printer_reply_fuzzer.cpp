// Feeds arbitrary printer behaviour through discovery and every command:
// which opens and transfers fail, and what bytes come back, all come from
// the input. Whatever the printer does, discovery keeps its limits and
// lists each path once, and a reply text never holds CR or NUL and is never
// longer than the 32-byte body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_platform.h"
#include "printer_commands.h"
#include "printer_discovery.h"

namespace {

using namespace iserial;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    FuzzPlatform platform(input, 0x1209, 0x0001);
    const Discovery found = discoverPrinters(platform, 0x1209, 0x0001);
    check(found.printerPaths.size() <= kWindowDiscoveryLimits.paths);
    for (const std::string& path : found.printerPaths) {
        check(std::count(found.printerPaths.begin(), found.printerPaths.end(), path) == 1);
    }
    if (found.printerPaths.empty()) return 0;
    for (int round = 0; round < 4; ++round) {
        const std::string& path = found.printerPaths[input.byte() % found.printerPaths.size()];
        const auto channel = platform.makeChannel(path);
        const int command = input.byte() % 7;
        if (command == 6) {
            (void)writeUsbSerialSetting(*channel, input.byte() % 2 == 0);
        } else {
            const Result<std::string> reply =
                askPrinter(*channel, static_cast<PrinterQuery>(command));
            if (reply) {
                check(reply->size() <= 32);
                check(reply->find('\r') == std::string::npos);
                check(reply->find('\0') == std::string::npos);
            }
        }
        check(!channel->isOpen());
    }
    return 0;
}
