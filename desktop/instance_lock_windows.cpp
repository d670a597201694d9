#include <windows.h>

#include <optional>
#include <string>

#include "instance_lock.h"
#include "windows_text.h"

namespace iserial {

InstanceLock::Places InstanceLock::Places::fromEnvironment() { return {}; }

// A named mutex is the Windows way to see another copy: creating one that
// exists already succeeds with ERROR_ALREADY_EXISTS. Nobody waits on it; it
// is held by being open, and it goes with the last handle, also when a copy
// is killed. Without a "Global\" prefix it belongs to the user's session, as
// the meeting place named after the session does.
InstanceLock::InstanceLock(std::string_view name, const Places&) : name_(name) {
    const std::optional<std::wstring> wideName = toWide(name);
    DWORD session = 0;
    if (name.empty() || !wideName || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return;
    }
    const std::string meetingPlace = "usbiserial-setting-session-" + std::to_string(session);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, wideName->c_str());
    if (mutex == nullptr) {
        // A mutex this user may not open belongs to a copy that runs
        // elevated; any other failure leaves the program unguarded.
        heldElsewhere_ = GetLastError() == ERROR_ACCESS_DENIED;
        if (heldElsewhere_) directory_ = meetingPlace;
        return;
    }
    directory_ = meetingPlace;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        heldElsewhere_ = true;
        CloseHandle(mutex);
        return;
    }
    mutex_ = mutex;
}

InstanceLock::~InstanceLock() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

std::string InstanceLock::path() const { return held() || heldElsewhere_ ? name_ : std::string(); }

}  // namespace iserial
