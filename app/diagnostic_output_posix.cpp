#include <csignal>

#include "app/diagnostic_output.h"
#include "common/diagnostic.h"

StandardOutput prepare_diagnostic_output(bool) {
    // Standard output may be a pipe whose reader has gone: the diagnostic lines are then lost,
    // but the program and its relays go on. Children start with the default again.
    std::signal(SIGPIPE, SIG_IGN);
    return [](std::string_view bytes) { diag::write_to_standard_output(bytes); };
}
