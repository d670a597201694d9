#pragma once

#include <memory>
#include <string>
#include <vector>

namespace iserial {

class PipePrinterServer;
class SimulatedPrinter;

// Made-up USB printers in the device registry of the Wine prefix the test
// runs in, each a device with its hardware IDs and one interface of the USB
// printer class, as the printer class driver registers a real one. What
// this object added it removes again. Wine only: on Windows it would write
// to the machine's own device registry.
//
// Wine lists an interface as present once its Control\Linked value is 1, and
// opening the interface's path reaches whatever a symbolic link in the
// object namespace names: here a named pipe that the test serves.
class WinePrinterDevices {
public:
    WinePrinterDevices();
    WinePrinterDevices(const WinePrinterDevices&) = delete;
    WinePrinterDevices& operator=(const WinePrinterDevices&) = delete;
    ~WinePrinterDevices();

    static bool underWine();

    // A device with these hardware IDs (none: no such property), plugged in
    // or not, at a made-up place of its own (its location information,
    // "Port_#0001.Hub_#1234"); the path SetupAPI gives for its printer
    // interface, or empty text when the device could not be made. Device
    // names and places carry the process ID, so that test programs that run
    // at once do not meet.
    std::string add(const std::vector<std::wstring>& hardwareIds, bool plugged = true);
    // The location information of the device of `interfacePath`, as Device
    // Manager shows it; empty for a device that has none.
    std::string location(const std::string& interfacePath) const;
    // Gives the device another location information; empty text removes it.
    bool setLocation(const std::string& interfacePath, const std::string& location);
    // The device instance ID of the device of `interfacePath`
    // ("USB\ISERIAL_TEST\P1234_0").
    std::string instanceId(const std::string& interfacePath) const;
    // Opening the interface path reaches the named pipe `pipePath`
    // (\\.\pipe\<name>) from now on.
    bool connect(const std::string& interfacePath, const std::string& pipePath);
    // The interface is no longer present, and its path leads nowhere.
    void unplug(const std::string& interfacePath);
    // A plugged-in device (add) whose interface path reaches `printer`,
    // served on a named pipe of its own until this object goes; its
    // interface path, or empty text when any of that failed.
    std::string serve(const std::vector<std::wstring>& hardwareIds,
                      std::shared_ptr<SimulatedPrinter> printer);

private:
    struct Device;
    bool setPlugged(const std::string& interfacePath, bool plugged);
    Device* find(const std::string& interfacePath) const;
    bool writeLocation(Device& device, const std::string& location);

    void* set_ = nullptr;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<PipePrinterServer>> servers_;
    int added_ = 0;
};

}  // namespace iserial
