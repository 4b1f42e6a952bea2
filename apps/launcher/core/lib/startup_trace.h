// Time stamps of the program's start, for the start-up bench only. The bench
// names a file in CORVANE_STARTUP_TRACE; the variable is read once, before
// main, and when it is unset a mark costs one test of a flag.
#pragma once
#include <string_view>

namespace corvane::startup_trace {

// Whether marks are written (the variable was set when the program started).
bool on();
// Appends "<wall-clock µs> <step>" to the file; any thread.
void mark(std::string_view step);

}  // namespace corvane::startup_trace
