// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a message catalogue's formats on the input as a compiled
// catalogue (.mo): what it keeps is a catalogue that the check keeps whole.
// The input up to its first NUL and after it, as an original and its
// translation, are compared as formats as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue-formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string checked = WithoutMismatchedFormats(bytes);
    if (!checked.empty() && WithoutMismatchedFormats(checked) != checked)
        std::abort();

    const std::size_t nul = bytes.find('\0');
    const std::string original = bytes.substr(0, nul);
    const std::string translation = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
    if (!SameFormats(original, original) || SameFormats(original, translation) != SameFormats(translation, original))
        std::abort();
    return 0;
}
