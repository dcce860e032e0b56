// Reading any kind the command knows: the input's kind recognised once, its header read, the
// size checked against the limits and the job admitted to the memory budget once, then the
// pixels read. Also `info`'s description of a file, from its header alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "preview.h"
#include "input.h"
#include "kinds.h"
#include "memory.h"

namespace pavo {

// What a file is, for `info`: one for each page.
struct Description {
    Kind kind = Kind::Pbm;
    std::string kindName; // given to --to, or "pdf", which is read only
    std::string formatName;
    int32_t formatCode = 0; // the module's code; 0 for the outside kinds
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 0;
    int32_t viewPerspective = 1;
    CalsRecords calsRecords; // the CALS header's, or those a TIFF or PNG carried; empty if none
};

// Every page's description, in order; a file of one image has one.
Problem describeFile(const std::string &path, std::vector<Description> &pages);

// The pages of the opened input: a PDF's, a TIFF's directories, 1 for every other kind.
Problem countPages(const Input &input, int32_t &pages);

// Reads page `page` (from 0) of the opened input into image; the kind it found is given back
// (left as it was for a PDF, which is no kind the command writes). The admission reserves what
// the rest of the conversion needs as well (memory: the rasters made later, the writer).
Problem readImage(const Input &input, Bitmap &image, Kind &kind, const Limits &limits,
                  const MemoryPlan &memory, uint32_t workers, int32_t page = 0);

// Reads the opened input as its grey preview: the module's kinds and G4 strips reduced by the
// codec as it decodes, the rest read whole and reduced; then resampled to the plan's size. The
// admission counts what the preview holds, and the bitmap too for the inputs read whole.
Problem readPreview(const Input &input, GreyImage &grey, Kind &kind,
                    const PreviewRequest &request, const Limits &limits, const MemoryPlan &memory,
                    uint32_t workers, int32_t page = 0);

} // namespace pavo
