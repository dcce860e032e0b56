// The stages between a page's read and its writing, the same for every output and every face: an
// incomplete image refused or told, the resolution --dpi gives, the turn upright, the records
// --header sets, and the fit to what the output's kind holds (its sizes, whole bytes per row,
// view perspective and resolution).
#pragma once

#include <string>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "kinds.h"
#include "options.h"
#include "outcome.h"

namespace pavo {

// What a page's stages need to know of where it comes from and goes.
struct PageRoute {
    const std::string &input;  // the file read
    int32_t page;              // its page, from 0; -1 when the input has one
    const KindInfo &to;        // the output's kind
    const std::string &output; // what warnings about the output name
};

// The stages for a bilevel image. A failure names the input or the output it is about.
Failure finishBitmap(Bitmap &image, const PageRoute &route, const ConvertOptions &options,
                     Outcome &outcome);

// The stages for a preview's grey image, then bilevel again for a kind that holds no grey.
// `bilevel` is left empty when the grey image is to be written as it is.
Failure finishGrey(GreyImage &grey, Bitmap &bilevel, const PageRoute &route,
                   const ConvertOptions &options, Outcome &outcome);

// How many times each row of an image of this resolution is written to a kind that holds one
// resolution, so that its proportions are kept: a fax of 204 x 98 dpi has its rows twice as far
// apart as its columns, and goes to CALS with each row twice. 1 for every other case.
int32_t rowCopiesFor(const KindInfo &kind, const Resolution &resolution);

// The rule for the kinds that hold one resolution, apart: rows repeated, or the horizontal
// density written with a warning (refused when strict).
Problem fitOneResolution(Bitmap &image, const KindInfo &to, bool strict, uint32_t workers,
                         std::vector<std::string> &warnings);

} // namespace pavo
