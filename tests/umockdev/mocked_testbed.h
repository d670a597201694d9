#pragma once

#include <gtest/gtest.h>
#include <umockdev.h>

#include "umockdev_testbed.h"

namespace iserial {

// The testbed these tests see through the preload they run under.
class MockedTestbed : public Testbed {
public:
    MockedTestbed() {
        EXPECT_TRUE(umockdev_in_mock_environment())
            << "not under umockdev's preload (run through umockdev-wrapper)";
    }
    ~MockedTestbed() { EXPECT_EQ(lastError(), ""); }
};

}  // namespace iserial
