#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace iserial {

// Lines of columns for people, each column as wide as its widest cell, two
// blanks apart; the last column is not padded.
class TextTable {
public:
    void add(std::vector<std::string> cells);
    void print(std::ostream& out) const;
    // One more line in the widths of the lines added so far, for a line
    // that comes out later than the table.
    void printLine(std::ostream& out, const std::vector<std::string>& cells) const;

private:
    std::vector<std::vector<std::string>> lines_;
    std::vector<std::size_t> widths_;
};

}  // namespace iserial
