#include "usblp_transport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "device_channel.h"
#include "printer_end.h"

namespace iserial {
namespace {

void ignore(int) {}

TEST(UsblpTransport, SignalDuringTheWaitDoesNotFailTheRead) {
    struct sigaction action {};
    action.sa_handler = ignore;  // no SA_RESTART: poll() sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    PrinterEnd printer;
    DeviceChannel channel(printer.path(), std::make_shared<UsblpTransport>());
    const Exchange exchange(channel);
    ASSERT_TRUE(exchange.opened());
    const pthread_t reader = pthread_self();
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printer.send({'0', '0', '0', '0', '0', 0x0D});
    });
    std::array<unsigned char, 32> buffer{};
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "00000");
}

}  // namespace
}  // namespace iserial
