/*
 * Joins three uname fields with spaces, or gives a fixed phrase when uname fails.
 */
#include <sys/utsname.h>

#include "platform/operating_system.h"

std::string operating_system_name() {
    utsname names{};
    if (::uname(&names) != 0) return "an unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}
