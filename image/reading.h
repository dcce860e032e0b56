// What every reader of a kind is given and gives back. A reader reads the header, hands it to
// the pipeline's admission (the size against the limits, the job against the memory budget) and
// only then takes pixel memory and reads the pixels; without an admission it reads the header
// alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bitmap.h"
#include "memory.h"

namespace pavo {

// What a file says before its pixels.
struct ImageHeader {
    int64_t width = 0;
    int64_t height = 0;
    Resolution resolution;
    int32_t viewPerspective = 1; // TIFF's orientation codes 1 to 8
    uint64_t working = 0;        // what the reader needs beside the raster to read the pixels
    int32_t formatCode = 0;      // the module's kinds: the code fltInfo reported
    std::string formatName;      // the module's kinds: the name fltInfo reported
    CalsRecords calsRecords;     // a CALS header's records, or those a TIFF or PNG carried
    // A page that shows part of its image (a PDF's crop box): the box that cuts it, and the
    // whole image's size; width and height are the part's.
    std::string box;
    int64_t imageWidth = 0, imageHeight = 0;
};

// A preview's grey boxes, offered to a reader that can reduce as it decodes (the module's kinds,
// G4 strips): the admission sets the factor and the pixels, ceil(width / factor) x
// ceil(height / factor) bytes; such a reader then fills them instead of the bitmap and says so.
struct GreyTarget {
    int32_t factor = 0;
    uint8_t *pixels = nullptr;
    bool done = false;       // the reader reduced into the pixels; the bitmap is left empty
    bool incomplete = false; // the codec decoded only part of the image
};

// The pipeline's one check between a header and its pixels.
using AdmitImage = std::function<Problem(const ImageHeader &header)>;

struct ReadOptions {
    const AdmitImage *admit = nullptr; // null: the header alone is read
    JobMemory *job = nullptr;          // what the reader's own buffers count against
    uint32_t workers = 0; // the conversion's workers: the codec's decode (0: one per core)
    int32_t page = 0;     // of a document of pages (PDF, TIFF), counting from 0
    GreyTarget *reduce = nullptr; // a preview's, for the readers that reduce
    // The size limits the admission applies, for a reader that looks at its file's length
    // before the admission (a header may claim more rows than its file holds): a size above
    // them is still told as such, not as a file cut short.
    const Limits *limits = nullptr;
};

// The grey rule of every reader: a level below the middle of its range is black, and a pixel
// less than half opaque is white.
constexpr unsigned GREY_MIDDLE = 128; // of 8-bit levels; wider levels keep their high byte

// A colour's grey level by its luminance, 0 to 255 from 8-bit red, green and blue, weighed as
// libpng weighs them (BT.709) when it makes a colour image grey: the one rule for every palette
// (PNG's, a palette TIFF's), whose colours below GREY_MIDDLE are black.
constexpr unsigned colourLevel(unsigned red, unsigned green, unsigned blue)
{
    return (6968 * red + 23434 * green + 2366 * blue + 16384) >> 15;
}

} // namespace pavo
