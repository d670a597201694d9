// Runs a program against simulated printers of one model, as if they were
// plugged in: a faked /sys and /dev (umockdev) for the program, and a
// simulated printer answering on each printer node. Three have a usblp node;
// the fourth has none, as when usblp is not loaded, and is reached through
// libusb on its USB device node. Every command a printer receives is
// printed, one line each, so the protocol can be watched.
//
//   usbiserial-simulator --model qm-vt840|vt-kb7 [--latency MS] [--printers N]
//                        [--slow-block MS] [--silent N] [--repeat MS]
//                        -- PROGRAM [ARGS...]
//
// --latency makes every reply take MS milliseconds, as a slow printer's
// would. --slow-block makes the printer without a usblp node take MS
// milliseconds (at most 2500, inside the program's time limit for a
// transfer) to take the data block of a setting write: a signal sent to
// the program meanwhile shows what it does in the middle of a write.
// --printers sets how many printers there are: the first four are the
// presets below, any further ones Ready printers on usblp nodes. --silent
// makes the first N of them answer nothing, ever. --repeat makes the first
// printer send every reply a second time, MS milliseconds after the first,
// where the copy can meet the program's next question.
//
// SIGUSR1 makes another program take the printer without a usblp node (its
// interface claimed, so the program finds it busy), and the next SIGUSR1
// gives it back.
//
// A written iSerialNumber setting is applied at once, as if the printer had
// been power-cycled. The simulation ends when the program ends, with its
// exit status.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_environment.h"
#include "model_list.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "umockdev_testbed.h"
#include "simulator_presets.h"
#include "usbfs_printer_server.h"

using namespace iserial;

namespace {

using simulator_presets::kPresetCount;
using simulator_presets::ModelPreset;
using simulator_presets::PrinterPreset;

std::string hex4(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", id);
    return text;
}

int usage() {
    std::fprintf(stderr,
                 "usage: usbiserial-simulator --model qm-vt840|vt-kb7 [--latency MS] "
                 "[--printers N] [--slow-block MS] [--silent N] [--repeat MS] -- PROGRAM "
                 "[ARGS...]\n"
                 "Run 'usbiserial-simulator --help' for more information.\n");
    return 2;
}

// Holds the transfer that follows a setting write's frame: its data block.
bool holdDataBlock(bool& frameSeen, const unsigned char* bytes, std::size_t length) {
    if (frameSeen) {
        frameSeen = false;
        return true;
    }
    frameSeen = std::string_view(reinterpret_cast<const char*>(bytes), length).find("MNT_WT") !=
                std::string_view::npos;
    return false;
}

// A whole number from `min` to `max`, or -1.
int number(const char* text, int min, int max) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) return -1;
    return static_cast<int>(value);
}

// Enough for a benchmark of many printers; the bus has more room.
constexpr int kMostPrinters = 64;

volatile sig_atomic_t gStopSignal = 0;
void onStopSignal(int signal) { gStopSignal = signal; }
volatile sig_atomic_t gHoldToggles = 0;
void onHoldSignal(int) { gHoldToggles = gHoldToggles + 1; }

pid_t spawn(char** argv, const std::vector<std::pair<std::string, std::string>>& extra) {
    ChildEnvironment environment({extra.begin(), extra.end()});
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environment.envp()) != 0) return -1;
    return pid;
}

int help() {
    std::printf(
        "Usage: usbiserial-simulator --model qm-vt840|vt-kb7 [OPTION...] -- PROGRAM [ARGS...]\n"
        "Runs PROGRAM against simulated printers of one model, as if they were plugged in:\n"
        "a faked /sys and /dev (umockdev) for PROGRAM, and a simulated printer answering\n"
        "on each printer node. Three printers have a usblp node (/dev/usb/lpN); the\n"
        "fourth has none and is reached through libusb. Every command a printer receives\n"
        "is printed, one line each. A written setting takes effect at once, as if the\n"
        "printer had been switched off and on.\n"
        "\n"
        "Options:\n"
        "  --model NAME     the printers' model: qm-vt840 or vt-kb7 (required)\n"
        "  --latency MS     every reply takes MS milliseconds (0 to 60000)\n"
        "  --printers N     N printers (1 to %d): the first four as above, any further\n"
        "                   ones Ready printers on usblp nodes\n"
        "  --slow-block MS  the printer without a usblp node takes MS milliseconds\n"
        "                   (0 to 2500) to take the data block of a setting write\n"
        "  --silent N       the first N printers never answer\n"
        "  --repeat MS      the first printer sends every reply again, MS milliseconds\n"
        "                   (1 to 60000) after the first\n"
        "  -h, --help       print this help and exit\n"
        "\n"
        "Signals:\n"
        "  SIGUSR1  another program takes the printer without a usblp node (PROGRAM\n"
        "           finds it busy); the next SIGUSR1 gives it back\n"
        "\n"
        "Exit status: PROGRAM's, or 2 for a usage error.\n",
        kMostPrinters);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ModelPreset* preset = nullptr;
    int latencyMs = 0;
    int slowBlockMs = 0;
    int printerCount = kPresetCount;
    int silentCount = 0;
    int repeatMs = 0;
    int programArg = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return help();
        }
        if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
            preset = simulator_presets::presetOf(argv[++i]);
        } else if (std::strcmp(argv[i], "--latency") == 0 && i + 1 < argc) {
            latencyMs = number(argv[++i], 0, 60000);
            if (latencyMs < 0) return usage();
        } else if (std::strcmp(argv[i], "--slow-block") == 0 && i + 1 < argc) {
            slowBlockMs = number(argv[++i], 0, 2500);
            if (slowBlockMs < 0) return usage();
        } else if (std::strcmp(argv[i], "--printers") == 0 && i + 1 < argc) {
            printerCount = number(argv[++i], 1, kMostPrinters);
            if (printerCount < 0) return usage();
        } else if (std::strcmp(argv[i], "--silent") == 0 && i + 1 < argc) {
            silentCount = number(argv[++i], 0, kMostPrinters);
            if (silentCount < 0) return usage();
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeatMs = number(argv[++i], 1, 60000);
            if (repeatMs < 0) return usage();
        } else if (std::strcmp(argv[i], "--") == 0) {
            programArg = i + 1;
            break;
        } else {
            return usage();
        }
    }
    if (preset == nullptr || programArg < 0 || programArg >= argc) return usage();
    const ModelProfile* profile = modelWithKey(preset->key);
    if (profile == nullptr) return usage();

    Testbed testbed;
    struct Served {
        std::string device;
        std::shared_ptr<SimulatedPrinter> printer;
        std::unique_ptr<PtyPrinterServer> server;
        std::chrono::steady_clock::time_point resumeAt{};
    };
    std::vector<Served> served;
    // Printers without a usblp node answer on the testbed's own thread.
    std::vector<std::unique_ptr<UsbfsPrinterServer>> usbfsServed;
    const std::string vendorId = hex4(profile->vendorId);
    const std::string productId = hex4(profile->productId);
    std::printf("Simulating %d %s printers (USB ID %s:%s)", printerCount,
                std::string(profile->name).c_str(), vendorId.c_str(), productId.c_str());
    if (latencyMs > 0) std::printf(" answering after %d ms", latencyMs);
    if (slowBlockMs > 0) std::printf(", taking a data block after %d ms", slowBlockMs);
    std::printf(":\n");
    int lpIndex = 0;
    for (int i = 0; i < printerCount; ++i) {
        const PrinterPreset& printerPreset = preset->printers[i < kPresetCount ? i : 0];
        const std::string serial =
            i < kPresetCount
                ? std::string(printerPreset.serialNumber)
                : std::string(printerPreset.serialNumber).substr(0, 5) + std::to_string(i + 1);
        auto printer = simulator_presets::makePrinter(printerPreset, latencyMs);
        printer->setSerialNumber(serial);
        const bool silent = i < silentCount;
        const bool repeats = i == 0 && repeatMs > 0;
        if (repeats) printer->setRepeatRepliesAfterMs(repeatMs);
        if (silent) {
            for (const char* command : {"INFO", "STATUS", "MNT_RD", "MNT_WT"}) {
                printer->injectFault(command, "", SimulatedPrinter::Fault::noAnswer());
            }
        }

        std::string device;
        std::string where;
        std::unique_ptr<PtyPrinterServer> ptyServer;
        if (printerPreset.withoutUsblpNode && i < kPresetCount) {
            const Testbed::UsbfsPrinter usbfs = testbed.addUsbfsPrinter(i + 1, vendorId, productId);
            device = "usb:" + usbfs.port;
            where = device + " (" + usbfs.node + ")";
            usbfsServed.push_back(std::make_unique<UsbfsPrinterServer>(testbed, usbfs, printer));
            if (slowBlockMs > 0) {
                usbfsServed.back()->holdOutTransfers(
                    [frameSeen = false](const unsigned char* bytes, std::size_t length) mutable {
                        return holdDataBlock(frameSeen, bytes, length);
                    });
            }
            if (!usbfsServed.back()->attached()) device.clear();
        } else {
            const Testbed::Printer node = testbed.addPrinter(i + 1, vendorId, productId, lpIndex);
            device = "lp" + std::to_string(lpIndex++);
            where = node.node;
            ptyServer = std::make_unique<PtyPrinterServer>(testbed.masterFd(node.node), printer);
        }
        if (!testbed.lastError().empty() || device.empty()) {
            std::fprintf(stderr, "usbiserial-simulator: %s\n", testbed.lastError().c_str());
            return 1;
        }
        simulator_presets::printCommandsAndApplyWrites(*printer, device);
        std::printf("  %s  serial %s, firmware \"%s\": %s%s%s\n", where.c_str(), serial.c_str(),
                    printerPreset.firmwareVersion, printerPreset.about,
                    silent ? "; answers nothing" : "",
                    repeats ? "; sends every reply twice" : "");
        if (ptyServer) served.push_back({device, printer, std::move(ptyServer)});
    }
    std::printf("Commands the printers receive:\n");
    std::fflush(stdout);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct sigaction holdAction {};
    holdAction.sa_handler = onHoldSignal;
    sigaction(SIGUSR1, &holdAction, nullptr);
    sig_atomic_t holdTogglesSeen = 0;

    const char* preload = std::getenv("LD_PRELOAD");
    const pid_t child =
        spawn(argv + programArg, testbed.preloadEnvironment(preload ? preload : ""));
    if (child < 0) {
        std::fprintf(stderr, "usbiserial-simulator: cannot start %s\n", argv[programArg]);
        return 1;
    }

    constexpr int kLoopMs = 50;
    // A program that ends right after a write leaves the write in the pty;
    // the printers take what is there before the simulation ends.
    constexpr auto kDrainTime = std::chrono::milliseconds(200);
    int status = 0;
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    // When the data block now held began to be held; unset while none is.
    bool blockHeld = false;
    std::chrono::steady_clock::time_point blockHeldSince{};
    for (;;) {
        if (gStopSignal != 0) {
            // The program gets what the simulation got.
            kill(child, gStopSignal);
            gStopSignal = 0;
        }
        for (auto& usbfs : usbfsServed) {
            if (usbfs->heldCount() == 0) {
                blockHeld = false;
            } else if (!blockHeld) {
                blockHeld = true;
                blockHeldSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - blockHeldSince >=
                       std::chrono::milliseconds(slowBlockMs)) {
                usbfs->releaseHeld();
                blockHeld = false;
            }
        }
        if (gHoldToggles != holdTogglesSeen) {
            holdTogglesSeen = gHoldToggles;
            const bool held = holdTogglesSeen % 2 == 1;
            for (auto& server : usbfsServed) server->setHeldElsewhere(held);
            std::printf("another program %s the printer without a usblp node\n",
                        held ? "holds" : "has let go of");
            std::fflush(stdout);
        }
        if (!drainUntil && waitpid(child, &status, WNOHANG) == child) {
            drainUntil = std::chrono::steady_clock::now() + kDrainTime;
        }
        if (drainUntil && std::chrono::steady_clock::now() >= *drainUntil) break;

        std::vector<pollfd> fds;
        std::vector<Served*> owners;
        const auto now = std::chrono::steady_clock::now();
        for (Served& s : served) {
            if (s.server->stopped() || now < s.resumeAt) continue;
            fds.push_back({s.server->fd(), s.server->pollEvents(), 0});
            owners.push_back(&s);
        }
        // A reply on its way goes out when it is due, and a node left alone
        // after a hang-up is watched again when its pause ends, whatever else
        // happens: a host that opens it meanwhile waits for no more than that.
        int waitMs = kLoopMs;
        for (const Served& s : served) {
            if (s.server->stopped()) continue;
            const int due =
                now < s.resumeAt
                    ? static_cast<int>(
                          std::chrono::ceil<std::chrono::milliseconds>(s.resumeAt - now).count())
                    : s.server->pollTimeoutMs();
            if (due >= 0 && due < waitMs) waitMs = due;
        }
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0 && owners[i]->server->pollTimeoutMs() != 0) continue;
            if (owners[i]->server->handleEvents(fds[i].revents) ==
                PtyPrinterServer::Step::kHungUp) {
                // Nobody has the node open: the pty reports that on every poll.
                owners[i]->resumeAt = std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(PtyPrinterServer::kHangupRetryMs);
            }
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
