#include "preview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "grey_reduce.h"
#include "image_io.h"
#include "worker_pool.h"

namespace pavo {

namespace {

// The largest box n for which ceil(size / n) is still at least `target`: n * (target - 1) <
// size. A target of 1 is covered by any box up to the whole side.
int64_t largestCoveringBox(int64_t size, int64_t target)
{
    return target > 1 ? (size - 1) / (target - 1) : size;
}

// A resample of fewer output pixels stays on the caller's thread (a thumbnail's takes well under
// a millisecond, about what starting a thread costs); a larger one is dealt out in bands of rows.
constexpr uint64_t RESAMPLE_SPLIT_PIXELS = 1u << 18;
constexpr int32_t RESAMPLE_BAND = 64;
// More workers than this wait on the starting of their threads more than they resample.
constexpr size_t RESAMPLE_MAX_WORKERS = 8;

// The spans of an area resample along one side of `from` pixels to `to` (to <= from): output
// pixel k covers [k * from / to, (k + 1) * from / to) of the input. The share of each input
// pixel is worked out as it is used, never stored: a side of 2^31 boxes would otherwise hold
// 16 GiB of weights for a thumbnail.
struct AreaWeights {
    std::vector<int32_t> first; // each output pixel's first input pixel
    std::vector<int32_t> count; // how many it covers
    std::vector<double> lo, hi; // the span it covers, in input pixels

    // The share of input pixel `first[k] + i` in output pixel k; they sum to 1.
    double weight(int32_t k, int32_t i) const
    {
        const size_t n = (size_t)k;
        const int32_t at = first[n] + i;
        const double overlap = std::min<double>(hi[n], at + 1) - std::max<double>(lo[n], at);
        return overlap / (hi[n] - lo[n]);
    }
};

AreaWeights areaWeights(int32_t from, int32_t to)
{
    AreaWeights w;
    const double step = (double)from / to;
    for (int32_t k = 0; k < to; ++k) {
        const double lo = k * step, hi = k == to - 1 ? from : (k + 1) * step;
        const int32_t a = (int32_t)std::floor(lo);
        const int32_t b = std::min(from, (int32_t)std::ceil(hi));
        w.first.push_back(a);
        w.count.push_back(b - a);
        w.lo.push_back(lo);
        w.hi.push_back(hi);
    }
    return w;
}

// A mean of levels, rounded to the nearest level; it is never below 0.
uint8_t toLevel(double v) { return (uint8_t)std::min<double>(v + 0.5, GREY_WHITE); }

// Output rows `from` .. `to` - 1 of the resample into `out`. Across first, each input row once,
// into a few rows kept for the output rows that cover it (an output row covers at most
// ceil(step) + 1 input rows); then down.
void resampleBand(const GreyImage &grey, const AreaWeights &across, const AreaWeights &down,
                  GreyImage &out, int32_t from, int32_t to)
{
    const size_t kept = (size_t)std::ceil((double)grey.height / out.height) + 1;
    std::vector<double> narrow(kept * (size_t)out.width);
    int32_t narrowed = down.first[from]; // input rows done across so far
    auto narrowRow = [&](int32_t y) { return &narrow[(size_t)y % kept * (size_t)out.width]; };
    std::vector<double> sums((size_t)out.width);
    for (int32_t k = from; k < to; ++k) {
        for (; narrowed < down.first[k] + down.count[k]; ++narrowed) {
            const uint8_t *row = grey.row(narrowed);
            double *into = narrowRow(narrowed);
            for (int32_t x = 0; x < out.width; ++x) {
                double sum = 0;
                for (int32_t i = 0; i < across.count[x]; ++i)
                    sum += across.weight(x, i) * row[across.first[x] + i];
                into[x] = sum;
            }
        }
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int32_t i = 0; i < down.count[k]; ++i) {
            const double *row = narrowRow(down.first[k] + i);
            const double w = down.weight(k, i);
            for (int32_t x = 0; x < out.width; ++x)
                sums[x] += w * row[x];
        }
        uint8_t *level = out.row(k);
        for (int32_t x = 0; x < out.width; ++x)
            level[x] = toLevel(sums[x]);
    }
}

} // namespace

int32_t coveringFactor(int64_t width, int64_t height, int64_t wantedWidth, int64_t wantedHeight)
{
    return (int32_t)std::clamp<int64_t>(
        std::min(largestCoveringBox(width, wantedWidth), largestCoveringBox(height, wantedHeight)),
        1, INT32_MAX);
}

PreviewPlan planPreview(const PreviewRequest &request, int64_t width, int64_t height)
{
    PreviewPlan plan;
    if (request.scale > 0) {
        plan.factor = request.scale;
    } else {
        const int64_t longer = std::max(width, height);
        int64_t outWidth = width, outHeight = height;
        if (longer > request.fit) {
            auto across = [&](int64_t side) {
                return std::max<int64_t>(1, std::llround((double)side * request.fit / longer));
            };
            outWidth = width >= height ? request.fit : across(width);
            outHeight = width >= height ? across(height) : request.fit;
        }
        plan.factor = coveringFactor(width, height, outWidth, outHeight);
        plan.outWidth = (int32_t)outWidth;
        plan.outHeight = (int32_t)outHeight;
    }
    plan.boxWidth = greyReducedSize((int32_t)width, plan.factor);
    plan.boxHeight = greyReducedSize((int32_t)height, plan.factor);
    if (request.scale > 0) {
        plan.outWidth = plan.boxWidth;
        plan.outHeight = plan.boxHeight;
    }
    return plan;
}

void reduceBitmap(const Bitmap &image, int32_t factor, GreyImage &grey)
{
    GreyReducer reducer;
    std::vector<uint32_t> counts((size_t)greyReducedSize(image.width, factor));
    greyBegin(&reducer, image.width, factor, counts.data());
    int32_t out = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        greyAddRow(&reducer, image.row(y));
        if (reducer.rowsAdded == factor || y == image.height - 1) greyEmitRow(&reducer, grey.row(out++));
    }
}

void previewBitmap(const Bitmap &image, const PreviewRequest &request, uint32_t workers,
                   GreyImage &grey)
{
    const PreviewPlan plan = planPreview(request, image.width, image.height);
    GreyImage boxes;
    boxes.width = plan.boxWidth;
    boxes.height = plan.boxHeight;
    boxes.pixels.resize((size_t)plan.boxWidth * (size_t)plan.boxHeight);
    reduceBitmap(image, plan.factor, boxes);
    resampleToPlan(boxes, plan, workers);
    boxes.resolution = previewResolution(image.resolution, image.width, image.height,
                                         plan.outWidth, plan.outHeight);
    boxes.viewPerspective = image.viewPerspective;
    boxes.incomplete = image.incomplete;
    grey = std::move(boxes);
}

void resampleToPlan(GreyImage &grey, const PreviewPlan &plan, uint32_t workers)
{
    if (grey.width == plan.outWidth && grey.height == plan.outHeight) return;
    const AreaWeights across = areaWeights(grey.width, plan.outWidth);
    const AreaWeights down = areaWeights(grey.height, plan.outHeight);
    GreyImage out;
    out.width = plan.outWidth;
    out.height = plan.outHeight;
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    // Bands of output rows are independent: each narrows the input rows it covers itself (the
    // rows where two bands meet twice, the same way), so that they can be dealt to workers.
    const uint64_t outPixels = (uint64_t)out.width * (uint64_t)out.height;
    const int32_t bands =
        outPixels < RESAMPLE_SPLIT_PIXELS ? 1 : (out.height + RESAMPLE_BAND - 1) / RESAMPLE_BAND;
    if (bands == 1) {
        resampleBand(grey, across, down, out, 0, out.height);
    } else {
        pool::runJobs((size_t)bands, workers, [&](size_t band) {
            const int32_t first = (int32_t)band * RESAMPLE_BAND;
            resampleBand(grey, across, down, out, first, std::min(out.height, first + RESAMPLE_BAND));
        }, RESAMPLE_MAX_WORKERS);
    }
    grey.width = out.width;
    grey.height = out.height;
    grey.pixels = std::move(out.pixels);
}

void orientGrey(GreyImage &grey)
{
    const int32_t vp = grey.viewPerspective;
    if (vp < 2 || vp > 8) {
        grey.viewPerspective = 1;
        return;
    }
    const int32_t w = grey.width, h = grey.height;
    const bool swaps = vp >= 5;
    GreyImage up;
    up.width = swaps ? h : w;
    up.height = swaps ? w : h;
    up.pixels.resize(grey.pixels.size());
    // Where stored pixel (x, y) is seen: TIFF's orientations, row 0 and column 0 placed as
    // their names say (2: top-right, ..., 8: left-bottom).
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *row = grey.row(y);
        for (int32_t x = 0; x < w; ++x) {
            int32_t X = x, Y = y;
            switch (vp) {
            case 2: X = w - 1 - x; break;
            case 3: X = w - 1 - x; Y = h - 1 - y; break;
            case 4: Y = h - 1 - y; break;
            case 5: X = y; Y = x; break;
            case 6: X = h - 1 - y; Y = x; break;
            case 7: X = h - 1 - y; Y = w - 1 - x; break;
            case 8: X = y; Y = w - 1 - x; break;
            }
            up.row(Y)[X] = row[x];
        }
    }
    grey.width = up.width;
    grey.height = up.height;
    grey.pixels = std::move(up.pixels);
    grey.viewPerspective = 1;
    if (swaps) grey.resolution = {grey.resolution.y, grey.resolution.x};
}

Problem thresholdGrey(const GreyImage &grey, Bitmap &image)
{
    Bitmap out;
    if (Problem problem = allocateBitmap(out, grey.width, grey.height); !problem.empty())
        return problem;
    for (int32_t y = 0; y < grey.height; ++y) {
        const uint8_t *row = grey.row(y);
        for (int32_t x = 0; x < grey.width; ++x)
            if (row[x] < GREY_MIDDLE) out.set(x, y);
    }
    out.resolution = grey.resolution;
    out.viewPerspective = grey.viewPerspective;
    out.incomplete = grey.incomplete;
    image = std::move(out);
    return {};
}

Resolution previewResolution(const Resolution &input, int64_t width, int64_t height,
                             int32_t outWidth, int32_t outHeight)
{
    if (!input.known() || width <= 0 || height <= 0) return {};
    return {input.x * outWidth / (double)width, input.y * outHeight / (double)height};
}

} // namespace pavo
