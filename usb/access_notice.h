#pragma once

#include <string>

// Tells the user once per node, on stderr, that a printer node exists but may
// not be opened, and what grants access. Printer failures otherwise show only
// as a row status, which cannot say why.
void NoticeAccessDenied(const std::string& devicePath);
