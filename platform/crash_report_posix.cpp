#include "platform/crash_report.h"

// A crash here ends the process with its signal, which the starter sees; the system's own core
// dump settings apply.
void report_crashes(const std::string&, const std::string&) {}

// Nothing here starts a crash writer.
std::optional<int> run_crash_writer_if_asked(int, char*[]) { return std::nullopt; }
