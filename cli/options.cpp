#include "options.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace pavo::cli {

namespace {

// The help's column where an option's words begin.
constexpr size_t HELP_COLUMN = 21;

const std::vector<OptionSpec> TABLE = {
    {"--verbose", "", "", INFO, false, "and below each file the CALS header's sixteen records"},
    {"--json", "", "", INFO, false,
     "one JSON object per line instead, with the header's records"},
    {"--to", "", "FORMAT", CONVERT, false,
     "cals1, cals2, tiledg4, pbm, png, tiff, pdf, jpeg or iiif; without it\n"
     "OUT's extension decides: .cal .cals (CALS Type 1), .tg4, .pbm, .png,\n"
     ".tif .tiff, .pdf, .jpg .jpeg (a grey preview, at 1/1 without --fit\n"
     "or --scale); iiif makes OUT a folder of IIIF tiles and info.json for\n"
     "any web server (the page upright)"},
    {"--base-url", "", "URL", CONVERT, false,
     "the URL an iiif output's folder is served under, for its info.json\n"
     "(default: the folder's name alone)"},
    {"--pdfa", "", "", CONVERT, false,
     "a PDF output is PDF/A-2b (archival: metadata and a grey profile)"},
    {"--dpi", "", "N", CONVERT, false,
     "the output's resolution, both ways, instead of the input's (1 to\n"
     "65535)"},
    {"--auto-orient", "", "", CONVERT, false,
     "turn the pixels upright instead of carrying the view perspective"},
    {"--page", "", "N", CONVERT, false,
     "the page of a PDF or TIFF of several to convert (from 1), of each\n"
     "input; without it a PDF or TIFF output takes every page, any other\n"
     "output the first, and -o DIR every page, each its own file\n"
     "(set.pdf gives set-p001.cal, set-p002.cal, ...)"},
    {"--header", "", "KEY=VALUE", CONVERT, true,
     "set a record of the CALS header of a CALS output, or of those a\n"
     "TIFF, PNG or PDF keeps, such as srcdocid=DOC-1 (repeatable); the\n"
     "input's records are carried"},
    {"--force", "-f", "", CONVERT, false, "replace an existing output"},
    {"--strict", "", "", CONVERT, false,
     "an incomplete image is a failure, and nothing is written; so is a\n"
     "resolution the output cannot keep"},
    {"--max-pixels", "", "N", CONVERT, false, "refuse larger images (default 4294967296)"},
    {"--max-memory", "", "N", CONVERT, false,
     "the memory all conversions of the run may hold at once, in bytes or\n"
     "with K, M or G, at least 1M (default: half the machine's memory);\n"
     "larger images fail, and parallel jobs wait for each other"},
    {"--threads", "", "N", CONVERT, false,
     "workers of one conversion: coding, deflating, turning (default: one\n"
     "per core; 1 in a parallel batch)"},
    {"--fit", "", "N", CONVERT, false,
     "a grey preview whose larger side is N pixels (a smaller image keeps\n"
     "its size), each pixel the share of white it covers"},
    {"--scale", "", "1/N", CONVERT, false, "a grey preview of 1/N the size, each pixel the mean of N x N"},
    {"--threshold", "", "", CONVERT, false,
     "a preview made bilevel again (below mid-grey is black), for a\n"
     "bilevel output (CALS, tiled G4, PBM, TIFF, PDF) and PNG; PNG and\n"
     "JPEG hold the grey without it, and JPEG holds no bilevel image"},
    {"--quality", "", "Q", CONVERT, false,
     "a JPEG output's quality, 1 to 100 (default 90); JPEG only"},
    {"--manifest", "", "FILE", CONVERT, false,
     "append to FILE a line of JSON for each page written: the input and\n"
     "the output with their sizes and SHA-256, the image's facts and\n"
     "records, a SHA-256 of its pixels as read and as written, the\n"
     "warnings; an output whose lines still hold is not written again"},
    {"--verify", "", "", CONVERT, false,
     "read every output back before it is named and compare its pixels\n"
     "with what it should hold; one that differs fails and is not kept"},
    {"--output-dir", "-o", "DIR", CONVERT, false,
     "convert every input into DIR (made if missing), named after it with\n"
     "the new extension"},
    {"--jobs", "-j", "N", CONVERT, false,
     "files converted at a time with -o (default: one per core)"},
    {"--password", "", "PASSWORD", INFO | CONVERT, false,
     "the password of encrypted PDF inputs; every user sees it in the list of\n"
     "processes: prefer --password-file or $PAVOCALS_PDF_PASSWORD"},
    {"--password-file", "", "FILE", INFO | CONVERT, false,
     "the password of encrypted PDF inputs: the first line of FILE"},
    {"--port", "", "N", VIEW | SERVE, false, "the port (default 0: one the system picks)"},
    {"--bind", "", "ADDR", SERVE, false,
     "the address to listen on (default 127.0.0.1: this machine only; 0.0.0.0\n"
     "for every IPv4 network, :: for every IPv6 one)"},
    {"--base-url", "", "URL", SERVE, false,
     "the URL clients reach DIR by, for the ids of info.json and manifests\n"
     "(give it behind a proxy or a cache); default http:// and the Host asked"},
    {"--decodes", "", "N", SERVE, false,
     "requests answered at once, each decoding at most one image (default:\n"
     "one per core, at most 4); each may hold a region's pixels, so fewer\n"
     "hold less memory; beyond eight waiting for each, 503 and Retry-After"},
    {"--site", "", "DIR", VIEW, false,
     "the built viewer (scripts/build_web.sh); default $PAVOCALS_VIEWER, else\n"
     "the installed one, else the source tree's build-web/site"},
    {"--help", "", "", INFO | CONVERT | VIEW | SERVE, false, "this text"},
};

// The command's words, and each subcommand's: what its help says besides its options.
const std::vector<CommandSpec> COMMANDS = {
    {0, "inspect and convert CALS raster, tiled G4 and other bilevel images",
     "pavocals info [--json] [--verbose] FILE...\n"
     "pavocals convert IN OUT [options]\n"
     "pavocals convert IN... OUT.pdf|OUT.tif [options]\n"
     "pavocals convert IN... -o DIR --to FORMAT [options]\n"
     "pavocals view [--port N] [--site DIR] FILE...\n"
     "pavocals serve DIR [--port N] [--bind ADDR] [--base-url URL] [--decodes N]\n"
     "pavocals --help | --version | COMMAND --help",
     "pavocals: inspect and convert bilevel images: CALS raster Type 1 and Type 2, tiled G4,\n"
     "PBM, PNG, TIFF and PDF; a PDF is read when its pages each hold one bilevel image.\n"
     "\n"
     "Commands:\n"
     "  info FILE...       what each file is: kind, size, resolution, view perspective\n"
     "  convert IN OUT     convert one file; OUT's extension or --to gives the kind\n"
     "  convert IN... OUT  several files into one PDF or TIFF, every page of each, in order\n"
     "  convert IN... -o DIR --to FORMAT\n"
     "                     convert many files into DIR, several at a time\n"
     "  view FILE...       show CALS and tiled G4 files in the browser, served on 127.0.0.1\n"
     "  serve DIR          serve every image under DIR over HTTP by the IIIF Image API 3.0\n"
     "\n"
     "Inputs are recognised by their content, not by their names.\n"
     "Run 'pavocals COMMAND --help' for a command's options.\n",
     ""},
    {INFO, "tell what each file is: kind, size, resolution, view perspective",
     "pavocals info [--json] [--verbose] FILE...",
     "Prints one line per file, such as\n"
     "  plan.cal: CALS Raster (50), 1728 x 2200, 200 dpi, view perspective 1\n"
     "and, for a PDF or TIFF of several pages, one line per page, such as\n"
     "  set.pdf: page 2 of 3: PDF, 1728 x 2200, 200 dpi, view perspective 1\n"
     "A resolution that differs across and down is told as both: 204 x 98 dpi.\n"
     "\n",
     "\nExit status: 0 when every file was identified, 1 when one was not, 2 a usage error.\n"},
    {CONVERT, "convert CALS, tiled G4, PBM, PNG, TIFF and PDF files, and make previews",
     "pavocals convert IN OUT [options]\n"
     "pavocals convert IN... OUT.pdf|OUT.tif [options]\n"
     "pavocals convert IN... -o DIR --to FORMAT [options]",
     "",
     "\n"
     "A PDF or TIFF output keeps every page of its inputs, in order, unless --page picks one of\n"
     "each. A PDF takes the G4 data of a CALS Type 1 file, a one-strip G4 TIFF or a G4 PDF page\n"
     "as it is, and shows every view perspective upright.\n"
     "\n"
     "The resolution across and down is kept where the output holds both (PDF, TIFF, PNG, PBM,\n"
     "JPEG). CALS and tiled G4 hold one: an image whose rows lie a whole number of times further\n"
     "apart than its columns (a fax's 204 x 98 dpi) has each row written that many times; any\n"
     "other is written at its horizontal resolution, with a warning (refused with --strict).\n"
     "\n"
     "IN may be - for standard input (PBM, PNG or TIFF), OUT may be - for standard output (PBM\n"
     "or PNG, with --to). An output that exists and is not a regular file is never replaced; a\n"
     "symbolic link is followed, and a replaced file keeps its mode and owner. A resolution the\n"
     "output cannot store is clamped, with a warning (refused with --strict).\n"
     "\n"
     "Exit status: 0 done, 1 failed, 2 usage error, 3 an image was incomplete (written),\n"
     "130, 143 or 129 interrupted by SIGINT, SIGTERM or SIGHUP (temporary files removed).\n"},
    {VIEW, "show CALS and tiled G4 files in the browser viewer, served on 127.0.0.1",
     "pavocals view [--port N] [--site DIR] FILE...",
     "Serves the browser viewer and the FILEs on 127.0.0.1 and prints the address to open;\n"
     "the page shows the files as pages. Nothing is served to other machines, and nothing but\n"
     "the viewer's files and the FILEs named here, to a request that carries the address's\n"
     "token. Stop with Ctrl-C.\n"
     "\n",
     "\nExit status: 1 when it cannot serve (no built viewer, a FILE that is not a regular\n"
     "file, the port taken), 2 a usage error, 130, 143 or 129 when stopped by SIGINT, SIGTERM\n"
     "or SIGHUP.\n"},
    {SERVE, "serve CALS, tiled G4, TIFF and PDF images by the IIIF Image API 3.0",
     "pavocals serve DIR [--port N] [--bind ADDR] [--base-url URL] [--decodes N]",
     "Serves every image under DIR that pavocals reads (CALS Type 1 and Type 2, tiled G4, and\n"
     "the pages of TIFF and PDF files) by the IIIF Image API 3.0 at level 2, with a IIIF\n"
     "Presentation 3 manifest for each file, and prints the address; each request is a line of\n"
     "the common log format on standard output. An image's identifier is its path below DIR,\n"
     "percent-encoded; a later page of a document is the path followed by ;N. Nothing outside\n"
     "DIR is served. Stop with Ctrl-C.\n"
     "\n",
     "\n"
     "  /ID/info.json                                       the image service\n"
     "  /ID/REGION/SIZE/ROTATION/QUALITY.FORMAT             an image (png or jpg)\n"
     "  /ID/manifest.json                                   the file's manifest\n"
     "\n"
     "Exit status: 1 when it cannot serve (DIR not a folder, the port taken), 2 a usage error,\n"
     "130, 143 or 129 when stopped by SIGINT, SIGTERM or SIGHUP.\n"},
};

const std::string NONE;

const OptionSpec *findOption(Command command, std::string_view name, bool shortForm)
{
    for (const OptionSpec &spec : TABLE)
        if ((spec.commands & command) && (shortForm ? spec.shortName : spec.name) == name)
            return &spec;
    return nullptr;
}

// The edits that turn one name into the other (letters added, dropped or changed).
size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What an unknown option was most likely meant to be: an option of another subcommand by that
// name, else the command's own option nearest in spelling, when it is near enough to be a slip.
std::string unknownOptionHint(Command command, std::string_view name)
{
    for (const OptionSpec &spec : TABLE)
        if (!(spec.commands & command) && (spec.name == name || spec.shortName == name)) {
            std::string others;
            for (Command other : {INFO, CONVERT, VIEW, SERVE})
                if (spec.commands & other)
                    others += (others.empty() ? "" : " and ") + std::string(commandName(other));
            return "; it is an option of " + others;
        }
    const OptionSpec *nearest = nullptr;
    size_t best = SIZE_MAX;
    for (const OptionSpec &spec : TABLE) {
        if (!(spec.commands & command)) continue;
        size_t distance = editDistance(name, spec.name);
        if (distance < best) {
            best = distance;
            nearest = &spec;
        }
    }
    // Two slips, or a third of a longer name (dashes aside), still read as that name.
    const size_t near = std::max<size_t>(2, (name.size() - std::min<size_t>(name.size(), 2)) / 3);
    if (!nearest || best > near) return "";
    return "; did you mean " + std::string(nearest->name) + "?";
}

std::string shownNames(const OptionSpec &spec)
{
    return spec.shortName.empty() ? std::string(spec.name)
                                  : std::string(spec.shortName) + "/" + std::string(spec.name);
}

void helpEntry(std::string &out, std::string_view names, std::string_view words)
{
    std::string line = "  " + std::string(names);
    if (line.size() + 1 < HELP_COLUMN) {
        line.resize(HELP_COLUMN, ' ');
    } else {
        out += line + "\n";
        line = std::string(HELP_COLUMN, ' ');
    }
    size_t at = 0;
    while (at <= words.size()) {
        size_t end = words.find('\n', at);
        if (end == std::string_view::npos) end = words.size();
        out += line + std::string(words.substr(at, end - at)) + "\n";
        line = std::string(HELP_COLUMN, ' ');
        at = end + 1;
    }
}

} // namespace

const std::vector<OptionSpec> &optionTable() { return TABLE; }

const std::vector<CommandSpec> &commandTable() { return COMMANDS; }

const CommandSpec &commandSpec(uint32_t command)
{
    for (const CommandSpec &spec : COMMANDS)
        if (spec.command == command) return spec;
    return COMMANDS.front();
}

std::string usageLines(const CommandSpec &spec)
{
    std::string out;
    size_t at = 0;
    while (at <= spec.usage.size()) {
        size_t end = spec.usage.find('\n', at);
        if (end == std::string_view::npos) end = spec.usage.size();
        out += (out.empty() ? "usage: " : "       ") + std::string(spec.usage.substr(at, end - at)) +
               "\n";
        at = end + 1;
    }
    return out;
}

const std::string &Arguments::value(std::string_view name) const
{
    auto found = values.find(name);
    return found == values.end() || found->second.empty() ? NONE : found->second.front();
}

std::string_view commandName(Command command)
{
    switch (command) {
    case INFO: return "info";
    case CONVERT: return "convert";
    case VIEW: return "view";
    case SERVE: return "serve";
    }
    return "";
}

bool parseArguments(Command command, const std::vector<std::string> &args, Arguments &parsed,
                    std::string &problem)
{
    bool optionsEnd = false;
    for (size_t at = 0; at < args.size(); ++at) {
        const std::string &arg = args[at];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const bool longForm = arg.rfind("--", 0) == 0;
        const size_t equals = longForm ? arg.find('=') : std::string::npos;
        std::string name = longForm ? arg.substr(0, equals) : arg.substr(0, 2);
        const OptionSpec *spec = findOption(command, name, !longForm);
        if (!spec) {
            problem = "unknown option " + (longForm ? name : arg) + " for " +
                      std::string(commandName(command)) +
                      unknownOptionHint(command, longForm ? name : arg.substr(0, 2));
            return false;
        }
        std::string value;
        const bool attached = longForm ? equals != std::string::npos : arg.size() > 2;
        if (spec->value.empty()) {
            if (attached) {
                problem = std::string(spec->name) + " takes no value";
                return false;
            }
        } else if (attached) {
            // "--to=png", and "-j4" as make takes it.
            value = longForm ? arg.substr(equals + 1) : arg.substr(2);
        } else if (at + 1 < args.size()) {
            value = args[++at];
        } else {
            problem = arg + " needs a value";
            return false;
        }
        std::vector<std::string> &values = parsed.values[std::string(spec->name)];
        // A second value would silently win over the first.
        if (!values.empty() && !spec->repeatable) {
            problem = shownNames(*spec) + " is given twice (a name that begins with - goes after --)";
            return false;
        }
        values.push_back(value);
    }
    return true;
}

std::string commandHelp(Command command, std::string_view before, std::string_view after)
{
    std::string out(before);
    for (const OptionSpec &spec : TABLE) {
        if (!(spec.commands & command)) continue;
        std::string names = spec.shortName.empty()
                                ? std::string(spec.name)
                                : std::string(spec.shortName) + ", " + std::string(spec.name);
        if (!spec.value.empty()) names += " " + std::string(spec.value);
        helpEntry(out, names, spec.help);
    }
    helpEntry(out, "--", endOfOptionsHelp());
    out += after;
    return out;
}

std::string_view endOfOptionsHelp() { return "what follows are file names, even when they begin with -"; }

std::string commandHelp(Command command)
{
    const CommandSpec &spec = commandSpec(command);
    return commandHelp(command, usageLines(spec) + "\n" + std::string(spec.before), spec.after);
}

std::string mainHelp()
{
    const CommandSpec &spec = commandSpec(0);
    return usageLines(spec) + "\n" + std::string(spec.before);
}

} // namespace pavo::cli
