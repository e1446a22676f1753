// SPDX-License-Identifier: GPL-3.0-or-later
// Translated texts are printf formats: a translation whose conversions differ
// from its original's would read arguments that are not there. These keep
// such a translation from being used, whatever catalogue it comes from.
#ifndef QUVAR_CATALOGUE_FORMATS_H
#define QUVAR_CATALOGUE_FORMATS_H

#include <string>

// Whether translation reads the same arguments as original: the same
// conversions (%s, %i, %lu, %.1f...; %d and %i alike), each of the same
// argument, in order or numbered (%2$s). Flags, widths, precisions and %%
// don't count. A % that starts no conversion counts as one of its own kind.
bool SameFormats(const std::string& original, const std::string& translation);

// A compiled message catalogue (.mo) with every translation whose formats
// differ from its original's left out, so that the original is shown
// instead. Empty when mo is no catalogue, or one whose entries share their
// texts' bytes.
std::string WithoutMismatchedFormats(const std::string& mo);

#endif
