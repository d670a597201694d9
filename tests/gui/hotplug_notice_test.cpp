// The notice line on a printer plugged in or unplugged: it suggests
// Refresh, and nothing is asked of any printer until Refresh is pressed.
#include <QLabel>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "window_fixture.h"

namespace iserial::testing {
namespace {

// Reports what the test pushes, as the system's monitor would.
class PushedMonitor : public DeviceMonitor {
public:
    void push(DeviceChange::Kind kind, std::uint16_t vendorId, std::uint16_t productId) {
        DeviceChange change;
        change.kind = kind;
        change.vendorId = vendorId;
        change.productId = productId;
        std::lock_guard lock(mutex_);
        pending_.push_back(change);
        wake_.notify_all();
    }
    std::vector<DeviceChange> wait(std::chrono::milliseconds timeout,
                                   const std::stop_token& stop) override {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, timeout, [this] { return !pending_.empty(); });
        return std::exchange(pending_, {});
    }
    std::string_view source() const override { return "the test"; }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<DeviceChange> pending_;
};

class HotplugNoticeTest : public WindowTest {
protected:
    QString notice() const {
        const auto* label = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
        return label != nullptr && label->isVisible() ? label->text() : QString();
    }
    // Waits for the window to show `text` in its notice line.
    void awaitNotice(const QString& text) {
        for (int i = 0; i < 400 && notice() != text; ++i) QTest::qWait(5);
        EXPECT_EQ(notice(), text);
    }
};

TEST_F(HotplugNoticeTest, APrinterOfTheModelPluggedInOrUnpluggedSuggestsRefreshAndIsNotAsked) {
    addPrinter("/dev/usb/lp0", "SN-A", true);
    open();
    auto owned = std::make_unique<PushedMonitor>();
    PushedMonitor& monitor = *owned;
    window->watchDevices(std::move(owned));
    platform.clearTransfers();

    auto b = addPrinter("/dev/usb/lp1", "SN-B", true);
    // Another model's device says nothing.
    monitor.push(DeviceChange::Kind::kAdded, 0x1234, 0x5678);
    monitor.push(DeviceChange::Kind::kAdded, profile().vendorId, profile().productId);
    awaitNotice(QStringLiteral("A QM-VT840 printer was plugged in: press Refresh to show it."));
    monitor.push(DeviceChange::Kind::kRemoved, profile().vendorId, profile().productId);
    awaitNotice(QStringLiteral(
        "QM-VT840 printers were plugged in and unplugged: press Refresh to update the list."));
    QTest::qWait(50);
    EXPECT_TRUE(platform.transfers().empty()) << "no printer is asked before Refresh";
    EXPECT_TRUE(b->log().empty());
    EXPECT_EQ(rowCount(), 1);

    clickRefresh();
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(notice(), QString());
}

}  // namespace
}  // namespace iserial::testing
