#pragma once

// For test code that runs in a child process (one side of a namespace test), where a GoogleTest
// assertion would not reach the parent: print what failed and leave the function with the code,
// which the child then exits with.

#include <cstdio>

#define CHILD_REQUIRE(condition, code)                                                  \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #condition); \
            return code;                                                                \
        }                                                                               \
    } while (false)
