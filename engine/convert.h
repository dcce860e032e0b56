// The conversion engine's one pipeline, which every face calls: inputs opened by their content,
// each page read (its G4 data copied untouched where the output takes it, else decoded, or read
// as a grey preview), passed through the stages (stages.h), and written to a sink: one file, a
// document of pages (PDF, TIFF), or a folder of files. An output is written under a temporary
// name in its folder and renamed only when complete, so that its name never holds a half-written
// file; a failure names the file (and the page) it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "input.h"
#include "kinds.h"
#include "options.h"
#include "outcome.h"

namespace pavo {

// Where one conversion's output goes: a named file, or "-" for standard output. A host with a
// stream of its own has the engine write a file and copies it (the C face does).
struct Destination {
    std::string path;
};

// The named inputs ("-": standard input) into one output of kind `to`. A document kind (PDF,
// TIFF) takes every page of every input, in order (options.page picks one of each); any other
// kind takes one input's page.
Outcome convert(const std::vector<std::string> &inputs, const Destination &output, Kind to,
                const ConvertOptions &options);

// An image in memory (a host's raster, its records with it), named `name` in messages, as a
// one-page input; options.preview writes its grey preview.
Outcome convertImage(Bitmap &&image, const std::string &name, const Destination &output, Kind to,
                     const ConvertOptions &options);

// One input into a folder: a document kind gets one file of its pages, any other kind a file for
// each page (named by pageOutputName) or, for an input of one page or with options.page, one
// file named after the input. One outcome for each file.
std::vector<Outcome> convertIntoFolder(const std::string &input, const std::string &folder,
                                       Kind to, const ConvertOptions &options);

// The grey preview of an input's page (options.page, else the first), into memory, turned
// upright with options.autoOrient.
Outcome previewInto(const std::string &input, const ConvertOptions &options, GreyImage &grey);

// The name of an input's file in a folder: its own name with the kind's extension.
std::string folderOutputName(const std::string &folder, const std::string &input, Kind to);

// A converted page's name: for page 1 (from 0: 0) of 12, "out/set.cal" is "out/set-p001.cal";
// the number counts from 1 and has as many digits as the page count, and at least PAGE_DIGITS.
constexpr int PAGE_DIGITS = 3;
std::string pageOutputName(const std::string &output, int32_t page, int32_t pages);

} // namespace pavo
