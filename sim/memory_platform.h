#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com_device.h"
#include "device_platform.h"
#include "simulated_printer.h"

// A device platform that answers from memory, for tests of everything above
// the channel. Devices are listed in the order they were added; each of their
// interface paths is a node served by a SimulatedPrinter or by nothing (the
// node opens and takes writes, but no read ever completes).
//
// It behaves like usblp where that matters to the host: every open of a node
// drops the reply bytes queued before it (usblp's read-ahead is thrown away on
// the next open), a second open of a node that is already open fails (EBUSY),
// and a read that would wait for a reply that never comes fails at once with
// -1 instead of after the real channel's timeout. A read with nothing queued
// otherwise completes with no bytes, as a short read does.
//
// Not thread-safe; the platform must outlive its channels.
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
    };

    MemoryPlatform() = default;
    MemoryPlatform(const MemoryPlatform&) = delete;
    MemoryPlatform& operator=(const MemoryPlatform&) = delete;
    ~MemoryPlatform() override;

    // Adds a present device. Its interface paths become nodes served by
    // nothing until Attach gives them a printer.
    void AddDevice(std::vector<std::string> hardwareIds, std::vector<std::string> interfacePaths);
    // Serves `path` with `printer`; the node exists from now on.
    void Attach(const std::string& path, std::shared_ptr<SimulatedPrinter> printer);
    // A device with a printer at `path` and a plausible pair of hardware IDs.
    std::shared_ptr<SimulatedPrinter> AddPrinter(const std::string& vendorId,
                                                 const std::string& productId,
                                                 const std::string& path);

    void SetListFails(bool fails);
    // An unplugged node cannot be opened, fails the transfers of handles still
    // open on it, and is left out of the device list (a device whose nodes are
    // all unplugged is left out entirely). A printer that unplugs itself
    // through a fault counts the same.
    void Unplug(const std::string& path);
    void Replug(const std::string& path);
    // Opening fails as for a node the user has no access to (EACCES).
    void SetPermissionDenied(const std::string& path, bool denied);

    int OpenCount(const std::string& path) const;
    int CloseCount(const std::string& path) const;
    // Handles on `path` opened and not yet closed.
    int OpenHandles(const std::string& path) const;
    // Handles opened and not closed over all nodes.
    int OpenHandles() const;
    const std::vector<TransferRecord>& Transfers() const;
    void ClearTransfers();

    int ListPresentDevices(std::vector<PresentUsbDevice>& devices) override;
    std::unique_ptr<CComDevice> MakeChannel() override;

    // The transport of MemoryChannel. OpenNode sets `error` to the errno the
    // real open would fail with (ENOENT, ENODEV, EACCES, EBUSY).
    CComDevice::Handle OpenNode(const std::string& path, int& error);
    void CloseNode(CComDevice::Handle handle);
    int ReadNode(CComDevice::Handle handle, void* buffer, std::size_t count);
    int WriteNode(CComDevice::Handle handle, const void* buffer, std::size_t count);

private:
    struct Node {
        std::shared_ptr<SimulatedPrinter> printer;
        bool unplugged = false;
        bool permissionDenied = false;
        int opens = 0;
        int closes = 0;
        int openHandles = 0;
    };

    bool Present(const Node& node) const;
    const Node* FindNode(const std::string& path) const;

    std::vector<PresentUsbDevice> devices_;
    std::map<std::string, Node> nodes_;
    // Open handle -> node path.
    std::map<CComDevice::Handle, std::string> handles_;
    // Far above any real descriptor: a handle that slipped to close(2) by
    // mistake fails with EBADF instead of closing someone's file.
    CComDevice::Handle nextHandle_ = 1 << 24;
    bool listFails_ = false;
    std::vector<TransferRecord> transfers_;
};
