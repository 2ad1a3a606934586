#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the fuzz run with a message when a property the code promises does not hold (the fuzzer
// saves the input that broke it).
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
