#include "list_command.h"

#include <ostream>

#include "printer_report.h"
#include "text_table.h"

namespace iserial {

std::string modelList(const std::vector<const ModelProfile*>& models) {
    std::string text;
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (i > 0) text += i + 1 == models.size() ? " or " : ", ";
        text += models[i]->name;
    }
    return text;
}

ExitStatus runListCommand(const CliOptions& options, DevicePlatform& platform,
                          const FoundPrinters& found, const Console& console,
                          const CliTiming& timing) {
    std::vector<SurveyedPrinter> printers = surveyPrinters(platform, found.nodes, timing.busy);
    for (const ModelProfile* model : found.withoutNode)
        printers.push_back(SurveyedPrinter::withoutNode(model));

    bool allAnswered = true;
    for (const SurveyedPrinter& printer : printers) {
        if (!printer.row && !printer.updatingFirmware) allAnswered = false;
    }
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const SurveyedPrinter& printer : printers) list.push_back(printerJson(printer));
        console.out << jsonText({{"printers", list}}) << '\n';
    } else if (!printers.empty()) {
        TextTable table;
        table.add(printerHeader());
        for (const SurveyedPrinter& printer : printers) table.add(printerCells(printer));
        table.print(console.out);
    }
    for (const std::string& line : noticeLines(printers)) console.err << line << '\n';

    if (printers.empty()) {
        console.err << "No " << modelList(options.models) << " printer is attached.\n";
        return ExitStatus::kNoPrinter;
    }
    return allAnswered ? ExitStatus::kSuccess : ExitStatus::kFailed;
}

}  // namespace iserial
