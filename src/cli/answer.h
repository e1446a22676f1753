// SPDX-License-Identifier: GPL-3.0-or-later
// The answer to the confirmation question.
#ifndef QUVAR_CLI_ANSWER_H
#define QUVAR_CLI_ANSWER_H

#include <string>

// True when the line typed (UTF-8) confirms: "y" or "yes" in any case, the
// catalogue's short and long answer, or what the locale takes for yes (its
// YESEXPR, such as "j" in German). Anything else, an empty line included,
// means no.
bool IsYes(const std::string& line);

#endif
