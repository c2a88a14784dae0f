// The local time text of the trace, the same on every system.
#pragma once

#include <ctime>

namespace hxm::osd {

// The layout of asctime without its line end, "Tue Dec  2 15:55:22 2026"
// (English names whatever the locale), into text (25 bytes); 24 blanks when
// local is null (the system could not convert the time).
void FormatTimeText(const std::tm* local, char* text);

}  // namespace hxm::osd
