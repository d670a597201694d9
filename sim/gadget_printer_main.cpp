// Plays the first simulated printer of a model on the gadget side of a USB
// printer made with the kernel's configfs printer function, so that the
// kernel's own usblp and usbfs serve it to the program on the host side.
// Meant for the guest of `tools/test --kernel`; the gadget itself (IDs,
// strings, the function's q_len of 1) is made by the test.
//
//   usbiserial-gadget-printer --ids MODEL
//       prints the model's vendor and product ID, "1209 0001"
//   usbiserial-gadget-printer --node /dev/g_printerN --model MODEL --serial TEXT
//       [--setting enabled|disabled] [--state FILE] [--power FILE]
//       [--slow-block MS|never] [--silent] [--cut-power-at N]
//       [--cut-power-before N] [--cut-power-in-block]
//
// Every command the printer takes is printed, one line each, and so are the
// events of the wire ("host gone", "host back", "block held", "power cut").
// --state keeps the setting the printer works with and the one written for
// its next power-up in FILE ("setting enabled", "pending disabled"), for the
// test that power-cycles it. --power names the root-hub port's `disable`
// file that the --cut-power faults write 1 to. --silent answers nothing.
// SIGTERM or SIGINT ends it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "gadget_printer_server.h"
#include "model_list.h"
#include "simulator_presets.h"

using namespace iserial;

namespace {

std::atomic<bool> gStop = false;
void onStop(int) { gStop = true; }

int usage() {
    std::fprintf(stderr,
                 "usage: usbiserial-gadget-printer --ids MODEL\n"
                 "       usbiserial-gadget-printer --node PATH --model MODEL --serial TEXT "
                 "[--setting enabled|disabled] [--state FILE] [--power FILE] "
                 "[--slow-block MS|never] [--silent] [--cut-power-at N] "
                 "[--cut-power-before N] [--cut-power-in-block]\n");
    return 2;
}

int number(const char* text, int min, int max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return -1;
    return static_cast<int>(value);
}

void writeState(const std::string& path, const SimulatedPrinter& printer) {
    if (path.empty()) return;
    // Whole or not at all: the test may read it at any moment.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "setting " << (printer.usbSerialEnabled() ? "enabled" : "disabled") << "\n";
        const auto pending = printer.pendingUsbSerialEnabled();
        out << "pending " << (pending ? (*pending ? "enabled" : "disabled") : "none") << "\n";
    }
    std::rename(temporary.c_str(), path.c_str());
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string node, modelKey, serial, statePath, powerPath;
    bool enabled = true;
    bool silent = false;
    GadgetPrinterServer::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--ids" && hasValue) {
            const ModelProfile* profile = modelWithKey(argv[++i]);
            if (profile == nullptr) return usage();
            std::printf("%04x %04x\n", profile->vendorId, profile->productId);
            return 0;
        } else if (arg == "--node" && hasValue) {
            node = argv[++i];
        } else if (arg == "--model" && hasValue) {
            modelKey = argv[++i];
        } else if (arg == "--serial" && hasValue) {
            serial = argv[++i];
        } else if (arg == "--setting" && hasValue) {
            const std::string value = argv[++i];
            if (value != "enabled" && value != "disabled") return usage();
            enabled = value == "enabled";
        } else if (arg == "--state" && hasValue) {
            statePath = argv[++i];
        } else if (arg == "--power" && hasValue) {
            powerPath = argv[++i];
        } else if (arg == "--slow-block" && hasValue) {
            ++i;
            options.slowBlockMs =
                std::strcmp(argv[i], "never") == 0 ? -1 : number(argv[i], 0, 60000);
            if (options.slowBlockMs == -1 && std::strcmp(argv[i], "never") != 0) return usage();
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--cut-power-at" && hasValue) {
            options.cutPowerAtCommand = number(argv[++i], 1, 1000);
            if (options.cutPowerAtCommand < 0) return usage();
        } else if (arg == "--cut-power-before" && hasValue) {
            options.cutPowerBeforeCommand = number(argv[++i], 1, 1000);
            if (options.cutPowerBeforeCommand < 0) return usage();
        } else if (arg == "--cut-power-in-block") {
            options.cutPowerInBlock = true;
        } else {
            return usage();
        }
    }
    const simulator_presets::ModelPreset* preset = simulator_presets::presetOf(modelKey);
    if (node.empty() || preset == nullptr || serial.empty()) return usage();
    if ((options.cutPowerAtCommand || options.cutPowerBeforeCommand || options.cutPowerInBlock) &&
        powerPath.empty()) {
        return usage();
    }

    auto printer = simulator_presets::makePrinter(preset->printers[0], 0);
    printer->setSerialNumber(serial);
    printer->setUsbSerialEnabled(enabled);
    if (silent) {
        for (const char* command : {"INFO", "STATUS", "MNT_RD", "MNT_WT"}) {
            printer->injectFault(command, "", SimulatedPrinter::Fault::noAnswer());
        }
    }
    const std::string device = node.substr(node.rfind('/') + 1);
    printer->setCommandObserver([&](const CommandRecord& record) {
        writeState(statePath, *printer);
        say(record.text(device).c_str());
    });
    writeState(statePath, *printer);

    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // The node answers ENODEV until the host has configured the device.
    constexpr auto kOpenPatience = std::chrono::seconds(10);
    const auto giveUp = std::chrono::steady_clock::now() + kOpenPatience;
    int fd = -1;
    while ((fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (gStop || std::chrono::steady_clock::now() >= giveUp ||
            (errno != ENODEV && errno != ENOENT && errno != EINTR)) {
            std::fprintf(stderr, "usbiserial-gadget-printer: %s: %s\n", node.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    GadgetPrinterServer server(fd, printer, options, [&powerPath] {
        std::ofstream power(powerPath);
        power << "1\n";
        power.flush();
        return static_cast<bool>(power);
    });
    server.setEventObserver([](GadgetPrinterServer::Event event) {
        switch (event) {
            case GadgetPrinterServer::Event::kHostGone:
                say("host gone");
                break;
            case GadgetPrinterServer::Event::kHostBack:
                say("host back");
                break;
            case GadgetPrinterServer::Event::kBlockHeld:
                say("block held");
                break;
            case GadgetPrinterServer::Event::kPowerCut:
                say("power cut");
                break;
        }
    });
    std::printf("serving %s: %s %s, iSerialNumber %s\n", node.c_str(), modelKey.c_str(),
                serial.c_str(), enabled ? "enabled" : "disabled");
    std::fflush(stdout);
    const int result = server.run(gStop);
    ::close(fd);
    return result == 0 ? 0 : 1;
}
