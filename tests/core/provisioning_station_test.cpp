// The provisioning station over the in-memory platform: arrivals,
// departures and replies in sequence, each case read as the events the
// station reported, what each printer was written, and its summary.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "memory_platform.h"
#include "model_profiles.h"
#include "printable_text.h"
#include "provisioning_station.h"
#include "test_printers.h"

namespace iserial {
namespace {

using Lines = std::vector<std::string>;
using test_printers::Blocks;

const ModelProfile& qm() { return profiles::qmVt840(); }
const ModelProfile& kb() { return profiles::vtKb7(); }

// One event in a few words: "lp0 QM-A plugged in", "lp0 QM-A confirmed".
std::string line(const StationEvent& event) {
    // A node without a slash is kept whole: rfind gives npos, and npos + 1 wraps to 0.
    std::string node = event.node.substr(event.node.rfind('/') + 1);
    std::string who = node + " " + printableText(event.serialNumber);
    switch (event.kind) {
        case StationEvent::Kind::kPluggedIn:
            return who + " plugged in";
        case StationEvent::Kind::kUnplugged:
            return who + " unplugged";
        case StationEvent::Kind::kUnanswered:
            return node + " unanswered";
        case StationEvent::Kind::kSeenAgain:
            return who + " seen again";
        case StationEvent::Kind::kOutcome:
            // An outcome event must carry a result, as it is dereferenced here unchecked; the
            // other kinds are put into words without one.
            return who + " " + std::string(stationResultText(*event.result));
    }
    // Reached only by a kind outside the cases above. The empty line would then show up as a
    // mismatch in the expected events.
    return {};
}

// Printers that come and go at the station, which looks after each step
// the way its host does: on what the platform says changed.
class Station {
public:
    // With wanted left at false, a printer plugged in with its setting on needs a write, and one
    // plugged in with it off is already set. The callback keeps `this`, so a Station has to stay
    // where it was constructed.
    explicit Station(bool wanted = false)
        : service_(platform, {&qm(), &kb()}, {}, stop.get_token()),
          station_(
              service_, platform, wanted,
              [this](const StationEvent& e) {
                  events.push_back(line(e));
                  // Every event is kept here, arrivals and departures included, so a test that
                  // wants outcomes alone has to filter by kind.
                  outcomes.push_back(e);
              },
              StationTiming{std::chrono::milliseconds(0)}) {}

    // Puts a printer that is ready to answer at a new device on the node. The caller shares
    // ownership, so it can still power-cycle the printer or read what it was written after the
    // node is unplugged.
    std::shared_ptr<SimulatedPrinter> plugIn(const std::string& node, const std::string& serial,
                                             bool on = true, const ModelProfile& model = qm()) {
        auto printer = test_printers::readyPrinter(serial, on);
        platform.addDevice(model.vendorId, model.productId, {node});
        platform.attach(node, printer);
        return printer;
    }
    void unplug(const std::string& node) { platform.unplug(node); }
    // Back at its node after a power cycle that applies what was written,
    // or (taken = false) one that does not.
    void powerCycle(const std::string& node, SimulatedPrinter& printer, bool taken = true) {
        // Two separate things happen in a power cycle: the printer takes on the setting written to
        // it, and the platform shows the node anew. Without the first, the printer comes back
        // still reporting its old setting.
        if (taken) printer.powerCycle();
        platform.replug(node);
    }
    // `departed` names the nodes the platform reported as gone since the last look. Left empty,
    // the station has only the device list to go by.
    void look(const Lines& departed = {}) { station_.look(departed); }
    ProvisioningStation& station() { return station_; }

    // Has to stay declared above service_ and station_, as does `stop`: members are constructed in
    // order of declaration, and those two are given the platform and the stop's token in the
    // constructor.
    MemoryPlatform platform;
    std::stop_source stop;
    Lines events;
    std::vector<StationEvent> outcomes;

private:
    PrinterService service_;
    ProvisioningStation station_;
};

// The setting blocks the printer took, in order: "00" where the station wants the setting off,
// "01" where it wants it on. A second write would show as a second entry.
Lines written(const SimulatedPrinter& printer) {
    return test_printers::writtenSettings(printer, Blocks::kWhole);
}

// Each case plays its steps on a fresh station, then three things are compared: the exact order of
// events, the blocks each printer took, and whether the summary calls every written printer
// confirmed.
TEST(ProvisioningStation, SequencesOfArrivalsDeparturesAndReplies) {
    struct Case {
        const char* name;
        // Plays the steps and files each printer under its serial number. Each serial listed in
        // `written` must be filed, or the lookup with at() throws.
        std::function<void(Station&, std::map<std::string, std::shared_ptr<SimulatedPrinter>>&)>
            play;
        Lines events;
        // The setting blocks each printer took, by serial number.
        std::map<std::string, Lines> written;
        // Also true when nothing was written at all, as in the case of the refused printer and the
        // one already set.
        bool everyWrittenConfirmed;
    };
    using Printers = std::map<std::string, std::shared_ptr<SimulatedPrinter>>;
    const std::vector<Case> cases{
        {"two printers interleaved, each confirmed after its power cycle",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             p["KB-B"] = s.plugIn("/dev/usb/lp1", "KB-B", true, kb());
             s.look();
             s.unplug("/dev/usb/lp0");
             s.look();
             s.unplug("/dev/usb/lp1");
             s.look();
             // The printers return in the opposite order to their arrival, so a confirmation has
             // to go to the printer that came back, not to the one that has waited longest.
             s.powerCycle("/dev/usb/lp1", *p["KB-B"]);
             s.look();
             s.powerCycle("/dev/usb/lp0", *p["QM-A"]);
             s.look();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp1 KB-B plugged in", "lp1 KB-B written",
          "lp0 QM-A unplugged", "lp1 KB-B unplugged", "lp1 KB-B plugged in", "lp1 KB-B confirmed",
          "lp0 QM-A plugged in", "lp0 QM-A confirmed"},
         {{"QM-A", {"00"}}, {"KB-B", {"00"}}},
         true},
        {"a power cycle that falls on a question and ends before the next look",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             // Shared because the observer stays with the printer after this lambda has returned;
             // a plain local would be gone by then.
             auto cutOnce = std::make_shared<bool>(false);
             // A raw pointer, as an observer holding a shared one would make the printer own
             // itself and never be freed.
             SimulatedPrinter* printer = p["QM-A"].get();
             // Set only after the first look, so that the survey and the write go through
             // undisturbed. The exchange returns the old value, so only the first command from
             // here on unplugs the printer.
             printer->setCommandObserver([printer, cutOnce](const CommandRecord&) {
                 if (!std::exchange(*cutOnce, true)) printer->unplug();
             });
             s.look();  // asked again: gone while it answers
             s.powerCycle("/dev/usb/lp0", *printer);
             s.look();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp0 QM-A unplugged", "lp0 QM-A plugged in",
          "lp0 QM-A confirmed"},
         {{"QM-A", {"00"}}},
         true},
        {"a power cycle that does not take is reported, twice, and never written again",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             s.unplug("/dev/usb/lp0");
             s.look();
             // The printer returns without having applied the "00" it took, so it still reports
             // the setting as on. That gives "not taken" the first time and "seen again" the
             // second, with still one block written.
             s.powerCycle("/dev/usb/lp0", *p["QM-A"], false);
             s.look();
             s.unplug("/dev/usb/lp0");
             s.look();
             s.powerCycle("/dev/usb/lp0", *p["QM-A"], false);
             s.look();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp0 QM-A unplugged", "lp0 QM-A plugged in",
          "lp0 QM-A not taken", "lp0 QM-A unplugged", "lp0 QM-A plugged in", "lp0 QM-A seen again"},
         {{"QM-A", {"00"}}},
         false},
        {"a printer swapped for another at the same node between two looks",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             p["QM-B"] = test_printers::readyPrinter("QM-B", true);
             // The new printer takes over the node with no unplug in between and no departure
             // reported, yet the events must show QM-A leaving before QM-B arrives.
             s.platform.attach("/dev/usb/lp0", p["QM-B"]);
             s.look();
             // A comes back, power-cycled, elsewhere.
             p["QM-A"]->powerCycle();
             // The confirmation has to follow the serial number, since QM-A was written at lp0 and
             // returns at lp8. QM-B is written but not power-cycled, which is why the summary is
             // not all confirmed.
             s.platform.addDevice(qm().vendorId, qm().productId, {"/dev/usb/lp8"});
             s.platform.attach("/dev/usb/lp8", p["QM-A"]);
             s.look();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp0 QM-A unplugged", "lp0 QM-B plugged in",
          "lp0 QM-B written", "lp8 QM-A plugged in", "lp8 QM-A confirmed"},
         {{"QM-A", {"00"}}, {"QM-B", {"00"}}},
         false},
        {"a power cycle quicker than the looks counts once the platform says the node went",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             s.unplug("/dev/usb/lp0");
             s.powerCycle("/dev/usb/lp0", *p["QM-A"]);
             // No look ran between the unplug and the return, so the departure is passed in by
             // name.
             s.look({"/dev/usb/lp0"});
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp0 QM-A unplugged", "lp0 QM-A plugged in",
          "lp0 QM-A confirmed"},
         {{"QM-A", {"00"}}},
         true},
        {"a power cycle quicker than the looks, unreported, counts by the device numbered anew",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             s.unplug("/dev/usb/lp0");
             s.powerCycle("/dev/usb/lp0", *p["QM-A"]);
             // The same steps as in the case before, but with no departure passed in: the station
             // has to notice the new device by itself.
             s.look();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp0 QM-A unplugged", "lp0 QM-A plugged in",
          "lp0 QM-A confirmed"},
         {{"QM-A", {"00"}}},
         true},
        {"a printer that never left is not confirmed, whatever it reports",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             // Only the printer restarts; the platform's device is left alone. The printer now
             // reports the wanted setting, but without a departure that does not count, and the
             // two looks add no event.
             p["QM-A"]->powerCycle();
             s.look();
             s.look();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written"},
         {{"QM-A", {"00"}}},
         false},
        {"a printer gone before its confirmation",
         [](Station& s, Printers& p) {
             p["QM-A"] = s.plugIn("/dev/usb/lp0", "QM-A");
             s.look();
             s.unplug("/dev/usb/lp0");
             s.look();
             // The departure alone leaves the printer waiting, as it might still return. Ending
             // the session turns that into the outcome "gone before confirmation".
             s.station().finish();
         },
         {"lp0 QM-A plugged in", "lp0 QM-A written", "lp0 QM-A unplugged",
          "lp0 QM-A gone before confirmation"},
         {{"QM-A", {"00"}}},
         false},
        {"a refused printer and one already set are never written, also when they return",
         [](Station& s, Printers& p) {
             p["KB-OLD"] = s.plugIn("/dev/usb/lp0", "KB-OLD", true, kb());
             // This firmware version is what gets the printer refused. It has to be set before the
             // first look, which is when the station asks.
             p["KB-OLD"]->setFirmwareVersion("FW 01.99");
             p["QM-SET"] = s.plugIn("/dev/usb/lp1", "QM-SET", false);
             s.look();
             s.unplug("/dev/usb/lp0");
             s.unplug("/dev/usb/lp1");
             s.look();
             s.powerCycle("/dev/usb/lp0", *p["KB-OLD"]);
             s.look();
         },
         // In discovery order: model by model.
         {"lp1 QM-SET plugged in", "lp1 QM-SET already set", "lp0 KB-OLD plugged in",
          "lp0 KB-OLD refused", "lp1 QM-SET unplugged", "lp0 KB-OLD unplugged",
          "lp0 KB-OLD plugged in", "lp0 KB-OLD seen again"},
         {{"KB-OLD", {}}, {"QM-SET", {}}},
         true},
        {"a printer of no known model is not touched; a silent node is asked again",
         [](Station& s, Printers& p) {
             // Its setting is on, so it would be written if the station went by the setting alone.
             // It must cause no event and take no block.
             p["OTHER"] = test_printers::readyPrinter("OTHER", true);
             s.platform.addDevice(0x1234, 0x5678, {"/dev/usb/lp3"});
             s.platform.attach("/dev/usb/lp3", p["OTHER"]);
             s.platform.addDevice(qm().vendorId, qm().productId, {"/dev/usb/lp4"});
             // Nothing is attached at lp4 yet, so each question there runs into the timeout; a
             // short one keeps the test quick.
             s.platform.setTransferTimeoutMs(50);
             s.look();
             // A second look at the silent node adds no second "unanswered"; the node is reported
             // once until a printer answers there.
             s.look();
             p["QM-LATE"] = test_printers::readyPrinter("QM-LATE", true);
             s.platform.attach("/dev/usb/lp4", p["QM-LATE"]);
             s.look();
         },
         {"lp4 unanswered", "lp4 QM-LATE plugged in", "lp4 QM-LATE written"},
         {{"OTHER", {}}, {"QM-LATE", {"00"}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station station;
        Printers printers;
        c.play(station, printers);
        EXPECT_EQ(station.events, c.events);
        for (const auto& [serial, blocks] : c.written) {
            EXPECT_EQ(written(*printers.at(serial)), blocks) << serial;
        }
        EXPECT_EQ(station.station().summary().everyWrittenConfirmed, c.everyWrittenConfirmed);
    }
}

// The mirror of the cases above: the setting is wanted on and the printer has it off, so the block
// is "01".
TEST(ProvisioningStation, TheRecordOfAnOutcomeSaysWhatThePrinterHadAndHas) {
    Station s(true);
    auto a = s.plugIn("/dev/usb/lp0", "QM-A", false);
    s.look();
    s.unplug("/dev/usb/lp0");
    s.look();
    s.powerCycle("/dev/usb/lp0", *a);
    s.look();
    std::vector<StationEvent> outcomes;
    for (const StationEvent& e : s.outcomes) {
        if (e.kind == StationEvent::Kind::kOutcome) outcomes.push_back(e);
    }
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, StationResult::kWritten);
    EXPECT_EQ(outcomes[1].result, StationResult::kConfirmed);
    for (const StationEvent& e : outcomes) {
        EXPECT_EQ(e.profile, &qm());
        // Both records tell the same story: the setting before the write and the one wanted. The
        // confirmation does not take the state just before the power cycle as "before", and the
        // written record already gives the new setting although the printer has yet to restart.
        EXPECT_EQ(e.settingBefore, false);
        EXPECT_EQ(e.settingAfter, true);
    }
    const StationSummary summary = s.station().summary();
    // The counts are of outcomes reported, not of where printers stand now: one printer that was
    // written and then confirmed counts once under each.
    EXPECT_EQ(summary.count(StationResult::kWritten), 1u);
    EXPECT_EQ(summary.count(StationResult::kConfirmed), 1u);
    EXPECT_TRUE(summary.waiting.empty());
    EXPECT_EQ(written(*a), Lines{"01"});
}

// A stop while the setting goes out: the block follows its frame, the
// outcome is reported, and nothing is asked or written after it.
TEST(ProvisioningStation, AStopDuringAWriteLetsItEndAndAsksNothingMore) {
    Station s;
    auto a = s.plugIn("/dev/usb/lp0", "QM-A");
    s.platform.setWriteHook([&](const std::string&, const unsigned char* bytes, std::size_t n) {
        // Picks out the frame of a write command: 32 bytes with the command's name from the third
        // byte on. The length is tested first, so a shorter write is not read past its end. The
        // stop thus falls after the set has begun but before its data block.
        if (n == 32 && std::string(reinterpret_cast<const char*>(bytes) + 2, 6) == "MNT_WT") {
            s.stop.request_stop();
        }
    });
    s.look();
    s.platform.setWriteHook(nullptr);
    EXPECT_EQ(written(*a), Lines{"00"});
    EXPECT_EQ(s.events, (Lines{"lp0 QM-A plugged in", "lp0 QM-A written"}));

    // Taken once the write is over, so that any question to QM-A in the look or the finish below
    // would show as a longer log.
    const std::size_t commandsBefore = a->log().size();
    // Arrives after the stop with its setting on, so a station still at work would ask it and
    // write it.
    auto b = s.plugIn("/dev/usb/lp1", "QM-B");
    s.look();
    s.station().finish();
    EXPECT_EQ(a->log().size(), commandsBefore);
    EXPECT_TRUE(b->log().empty());
    const StationSummary summary = s.station().summary();
    // The stop does not settle the written printer: it is still listed as waiting for its power
    // cycle, and so the summary cannot call every written printer confirmed.
    ASSERT_EQ(summary.waiting.size(), 1u);
    EXPECT_EQ(summary.waiting[0].serialNumber, "QM-A");
    EXPECT_FALSE(summary.everyWrittenConfirmed);
}

}  // namespace
}  // namespace iserial
