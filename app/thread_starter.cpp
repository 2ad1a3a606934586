#include "app/thread_starter.h"

#include <exception>
#include <thread>

#include "common/diagnostic.h"

namespace {

void report_end(const std::string& name, const std::string& reason) {
    diag::write_line(name + " ended: " + reason);
}

}  // namespace

void start_detached_thread(const std::string& name, std::function<void()> work) {
    try {
        std::thread([name, work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& error) {
                report_end(name, error.what());
            } catch (...) {
                report_end(name, "unknown exception");
            }
        }).detach();
    } catch (const std::exception& error) {
        // No thread: the caller is a button handler on the GUI thread, which must go on.
        report_end(name, error.what());
    }
}
