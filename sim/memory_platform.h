#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_platform.h"
#include "simulated_printer.h"

namespace iserial {

// A device platform that answers from memory, for tests of everything above
// the channel. Devices are listed in the order they were added; each of
// their printer paths is a node served by a SimulatedPrinter or by nothing
// (the node opens and takes writes, but no read ever completes).
//
// It behaves like usblp where that matters to the host: every open of a
// node drops the reply bytes queued before it (usblp throws its read-ahead
// away on the next open), and a second open of a node that is already open
// fails as busy. A read takes what has arrived; with nothing there it waits
// for what is on its way, and when nothing comes within its time limit, it
// waits out the limit and fails as a timeout, as poll() on a node does.
//
// How it waits is chosen when it is made. On simulated time (the default)
// it waits for nothing: the node's printer is let that time go by at once
// (SimulatedPrinter::passTime), so that a wait for a silent line costs what
// it costs on a node in the printer's time, not in the test's. On real time
// it sleeps, for benchmarks that time the host's waits on the wall clock.
//
// Safe to use from several threads; it must outlive its channels.
class MemoryPlatform : public DevicePlatform {
public:
    enum class Direction { kWrite, kRead };

    // One transfer on one open handle, in the order they happened.
    struct TransferRecord {
        Direction direction = Direction::kWrite;
        std::string path;
        // Bytes the host asked to read, or wrote.
        std::size_t requested = 0;
        // What was written, or what the read delivered.
        std::vector<unsigned char> bytes;
        bool ok = false;
        // Which open of the node it happened on: the same number for every
        // transfer of one open, a new one for each open.
        std::uint64_t open = 0;
        // How long a read would wait for the printer's first byte.
        int waitMs = 0;
        // A read that waited that long and got nothing.
        bool timedOut = false;
    };

    enum class Time { kSimulated, kReal };

    explicit MemoryPlatform(Time time = Time::kSimulated);
    MemoryPlatform(const MemoryPlatform&) = delete;
    MemoryPlatform& operator=(const MemoryPlatform&) = delete;
    ~MemoryPlatform() override;

    // Adds a present device. Its paths become nodes served by nothing until
    // attach() gives them a printer.
    void addDevice(std::uint16_t vendorId, std::uint16_t productId,
                   std::vector<std::string> printerPaths);
    // A device whose IDs cannot be read.
    void addUnidentifiedDevice(std::vector<std::string> printerPaths);
    // Serves `path` with `printer`; the node exists from now on.
    void attach(const std::string& path, std::shared_ptr<SimulatedPrinter> printer);
    // A device with a printer at `path`.
    std::shared_ptr<SimulatedPrinter> addPrinter(std::uint16_t vendorId, std::uint16_t productId,
                                                 const std::string& path);

    // The device that has `path` among its printer paths is listed with
    // this display name, as the Windows platform lists its devices.
    void setDisplayName(const std::string& path, std::string name);

    void setListFails(bool fails);
    // The time limit of the channels made from now on.
    void setTransferTimeoutMs(int timeoutMs);
    // An unplugged node cannot be opened, fails the transfers of handles
    // still open on it, and is left out of the device list (a device whose
    // nodes are all unplugged is left out entirely). A printer that unplugs
    // itself through a fault counts the same.
    void unplug(const std::string& path);
    void replug(const std::string& path);
    // Opening fails as for a node the user has no access to.
    void setPermissionDenied(const std::string& path, bool denied);
    // Opening fails as for a node another program holds.
    void setHeldElsewhere(const std::string& path, bool held);
    // Called on the writing thread before each write reaches a node, with
    // the node and the bytes, outside every lock of the platform: a test may
    // hold a write there, as a printer slow to take its data does, or attach
    // another printer to the node, which the write then reaches.
    using WriteHook =
        std::function<void(const std::string& path, const unsigned char* bytes, std::size_t count)>;
    void setWriteHook(WriteHook hook);
    // How long the printer at a node takes to take each write, as usblp's
    // write is done only when the printer has taken its transfer. A write it
    // takes later than the channel's time limit fails as a timeout once the
    // limit has gone by, and its bytes never reach the printer: the close
    // after the failed exchange cancels the transfer, as usblp's does. On
    // simulated time the wait costs nothing.
    using TakeDelay = std::function<std::chrono::milliseconds(
        const std::string& path, const unsigned char* bytes, std::size_t count)>;
    void setTakeDelay(TakeDelay delay);

    int openCount(const std::string& path) const;
    int closeCount(const std::string& path) const;
    // Handles on `path` opened and not yet closed.
    int openHandles(const std::string& path) const;
    // Handles opened and not closed over all nodes.
    int openHandles() const;
    std::vector<TransferRecord> transfers() const;
    void clearTransfers();

    Result<std::vector<UsbDevice>> listDevices() override;
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override;

private:
    class NodeTransport;
    friend class NodeTransport;

    struct Node {
        std::shared_ptr<SimulatedPrinter> printer;
        bool unplugged = false;
        // Times it was put back after an unplug.
        int replugs = 0;
        bool permissionDenied = false;
        bool heldElsewhere = false;
        int opens = 0;
        int closes = 0;
        int openHandles = 0;
    };

    bool presentLocked(const Node& node) const;
    // What a transfer on an open handle needs of its node, taken under the
    // lock; nullopt for a handle that is not open.
    struct OpenNode {
        std::string path;
        bool present = false;
        std::shared_ptr<SimulatedPrinter> printer;
    };
    std::optional<OpenNode> openNodeOf(Transport::Handle handle) const;
    const Node* findNodeLocked(const std::string& path) const;

    Result<Transport::Handle> openNode(const std::string& path);
    void closeNode(Transport::Handle handle);
    // Lets `duration` go by on the node of `printer` (null: a node served by
    // nothing), as the platform's time goes.
    void wait(SimulatedPrinter* printer, std::chrono::milliseconds duration) const;
    Result<std::size_t> readNode(Transport::Handle handle, unsigned char* buffer, std::size_t count,
                                 int timeoutMs);
    Result<void> writeNode(Transport::Handle handle, const unsigned char* bytes, std::size_t count,
                           int timeoutMs);
    void recordTransfer(TransferRecord record);

    const Time time_;
    mutable std::mutex mutex_;
    std::vector<UsbDevice> devices_;
    std::map<std::string, Node> nodes_;
    // Open handle -> node path.
    std::map<Transport::Handle, std::string> handles_;
    // Far above any real descriptor: a handle that slipped to close(2) by
    // mistake fails with EBADF instead of closing someone's file.
    Transport::Handle nextHandle_ = 1 << 24;
    bool listFails_ = false;
    int transferTimeoutMs_ = DeviceChannel::kTransferTimeoutMs;
    std::vector<TransferRecord> transfers_;
    WriteHook writeHook_;
    TakeDelay takeDelay_;
    std::shared_ptr<Transport> transport_;
};

}  // namespace iserial
