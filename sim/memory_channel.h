#pragma once

#include <cstddef>

#include "com_device.h"

class MemoryPlatform;

// A channel whose node lives in a MemoryPlatform. Only the transport is
// replaced; the open/close and exchange logic is CComDevice's own.
class MemoryChannel : public CComDevice {
public:
    explicit MemoryChannel(MemoryPlatform& platform);
    ~MemoryChannel() override;

    Handle Open() override;
    void Close(Handle handle) override;

protected:
    int ReadFrom(Handle handle, void* buffer, std::size_t count) override;
    int WriteTo(Handle handle, const void* buffer, std::size_t count) override;

private:
    MemoryPlatform& platform_;
};
