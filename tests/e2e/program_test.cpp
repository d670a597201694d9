#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "umockdev_testbed.h"
#include "usbfs_printer_server.h"

namespace iserial {
namespace {

// Every command any printer took, in the order they arrived.
class Transcript {
public:
    void add(const std::string& line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// How the program reaches a printer: its usblp node, or libusb on its USB
// device node when it has none.
enum class Reached { kUsblpNode, kLibusb };

// A printer of the program's model on a faked usblp node or USB device node,
// answered by the simulated printer from a thread of this test.
struct ServedPrinter {
    ServedPrinter(Testbed& testbed, Transcript& transcript, int port, const std::string& serial,
                  bool iSerialOn, Reached reached = Reached::kUsblpNode)
        : printer(test_printers::readyPrinter(serial, iSerialOn)) {
        if (reached == Reached::kUsblpNode) {
            const Testbed::Printer node = testbed.addPrinter(port, VENDOR_ID, PRODUCT_ID, port - 1);
            path = node.node;
            ptyServer = std::make_unique<PtyPrinterServer>(testbed.masterFd(node.node), printer);
        } else {
            const Testbed::UsbfsPrinter device =
                testbed.addUsbfsPrinter(port, VENDOR_ID, PRODUCT_ID);
            path = "usb:" + device.port;
            usbfsServer = std::make_unique<UsbfsPrinterServer>(testbed, device, printer);
            EXPECT_TRUE(usbfsServer->attached());
        }
        printer->setCommandObserver([&transcript, device = path](const CommandRecord& r) {
            transcript.add(device + " " + r.command + " " + r.argument);
        });
        if (ptyServer) {
            EXPECT_EQ(ptyServer->start(), 0);
        }
    }
    void stop() {
        if (ptyServer) ptyServer->stop();
    }
    std::shared_ptr<SimulatedPrinter> printer;
    // The printer path the program knows it by.
    std::string path;
    std::unique_ptr<PtyPrinterServer> ptyServer;
    std::unique_ptr<UsbfsPrinterServer> usbfsServer;
};

// What the first scan pass asks a printer it has no row for yet.
std::vector<std::string> firstPassCommands() {
    std::vector<std::string> commands{"STATUS ", "INFO SERIAL_NUMBER", "INFO FVER"};
    if (std::string(MODEL) == "qm-vt840") commands.push_back("MNT_RD QVR_MODE_SETTING");
    commands.push_back("STATUS ");
    commands.push_back("MNT_RD USB_ISERI_SET");
    commands.push_back("INFO SERIAL_NUMBER");
    return commands;
}

TEST(Program, FirstPassAsksEachPrinterInOrderThenStaysSilent) {
    Testbed testbed;
    Transcript transcript;
    std::vector<std::unique_ptr<ServedPrinter>> printers;
    printers.push_back(std::make_unique<ServedPrinter>(testbed, transcript, 1, "SN-0001", true));
    printers.push_back(std::make_unique<ServedPrinter>(testbed, transcript, 2, "SN-0002", false));
    printers.push_back(
        std::make_unique<ServedPrinter>(testbed, transcript, 3, "SN-0003", true, Reached::kLibusb));
    ASSERT_EQ(testbed.lastError(), "");

    TempDir runtime;
    auto environment = testbed.preloadEnvironment();
    std::map<std::string, std::string> env(environment.begin(), environment.end());
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["XDG_RUNTIME_DIR"] = runtime.path();
    Process program(PROGRAM, env);

    // Every printer's first-pass commands in their order, on either path,
    // then a quiet spell: the program scans only when asked to. The
    // printers are asked side by side, so only each one's own order counts.
    std::map<std::string, std::vector<std::string>> expected;
    std::size_t expectedLines = 0;
    for (const auto& p : printers) {
        for (const std::string& command : firstPassCommands()) {
            expected[p->path].push_back(p->path + " " + command);
            ++expectedLines;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (transcript.lines().size() < expectedLines &&
           std::chrono::steady_clock::now() < deadline && program.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(program.running());
    program.kill(SIGTERM);
    program.waitExit(10000);
    for (auto& p : printers) p->stop();

    std::map<std::string, std::vector<std::string>> perPrinter;
    for (const std::string& line : transcript.lines()) {
        perPrinter[line.substr(0, line.find(' '))].push_back(line);
    }
    EXPECT_EQ(perPrinter, expected);
    for (const auto& p : printers) EXPECT_EQ(p->printer->discardedInputBytes(), 0u);
}

}  // namespace
}  // namespace iserial
