#include "kinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>

#include "pavocals.h"

namespace pavo {

namespace {

struct KindEntry {
    Kind kind;
    std::string_view name;
    std::string_view extension;
};

constexpr std::array<KindEntry, 6> KINDS{{
    {Kind::Cals1, "cals1", ".cal"},
    {Kind::Cals2, "cals2", ".cal"},
    {Kind::TiledG4, "tiledg4", ".tg4"},
    {Kind::Pbm, "pbm", ".pbm"},
    {Kind::Png, "png", ".png"},
    {Kind::Tiff, "tiff", ".tif"},
}};

struct ExtensionEntry {
    std::string_view extension;
    Kind kind;
};

// Type 2 files carry the same extensions as Type 1, so an extension alone always means Type 1.
constexpr std::array<ExtensionEntry, 7> EXTENSIONS{{
    {".cal", Kind::Cals1},
    {".cals", Kind::Cals1},
    {".tg4", Kind::TiledG4},
    {".pbm", Kind::Pbm},
    {".png", Kind::Png},
    {".tif", Kind::Tiff},
    {".tiff", Kind::Tiff},
}};

// PNG's pHYs counts pixels per metre in 31 bits.
constexpr int64_t PNG_MAX_DPI = 54546084; // (2^31 - 1) x 0.0254, rounded down

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint8_t TIFF_LITTLE[4] = {'I', 'I', 42, 0};
constexpr uint8_t TIFF_BIG[4] = {'M', 'M', 0, 42};
constexpr uint8_t BIGTIFF_LITTLE[4] = {'I', 'I', 43, 0};
constexpr uint8_t BIGTIFF_BIG[4] = {'M', 'M', 0, 43};

bool startsWith(const uint8_t *head, size_t size, const uint8_t *magic, size_t length)
{
    return size >= length && std::memcmp(head, magic, length) == 0;
}

} // namespace

std::string_view kindName(Kind kind)
{
    for (const auto &entry : KINDS)
        if (entry.kind == kind) return entry.name;
    return "?";
}

std::optional<Kind> kindFromName(std::string_view name)
{
    for (const auto &entry : KINDS)
        if (entry.name == name) return entry.kind;
    return std::nullopt;
}

std::string_view kindExtension(Kind kind)
{
    for (const auto &entry : KINDS)
        if (entry.kind == kind) return entry.extension;
    return "";
}

std::optional<Kind> kindFromExtension(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string extension(path.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return (char)std::tolower(c); });
    for (const auto &entry : EXTENSIONS)
        if (entry.extension == extension) return entry.kind;
    return std::nullopt;
}

std::string kindNames()
{
    std::string names;
    for (const auto &entry : KINDS) {
        if (!names.empty()) names += ", ";
        names += entry.name;
    }
    return names;
}

std::string knownExtensions()
{
    std::string names;
    for (const auto &entry : EXTENSIONS) {
        if (!names.empty()) names += ", ";
        names += entry.extension;
    }
    return names;
}

bool isModuleKind(Kind kind)
{
    return kind == Kind::Cals1 || kind == Kind::Cals2 || kind == Kind::TiledG4;
}

const pavohost::ModuleKind *moduleKindFor(Kind kind)
{
    switch (kind) {
    case Kind::Cals1: return pavohost::moduleKindNamed("cals1");
    case Kind::Cals2: return pavohost::moduleKindNamed("cals2");
    case Kind::TiledG4: return pavohost::moduleKindNamed("tiledg4");
    default: return nullptr;
    }
}

int32_t moduleFormatCode(Kind kind)
{
    const pavohost::ModuleKind *module = moduleKindFor(kind);
    return module ? module->formatCode : 0;
}

std::optional<ResolutionRange> resolutionRange(Kind kind)
{
    switch (kind) {
    case Kind::TiledG4: return ResolutionRange{1, moduleKindFor(kind)->maxDpi};
    case Kind::Png: return ResolutionRange{1, PNG_MAX_DPI};
    case Kind::Pbm:
    case Kind::Tiff: return ResolutionRange{1, INT32_MAX};
    default: return std::nullopt;
    }
}

std::optional<Kind> sniffOutsideKind(const uint8_t *head, size_t size)
{
    if (size >= 2 && head[0] == 'P' && (head[1] == '1' || head[1] == '4')) return Kind::Pbm;
    if (startsWith(head, size, PNG_SIGNATURE, sizeof PNG_SIGNATURE)) return Kind::Png;
    if (startsWith(head, size, TIFF_LITTLE, 4) || startsWith(head, size, TIFF_BIG, 4) ||
        startsWith(head, size, BIGTIFF_LITTLE, 4) || startsWith(head, size, BIGTIFF_BIG, 4))
        return Kind::Tiff;
    return std::nullopt;
}

} // namespace pavo
