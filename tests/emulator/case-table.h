// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for tables of test cases: a case struct with a `name` field gets
// that name in the test's name and in GoogleTest's messages.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace emu_tests {

struct ByName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& p) const
    {
        return p.param.name;
    }
};

template <class Case, class = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

}  // namespace emu_tests
