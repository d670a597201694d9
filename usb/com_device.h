#pragma once

#include <cstddef>
#include <string>

// Byte channel to one attached printer, known only by its node path
// (/dev/usb/lpN under the kernel's usblp driver).
//
// A lone Read or Write opens the node, makes one transfer and closes it again.
// usblp starts a read-ahead on every open and throws it away on the next one,
// so a printer's reply that arrives while a frame is still being written would
// be lost by a close/open between the write and the reads. An exchange
// therefore brackets its transfers with BeginExchange/EndExchange (or the
// ExchangeScope below): the node is opened once for all of them.
//
// Every transfer waits at most kTransferTimeoutMs; usblp itself never times
// out a read and may block a write on an offline printer indefinitely.
class CComDevice {
public:
    using Handle = int;
    static constexpr Handle kInvalidHandle = -1;
    static constexpr int kTransferTimeoutMs = 3000;

    CComDevice() = default;
    CComDevice(const CComDevice&) = delete;
    CComDevice& operator=(const CComDevice&) = delete;
    virtual ~CComDevice();

    virtual void SetDevicePath(const std::string& path);
    virtual const std::string& GetDevicePath() const;
    // 0 on success, -1 on failure. A short read is a success; the bytes the
    // printer did not send keep what the caller put in the buffer.
    virtual int Read(void* buffer, std::size_t count);
    virtual int Write(const void* buffer, std::size_t count);
    // kInvalidHandle when the node cannot be opened.
    virtual Handle Open();
    // kInvalidHandle is ignored.
    virtual void Close(Handle handle);

    // Opens the node for the transfers that follow until EndExchange.
    // 0 on success, -1 when the node cannot be opened.
    int BeginExchange();
    void EndExchange();

protected:
    // One transfer on an open handle, bounded by kTransferTimeoutMs.
    // 0 on success, -1 on failure. Derived channels replace the transport here.
    virtual int ReadFrom(Handle handle, void* buffer, std::size_t count);
    virtual int WriteTo(Handle handle, const void* buffer, std::size_t count);

private:
    std::string devicePath_;
    Handle exchangeHandle_ = kInvalidHandle;
};

// Keeps one open of a channel for the lifetime of the scope, closed however
// the scope is left.
class ExchangeScope {
public:
    explicit ExchangeScope(CComDevice& device)
        : device_(device), opened_(device.BeginExchange() == 0) {}
    ~ExchangeScope() {
        if (opened_) device_.EndExchange();
    }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
    bool opened() const { return opened_; }

private:
    CComDevice& device_;
    bool opened_;
};
