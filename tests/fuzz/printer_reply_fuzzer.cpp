// Feeds arbitrary printer behaviour through discovery and every command:
// which opens and transfers fail, and what bytes come back, all come from the
// input. Whatever the printer does, a command answers 0 or 1, a failed query
// leaves its out text alone, and a reply text never holds CR or NUL and is
// never longer than the 32-byte body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com_printer.h"
#include "fuzz_platform.h"

namespace {

void CheckQuery(int result, const std::string& out) {
    static const std::string kUntouched = "untouched";
    if (result != 0 && result != 1) std::abort();
    if (result == 0 && out != kUntouched) std::abort();
    if (result == 1 && (out.size() > 32 || out.find('\r') != std::string::npos ||
                        out.find('\0') != std::string::npos)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    FuzzPlatform platform(input);
    CComPrinter printer(platform);
    printer.SetVidPid("1209", "0001");
    const int found = printer.FindPrinters();
    if (found != (printer.GetDeviceCount() > 0 ? 1 : 0)) std::abort();
    if (printer.GetDeviceCount() > 10) std::abort();
    for (int round = 0; round < 4; ++round) {
        const int index = static_cast<int>(input.Byte() % 12) - 1;
        std::string out = "untouched";
        switch (input.Byte() % 7) {
            case 0:
                CheckQuery(printer.GetStatus(out, index), out);
                break;
            case 1:
                CheckQuery(printer.GetInfo(out, input.Byte() % 4, index), out);
                break;
            case 2:
                CheckQuery(printer.GetQvrPrinter(out, index), out);
                break;
            case 3:
                CheckQuery(printer.GetQvrModeSetting(out, index), out);
                break;
            case 4:
                CheckQuery(printer.GetUsbISerial(out, index), out);
                break;
            case 5: {
                const int result =
                    printer.SetUsbISerial(static_cast<int>(input.Byte()) - 128, index);
                if (result != 0 && result != 1) std::abort();
                break;
            }
            default:
                printer.GetDevicePathAt(index);
                break;
        }
    }
    return 0;
}
