// Readers and writers of the outside kinds: PBM by hand, PNG through libpng, TIFF through
// libtiff. A reader reads the header, hands it to the pipeline's admission (the size against
// the limits, the job against the memory budget) and only then takes pixel memory and reads
// the pixels; without an admission it reads the header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "input.h"
#include "memory.h"

namespace pavo {

// What a file says before its pixels.
struct ImageHeader {
    int64_t width = 0;
    int64_t height = 0;
    int32_t dpi = 0;             // 0 when the file does not say
    int32_t viewPerspective = 1; // TIFF's orientation codes 1 to 8
    uint64_t working = 0;        // what the reader needs beside the raster to read the pixels
    int32_t formatCode = 0;      // the module's kinds: the code fltInfo reported
    std::string formatName;      // the module's kinds: the name fltInfo reported
    CalsRecords calsRecords;     // a CALS header's records, or those a TIFF or PNG carried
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
};

// The grey rule of every reader: a level below the middle of its range is black, and a pixel
// less than half opaque is white.
constexpr unsigned GREY_MIDDLE = 128; // of 8-bit levels; wider levels keep their high byte

// Whether a file's first bytes are of the kind.
bool isPbm(const uint8_t *head, size_t size);
bool isPng(const uint8_t *head, size_t size);
bool isTiff(const uint8_t *head, size_t size);

Problem readPbm(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options);
Problem readPng(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options);
Problem readTiff(const Input &input, ImageHeader &header, Bitmap &image,
                 const ReadOptions &options);
// The directories of a TIFF, each a page; refused above the page limit or on a loop.
Problem countTiffPages(const Input &input, int32_t &pages);

// Each writer writes to the open file descriptor from its current position and leaves it open.
// PBM is written raw (P4); a comment carries the resolution and the view perspective, which
// other readers pass over.
Problem writePbm(int fd, const Bitmap &image);
// 1-bit greyscale, with pHYs for the resolution and an eXIf Orientation for the view
// perspective when it is not 1; deflated on `workers` workers (0: one per core, up to 8).
Problem writePng(int fd, const Bitmap &image, JobMemory *job, uint32_t workers);
// 8-bit grey, with pHYs and eXIf as writePng's.
Problem writeGreyPng(int fd, const GreyImage &image, JobMemory *job, uint32_t workers);
// Baseline grey JPEG through libjpeg at `quality` (1 to 100), the resolution in its JFIF header
// when it fits there and an Exif orientation when the view perspective is not 1.
Problem writeJpeg(int fd, const GreyImage &image, int quality);
// The Exif block (a little TIFF file) that gives an orientation, for PNG's eXIf and JPEG's APP1.
std::vector<uint8_t> exifOrientationBlock(int32_t perspective);
// Bilevel G4 with the fax convention (min-is-white), one strip, coded by our codec on
// `workers` workers (0: one per core). The file must allow seeking.
Problem writeTiff(int fd, const std::string &name, const Bitmap &image, uint32_t workers);
// The same file around G4 data coded elsewhere, its strip as given; `facts` gives the tags (its
// pixels are not read). minIsBlack: the data's black runs show white.
Problem writeRawG4Tiff(int fd, const std::string &name, const Bitmap &facts, const uint8_t *data,
                       size_t size, bool minIsBlack);
// Several pages into one TIFF, one G4 directory each, as writeTiff writes its one: page(k, image)
// reads page k into image, which is written and let go before the next is read. Page k of n
// carries PageNumber k, n.
using NextPage = std::function<Problem(size_t index, Bitmap &page)>;
Problem writeTiffPages(int fd, const std::string &name, size_t count, const NextPage &page,
                       uint32_t workers);
// A one-page PDF of the image, its G4 stream coded by our codec (see pdf_document.h).
Problem writePdf(int fd, const Bitmap &image, uint32_t workers);

// A TIFF's first image when it is one G4 strip that a PDF can take as it is.
struct G4Strip {
    int32_t width = 0, height = 0, dpi = 0, viewPerspective = 1;
    uint64_t offset = 0, size = 0; // of the strip in the file
    bool blackIs1 = false;         // min-is-black: the coded black runs are white
    CalsRecords records;           // those the TIFF carried (header_records.h)
};
bool findG4Strip(const Input &input, G4Strip &strip);

} // namespace pavo
