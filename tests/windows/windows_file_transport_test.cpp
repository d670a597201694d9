#include "windows_file_transport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "device_channel.h"
#include "windows_text.h"

// What the channel cases on a named pipe (tests/usb) cannot show: a node
// that another program holds.

namespace iserial {
namespace {

TEST(WindowsFileTransport, NodeThatAnotherProgramHoldsIsBusy) {
    // A pipe of one instance that someone else has open, as a printer port
    // that another program opened for itself.
    const std::string path = "\\\\.\\pipe\\iserial-held-" + std::to_string(GetCurrentProcessId());
    const std::wstring widePath = toWide(path).value();
    const HANDLE pipe = CreateNamedPipeW(widePath.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                         512, 512, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const HANDLE holder = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    DeviceChannel channel(path, std::make_shared<WindowsFileTransport>());
    const Exchange exchange(channel);
    ASSERT_FALSE(exchange.opened());
    EXPECT_EQ(exchange.opened().error(), DeviceError::kBusy);

    CloseHandle(holder);
    CloseHandle(pipe);
}

}  // namespace
}  // namespace iserial
