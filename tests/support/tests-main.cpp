// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>

#include "empty-bus.h"

int main(int argc, char** argv)
{
#ifndef _WIN32
    // The texts as written, whatever the machine's locale; the translation
    // tests choose each test's language themselves.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "", 1);
#endif
    harness::prepareTestBus(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
