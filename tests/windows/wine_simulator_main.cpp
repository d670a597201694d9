// Runs a program under Wine against simulated printers of one model, made-up
// USB printers in the prefix's device registry whose interface paths lead
// to the printers on named pipes: what the pictures in docs/, the smoke
// test of the window programs and a person trying the window use.
//   wine-printer-simulator --model qm-vt840|vt-kb7 [--latency MS] -- PROGRAM [ARGS...]
// Prints each command a printer takes, applies a written setting at once
// (as the power cycle the window asks for would), and ends with the
// program's exit status once the program has ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model_list.h"
#include "simulated_printer.h"
#include "simulator_presets.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

using namespace iserial;

namespace {

using simulator_presets::kPresetCount;
using simulator_presets::ModelPreset;
using simulator_presets::PrinterPreset;

std::wstring hex4(std::uint16_t id) {
    wchar_t text[8];
    std::swprintf(text, 8, L"%04X", id);
    return text;
}

int usage() {
    std::fprintf(stderr,
                 "usage: wine-printer-simulator --model qm-vt840|vt-kb7 [--latency MS] -- "
                 "PROGRAM [ARGS...]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const ModelPreset* model = nullptr;
    int latencyMs = 0;
    int programArg = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = toUtf8(argv[i]);
        if (arg == "--model" && i + 1 < argc) {
            model = simulator_presets::presetOf(toUtf8(argv[++i]));
        } else if (arg == "--latency" && i + 1 < argc) {
            latencyMs = std::atoi(toUtf8(argv[++i]).c_str());
        } else if (arg == "--") {
            programArg = i + 1;
            break;
        } else {
            return usage();
        }
    }
    if (model == nullptr || programArg < 0 || programArg >= argc) return usage();
    if (!WinePrinterDevices::underWine()) {
        std::fprintf(stderr, "wine-printer-simulator: runs under Wine only\n");
        return 1;
    }

    // The simulators' models are the project's: a key without a model is a
    // build that left one out.
    const ModelProfile* found = modelWithKey(model->key);
    if (found == nullptr) return usage();
    const ModelProfile& profile = *found;
    const std::wstring id =
        L"USB\\VID_" + hex4(profile.vendorId) + L"&PID_" + hex4(profile.productId);
    WinePrinterDevices devices;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers;
    for (int i = 0; i < kPresetCount; ++i) {
        auto printer = simulator_presets::makePrinter(model->printers[i], latencyMs);
        const std::string device = "printer" + std::to_string(i + 1);
        simulator_presets::printCommandsAndApplyWrites(*printer, device);
        if (devices.serve({id + L"&REV_0100", id}, printer).empty()) {
            std::fprintf(stderr, "wine-printer-simulator: cannot register printer %d\n", i + 1);
            return 1;
        }
        printers.push_back(printer);
    }
    std::printf("Simulating %d %s printers. Commands the printers receive:\n", kPresetCount,
                std::string(profile.name).c_str());
    std::fflush(stdout);

    std::wstring commandLine;
    for (int i = programArg; i < argc; ++i) {
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += L"\"" + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "wine-printer-simulator: cannot start %s (error %lu)\n",
                     toUtf8(argv[programArg]).c_str(), GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A write made just before the program ended may still be in a pipe.
    Sleep(200);
    return static_cast<int>(code);
}
