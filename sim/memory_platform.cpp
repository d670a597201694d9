/*
 * Keeps a table of named nodes and a table of open handles in memory, and plays device listing,
 * opening, closing and transfers against them. A channel from makeChannel() reaches the tables
 * through NodeTransport, which forwards to openNode, readNode, writeNode and closeNode. A transfer
 * copies what it needs of its node under the one mutex, lets go of it, talks to the printer, and
 * takes the mutex again to append a record. That split matters because the mutex is not recursive,
 * while printers and hooks may call back into the platform during a transfer.
 */
#include "memory_platform.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace iserial {
namespace {

// How a transfer the printer did not take part in fails on the host.
DeviceError errorOf(SimulatedPrinter::Outcome outcome) {
    // Both callers deal with kOk before they come here; passed in, it would fall to the default
    // and turn into kIo.
    switch (outcome) {
        case SimulatedPrinter::Outcome::kNoAnswer:
            return DeviceError::kTimeout;
        case SimulatedPrinter::Outcome::kUnplugged:
            return DeviceError::kGone;
        default:
            return DeviceError::kIo;
    }
}

}  // namespace

// The transport of the platform's channels: every call goes to the node
// table of the platform.
class MemoryPlatform::NodeTransport : public Transport {
public:
    explicit NodeTransport(MemoryPlatform& platform) : platform_(platform) {}

    Result<Handle> open(const std::string& path) override { return platform_.openNode(path); }
    void close(Handle handle) override { platform_.closeNode(handle); }
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int timeoutMs) override {
        return platform_.readNode(handle, buffer, count, timeoutMs);
    }
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int timeoutMs) override {
        return platform_.writeNode(handle, bytes, count, timeoutMs);
    }
    // Opening has already dropped what the printer had queued, as usblp
    // does; nothing arrives late in memory.
    void discardInput(Handle /*handle*/) override {}

private:
    // A plain reference: holding the transport through its shared_ptr does not keep the platform
    // alive.
    MemoryPlatform& platform_;
};

// The transport is handed *this before construction has finished, which works because its
// constructor only stores the reference.
MemoryPlatform::MemoryPlatform(Time time)
    : time_(time), transport_(std::make_shared<NodeTransport>(*this)) {}

MemoryPlatform::~MemoryPlatform() = default;

void MemoryPlatform::addDevice(std::uint16_t vendorId, std::uint16_t productId,
                               std::vector<std::string> printerPaths) {
    const std::lock_guard lock(mutex_);
    // An existing node is left as it is, so a printer attached to the path earlier stays. This has
    // to come before the paths are moved into the device below.
    for (const std::string& path : printerPaths) nodes_.try_emplace(path);
    UsbDevice device;
    device.idsKnown = true;
    device.vendorId = vendorId;
    device.productId = productId;
    // Devices are never removed, so the size gives each one its own port: the first gets "1-1",
    // the third "1-3".
    device.port = "1-" + std::to_string(devices_.size() + 1);
    device.printerPaths = std::move(printerPaths);
    devices_.push_back(std::move(device));
}

// The ID fields keep their defaults. Port numbers run on from those given by addDevice(), since
// both append to the same list.
void MemoryPlatform::addUnidentifiedDevice(std::vector<std::string> printerPaths) {
    const std::lock_guard lock(mutex_);
    for (const std::string& path : printerPaths) nodes_.try_emplace(path);
    UsbDevice device;
    device.port = "1-" + std::to_string(devices_.size() + 1);
    device.printerPaths = std::move(printerPaths);
    devices_.push_back(std::move(device));
}

void MemoryPlatform::attach(const std::string& path, std::shared_ptr<SimulatedPrinter> printer) {
    const std::lock_guard lock(mutex_);
    // Creates the node if the path is new. Handles already open on it stay valid, and their next
    // transfer goes to the new printer, because the printer is looked up anew for each transfer.
    nodes_[path].printer = std::move(printer);
}

std::shared_ptr<SimulatedPrinter> MemoryPlatform::addPrinter(std::uint16_t vendorId,
                                                             std::uint16_t productId,
                                                             const std::string& path) {
    // addDevice() and attach() each lock the mutex, so it must not be held here. Between the two
    // calls the node is already listed, but nothing serves it.
    addDevice(vendorId, productId, {path});
    auto printer = std::make_shared<SimulatedPrinter>();
    attach(path, printer);
    return printer;
}

void MemoryPlatform::setListFails(bool fails) {
    const std::lock_guard lock(mutex_);
    listFails_ = fails;
}

void MemoryPlatform::setTransferTimeoutMs(int timeoutMs) {
    const std::lock_guard lock(mutex_);
    transferTimeoutMs_ = timeoutMs;
}

void MemoryPlatform::unplug(const std::string& path) {
    const std::lock_guard lock(mutex_);
    // Only the flag changes: open handles remain in the table, so they still have to be closed and
    // still count as open.
    nodes_[path].unplugged = true;
}

void MemoryPlatform::replug(const std::string& path) {
    std::shared_ptr<SimulatedPrinter> printer;
    {
        const std::lock_guard lock(mutex_);
        Node& node = nodes_[path];
        // Counts only a real return: a second replug() without an unplug() between them leaves the
        // number, and so the listed attachment, as it was.
        if (std::exchange(node.unplugged, false)) ++node.replugs;
        printer = node.printer;
    }
    // Called whether or not the node's own flag was set, since the printer can also be absent by
    // its own state. The copied pointer keeps it alive outside the lock.
    if (printer) printer->replug();
}

void MemoryPlatform::setPermissionDenied(const std::string& path, bool denied) {
    const std::lock_guard lock(mutex_);
    nodes_[path].permissionDenied = denied;
}

void MemoryPlatform::setHeldElsewhere(const std::string& path, bool held) {
    const std::lock_guard lock(mutex_);
    nodes_[path].heldElsewhere = held;
}

// The caller must hold the mutex for as long as it uses the pointer. Nodes are never erased, but
// their fields change under that lock.
const MemoryPlatform::Node* MemoryPlatform::findNodeLocked(const std::string& path) const {
    const auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

int MemoryPlatform::openCount(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const Node* node = findNodeLocked(path);
    // An unknown path counts as 0 and is not added, unlike in the setters, whose operator[]
    // creates the node.
    return node != nullptr ? node->opens : 0;
}

int MemoryPlatform::closeCount(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const Node* node = findNodeLocked(path);
    return node != nullptr ? node->closes : 0;
}

int MemoryPlatform::openHandles(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const Node* node = findNodeLocked(path);
    return node != nullptr ? node->openHandles : 0;
}

int MemoryPlatform::openHandles() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(handles_.size());
}

std::vector<MemoryPlatform::TransferRecord> MemoryPlatform::transfers() const {
    const std::lock_guard lock(mutex_);
    return transfers_;
}

void MemoryPlatform::clearTransfers() {
    const std::lock_guard lock(mutex_);
    transfers_.clear();
}

bool MemoryPlatform::presentLocked(const Node& node) const {
    // Two separate states can make a node absent: the platform's flag and the printer's own. The
    // printer is asked here with the mutex held.
    return !node.unplugged && !(node.printer && node.printer->unplugged());
}

void MemoryPlatform::setDisplayName(const std::string& path, std::string name) {
    const std::lock_guard lock(mutex_);
    // Only the first device that lists the path is renamed; a path no device lists changes
    // nothing.
    for (UsbDevice& device : devices_) {
        if (std::find(device.printerPaths.begin(), device.printerPaths.end(), path) !=
            device.printerPaths.end()) {
            device.displayName = std::move(name);
            return;
        }
    }
}

Result<std::vector<UsbDevice>> MemoryPlatform::listDevices() {
    const std::lock_guard lock(mutex_);
    if (listFails_) return DeviceError::kIo;
    std::vector<UsbDevice> devices;
    for (const UsbDevice& device : devices_) {
        UsbDevice present = device;
        present.printerPaths.clear();
        for (const std::string& path : device.printerPaths) {
            // at() finds a node for each listed path, because adding a device creates its nodes
            // and nothing erases them.
            const Node& node = nodes_.at(path);
            if (!presentLocked(node)) continue;
            present.printerPaths.push_back(path);
            // As a kernel numbers a device: anew each time it comes back.
            if (present.attachment.empty()) {
                // Taken from the first path that is present. Either counter changes the text: a
                // node put back twice with no printer gives "2.1".
                present.attachment = std::to_string(node.replugs) + "." +
                                     std::to_string(node.printer ? node.printer->attachments() : 1);
            }
        }
        // A device that has lost every node is gone; one that never had any
        // (a hub, a keyboard) is simply not a printer.
        if (!device.printerPaths.empty() && present.printerPaths.empty()) continue;
        devices.push_back(std::move(present));
    }
    return devices;
}

std::unique_ptr<DeviceChannel> MemoryPlatform::makeChannel(const std::string& path) {
    // The path is not checked here; an unknown one shows up as kGone when the channel opens it.
    auto channel = std::make_unique<DeviceChannel>(path, transport_);
    const std::lock_guard lock(mutex_);
    channel->setTransferTimeoutMs(transferTimeoutMs_);
    return channel;
}

Result<Transport::Handle> MemoryPlatform::openNode(const std::string& path) {
    std::shared_ptr<SimulatedPrinter> printer;
    Transport::Handle handle;
    {
        const std::lock_guard lock(mutex_);
        const auto it = nodes_.find(path);
        if (it == nodes_.end()) return DeviceError::kGone;
        Node& node = it->second;
        if (!presentLocked(node)) return DeviceError::kGone;
        if (node.permissionDenied) return DeviceError::kAccessDenied;
        // One handle at a time, so the node's count is 0 or 1. A handle left open across an unplug
        // and replug keeps the node busy until it is closed.
        if (node.heldElsewhere || node.openHandles > 0) return DeviceError::kBusy;
        // Reached only once every check has passed, so refused opens are not counted.
        ++node.opens;
        ++node.openHandles;
        // Numbers are not reused after a close, which lets a transfer record name the open it
        // belongs to.
        handle = nextHandle_++;
        handles_.emplace(handle, path);
        printer = node.printer;
    }
    // usblp throws away what its previous read-ahead brought in.
    if (printer) printer->discardOutput();
    return handle;
}

void MemoryPlatform::closeNode(Transport::Handle handle) {
    const std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    // A handle that is unknown or already closed is ignored, so closing twice does not push the
    // counts out of step.
    if (it == handles_.end()) return;
    Node& node = nodes_.at(it->second);
    ++node.closes;
    --node.openHandles;
    handles_.erase(it);
}

std::optional<MemoryPlatform::OpenNode> MemoryPlatform::openNodeOf(Transport::Handle handle) const {
    const std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return std::nullopt;
    const Node& node = nodes_.at(it->second);
    // A snapshot: the shared pointer keeps the printer alive if attach() replaces it meanwhile,
    // and an unplug() after this point does not change `present` for the transfer under way.
    return OpenNode{it->second, presentLocked(node), node.printer};
}

void MemoryPlatform::wait(SimulatedPrinter* printer, std::chrono::milliseconds duration) const {
    if (duration <= std::chrono::milliseconds(0)) return;
    if (time_ == Time::kReal) {
        std::this_thread::sleep_for(duration);
    } else if (printer) {
        printer->passTime(duration);
    }
}

Result<std::size_t> MemoryPlatform::readNode(Transport::Handle handle, unsigned char* buffer,
                                             std::size_t count, int timeoutMs) {
    const std::optional<OpenNode> open = openNodeOf(handle);
    // A handle that is not open leaves no transfer record, as there is no path to record it under.
    if (!open) return DeviceError::kIo;
    const auto& [path, present, printer] = *open;
    TransferRecord record;
    record.direction = Direction::kRead;
    record.path = path;
    record.requested = count;
    record.open = static_cast<std::uint64_t>(handle);
    record.waitMs = timeoutMs;
    const std::chrono::milliseconds limit(std::max(timeoutMs, 0));
    Result<std::size_t> result = DeviceError::kGone;
    if (present && !printer) {
        // Nobody behind the node: the read waits out its time for nothing.
        wait(nullptr, limit);
        result = DeviceError::kTimeout;
    } else if (present) {
        // The printer is asked outside the lock: it may call back into
        // whoever observes it. A read takes what has arrived; with nothing
        // there it waits for what is on its way, as long as its time allows,
        // and then fails as a timeout, as poll() on a node does.
        std::chrono::milliseconds left = limit;
        SimulatedPrinter::Sent sent = printer->send(buffer, count);
        // A read of zero bytes skips the loop and succeeds at once with nothing.
        while (sent.outcome == SimulatedPrinter::Outcome::kOk && sent.bytes == 0 && count > 0) {
            const std::optional<std::chrono::milliseconds> due = printer->replyDueIn();
            // With a limit of 100 ms and an empty reply due in 30, the read waits 30 and has 70
            // left; if the next is due in 90, it gives up and waits out the 70, so 100 in all. A
            // reply due exactly at the limit is still taken.
            if (!due || *due > left) {
                sent.outcome = SimulatedPrinter::Outcome::kNoAnswer;
                break;
            }
            wait(printer.get(), *due);
            left -= *due;
            // What arrives may be nothing (a reply to a command the printer
            // does not know): the read waits on.
            sent = printer->send(buffer, count);
        }
        // Nothing comes in time: the read waits out the rest of its time.
        if (sent.outcome == SimulatedPrinter::Outcome::kNoAnswer) wait(printer.get(), left);
        // An unplugged printer gets here without the wait above, so that failure is reported at
        // once.
        if (sent.outcome == SimulatedPrinter::Outcome::kOk) {
            record.bytes.assign(buffer, buffer + sent.bytes);
            record.ok = true;
            result = sent.bytes;
        } else {
            result = errorOf(sent.outcome);
        }
    }
    record.timedOut = !result && result.error() == DeviceError::kTimeout;
    recordTransfer(std::move(record));
    return result;
}

Result<void> MemoryPlatform::writeNode(Transport::Handle handle, const unsigned char* bytes,
                                       std::size_t count, int timeoutMs) {
    WriteHook hook;
    TakeDelay takeDelay;
    std::string hookPath;
    {
        // The callbacks are copied so that they can run unlocked, and a setter called meanwhile
        // affects only later writes.
        const std::lock_guard lock(mutex_);
        hook = writeHook_;
        takeDelay = takeDelay_;
        const auto it = handles_.find(handle);
        if (it != handles_.end()) hookPath = it->second;
    }
    // Before the node is looked at: the hook may put another printer there.
    if (hook && !hookPath.empty()) hook(hookPath, bytes, count);
    // Looked up afresh, so a printer attached by the hook, or a handle closed during it, is seen
    // here.
    const std::optional<OpenNode> open = openNodeOf(handle);
    if (!open) return DeviceError::kIo;
    const auto& [path, present, printer] = *open;
    TransferRecord record;
    record.direction = Direction::kWrite;
    record.path = path;
    record.requested = count;
    record.open = static_cast<std::uint64_t>(handle);
    // Filled before the outcome is known: a failed write also lists its bytes, and only `ok` tells
    // whether they were taken.
    record.bytes.assign(bytes, bytes + count);
    Result<void> result = DeviceError::kGone;
    const std::chrono::milliseconds limit(std::max(timeoutMs, 0));
    const std::chrono::milliseconds delay =
        takeDelay ? takeDelay(path, bytes, count) : std::chrono::milliseconds(0);
    // A delay equal to the limit still succeeds: with a limit of 50 ms, 50 is delivered, while 51
    // waits 50 and times out.
    if (present && delay > limit) {
        wait(printer.get(), limit);
        result = DeviceError::kTimeout;
    } else if (present) {
        wait(printer.get(), delay);
        // Nobody behind the node: the driver takes the bytes all the same.
        const SimulatedPrinter::Outcome outcome =
            printer ? printer->receive(bytes, count) : SimulatedPrinter::Outcome::kOk;
        if (outcome == SimulatedPrinter::Outcome::kOk) {
            record.ok = true;
            result = {};
        } else {
            result = errorOf(outcome);
        }
    }
    recordTransfer(std::move(record));
    return result;
}

void MemoryPlatform::setWriteHook(WriteHook hook) {
    const std::lock_guard lock(mutex_);
    writeHook_ = std::move(hook);
}

void MemoryPlatform::setTakeDelay(TakeDelay delay) {
    const std::lock_guard lock(mutex_);
    takeDelay_ = std::move(delay);
}

void MemoryPlatform::recordTransfer(TransferRecord record) {
    // Must be called without the mutex. Records are appended as transfers finish, so a slow write
    // on one thread can come after a read that began later on another.
    const std::lock_guard lock(mutex_);
    transfers_.push_back(std::move(record));
}

}  // namespace iserial
