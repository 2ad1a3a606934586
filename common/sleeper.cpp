/*
 * Blocks the calling thread for the whole duration; nothing here cuts it short.
 */
#include "common/sleeper.h"

#include <thread>

bool sleep_for_real(std::chrono::seconds duration) {
    std::this_thread::sleep_for(duration);
    return true;
}
