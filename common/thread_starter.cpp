#include "common/thread_starter.h"

#include <thread>

#include "common/guarded.h"

void start_detached_thread(const std::string& name, std::function<void()> work) {
    const std::string what_failed = name + " ended";
    // A thread that can't be started is reported as the worker's end: the caller is a button
    // handler on the GUI thread, which must go on.
    run_guarded(
        what_failed,
        [&] {
            std::thread([what_failed, work = std::move(work)] {
                run_guarded(what_failed, work, "unknown exception");
            }).detach();
        },
        "unknown exception");
}
