#include "bench_printers.h"

#include "model_config.h"

namespace bench {

const std::vector<PrinterPreset>& ReadyPrinters() {
#if ISERIAL_MODEL_QM_VT840
    // Two model-code printers with a code that may be switched, so the count
    // covers the query only they get.
    static const std::vector<PrinterPreset> printers{
        {"QM8400001", "QMVT840 01.21", true, false}, {"QM8400002", "QMVT840 01.21", false, false},
        {"QM8400003", "QMVT840 01.21", true, false}, {"QM8400004", "QMVT840 01.21", false, false},
        {"QM8400005", "QMVT840 01.21", true, true},  {"QM8400006", "QMVT840 01.21", false, true},
    };
#else
    // All at 02.00 or later: every one gets a Ready row, not the update notice.
    static const std::vector<PrinterPreset> printers{
        {"KB7000001", "VTKB7 02.10", true, false}, {"KB7000002", "VTKB7 02.10", false, false},
        {"KB7000003", "VTKB7 02.00", true, false}, {"KB7000004", "VTKB7 02.00", false, false},
        {"KB7000005", "VTKB7 02.10", true, false}, {"KB7000006", "VTKB7 02.10", false, false},
    };
#endif
    return printers;
}

std::string PrinterPath(int index) { return "/dev/usb/lp" + std::to_string(index); }

std::vector<std::shared_ptr<SimulatedPrinter>> AddReadyPrinters(MemoryPlatform& platform) {
    std::vector<std::shared_ptr<SimulatedPrinter>> added;
    int index = 0;
    for (const PrinterPreset& preset : ReadyPrinters()) {
        auto printer = platform.addPrinter(model_config::kVendorId, model_config::kProductId,
                                           PrinterPath(index));
        printer->setSerialNumber(preset.serialNumber);
        printer->setFirmwareVersion(preset.firmwareVersion);
        printer->setStatus("00000");
        printer->setUsbSerialEnabled(preset.usbISerial);
#if ISERIAL_MODEL_QM_VT840
        printer->setModeSetting(preset.modelCodePrinter ? "QVRMD1" : "QVRMD0");
        printer->setModelCodeReply(preset.modelCodePrinter ? std::optional<std::string>("0000A")
                                                         : std::nullopt);
#else
        printer->setModeSetting(std::nullopt);
        printer->setModelCodeReply(std::nullopt);
#endif
        added.push_back(std::move(printer));
        ++index;
    }
    return added;
}

int ExpectedExchangesNewPrinters() {
    int exchanges = 0;
    for (const PrinterPreset& preset : ReadyPrinters()) {
        exchanges += 1;  // status, to see whether it is updating its firmware
#if ISERIAL_MODEL_QM_VT840
        // serial number, firmware, mode setting, [model code], status, setting
        exchanges += 5 + (preset.modelCodePrinter ? 1 : 0);
#else
        // serial number, firmware, then (firmware new enough) status, setting
        (void)preset;
        exchanges += 4;
#endif
    }
    return exchanges;
}

int ExpectedExchangesKnownRows() { return 2 * static_cast<int>(ReadyPrinters().size()); }

}  // namespace bench
