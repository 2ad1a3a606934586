#pragma once

#include <string_view>
#include <utility>

// A thread's work, or a part of it that may fail without ending the thread, run so that whatever
// it throws ends as one diagnostic line.

// Writes the line for the exception being handled: `what_failed`, ": " and the exception's text,
// or `what_failed`, ": " and `unknown` when it is no std::exception (`what_failed` alone when
// `unknown` is empty). Call only inside a catch handler.
void write_failure_line(std::string_view what_failed, std::string_view unknown);

// Runs `work`; true when it returned. When it throws, writes the one line (write_failure_line)
// and returns false.
template <typename Work>
bool run_guarded(std::string_view what_failed, Work&& work,
                 std::string_view unknown = "unknown error") {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        write_failure_line(what_failed, unknown);
        return false;
    }
}
