/*
 * Surveys the printers found and prints them as JSON or a table on `out`, with notices on `err`,
 * then derives the exit status from which of them answered.
 */
#include "list_command.h"

#include <ostream>

#include "printer_report.h"
#include "service_words.h"
#include "text_table.h"

namespace iserial {

ExitStatus runListCommand(const CliOptions& options, const PrinterService& service,
                          const FoundPrinters& found, const Console& console) {
    const std::vector<SurveyedPrinter> printers = service.survey(found);

    // One printer without a row is enough for kFailed, though it is listed like the others; one
    // that is updating its firmware does not count.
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

    // Comes after the output, so with --json an empty "printers" array is still printed.
    if (printers.empty()) {
        console.err << "No " << modelList(options.models) << " printer is attached.\n";
        return ExitStatus::kNoPrinter;
    }
    return allAnswered ? ExitStatus::kSuccess : ExitStatus::kFailed;
}

}  // namespace iserial
