#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulated_printer.h"
#include "umockdev_testbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace iserial {

// Serves one SimulatedPrinter behind the usbfs node of a umockdev testbed
// (Testbed::addUsbfsPrinter), by answering the usbfs ioctls that libusb
// issues on it: claiming and releasing the interface, and bulk transfers as
// URBs that are submitted, reaped and discarded.
//
// The host's bulk OUT transfers go to the printer as they are submitted; a
// bulk IN transfer completes once the printer has reply bytes, with as many
// as fit, like a short packet ending it. While the printer has nothing to
// say the transfer stays pending, as a real one NAKs, until the host
// discards it on its timeout. A failing transfer ends with a protocol error
// (-EPROTO). When the printer unplugs itself, or unplug() is called, every
// pending transfer ends as the kernel ends them on a disconnect (-ESHUTDOWN),
// or as many host controllers end them a moment before the disconnect is
// seen (-EPROTO), and every later request fails with ENODEV.
//
// One descriptor at a time holds the interface; a second one's claim fails
// with EBUSY, as when another program or driver has it. A descriptor that is
// closed gives up its claim and its transfers.
//
// The ioctls are answered on the testbed's thread; everything here is safe
// to call from the test's thread meanwhile. The printer's command observer
// runs on the testbed's thread and must not call back into this server.
class UsbfsPrinterServer {
public:
    struct Counts {
        int claims = 0;         // successful claims of the interface
        int refusedClaims = 0;  // claims refused as busy
        int releases = 0;
        int outTransfers = 0;  // bulk OUT URBs submitted
        int discarded = 0;     // URBs the host cancelled
    };

    UsbfsPrinterServer(Testbed& testbed, const Testbed::UsbfsPrinter& device,
                       std::shared_ptr<SimulatedPrinter> printer);
    UsbfsPrinterServer(const UsbfsPrinterServer&) = delete;
    UsbfsPrinterServer& operator=(const UsbfsPrinterServer&) = delete;
    ~UsbfsPrinterServer();

    // False when the testbed refused the handler (see its lastError()).
    bool attached() const { return attached_; }

    // How the transfers under way end when the printer is pulled out.
    enum class UnplugEnding { kShutdown, kProtocolError };

    // The printer is pulled out: pending transfers fail at once.
    void unplug(UnplugEnding ending = UnplugEnding::kShutdown);
    // Bytes the printer sends ahead of whatever it answers next: a reply the
    // host stopped waiting for, still queued in the printer.
    void queueEarlyOutput(std::vector<unsigned char> bytes);
    // The next bulk IN transfer ends with a zero-length packet, ahead of
    // whatever the printer sends next: it completes with no bytes, which is
    // no end of the printer's output.
    void queueZeroLengthPacket();

    // A printer slow to take what the host sends: each bulk OUT transfer for
    // which `hold(bytes, length)` is true stays pending, its bytes not yet
    // taken, until releaseHeld() (or until the host discards it on its
    // timeout: then the printer never takes them). `hold` sees every OUT
    // transfer in order and runs on the testbed's thread under the server's
    // lock: it must not call back into the server.
    void holdOutTransfers(std::function<bool(const unsigned char*, std::size_t)> hold);
    // The printer takes the held transfers now, in order; how many it took.
    int releaseHeld();
    // How many OUT transfers are held now.
    int heldCount() const;

    Counts counts() const;
    // Whether some descriptor holds the interface now.
    bool claimed() const;
    // Every claim is refused as busy while another program holds the
    // interface; a claim made already stays.
    void setHeldElsewhere(bool held);

private:
    struct State;

    Testbed& testbed_;
    std::string node_;
    std::shared_ptr<State> state_;
    UMockdevIoctlBase* handler_;
    bool attached_ = false;
};

}  // namespace iserial
