#pragma once

#include <memory>

#include "device_monitor.h"

namespace iserial {

// USB devices and usblp nodes coming and going, from a libudev monitor on
// the "usb" and "usbmisc" subsystems: udev's own events where its daemon
// runs, else the kernel's uevents (a container, a minimal system), which
// carry the same action, node name and IDs.
class UdevMonitor : public DeviceMonitor {
public:
    UdevMonitor();
    ~UdevMonitor() override;
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    // False when no monitor could be made; wait() then reports nothing.
    bool ok() const;
    std::vector<DeviceChange> wait(std::chrono::milliseconds timeout,
                                   const std::stop_token& stop) override;
    std::string_view source() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace iserial
