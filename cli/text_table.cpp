/*
 * Keeps the added lines beside the widest cell size of each column, counted in bytes, and pads
 * cells to those widths while printing.
 */
#include "text_table.h"

#include <algorithm>
#include <ostream>

namespace iserial {

void TextTable::add(std::vector<std::string> cells) {
    if (widths_.size() < cells.size()) widths_.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        widths_[i] = std::max(widths_[i], cells[i].size());
    }
    lines_.push_back(std::move(cells));
}

void TextTable::print(std::ostream& out) const {
    for (const auto& cells : lines_) printLine(out, cells);
}

void TextTable::printLine(std::ostream& out, const std::vector<std::string>& cells) const {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i + 1 == cells.size()) break;
        const std::size_t width = i < widths_.size() ? widths_[i] : 0;
        // The comparison keeps the unsigned subtraction from wrapping: width 4 and a cell of 6
        // bytes add 0 blanks, not a huge number.
        line.append(width > cells[i].size() ? width - cells[i].size() : 0, ' ');
        line += "  ";
    }
    out << line << '\n';
}

}  // namespace iserial
