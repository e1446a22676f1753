// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "preload.h"

int main(int argc, char** argv)
{
    emu::ensurePreloaded(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
