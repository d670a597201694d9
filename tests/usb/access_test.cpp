/*
 * Checks that a node whose permissions shut the user out is reported as kAccessDenied, both by a
 * read on its own and by an Exchange that fails to open it. A file in a fresh temporary directory
 * stands in for the printer node.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "device_channel.h"
#include "usblp_transport.h"

namespace iserial {
namespace {

TEST(AccessDenied, NodeTheUserMayNotOpenSaysSo) {
    if (geteuid() == 0) GTEST_SKIP() << "root may open anything; run through run-unprivileged";
    std::string dir = "/tmp/iserial-access-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string node = dir + "/lp0";
    // Mode 0 binds later opens only, so creat itself still returns a descriptor.
    const int fd = creat(node.c_str(), 0);
    ASSERT_GE(fd, 0);
    close(fd);

    DeviceChannel channel(node, std::make_shared<UsblpTransport>());
    std::array<unsigned char, 8> buffer{};
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), DeviceError::kAccessDenied);
    const Exchange exchange(channel);
    ASSERT_FALSE(exchange.opened());
    EXPECT_EQ(exchange.opened().error(), DeviceError::kAccessDenied);

    unlink(node.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace iserial
