/*
 * Makes device nodes with SetupAPI in one shared device information set and leads their interface
 * paths to named pipes through object-manager symbolic links. serve() shows the whole path: it
 * starts a pipe server, add() registers a device and returns its interface path, and connect()
 * links that path to the pipe. That path is the key by which the other methods find a device
 * again, so callers hand it back unchanged. The set is made by the first add() and lives until the
 * destructor, which takes everything down in reverse.
 */
#include "wine_printer_devices.h"

#include <windows.h>

#include <initguid.h>
#include <setupapi.h>
#include <usbprint.h>
#include <winternl.h>

#include <optional>
#include <string_view>

#include "pipe_printer_server.h"
#include "simulated_printer.h"
#include "windows_text.h"

// Not in MinGW's headers; ntdll has it on Windows and on Wine.
extern "C" NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE link, ACCESS_MASK access,
                                                     POBJECT_ATTRIBUTES attributes,
                                                     PUNICODE_STRING target);

namespace iserial {
namespace {

// GUID_DEVCLASS_USB: the setup class of USB devices.
constexpr GUID kUsbDeviceClass = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr ACCESS_MASK kSymbolicLinkAllAccess = 0xF0001;
constexpr std::string_view kPathPrefix = "\\\\?\\";

// The header keeps the set as void* and so needs no Windows header; this is the way back to
// SetupAPI's type.
HDEVINFO setOf(void* set) { return static_cast<HDEVINFO>(set); }

// Unique among the test programs that run at once.
std::string uniquePipeName() {
    // The process ID tells programs apart, the counter the printers of one program: the second
    // call in process 1234 gives "iserial-printer-1234-2".
    static int counter = 0;
    return "iserial-printer-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

// The interface's key in the device registry, below DeviceClasses:
// "\\?\usb#x#y#{guid}" is kept as "##?#usb#x#y#{guid}".
std::wstring interfaceKey(const std::string& interfacePath) {
    // The GUID is GUID_DEVINTERFACE_USBPRINT as text and must stay the class that add() registers.
    // The path must begin with kPathPrefix, as its first four characters are cut off unchecked.
    return L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
           L"{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}\\##?#" +
           toWide(interfacePath.substr(kPathPrefix.size())).value_or(L"");
}

// "0042" for 42: Device Manager's locations carry four digits.
std::string fourDigits(unsigned number) {
    // The remainder keeps at most four digits, so 4 - size() cannot wrap below zero: 123456 gives
    // "3456".
    std::string digits = std::to_string(number % 10000);
    return std::string(4 - digits.size(), '0') + digits;
}

}  // namespace

// `info` identifies the device within set_ and means nothing once that set is destroyed. `path`
// stays empty until add() has read it back from SetupAPI.
struct WinePrinterDevices::Device {
    SP_DEVINFO_DATA info{};
    std::string path;
    std::string instanceId;
    std::string location;
    // Owned. Null means that no pipe is linked, which connect() requires and unplug() restores.
    HANDLE link = nullptr;
};

// Wine's ntdll exports wine_get_version and Windows' own does not. add() does not check this
// itself, so a caller asks before making devices.
bool WinePrinterDevices::underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Defined here, like the destructor, because the header only declares Device and
// PipePrinterServer, and the unique_ptr members need the complete types to destroy them.
WinePrinterDevices::WinePrinterDevices() = default;

WinePrinterDevices::~WinePrinterDevices() {
    // The printers stop answering before their devices go.
    servers_.clear();
    // This covers devices whose add() stopped halfway too, since they enter the list before the
    // steps that can still fail.
    for (const auto& device : devices_) {
        if (device->link) CloseHandle(device->link);
        SetupDiRemoveDevice(setOf(set_), &device->info);
    }
    // Last, because each device's `info` is used with this set in the loop above.
    if (set_) SetupDiDestroyDeviceInfoList(setOf(set_));
}

// The order of steps is fixed by SetupAPI and the registry: the device exists in the set first,
// gets its properties, is registered, and only then gets an interface, whose path names the key
// that setPlugged() writes.
std::string WinePrinterDevices::add(const std::vector<std::wstring>& hardwareIds, bool plugged) {
    if (!set_) {
        const HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        // INVALID_HANDLE_VALUE is not null, so storing it would make the next add() take it for a
        // usable set.
        if (set == INVALID_HANDLE_VALUE) return {};
        set_ = set;
    }
    // added_ counts attempts, not successes, so the name of a failed device is not used again. It
    // is raised here, so the device named "_0" gets port 0001 below.
    const std::wstring instance = L"USB\\ISERIAL_TEST\\P" + std::to_wstring(GetCurrentProcessId()) +
                                  L"_" + std::to_wstring(added_++);
    auto made = std::make_unique<Device>();
    made->info.cbSize = sizeof made->info;
    if (!SetupDiCreateDeviceInfoW(setOf(set_), instance.c_str(), &kUsbDeviceClass,
                                  L"made-up printer", nullptr, 0, &made->info)) {
        return {};
    }
    // The list takes ownership before the remaining steps, which leaves cleanup after a failure to
    // the destructor. The raw pointer stays good when the vector grows, since only the unique_ptrs
    // move.
    Device* device = made.get();
    devices_.push_back(std::move(made));

    if (!hardwareIds.empty()) {
        // Hardware IDs are a REG_MULTI_SZ: each ends with a null character and one more ends the
        // list. IDs of 3 and 4 characters make 3+1+4+1+1 = 10 characters, 20 bytes.
        std::wstring list;
        for (const std::wstring& id : hardwareIds) list += id + L'\0';
        list += L'\0';
        if (!SetupDiSetDeviceRegistryPropertyW(setOf(set_), &device->info, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE*>(list.data()),
                                               static_cast<DWORD>(list.size() * sizeof(wchar_t)))) {
            return {};
        }
    }
    device->instanceId = toUtf8(instance);
    // A place of its own, as a hub's port gives it: the port counts the
    // devices of this object, the hub number is the process's.
    if (!writeLocation(*device, "Port_#" + fourDigits(static_cast<unsigned>(added_)) + ".Hub_#" +
                                    fourDigits(GetCurrentProcessId()))) {
        return {};
    }
    if (!SetupDiRegisterDeviceInfo(setOf(set_), &device->info, 0, nullptr, nullptr, nullptr)) {
        return {};
    }
    SP_DEVICE_INTERFACE_DATA printer{};
    printer.cbSize = sizeof printer;
    if (!SetupDiCreateDeviceInterfaceW(setOf(set_), &device->info, &GUID_DEVINTERFACE_USBPRINT,
                                       nullptr, 0, &printer)) {
        return {};
    }
    // The first call only asks for the size and is expected to fail, so its result is ignored.
    // DWORD storage gives the structure its alignment, and the two extra elements cover the
    // rounding down: 150 bytes give 37 + 2 elements, 156 bytes. They also leave room for cbSize if
    // `needed` stayed 0.
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(setOf(set_), &printer, nullptr, 0, &needed, nullptr);
    std::vector<DWORD> storage(needed / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // The size of the fixed structure, not of the buffer; SetupAPI rejects other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(setOf(set_), &printer, detail, needed, nullptr,
                                          nullptr)) {
        return {};
    }
    device->path = toUtf8(detail->DevicePath);
    // The prefix is checked first because setPlugged() cuts it off to build the registry key.
    if (device->path.rfind(kPathPrefix, 0) != 0 || !setPlugged(device->path, plugged)) return {};
    return device->path;
}

// Answers from the copy that writeLocation() keeps, not from the registry. An unknown path gives
// empty text as well.
std::string WinePrinterDevices::location(const std::string& interfacePath) const {
    const Device* device = find(interfacePath);
    return device ? device->location : std::string();
}

std::string WinePrinterDevices::instanceId(const std::string& interfacePath) const {
    const Device* device = find(interfacePath);
    return device ? device->instanceId : std::string();
}

bool WinePrinterDevices::setLocation(const std::string& interfacePath,
                                     const std::string& location) {
    Device* device = find(interfacePath);
    return device && writeLocation(*device, location);
}

// The kept copy changes only after the registry took the new text, so a failed write leaves
// location() at the old one.
bool WinePrinterDevices::writeLocation(Device& device, const std::string& location) {
    const std::optional<std::wstring> text = toWide(location);
    if (!text) return false;
    // No text: the property goes, as for a device whose bus gives no place.
    const BYTE* data = text->empty() ? nullptr : reinterpret_cast<const BYTE*>(text->c_str());
    // The size is in bytes and counts the ending null: "Port_#0001.Hub_#1234" has 20 characters,
    // so (20 + 1) * 2 = 42.
    const DWORD size = text->empty() ? 0 : static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t));
    if (!SetupDiSetDeviceRegistryPropertyW(setOf(set_), &device.info, SPDRP_LOCATION_INFORMATION,
                                           data, size)) {
        return false;
    }
    device.location = location;
    return true;
}

// The comparison is exact, including case. The device stays owned by devices_.
WinePrinterDevices::Device* WinePrinterDevices::find(const std::string& interfacePath) const {
    for (const auto& device : devices_) {
        if (device->path == interfacePath) return device.get();
    }
    return nullptr;
}

bool WinePrinterDevices::connect(const std::string& interfacePath, const std::string& pipePath) {
    constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
    if (interfacePath.rfind(kPathPrefix, 0) != 0 || pipePath.rfind(kPipePrefix, 0) != 0) {
        return false;
    }
    for (const auto& device : devices_) {
        // A device that already has a link is passed over, so connecting it again returns false
        // until unplug() has dropped the link.
        if (device->path != interfacePath || device->link) continue;
        // "\\?\x" is what the file API makes "\??\x" of.
        std::wstring name =
            L"\\??\\" + toWide(interfacePath.substr(kPathPrefix.size())).value_or(L"");
        // The native name of the same pipe: "\\.\pipe\abc" becomes "\Device\NamedPipe\abc".
        std::wstring target =
            L"\\Device\\NamedPipe\\" + toWide(pipePath.substr(kPipePrefix.size())).value_or(L"");
        // A UNICODE_STRING only points at its characters, so `name` and `target` must live until
        // the link is created.
        UNICODE_STRING nameText;
        RtlInitUnicodeString(&nameText, name.c_str());
        UNICODE_STRING targetText;
        RtlInitUnicodeString(&targetText, target.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &nameText, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE link = nullptr;
        if (NtCreateSymbolicLinkObject(&link, kSymbolicLinkAllAccess, &attributes, &targetText) <
            0) {
            return false;
        }
        device->link = link;
        return true;
    }
    return false;
}

// The server starts before the device is registered, so the path does not appear ahead of a pipe
// to answer on it. After a failure the server and any device made stay in their lists until the
// destructor.
std::string WinePrinterDevices::serve(const std::vector<std::wstring>& hardwareIds,
                                      std::shared_ptr<SimulatedPrinter> printer) {
    servers_.push_back(std::make_unique<PipePrinterServer>(uniquePipeName(), std::move(printer)));
    if (!servers_.back()->start()) return {};
    const std::string path = add(hardwareIds);
    if (path.empty() || !connect(path, servers_.back()->path())) return {};
    return path;
}

// The device itself stays registered and in devices_, so its location and instance ID can still be
// asked for; the destructor removes it.
void WinePrinterDevices::unplug(const std::string& interfacePath) {
    setPlugged(interfacePath, false);
    for (const auto& device : devices_) {
        if (device->path != interfacePath || !device->link) continue;
        // The link is a temporary object: it goes with its last handle.
        CloseHandle(device->link);
        device->link = nullptr;
    }
}

bool WinePrinterDevices::setPlugged(const std::string& interfacePath, bool plugged) {
    // The "#" subkey stands for an interface without a reference string, which is how add()
    // creates it.
    const std::wstring key = interfaceKey(interfacePath) + L"\\#\\Control";
    HKEY control = nullptr;
    // Opens the key when it exists and creates it otherwise, so plugging and unplugging take the
    // same path.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &control, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD linked = plugged ? 1 : 0;
    const bool set =
        RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked),
                       sizeof linked) == ERROR_SUCCESS;
    RegCloseKey(control);
    return set;
}

}  // namespace iserial
