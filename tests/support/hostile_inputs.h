// Small files that claim or inflate to far more than they hold, and damaged ones, made here
// rather than stored: the tests run the command on them, and bench/hostile.sh measures the
// command on the same files (hostile_inputs, a program that writes them all into a folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

// `prefix`, `size` bytes of `fill` and `suffix` through zlib's deflate, made piece by piece so
// that they are never held whole.
Bytes deflated(uint64_t size, uint8_t fill, const std::string &prefix = {},
               const std::string &suffix = {});

// A PDF of the given objects (1 the catalog), numbered from 1 in order, each its text between
// "N 0 obj" and "endobj"; a stream's object gives its dictionary and its data.
struct PdfObject {
    std::string text;
    Bytes stream; // a stream's data, when `isStream`
    bool isStream = false;
    PdfObject(std::string object) : text(std::move(object)) {}
    PdfObject(std::string dictionary, Bytes data, bool)
        : text(std::move(dictionary)), stream(std::move(data)), isStream(true)
    {
    }
};
Bytes pdfFile(const std::vector<PdfObject> &objects);

// A page of one 8 x 8 G4 image (all white), drawn by `content`, as the objects 3 (the page),
// 4 (its content) and 5 (the image) of a file whose pages object is 2.
std::vector<PdfObject> oneImagePage(const Bytes &content, const std::string &contentFilter);

// The cases, by name.
Bytes contentBombPdf(uint64_t blanks);          // "q ... /Im0 Do Q" and blanks, Flate
Bytes lookupBombPdf(uint64_t lookupBytes);      // an Indexed lookup stream that inflates large
Bytes widePreviewPdf(int64_t width, int64_t height); // a Flate image of that size, a few bytes
Bytes largeXmpPdf(uint64_t xmpBytes);           // a valid G4 page, an XMP packet of that size
Bytes pageTwicePdf();                            // one page object listed twice in /Kids
Bytes wideHeaderPbm();                           // P4, 2147483647 x 1, no pixels
Bytes escapingFilterPdf();                       // an image filter named with ESC sequences
Bytes escapingOperatorPdf();                     // an unknown operator with an ESC in it

// A G4 TIFF of one strip of `height` rows of `width` (every row a black run and a white one),
// declaring `declaredHeight` rows, its strip cut to `keepBytes` (0: whole) and its byte count
// saying so.
Bytes g4Tiff(uint32_t width, uint32_t height, uint32_t declaredHeight, double keepShare);
// A TIFF of `pages` 8 x 8 bilevel uncompressed directories; with `loop`, the last points back
// to the first.
Bytes manyPageTiff(uint32_t pages, bool loop);
// A PDF of `pages` pages, each one 8 x 8 G4 image of its own.
Bytes manyPagePdf(uint32_t pages);

// Every case above written into `folder` under its file name; the names, in order. With
// `pages`, the two documents of that many pages instead (pages.tif, pages.pdf).
std::vector<std::string> writeAll(const std::string &folder);
std::vector<std::string> writeDocuments(const std::string &folder, uint32_t tiffPages,
                                        uint32_t pdfPages);

} // namespace hostile
