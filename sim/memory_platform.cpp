#include "memory_platform.h"

#include <cerrno>
#include <utility>

#include "memory_channel.h"

MemoryPlatform::~MemoryPlatform() = default;

void MemoryPlatform::AddDevice(std::vector<std::string> hardwareIds,
                               std::vector<std::string> interfacePaths) {
    for (const std::string& path : interfacePaths) nodes_.try_emplace(path);
    devices_.push_back(PresentUsbDevice{std::move(hardwareIds), std::move(interfacePaths)});
}

void MemoryPlatform::Attach(const std::string& path, std::shared_ptr<SimulatedPrinter> printer) {
    nodes_[path].printer = std::move(printer);
}

std::shared_ptr<SimulatedPrinter> MemoryPlatform::AddPrinter(const std::string& vendorId,
                                                             const std::string& productId,
                                                             const std::string& path) {
    const std::string id = "USB\\VID_" + vendorId + "&PID_" + productId;
    AddDevice({id + "&REV_0100", id}, {path});
    auto printer = std::make_shared<SimulatedPrinter>();
    Attach(path, printer);
    return printer;
}

void MemoryPlatform::SetListFails(bool fails) { listFails_ = fails; }

void MemoryPlatform::Unplug(const std::string& path) { nodes_[path].unplugged = true; }

void MemoryPlatform::Replug(const std::string& path) {
    Node& node = nodes_[path];
    node.unplugged = false;
    if (node.printer) node.printer->Replug();
}

void MemoryPlatform::SetPermissionDenied(const std::string& path, bool denied) {
    nodes_[path].permissionDenied = denied;
}

const MemoryPlatform::Node* MemoryPlatform::FindNode(const std::string& path) const {
    const auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

int MemoryPlatform::OpenCount(const std::string& path) const {
    const Node* node = FindNode(path);
    return node != nullptr ? node->opens : 0;
}

int MemoryPlatform::CloseCount(const std::string& path) const {
    const Node* node = FindNode(path);
    return node != nullptr ? node->closes : 0;
}

int MemoryPlatform::OpenHandles(const std::string& path) const {
    const Node* node = FindNode(path);
    return node != nullptr ? node->openHandles : 0;
}

int MemoryPlatform::OpenHandles() const { return static_cast<int>(handles_.size()); }

const std::vector<MemoryPlatform::TransferRecord>& MemoryPlatform::Transfers() const {
    return transfers_;
}

void MemoryPlatform::ClearTransfers() { transfers_.clear(); }

bool MemoryPlatform::Present(const Node& node) const {
    return !node.unplugged && !(node.printer && node.printer->Unplugged());
}

int MemoryPlatform::ListPresentDevices(std::vector<PresentUsbDevice>& devices) {
    devices.clear();
    if (listFails_) return -1;
    for (const PresentUsbDevice& device : devices_) {
        PresentUsbDevice present{device.hardwareIds, {}};
        for (const std::string& path : device.interfacePaths) {
            if (Present(nodes_.at(path))) present.interfacePaths.push_back(path);
        }
        // A device that has lost every node is gone; one that never had any
        // (a hub, a keyboard) is simply not a printer.
        if (!device.interfacePaths.empty() && present.interfacePaths.empty()) continue;
        devices.push_back(std::move(present));
    }
    return 0;
}

std::unique_ptr<CComDevice> MemoryPlatform::MakeChannel() {
    return std::make_unique<MemoryChannel>(*this);
}

CComDevice::Handle MemoryPlatform::OpenNode(const std::string& path, int& error) {
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) {
        error = ENOENT;
        return CComDevice::kInvalidHandle;
    }
    Node& node = it->second;
    if (!Present(node)) {
        error = ENODEV;
        return CComDevice::kInvalidHandle;
    }
    if (node.permissionDenied) {
        error = EACCES;
        return CComDevice::kInvalidHandle;
    }
    if (node.openHandles > 0) {
        error = EBUSY;
        return CComDevice::kInvalidHandle;
    }
    // usblp throws away what its previous read-ahead brought in.
    if (node.printer) node.printer->DiscardOutput();
    ++node.opens;
    ++node.openHandles;
    const CComDevice::Handle handle = nextHandle_++;
    handles_.emplace(handle, path);
    error = 0;
    return handle;
}

void MemoryPlatform::CloseNode(CComDevice::Handle handle) {
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    Node& node = nodes_.at(it->second);
    ++node.closes;
    --node.openHandles;
    handles_.erase(it);
}

int MemoryPlatform::ReadNode(CComDevice::Handle handle, void* buffer, std::size_t count) {
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return -1;
    Node& node = nodes_.at(it->second);
    TransferRecord& record = transfers_.emplace_back();
    record.direction = Direction::kRead;
    record.path = it->second;
    record.requested = count;
    if (!Present(node) || !node.printer) return -1;

    auto* bytes = static_cast<unsigned char*>(buffer);
    const SimulatedPrinter::Sent sent = node.printer->Send(bytes, count);
    if (sent.outcome != SimulatedPrinter::Outcome::kOk) return -1;
    record.bytes.assign(bytes, bytes + sent.bytes);
    record.ok = true;
    return 0;
}

int MemoryPlatform::WriteNode(CComDevice::Handle handle, const void* buffer, std::size_t count) {
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return -1;
    Node& node = nodes_.at(it->second);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    TransferRecord& record = transfers_.emplace_back();
    record.direction = Direction::kWrite;
    record.path = it->second;
    record.requested = count;
    record.bytes.assign(bytes, bytes + count);
    if (!Present(node)) return -1;
    // Nobody behind the node: the driver takes the bytes all the same.
    if (node.printer && node.printer->Receive(bytes, count) != SimulatedPrinter::Outcome::kOk) {
        return -1;
    }
    record.ok = true;
    return 0;
}
