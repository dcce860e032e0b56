// An input as the engine reads it: opened once, its kind told from its first bytes (the module's
// kinds by fltInfo), its pages counted, and a page read whole or as its grey preview. The size is
// checked against the limits and the job admitted to the memory budget once, between the page's
// header and its pixels. Also `info`'s description of a file, from its headers alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "input.h"
#include "kinds.h"
#include "memory.h"
#include "preview.h"

namespace pavo {

struct Source {
    Input input;
    const KindInfo *reader = nullptr; // the row that reads it (Cals1's for the module's kinds)
    int32_t pages = 1;
};

// Opens the named input ("-": standard input, read whole) and counts its pages; `password`
// opens an encrypted document.
Problem openSource(const std::string &name, Source &source, JobMemory *job,
                   const std::string &password = {});

// What the admission of a page reserves beside the page's own raster.
struct MemoryPlan {
    JobMemory *job = nullptr; // null: nothing is counted
    bool turns = false;       // the image is turned upright afterwards: a raster more
    bool codecWrites = false; // the output is coded by the codec
    const KindInfo *output = nullptr; // what the image is fitted to afterwards
};

// Reads page `page` (from 0) into image, its records included; `kind` is the kind read.
Problem readBitmap(const Source &source, int32_t page, Bitmap &image, Kind &kind,
                   const Limits &limits, const MemoryPlan &memory, uint32_t workers);

// Reads page `page` as its grey preview: the module's kinds and G4 strips reduced by the codec as
// it decodes, the rest read whole and reduced; then resampled to the plan's size. The resolution
// is the input's, scaled exactly with each side.
Problem readPreview(const Source &source, int32_t page, GreyImage &grey, Kind &kind,
                    const PreviewRequest &request, const Limits &limits,
                    const MemoryPlan &memory, uint32_t workers);

// What a file is, for `info`: one for each page.
struct Description {
    Kind kind = Kind::Pbm;
    std::string formatName;
    int32_t formatCode = 0; // the module's code; 0 for the outside kinds
    int32_t width = 0;
    int32_t height = 0;
    Resolution resolution;
    int32_t viewPerspective = 1;
    CalsRecords calsRecords; // the CALS header's, or those a TIFF, PNG or PDF carried
    // A PDF page that shows part of its image: the box that cuts it ("CropBox") and the whole
    // image's size.
    std::string box;
    int32_t imageWidth = 0, imageHeight = 0;
    Problem problem; // a page that cannot be read: why (the rest is not filled)
};

// Every page of the file, a bad one with its problem among the good; a problem of the whole
// file (it cannot be opened, its pages cannot be counted, its one page cannot be read) in the
// result. What the file was read in spite of (a page list cut short) goes to `notes`, in words;
// `password` opens an encrypted document.
Problem describeFile(const std::string &path, std::vector<Description> &pages,
                     std::vector<std::string> *notes = nullptr, const std::string &password = {});

} // namespace pavo
