#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "main_window.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "simulated_printer.h"
#include "test_printers.h"

class QPushButton;

namespace iserial::testing {

// What one row of the list shows.
struct RowLook {
    QString printer;
    QString status;
    int icon = -1;
    QString caption;
    bool buttonEnabled = false;

    bool operator==(const RowLook&) const = default;
};
void PrintTo(const RowLook& row, std::ostream* os);

using test_printers::commands;
using test_printers::kPowerCycle;

// A MemoryPlatform, printers of a model on it, and the real main window
// shown on the offscreen platform, driven by mouse and keyboard.
class WindowTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    const ModelProfile& profile() const { return profiles::qmVt840(); }

    // A Ready printer at `path` (test_printers::makeReady).
    std::shared_ptr<SimulatedPrinter> addPrinter(const std::string& path, const std::string& serial,
                                                 bool usbSerialOn = true);

    // Builds and shows the window, waits for its first scan pass, and lets
    // a row that moved in that pass hold its place (settle()).
    void open();
    // Waits until the window's work has ended (or fails the test after a
    // generous while).
    void waitUntilIdle();
    // Each waits for the work the click starts. A click on a row's button
    // comes once the press rule lets it act: the pointer comes to the
    // button after the rows and the presses before it have kept still long
    // enough (settle()).
    void clickRefresh();
    void clickRowButton(int row);
    // Waits until a press on a row's button may act again: twice the
    // double-click interval after the last change or press.
    void settle();
    // The pointer leaves for the window's margin and comes to `pos`, in the
    // window, as a user's mouse moves.
    void comeTo(QPoint pos);
    // Where the row's button is, in the window.
    QPoint rowButtonCentre(int row) const;
    // Through the window, as a user's mouse that comes to `pos` first: the
    // event goes to whatever widget is at `pos` when it arrives.
    void clickAt(QPoint pos);
    // A double-click as a user makes one: the events come through the
    // window system 60 ms apart by their clock, and the first click (and
    // whatever it made the window do) is done before the second arrives,
    // wherever that lands.
    void doubleClickAt(QPoint pos);

    int rowCount() const;
    RowLook row(int row) const;
    QPushButton* windowButton(const char* objectName) const;
    bool closeEnabled() const;

    RowLook readyLook(const std::string& serial, bool on) const;
    RowLook closeLook(const std::string& serial, const QString& status, int icon) const;

    // Short, so that the waits of the press rule keep the tests quick; a
    // test may set another before open().
    int doubleClickIntervalMs = 100;

    MemoryPlatform platform;
    std::unique_ptr<MainWindow> window;
};

}  // namespace iserial::testing
