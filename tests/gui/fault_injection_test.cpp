// The random worlds of the core's fault injection, driven through the window
// by mouse: clicks and double-clicks on row buttons, clicks beside them, and
// Refresh. Whatever the printers do and wherever a second click lands, the
// checks of the world hold for the row the first click was aimed at, and
// the window shows the session's rows.
//
// ISERIAL_FAULT_SCENARIOS and ISERIAL_FAULT_SEED work as for the core's test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <iostream>

#include "model_profiles.h"
#include "printer_list_view.h"
#include "printer_row_model.h"
#include "random_world.h"
#include "window_fixture.h"
#include "window_presenter.h"

namespace iserial::testing {
namespace {

constexpr int kDefaultScenarios = 30;

class MouseScenario : public WindowTest {
public:
    void TestBody() override {}

    std::string run(const ModelProfile& profile, std::uint64_t seed) {
        RandomWorld world(profile, seed);
        world.build();
        SetUp();
        window = std::make_unique<MainWindow>(profile, world.platform());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return "the window never showed";
        waitUntilIdle();

        std::string fault;
        const int steps = world.uniform(6, 15);
        for (int s = 0; fault.empty() && s < steps; ++s) {
            for (int c = world.chance(0.7) ? world.uniform(1, 3) : 0; c > 0; --c) world.change();
            fault = step(world);
            ++steps_;
        }
        TearDown();
        if (!fault.empty()) fault += "\n  steps:\n" + world.trailText();
        if (replayingOneSeed()) std::cout << "seed " << seed << ":\n" << world.trailText();
        return fault;
    }

    long steps_ = 0;
    long presses_ = 0;

private:
    std::string step(RandomWorld& world) {
        const std::vector<PrinterRow> rows = window->session().rows();
        const RandomWorld::Before before = world.snapshot(rows);
        std::optional<RowId> switched;
        std::optional<RowId> closed;
        const int kind = rows.empty() ? 0 : world.uniform(0, 10);
        if (kind < 2) {
            world.note("click Refresh");
            clickRefresh();
        } else if (kind < 3) {
            // A press on a row's button while the pass that Refresh started
            // still runs acts on nothing, then or later.
            const int r = world.uniform(0, static_cast<int>(rows.size()) - 1);
            world.note("click Refresh, then the button of row " + std::to_string(r) +
                       " while the pass runs");
            QTest::mouseClick(windowButton("refreshButton"), Qt::LeftButton);
            // Delivered at once, while the pass runs (or not at all, when it
            // has already ended).
            for (int press = 0; press < 3 && window->busy(); ++press) {
                QPushButton* button = window->list()->buttonAt(r);
                if (button == nullptr) return "row " + std::to_string(r) + " has no button";
                QTest::mouseClick(button, Qt::LeftButton);
                ++presses_;
            }
            waitUntilIdle();
        } else if (kind < 5) {
            // Beside the buttons: a row is selected, nothing else happens.
            const int r = world.uniform(0, static_cast<int>(rows.size()) - 1);
            const int column = world.uniform(0, 2);
            const QRect cell =
                window->list()->visualRect(window->list()->model()->index(r, column));
            world.note("click row " + std::to_string(r) + " column " + std::to_string(column));
            if (cell.isValid()) {
                const QPoint at = window->list()->viewport()->mapTo(window.get(), cell.center());
                clickAt(at);
            }
        } else {
            const int r = world.uniform(0, static_cast<int>(rows.size()) - 1);
            const PrinterRow& aimed = rows[static_cast<std::size_t>(r)];
            if (aimed.action() == RowAction::kSwitch) switched = aimed.id;
            if (aimed.action() == RowAction::kClose) closed = aimed.id;
            const bool twice = kind >= 9;
            world.note(std::string(twice ? "double-click" : "click") + " the button of row " +
                       std::to_string(r));
            window->list()->scrollTo(window->list()->model()->index(r, 0));
            QApplication::processEvents();
            const QPoint at = rowButtonCentre(r);
            if (twice) {
                doubleClickAt(at);
            } else {
                clickAt(at);
            }
            ++presses_;
        }
        QApplication::processEvents();
        // Rows that a press moved hold their buttons back a moment.
        settle();
        const std::vector<PrinterRow>& after = window->session().rows();
        std::string fault = world.check(before, after, switched, closed);
        std::vector<RowView> shown;
        for (const PrinterRow& r : after)
            shown.push_back(rowViewOf(r, window->session().profile(), true));
        if (window->list()->rowModel().rows() != shown) {
            fault += "the window shows other rows:\n";
            const auto line = [](const char* what, const RowView& r) {
                return std::string(what) + " row " + std::to_string(r.id) + ": " + r.statusText +
                       " [" + r.buttonCaption + (r.buttonEnabled ? "" : ", disabled") + "]\n";
            };
            for (const RowView& r : window->list()->rowModel().rows()) fault += line("  shown", r);
            for (const RowView& r : shown) fault += line("  the session's", r);
        }
        if (closeEnabled() != window->session().closeAllowed()) {
            fault += "the Close button does not follow the rows\n";
        }
        return fault.empty() ? fault : "after " + world.trail().back() + ":\n" + fault;
    }
};

TEST(WindowFaultInjection, MousePressesActOnlyOnTheRowTheyWereAimedAt) {
    const std::vector<std::uint64_t> seeds = faultSeeds(kDefaultScenarios);
    int clean = 0;
    MouseScenario scenario;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const ModelProfile& profile = i % 2 == 0 ? profiles::qmVt840() : profiles::vtKb7();
        const std::string fault = scenario.run(profile, seeds[i]);
        if (fault.empty()) {
            ++clean;
        } else {
            ADD_FAILURE() << "seed " << seeds[i] << " (" << profile.name
                          << "; replay with ISERIAL_FAULT_SEED=" << seeds[i] << "): " << fault;
        }
    }
    std::cout << "window fault injection: " << clean << " of " << seeds.size()
              << " scenarios clean; " << scenario.steps_ << " steps, " << scenario.presses_
              << " presses on row buttons\n";
}

}  // namespace
}  // namespace iserial::testing
