// Grey previews of bilevel images. The plan picks a whole-number box from the size asked for; the
// module's kinds and G4 strips are reduced by the codec as it decodes (the page is never held),
// the other inputs are read whole and reduced here; a --fit then resamples the boxes to the size
// by area.
#pragma once

#include <cstdint>

#include "bitmap.h"
#include "grey_image.h"

namespace pavo {

// What the command line asks: --fit N (the larger side at most N), or --scale 1/N.
struct PreviewRequest {
    int32_t fit = 0;
    int32_t scale = 0;
    bool active() const { return fit > 0 || scale > 0; }
};

// How one image of width x height becomes its preview: boxes of factor x factor, giving
// ceil(width / factor) x ceil(height / factor), then an area resample to outWidth x outHeight
// when that differs.
struct PreviewPlan {
    int32_t factor = 1;
    int32_t boxWidth = 0, boxHeight = 0;
    int32_t outWidth = 0, outHeight = 0;
};

// The largest whole box whose reduction of a width x height image still covers wanted x
// wanted pixels on both sides (ceil(side / box) at least the wanted side); at least 1.
int32_t coveringFactor(int64_t width, int64_t height, int64_t wantedWidth, int64_t wantedHeight);

// --scale 1/N: boxes of N, no resample. --fit N: the larger side N (an image already within N
// keeps its size), the other side in proportion, rounded, at least 1; the boxes are the largest
// whose result still covers that size.
PreviewPlan planPreview(const PreviewRequest &request, int64_t width, int64_t height);

// The box reduction of a whole bitmap, for the inputs read whole; `grey` is sized already.
void reduceBitmap(const Bitmap &image, int32_t factor, GreyImage &grey);

// The preview of a whole bitmap held in memory (a host's image), as a read one's is made: its
// boxes, resampled to the plan's size, with the resolution and view perspective it gives.
void previewBitmap(const Bitmap &image, const PreviewRequest &request, uint32_t workers,
                   GreyImage &grey);

// An area resample to the plan's output size: each output pixel the mean of the box pixels it
// covers, fractions of a pixel weighted by their share. The image must be at least that size.
// A large one is shared among `workers` (0: one per core); the result is the same.
void resampleToPlan(GreyImage &grey, const PreviewPlan &plan, uint32_t workers = 1);

// The image turned upright from its view perspective, as turnUpright turns a bitmap.
void orientGrey(GreyImage &grey);

// Bilevel again, for the bilevel outputs: a level below mid-grey is black.
Problem thresholdGrey(const GreyImage &grey, Bitmap &image);

// The resolution that keeps the preview's printed size exactly: the input's, scaled with each side.
Resolution previewResolution(const Resolution &input, int64_t width, int64_t height,
                             int32_t outWidth, int32_t outHeight);

} // namespace pavo
