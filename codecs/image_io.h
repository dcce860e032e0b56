// Readers and writers of the outside kinds: PBM by hand, PNG through libpng, TIFF through
// libtiff, JPEG (written only) through libjpeg. Each reader reads as reading.h says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "input.h"
#include "memory.h"
#include "reading.h"

namespace pavo {

// A PNG's pixels as 8-bit grey, as writeGreyPng wrote them: for reading a preview back.
Problem readGreyPng(const Input &input, GreyImage &image, JobMemory *job);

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
// Small PNGs into memory (a tile): 1-bit or 8-bit grey, no pHYs nor eXIf, deflated quickly at
// once by a compressor each thread keeps.
Problem pngInMemory(const Bitmap &image, std::string &out);
Problem greyPngInMemory(const GreyImage &image, std::string &out);
// Baseline grey JPEG through libjpeg at `quality` (1 to 100), the resolution in its JFIF header
// when it fits there and an Exif orientation when the view perspective is not 1.
Problem writeJpeg(int fd, const GreyImage &image, int quality);
// The Exif block (a little TIFF file) that gives an orientation, for PNG's eXIf and JPEG's APP1,
// and with `resolution` the exact resolution as well, for a JPEG whose JFIF cannot hold it.
std::vector<uint8_t> exifBlock(int32_t perspective, const Resolution *resolution = nullptr);
// Bilevel G4 with the fax convention (min-is-white), one strip, coded by our codec on
// `workers` workers (0: one per core). The file must allow seeking.
Problem writeTiff(int fd, const std::string &name, const Bitmap &image, uint32_t workers);
// The same file around G4 data coded elsewhere, its strip as given; `facts` gives the tags (its
// pixels are not read). minIsBlack: the data's black runs show white.
Problem writeRawG4Tiff(int fd, const std::string &name, const Bitmap &facts, const uint8_t *data,
                       size_t size, bool minIsBlack);
// Several pages into one TIFF, one G4 directory each, as writeTiff writes its one, each written
// as it comes. A page is its image, or G4 data coded elsewhere with the image's facts (its pixels
// are not read), as writeRawG4Tiff takes it. Page k of n carries PageNumber k, n.
struct TiffPage {
    Bitmap image;
    std::vector<uint8_t> coded; // the strip as it is, when given
    bool minIsBlack = false;    // the coded black runs show white
};
struct TiffPages;
struct TiffPagesCloser {
    void operator()(TiffPages *pages) const;
};
using TiffPagesHandle = std::unique_ptr<TiffPages, TiffPagesCloser>;
Problem tiffPagesBegin(int fd, const std::string &name, TiffPagesHandle &pages);
Problem tiffPagesAdd(TiffPages &pages, const TiffPage &page, size_t index, size_t count,
                     uint32_t workers);
Problem tiffPagesFinish(TiffPages &pages);

// A TIFF's page (from 0) when it is one G4 strip that a PDF can take as it is.
struct G4Strip {
    int32_t width = 0, height = 0, viewPerspective = 1;
    Resolution resolution;
    uint64_t offset = 0, size = 0; // of the strip in the file
    bool blackIs1 = false;         // min-is-black: the coded black runs are white
    CalsRecords records;           // those the TIFF carried (header_records.h)
};
bool findG4Strip(const Input &input, int32_t page, G4Strip &strip);

} // namespace pavo
