#pragma once

#include <iosfwd>

namespace iserial {

// Whether standard output is open at all. Checked before any printer is
// opened: with descriptor 1 closed, the first node opened would get it, and
// the results would be written to a printer.
bool standardOutputIsOpen();

// Flushes and closes standard output; false, with a line on `err`, when
// what was written did not all reach it (a full disk, a closed pipe end).
// A result that was not delivered is no success.
bool closeStandardOutput(std::ostream& out, std::ostream& err);

}  // namespace iserial
