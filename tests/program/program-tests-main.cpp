// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "empty-bus.h"

int main(int argc, char** argv)
{
    // Comes first, as InitGoogleTest removes the flags it recognises from argv.
    harness::prepareTestBus(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
