/*
 * Rethrows the exception its caller is handling to learn its type, then writes one line.
 */
#include "common/guarded.h"

#include <exception>
#include <string>

#include "common/diagnostic.h"

void write_failure_line(std::string_view what_failed, std::string_view unknown) {
    std::string line(what_failed);
    try {
        // With no exception being handled, this calls std::terminate.
        throw;
    } catch (const std::exception& error) {
        line.append(": ").append(error.what());
    } catch (...) {
        if (!unknown.empty()) line.append(": ").append(unknown);
    }
    diag::write_line(line);
}
