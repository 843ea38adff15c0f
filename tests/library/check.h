/* The library's C tests: a failed check is printed and counted, and the
 * program's status says whether any failed. */
#ifndef THERMPAL_TEST_CHECK_H
#define THERMPAL_TEST_CHECK_H

#include <stdio.h>

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

#endif
