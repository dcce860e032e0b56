// The manual pages and the shell completions of the command, made from the tables of
// options.cpp that the help is made from, so that none of them can name an option, a
// subcommand or a kind that the others do not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pavo::cli {

struct ManualPage {
    std::string file; // "pavocals-convert.1"
    std::string text; // roff, for man
};

// pavocals(1) and one page per subcommand (pavocals-info(1), ...).
std::vector<ManualPage> manualPages(std::string_view version);

// A completion script for bash (bash-completion's) and one for zsh (compsys): the subcommands,
// each one's options, `kinds` (the names --to takes) after an option that takes a FORMAT,
// folders after one that takes a DIR, and file names for the operands.
std::string bashCompletion(const std::vector<std::string> &kinds);
std::string zshCompletion(const std::vector<std::string> &kinds);

} // namespace pavo::cli
