#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "device_platform.h"
#include "model_profile.h"
#include "printer_survey.h"

namespace iserial {

// Waits for printers that were just written to be switched off and on, and
// reads their setting afterwards. A power cycle takes a printer off the bus,
// so only a printer that was seen leaving (its node gone, gone while it was
// asked, its device attached anew, or another printer there) or that
// answers at another node has been power-cycled: then the written setting
// answered is confirmed, and the old one means it came back without it. A
// printer that never left its node is never confirmed, whatever it answers:
// a printer that reports a setting before it powered up proves nothing.
//
// While a printer stays at its node the wait asks it again now and then, so
// that another printer put at the node meanwhile is seen as this one leaving.
class PowerCycleWait {
public:
    struct Timing {
        // How often the device list is looked at.
        int pollMs = 500;
        // How often a printer that has not left its node is asked again.
        int recheckMs = 2000;
    };

    // A printer that was written.
    struct Written {
        const ModelProfile* profile = nullptr;
        std::string serialNumber;
        std::string node;
        bool wanted = false;
    };

    struct Outcome {
        bool confirmed = false;
        // The printer as asked after its power cycle (or as it answered
        // the old setting); unset when it did not answer.
        std::optional<SurveyedPrinter> after;
        // Why it is not confirmed; empty when it is.
        std::string reason;
    };

    PowerCycleWait(DevicePlatform& platform, std::vector<Written> written, const Timing& timing,
                   std::stop_token stop = {});

    // Waits until every printer is settled, confirmed or not, or `timeout`
    // has passed, or a stop is requested: then every printer not yet settled
    // is settled as not confirmed. `settled(i, outcome)` runs once for each printer, as it is
    // settled or when the time is up; the outcomes come in the order given.
    std::vector<Outcome> run(std::chrono::milliseconds timeout,
                             const std::function<void(std::size_t, const Outcome&)>& settled);

private:
    struct Tracked;

    DevicePlatform& platform_;
    std::vector<Written> written_;
    Timing timing_;
    std::stop_token stop_;
};

}  // namespace iserial
