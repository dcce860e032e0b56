#include "manual.h"

#include <cctype>

#include "options.h"

namespace pavo::cli {

namespace {

// What an option's value is, for completion: a kind of output, a folder, or anything else.
enum class ValueKind { None, Kind, Folder, Other };

ValueKind valueKind(const OptionSpec &spec)
{
    if (spec.value.empty()) return ValueKind::None;
    if (spec.value == "FORMAT") return ValueKind::Kind;
    if (spec.value == "DIR") return ValueKind::Folder;
    return ValueKind::Other;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = (char)std::toupper((unsigned char)c);
    return out;
}

// Text as roff shows it as it is: backslashes and minus signs escaped, and a line that would
// begin with a control character kept as text.
std::string roff(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string roffLine(std::string_view line)
{
    std::string out = roff(line);
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out + "\n";
}

constexpr std::string_view EXIT_STATUS = "Exit status: ";

// Words of the help as man paragraphs: a blank line parts paragraphs, and lines indented by two
// spaces are examples shown as they stand. A paragraph that begins "Exit status:" is left out
// for the page's EXIT STATUS section, or is all that is kept of the words.
std::string roffParagraphs(std::string_view text, bool exitStatus)
{
    std::string out;
    bool inParagraph = false, literal = false, keep = false;
    for (std::string_view line : lines(text)) {
        if (line.empty()) {
            if (literal && keep) out += ".fi\n.RE\n";
            literal = inParagraph = false;
            continue;
        }
        if (!inParagraph) {
            const bool exit = line.rfind(EXIT_STATUS, 0) == 0;
            keep = exit == exitStatus;
            if (exit) line.remove_prefix(EXIT_STATUS.size());
            if (keep) out += ".PP\n";
            inParagraph = true;
        }
        if (!keep) continue;
        const bool indented = line.rfind("  ", 0) == 0;
        if (indented && !literal) out += ".RS 4\n.nf\n";
        if (!indented && literal) out += ".fi\n.RE\n";
        literal = indented;
        out += roffLine(indented ? line.substr(2) : line);
    }
    if (literal && keep) out += ".fi\n.RE\n";
    return out;
}

std::string pageName(uint32_t command)
{
    return command ? "pavocals-" + std::string(commandName((Command)command)) : "pavocals";
}

std::string synopsis(const CommandSpec &spec)
{
    std::string out = ".SH SYNOPSIS\n.nf\n";
    for (std::string_view line : lines(spec.usage)) {
        // The command and the subcommand in bold, what they take as it is written.
        size_t bold = line.find(' ');
        if (bold != std::string_view::npos && spec.command) bold = line.find(' ', bold + 1);
        if (bold == std::string_view::npos) bold = line.size();
        out += "\\fB" + roff(line.substr(0, bold)) + "\\fR" + roff(line.substr(bold)) + "\n";
    }
    return out + ".fi\n";
}

std::string optionEntry(const OptionSpec &spec)
{
    std::string out = ".TP\n";
    if (!spec.shortName.empty()) out += "\\fB" + roff(spec.shortName) + "\\fR, ";
    out += "\\fB" + roff(spec.name) + "\\fR";
    if (!spec.value.empty()) out += " \\fI" + roff(spec.value) + "\\fR";
    out += "\n";
    for (std::string_view line : lines(spec.help)) out += roffLine(line);
    return out;
}

std::string manualPage(const CommandSpec &spec, std::string_view version)
{
    const std::string name = pageName(spec.command);
    std::string out = ".\\\" Made by pavocals --generate man from the command's option table.\n";
    out += ".TH \"" + roff(upper(name)) + "\" 1 \"\" \"pavocals " + roff(version) +
           "\" \"User Commands\"\n";
    // Names and options are never broken across lines.
    out += ".nh\n.ad l\n";
    out += ".SH NAME\n" + roff(name) + " \\- " + roff(spec.summary) + "\n";
    out += synopsis(spec);
    // The command's words list the subcommands, whose pages the SEE ALSO section names.
    out += ".SH DESCRIPTION\n" + roffParagraphs(spec.before, false) +
           roffParagraphs(spec.after, false);
    if (spec.command) {
        out += ".SH OPTIONS\n";
        for (const OptionSpec &option : optionTable())
            if (option.commands & spec.command) out += optionEntry(option);
        out += ".TP\n\\fB\\-\\-\\fR\n" + roffLine(endOfOptionsHelp());
    }
    std::string exit = roffParagraphs(spec.before, true) + roffParagraphs(spec.after, true);
    if (!exit.empty()) out += ".SH \"EXIT STATUS\"\n" + exit;
    out += ".SH \"SEE ALSO\"\n";
    std::string also;
    for (const CommandSpec &other : commandTable()) {
        if (other.command == spec.command) continue;
        if (!also.empty()) also += ",\n";
        also += "\\fB" + roff(pageName(other.command)) + "\\fR(1)";
    }
    return out + also + "\n";
}

// The options of a subcommand as the shells name them: long names and short ones.
std::vector<const OptionSpec *> optionsOf(uint32_t command)
{
    std::vector<const OptionSpec *> out;
    for (const OptionSpec &spec : optionTable())
        if (spec.commands & command) out.push_back(&spec);
    return out;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Words inside a single-quoted zsh word, on one line; in an option's brackets (`bracketed`) no
// bracket, colon or backslash is left bare either.
std::string zshWords(std::string_view help, bool bracketed)
{
    std::string out;
    for (char c : help) {
        if (bracketed && (c == '[' || c == ']' || c == ':' || c == '\\')) out += '\\';
        if (c == '\'')
            out += "'\\''";
        else
            out += c == '\n' ? ' ' : c;
    }
    return out;
}

} // namespace

std::vector<ManualPage> manualPages(std::string_view version)
{
    std::vector<ManualPage> pages;
    for (const CommandSpec &spec : commandTable())
        pages.push_back({pageName(spec.command) + ".1", manualPage(spec, version)});
    return pages;
}

std::string bashCompletion(const std::vector<std::string> &kinds)
{
    std::vector<std::string> commands;
    for (const CommandSpec &spec : commandTable())
        if (spec.command) commands.push_back(std::string(commandName((Command)spec.command)));
    std::string out =
        "# bash completion for pavocals, made by pavocals --generate bash from the command's\n"
        "# option table.\n"
        "_pavocals()\n"
        "{\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "    if ((cword == 1)); then\n"
        "        COMPREPLY=($(compgen -W '" + joined(commands) + " --help --version' -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    local i\n"
        "    for ((i = 2; i < cword; i++)); do\n"
        "        if [[ ${words[i]} == -- ]]; then\n"
        "            _filedir\n"
        "            return\n"
        "        fi\n"
        "    done\n"
        "    case ${words[1]} in\n";
    for (const CommandSpec &spec : commandTable()) {
        if (!spec.command) continue;
        std::vector<std::string> names, kindOptions, folderOptions, otherOptions;
        for (const OptionSpec *option : optionsOf(spec.command)) {
            names.push_back(std::string(option->name));
            if (!option->shortName.empty()) names.push_back(std::string(option->shortName));
            std::vector<std::string> *into = nullptr;
            switch (valueKind(*option)) {
            case ValueKind::None: break;
            case ValueKind::Kind: into = &kindOptions; break;
            case ValueKind::Folder: into = &folderOptions; break;
            case ValueKind::Other: into = &otherOptions; break;
            }
            if (!into) continue;
            into->push_back(std::string(option->name));
            if (!option->shortName.empty()) into->push_back(std::string(option->shortName));
        }
        names.push_back("--");
        auto arm = [](const std::vector<std::string> &options, const std::string &action) {
            std::string pattern;
            for (const std::string &o : options) pattern += (pattern.empty() ? "" : " | ") + o;
            return options.empty() ? std::string()
                                   : "            " + pattern + ")\n                " + action +
                                         "\n                return\n                ;;\n";
        };
        out += "    " + std::string(commandName((Command)spec.command)) + ")\n";
        out += "        case $prev in\n";
        out += arm(kindOptions, "COMPREPLY=($(compgen -W '" + joined(kinds) + "' -- \"$cur\"))");
        out += arm(folderOptions, "_filedir -d");
        out += arm(otherOptions, ":");
        out += "        esac\n";
        out += "        $split && return\n";
        out += "        if [[ $cur == -* ]]; then\n";
        out += "            COMPREPLY=($(compgen -W '" + joined(names) + "' -- \"$cur\"))\n";
        out += "            return\n";
        out += "        fi\n";
        out += "        ;;\n";
    }
    out += "    *)\n"
           "        return\n"
           "        ;;\n"
           "    esac\n"
           "    _filedir\n"
           "}\n"
           "complete -F _pavocals pavocals\n";
    return out;
}

std::string zshCompletion(const std::vector<std::string> &kinds)
{
    std::string out = "#compdef pavocals\n"
                      "# zsh completion for pavocals, made by pavocals --generate zsh from the\n"
                      "# command's option table.\n"
                      "\n"
                      "_pavocals() {\n"
                      "    local -a commands\n"
                      "    commands=(\n";
    for (const CommandSpec &spec : commandTable())
        if (spec.command)
            out += "        '" + std::string(commandName((Command)spec.command)) + ":" +
                   zshWords(spec.summary, false) + "'\n";
    out += "    )\n"
           "    if (( CURRENT == 2 )); then\n"
           "        if [[ $PREFIX == -* ]]; then\n"
           "            compadd -- --help --version\n"
           "        else\n"
           "            _describe -t commands 'pavocals command' commands\n"
           "        fi\n"
           "        return\n"
           "    fi\n"
           "    local command=$words[2]\n"
           "    shift words\n"
           "    (( CURRENT-- ))\n"
           "    case $command in\n";
    for (const CommandSpec &spec : commandTable()) {
        if (!spec.command) continue;
        out += "    " + std::string(commandName((Command)spec.command)) + ")\n";
        out += "        _arguments -S \\\n";
        for (const OptionSpec *option : optionsOf(spec.command)) {
            const ValueKind value = valueKind(*option);
            const std::string longForm = std::string(option->name) + (value == ValueKind::None ? "" : "=");
            const std::string shortForm =
                option->shortName.empty()
                    ? ""
                    : std::string(option->shortName) + (value == ValueKind::None ? "" : "+");
            std::string action;
            switch (value) {
            case ValueKind::None: break;
            case ValueKind::Kind: action = ":" + std::string(option->value) + ":(" + joined(kinds) + ")"; break;
            case ValueKind::Folder: action = ":" + std::string(option->value) + ":_files -/"; break;
            case ValueKind::Other: action = ":" + std::string(option->value) + ": "; break;
            }
            const std::string repeat = option->repeatable ? "*" : "";
            const std::string described = "[" + zshWords(option->help, true) + "]" + action;
            out += "            ";
            if (shortForm.empty())
                out += "'" + repeat + longForm + described + "'";
            else
                out += "'(" + std::string(option->shortName) + " " + std::string(option->name) +
                       ")'{" + repeat + shortForm + "," + repeat + longForm + "}'" + described + "'";
            out += " \\\n";
        }
        out += "            '*:file:_files'\n";
        out += "        ;;\n";
    }
    out += "    esac\n"
           "}\n"
           "\n"
           "_pavocals \"$@\"\n";
    return out;
}

} // namespace pavo::cli
