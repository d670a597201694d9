#include "memory_channel.h"

#include <cerrno>

#include "access_notice.h"
#include "memory_platform.h"

MemoryChannel::MemoryChannel(MemoryPlatform& platform) : platform_(platform) {}

MemoryChannel::~MemoryChannel() {
    // The base destructor would hand an open exchange handle to close(2);
    // ours are no descriptors, so end the exchange while Close is still ours.
    EndExchange();
}

CComDevice::Handle MemoryChannel::Open() {
    int error = 0;
    const Handle handle = platform_.OpenNode(GetDevicePath(), error);
    // As the real channel does, so that the user learns why a printer fails.
    if (handle == kInvalidHandle && error == EACCES) NoticeAccessDenied(GetDevicePath());
    return handle;
}

void MemoryChannel::Close(Handle handle) {
    if (handle == kInvalidHandle) return;
    platform_.CloseNode(handle);
}

int MemoryChannel::ReadFrom(Handle handle, void* buffer, std::size_t count) {
    return platform_.ReadNode(handle, buffer, count);
}

int MemoryChannel::WriteTo(Handle handle, const void* buffer, std::size_t count) {
    return platform_.WriteNode(handle, buffer, count);
}
