#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property is a finding like a crash: report it and stop, so that
// libFuzzer keeps the input.
#define NC_FUZZ_CHECK(condition)                                                              \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)
