// The default stack size of new threads, through glibc's default thread attributes (see
// thread_stack.h).
#include <pthread.h>

#include <cstring>

#include "platform/thread_stack.h"

std::optional<std::string> set_worker_thread_stack_size() {
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstacksize(&attributes, worker_thread_stack_size);
        if (error == 0) error = ::pthread_setattr_default_np(&attributes);
        ::pthread_attr_destroy(&attributes);
    }
    if (error == 0) return std::nullopt;
    return "Threads keep the system's stack size: " + std::string(std::strerror(error));
}
