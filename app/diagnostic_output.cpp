/*
 * Looks for --console as a whole, case-sensitive argument, starting after argv[0].
 */
#include "app/diagnostic_output.h"

#include <cstring>

bool console_asked(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], "--console") == 0) return true;
    }
    return false;
}
