// ImageInfo as the host receives it, from a decoded tiled G4 header or a CALS image description.
#include "image_info.h"

#include "byte_order.h"
#include "tiledg4.h"

namespace {

// The formats' names as the host receives them: zero-terminated 16-bit characters.
constexpr uint16_t NAME_CALS_TYPE1[] = {'C', 'A', 'L', 'S', ' ', 'R', 'a', 's', 't', 'e', 'r', 0};
constexpr uint16_t NAME_TILED_G4[] = {'C', 'C', 'I', 'T', 'T', ' ', 'G', '4', 0};
constexpr uint16_t NAME_CALS_TYPE2[] = {'C', 'C', 'I', 'T', 'T', ' ', 'G', '4',
                                        ',', 'T', 'i', 'l', 'e', 'd', 0};

void copyFormatName(uint16_t *to, const uint16_t *from)
{
    int32_t i = 0;
    do {
        to[i] = from[i];
    } while (from[i++] != 0);
}

void fillCommonInfo(ImageInfo *info)
{
    info->bitsPerPixel = 1;
    info->auxValue = 0;
    // Rows rounded up to 4 bytes; unsigned so that a hostile width wraps instead of overflowing.
    uint32_t bytesPerRow = ((uint32_t)info->width + 31u) / 8u & ~3u;
    info->imageSize = bytesPerRow * (uint32_t)info->height;
}

} // namespace

// The first flag present decides; the order makes each of the eight view perspectives survive
// a CALS save and a later identification.
int32_t viewPerspectiveFromFlags(uint32_t flags)
{
    if (flags & FAX_ORIENT_0_270) return 1;
    if (flags & FAX_ORIENT_270_270) return 6;
    if (flags & FAX_ORIENT_180_270) return 3;
    if (flags & FAX_ORIENT_90_270) return 8;
    if (flags & FAX_ORIENT_90_90) return 5;
    if (flags & FAX_ORIENT_180_90) return 2;
    if (flags & FAX_ORIENT_270_90) return 7;
    return 4;
}

void imageInfoFromTiledG4(ImageInfo *info, const uint8_t *header)
{
    info->formatCode = FMT_TILED_G4;
    copyFormatName(info->formatName, NAME_TILED_G4);
    info->width = loadNative16(header + TILEDG4_WIDTH);
    info->height = loadNative16(header + TILEDG4_HEIGHT);
    info->viewPerspective = loadNative32(header + TILEDG4_ORIENTATION) == TILEDG4_UPRIGHT ? 1 : 6;
    info->xResolution = loadNative16(header + TILEDG4_RESOLUTION);
    info->yResolution = info->xResolution;
    fillCommonInfo(info);
}

void imageInfoFromCals(ImageInfo *info, const FaxImageDesc *desc, int32_t kind)
{
    if (kind == CALS_KIND_TYPE1) {
        info->formatCode = FMT_CALS_TYPE1;
        copyFormatName(info->formatName, NAME_CALS_TYPE1);
    } else {
        info->formatCode = FMT_CALS_TYPE2;
        copyFormatName(info->formatName, NAME_CALS_TYPE2);
    }
    info->width = desc->width;
    info->height = desc->height;
    // One resolution for both directions: a bare document sets only the horizontal one.
    info->xResolution = desc->xResolution;
    info->yResolution = desc->xResolution;
    info->viewPerspective = viewPerspectiveFromFlags(desc->orientationFlags);
    fillCommonInfo(info);
}
