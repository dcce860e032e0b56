#include "orient.h"

namespace pavo {

namespace {

// Where the pixel seen at (x, y) of the upright image lies in the stored one.
struct Source {
    int32_t x, y;
};

Source sourceOf(int32_t perspective, int32_t x, int32_t y, int32_t width, int32_t height)
{
    switch (perspective) {
    case 2: return {width - 1 - x, y};              // mirrored
    case 3: return {width - 1 - x, height - 1 - y}; // turned half round
    case 4: return {x, height - 1 - y};             // upside down
    case 5: return {y, x};                          // transposed
    case 6: return {y, height - 1 - x};             // turned a quarter clockwise to see
    case 7: return {width - 1 - y, height - 1 - x}; // transversed
    case 8: return {width - 1 - y, x};              // turned a quarter anticlockwise to see
    default: return {x, y};
    }
}

} // namespace

Problem turnUpright(const Bitmap &stored, Bitmap &upright)
{
    int32_t perspective = stored.viewPerspective;
    bool swaps = perspective >= 5 && perspective <= 8;
    Bitmap turned;
    Problem problem = swaps ? allocateBitmap(turned, stored.height, stored.width)
                            : allocateBitmap(turned, stored.width, stored.height);
    if (!problem.empty()) return problem;
    turned.dpi = stored.dpi;
    turned.incomplete = stored.incomplete;
    turned.viewPerspective = 1;
    for (int32_t y = 0; y < turned.height; ++y)
        for (int32_t x = 0; x < turned.width; ++x) {
            Source from = sourceOf(perspective, x, y, stored.width, stored.height);
            if (stored.pixel(from.x, from.y)) turned.set(x, y);
        }
    upright = std::move(turned);
    return {};
}

} // namespace pavo
