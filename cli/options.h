// Every option of every subcommand, declared once: the parser reads the command line from this
// table and the help is made from it, so that neither can name an option the other does not
// know. Options are "--name value" or "--name=value" everywhere, and the short ones "-n value" or
// "-nvalue"; "--" ends them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::cli {

enum Command : uint32_t { INFO = 1, CONVERT = 2, VIEW = 4, SERVE = 8 };

struct OptionSpec {
    std::string_view name;      // "--to"
    std::string_view shortName; // "-o", or empty
    std::string_view value;     // what it takes, as the help names it ("FORMAT"); empty: a flag
    uint32_t commands;          // the subcommands that take it
    bool repeatable;            // may be given more than once, each value kept
    std::string_view help;      // its lines in the help, the first beside the name
};

// The table, in the order the help lists the options.
const std::vector<OptionSpec> &optionTable();

// A command line read against the table: each option's values by its long name (a flag has one
// empty value), and the operands (the files) in order.
struct Arguments {
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::vector<std::string> operands;

    bool has(std::string_view name) const { return values.count(name) != 0; }
    // The value of an option given once; empty when it was not given.
    const std::string &value(std::string_view name) const;
};

// Reads args (what follows the subcommand's name) for the command; false with the usage error's
// words in `problem`.
bool parseArguments(Command command, const std::vector<std::string> &args, Arguments &parsed,
                    std::string &problem);

// What the help and the manual pages say of the command and of each subcommand, besides the
// options: one row for the command itself (command 0) and one for each subcommand.
struct CommandSpec {
    uint32_t command;            // 0: the command as a whole
    std::string_view summary;    // one line: what it does (a manual page's name line)
    std::string_view usage;      // its synopsis, a line each, without "usage: "
    std::string_view before;     // the words after the usage and before the options
    std::string_view after;      // the words after the options
};

// The rows, the command's first, then the subcommands in the order the help lists them.
const std::vector<CommandSpec> &commandTable();
const CommandSpec &commandSpec(uint32_t command);

// The usage lines of a row as the help prints them: "usage: pavocals ...", the others aligned
// under the first.
std::string usageLines(const CommandSpec &spec);

// A command's help: its usage and words before the options, every option it takes from the
// table, and the words after.
std::string commandHelp(Command command, std::string_view before, std::string_view after);
// The same, with the words of the command's row.
std::string commandHelp(Command command);
// The help's words for "--", which every subcommand takes after its options.
std::string_view endOfOptionsHelp();
// The command's own help (`pavocals --help`): the usage of every subcommand and the words of
// the command's row.
std::string mainHelp();

// The name the table gives a command in messages ("info", "convert", "view", "serve").
std::string_view commandName(Command command);

} // namespace pavo::cli
