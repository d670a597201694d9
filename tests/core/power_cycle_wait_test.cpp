// Waiting for the power cycle of a written printer: what counts as the
// printer having left its node.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "memory_platform.h"
#include "model_profiles.h"
#include "power_cycle_wait.h"
#include "test_printers.h"

namespace iserial {
namespace {

constexpr char kLp0[] = "/dev/usb/lp0";

// The devices as `inner` lists them, after `beforeList` has run: lets a test
// put a printer back between two looks at the device list.
class ListingHookPlatform : public DevicePlatform {
public:
    ListingHookPlatform(MemoryPlatform& inner, std::function<void()> beforeList)
        : inner_(inner), beforeList_(std::move(beforeList)) {}
    Result<std::vector<UsbDevice>> listDevices() override {
        beforeList_();
        return inner_.listDevices();
    }
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override {
        return inner_.makeChannel(path);
    }

private:
    MemoryPlatform& inner_;
    std::function<void()> beforeList_;
};

// A real printer's power cycle takes about a second; the wait looks at the
// devices twice a second but asks a printer that stays only every few
// seconds. A power cycle that falls on such a question is seen only as the
// question failing with the printer gone: the devices listed before and
// after both have the printer at its node.
TEST(PowerCycleWait, APrinterGoneWhileAskedHasLeftItsNode) {
    const ModelProfile& qm = profiles::qmVt840();
    MemoryPlatform memory;
    auto printer = memory.addPrinter(qm.vendorId, qm.productId, kLp0);
    test_printers::makeReady(*printer, "QM-A", true);
    std::atomic<bool> cutOnce = false;
    printer->setCommandObserver([&](const CommandRecord&) {
        if (!cutOnce.exchange(true)) printer->unplug();
    });
    ListingHookPlatform platform(memory, [&] {
        if (printer->unplugged()) printer->powerCycle();
    });

    PowerCycleWait wait(platform, {{&qm, "QM-A", kLp0, true}}, PowerCycleWait::Timing{5, 20});
    const std::vector<PowerCycleWait::Outcome> outcomes =
        wait.run(std::chrono::seconds(5), nullptr);

    ASSERT_TRUE(cutOnce) << "the printer was never asked during the wait";
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].confirmed) << outcomes[0].reason;
    ASSERT_TRUE(outcomes[0].after.has_value());
    EXPECT_EQ(outcomes[0].after->node, kLp0);
}

}  // namespace
}  // namespace iserial
