#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "com_device.h"

namespace {

TEST(AccessDenied, FailsAndTellsOnceWhichNodeAndWhereToLook) {
    if (geteuid() == 0) GTEST_SKIP() << "root may open anything; run through run-unprivileged";
    std::string dir = "/tmp/iserial-access-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string node = dir + "/lp0";
    const int fd = creat(node.c_str(), 0);
    ASSERT_GE(fd, 0);
    close(fd);

    CComDevice channel;
    channel.SetDevicePath(node);
    std::array<unsigned char, 8> buffer{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(channel.Read(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(channel.Write(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(channel.BeginExchange(), -1);
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_NE(told.find(node + ": permission denied"), std::string::npos) << told;
    EXPECT_NE(told.find("Access rights"), std::string::npos) << told;
    EXPECT_EQ(told.find('\n'), told.size() - 1) << "one line, however often it fails:\n" << told;

    unlink(node.c_str());
    rmdir(dir.c_str());
}

}  // namespace
