/*
 * Builds simulated printers for a model and works out how many opens and transfers a scan pass
 * should cost them. Presets come from the model's profile, addPrinters() turns them into devices
 * on a MemoryPlatform, and the expected counts are derived from the same presets, so a changed
 * preset changes both sides. The two checks at the end judge the resulting rows and single
 * transfers.
 */
#include "bench_printers.h"

#include <algorithm>

#include "command_frame.h"

namespace iserial::bench {
namespace {

bool modelCodeRule(const ModelProfile& profile) {
    return profile.switchRule == SwitchRule::kModelCode;
}

}  // namespace

std::vector<PrinterPreset> readyPrinters(const ModelProfile& profile) {
    if (modelCodeRule(profile)) {
        return {
            {"QM8400001", "QMVT840 01.21", true, false},
            {"QM8400002", "QMVT840 01.21", false, false},
            {"QM8400003", "QMVT840 01.21", true, false},
            {"QM8400004", "QMVT840 01.21", false, false},
            {"QM8400005", "QMVT840 01.21", true, true},
            {"QM8400006", "QMVT840 01.21", false, true},
        };
    }
    // All at the minimum firmware or later: every one gets a Ready row, not
    // the notice to update.
    return {
        {"KB7000001", "VTKB7 02.10", true, false}, {"KB7000002", "VTKB7 02.10", false, false},
        {"KB7000003", "VTKB7 02.00", true, false}, {"KB7000004", "VTKB7 02.00", false, false},
        {"KB7000005", "VTKB7 02.10", true, false}, {"KB7000006", "VTKB7 02.10", false, false},
    };
}

std::vector<PrinterPreset> alikePrinters(const ModelProfile& profile, int count) {
    // Copied by value, because the vector it comes from is gone after this statement.
    const PrinterPreset first = readyPrinters(profile).front();
    // count must not be negative: the cast would turn it into a huge size. With 3, the serial
    // numbers end in -0, -1 and -2.
    std::vector<PrinterPreset> presets(static_cast<std::size_t>(count), first);
    for (int i = 0; i < count; ++i) {
        std::string& serial = presets[static_cast<std::size_t>(i)].serialNumber;
        serial += '-';
        serial += std::to_string(i);
    }
    return presets;
}

std::string printerPath(int index) { return "/dev/usb/lp" + std::to_string(index); }

std::vector<std::shared_ptr<SimulatedPrinter>> addPrinters(
    MemoryPlatform& platform, const ModelProfile& profile,
    const std::vector<PrinterPreset>& presets) {
    std::vector<std::shared_ptr<SimulatedPrinter>> added;
    for (const PrinterPreset& preset : presets) {
        // The path number is the count added so far in this call, so each call starts again at
        // printerPath(0).
        auto printer = platform.addPrinter(profile.vendorId, profile.productId,
                                           printerPath(static_cast<int>(added.size())));
        printer->setSerialNumber(preset.serialNumber);
        printer->setFirmwareVersion(preset.firmwareVersion);
        printer->setStatus("00000");
        printer->setUsbSerialEnabled(preset.usbSerialEnabled);
        if (modelCodeRule(profile)) {
            // Code A may be switched.
            printer->setModeSetting(preset.modelCodePrinter ? "QVRMD1" : "QVRMD0");
            if (preset.modelCodePrinter) printer->setModelCodeReply("0000A");
        } else {
            // A model without model codes has printers that know no such query.
            printer->setModeSetting(std::nullopt);
            printer->setModelCodeReply(std::nullopt);
        }
        added.push_back(std::move(printer));
    }
    return added;
}

bool allReady(const std::vector<PrinterRow>& rows, int count) {
    // The size is compared first, so missing or extra rows fail; no rows with a count of 0 pass.
    return static_cast<int>(rows.size()) == count &&
           std::all_of(rows.begin(), rows.end(), [](const PrinterRow& row) {
               return row.status == RowStatus::kReady && row.attached;
           });
}

PassCounts expectedCountsNewPrinters(const ModelProfile& profile) {
    PassCounts counts;
    for (const PrinterPreset& preset : readyPrinters(profile)) {
        int exchanges = 1;  // status, to see whether it is updating its firmware
        if (modelCodeRule(profile)) {
            // serial number, firmware, mode setting, [model code], status,
            // setting, serial number again
            exchanges += 6 + (preset.modelCodePrinter ? 1 : 0);
        } else {
            // serial number, firmware, then (firmware new enough) status,
            // setting, serial number again
            exchanges += 5;
        }
        counts.opens += exchanges;
        // The 2 are the silent-line reads. With model codes, four printers take 7 exchanges and
        // two take 8: 44 opens and 4 * 23 + 2 * 26 = 144 transfers. Otherwise six take 6: 36 opens
        // and 120 transfers.
        counts.transfers += exchanges * kTransfersPerQueryExchange + 2;
    }
    return counts;
}

PassCounts expectedCountsKnownRows() {
    // Two status queries per printer give 12 opens and (2 * 3 + 1) * 6 = 42 transfers.
    constexpr int kExchanges = 2;
    return {kExchanges * kPrinterCount,
            (kExchanges * kTransfersPerQueryExchange + 1) * kPrinterCount};
}

bool transferAsExpected(const MemoryPlatform::TransferRecord& transfer) {
    if (transfer.ok) return true;
    // A failed write is never expected. A timed-out read passes only if its size is neither that
    // of a reply header nor of a reply body, since those sizes mean an answer was due.
    return transfer.direction == MemoryPlatform::Direction::kRead && transfer.timedOut &&
           transfer.requested != command_frame::kReplyHeaderBytes &&
           transfer.requested != command_frame::kReplyBodyBytes;
}

}  // namespace iserial::bench
