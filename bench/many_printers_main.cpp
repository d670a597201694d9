// usbiserial-setting-load: `usbiserial-setting list` over many simulated
// printers in memory, for timing how a run scales with the printer count.
//
//   usbiserial-setting-load [PRINTERS [REPLY_LATENCY_MS]]   (default 48 and 5)
//
// The printers alternate between the two models; each answers every query
// after REPLY_LATENCY_MS, as a real printer takes its time. Asked one after
// the other, the run would take PRINTERS times as long as with one printer;
// asked at once, about as long. Prints nothing; the exit status is the run's.
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_run.h"
#include "memory_platform.h"
#include "model_profiles.h"

namespace {

int numberArgument(int argc, char** argv, int index, int fallback) {
    if (index >= argc) return fallback;
    int value = fallback;
    const char* text = argv[index];
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    if (error != std::errc() || *end != '\0' || value < 0) {
        std::cerr << "usage: usbiserial-setting-load [PRINTERS [REPLY_LATENCY_MS]]\n";
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace iserial;
    const int printers = numberArgument(argc, argv, 1, 48);
    const int latencyMs = numberArgument(argc, argv, 2, 5);

    // The run is timed on the wall clock, so the replies' latency and the
    // waits for a silent line must pass on it: on the simulated clock they
    // would cost nothing, and only the CPU work per printer would be timed.
    MemoryPlatform platform(MemoryPlatform::Time::kReal);
    for (int i = 0; i < printers; ++i) {
        const ModelProfile& profile = i % 2 == 0 ? profiles::qmVt840() : profiles::vtKb7();
        auto printer = platform.addPrinter(profile.vendorId, profile.productId,
                                           "/dev/usb/lp" + std::to_string(i));
        printer->setSerialNumber("SN" + std::to_string(i));
        printer->setFirmwareVersion("FW 02.10");
        printer->setStatus("00000");
        printer->setModeSetting("QVRMD0");
        printer->setReplyLatencyMs(latencyMs);
    }
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed = parseCommandLine({"list", "--json"}, out, err);
    const ExitStatus status = runCommand(*parsed.options, platform, {out, err});
    if (status != ExitStatus::kSuccess) std::cerr << err.str();
    return exitCode(status);
}
