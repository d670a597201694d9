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

// Power cycles that no question sees, as the looks at the devices catch
// them. The printer is asked again only after the wait is over.
TEST(PowerCycleWait, APowerCycleBetweenTheLooksIsSeen) {
    struct Case {
        const char* name;
        // The look at which the printer goes off, and the one before which
        // it is back (the same look: it was off between two looks).
        int offAt;
        int backAt;
    };
    const Case cases[] = {
        // Back at the same node before the next look: only the device's
        // new attachment shows that it was gone.
        {"off and on between two looks", 3, 3},
        // Off already when the wait first looks, as when the user is quick.
        {"off at the first look", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelProfile& qm = profiles::qmVt840();
        MemoryPlatform memory;
        auto printer = memory.addPrinter(qm.vendorId, qm.productId, kLp0);
        test_printers::makeReady(*printer, "QM-A", true);
        int looks = 0;
        ListingHookPlatform platform(memory, [&] {
            ++looks;
            if (looks == c.offAt) printer->unplug();
            if (looks == c.backAt) {
                printer->setUsbSerialEnabled(false);  // as the written block says
                printer->powerCycle();
            }
        });

        PowerCycleWait wait(platform, {{&qm, "QM-A", kLp0, false}},
                            PowerCycleWait::Timing{5, 60000});
        const std::vector<PowerCycleWait::Outcome> outcomes =
            wait.run(std::chrono::seconds(5), nullptr);

        ASSERT_GE(looks, c.backAt) << "the power cycle never happened";
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].confirmed) << outcomes[0].reason;
        ASSERT_TRUE(outcomes[0].after.has_value());
        EXPECT_EQ(outcomes[0].after->setting(), std::optional<bool>(false));
    }
}

}  // namespace
}  // namespace iserial
