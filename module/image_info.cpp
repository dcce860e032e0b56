// ImageInfo as the host receives it.
#include "image_info.h"

void fillImageInfo(ImageInfo *info, const FormatDriver *driver, const ImageSummary *summary)
{
    info->formatCode = driver->formatCode;
    int32_t i = 0;
    do {
        info->formatName[i] = driver->name[i];
    } while (driver->name[i++] != 0);
    info->width = summary->width;
    info->height = summary->height;
    info->xResolution = summary->resolution;
    info->yResolution = summary->resolution;
    info->viewPerspective = summary->viewPerspective;
    info->bitsPerPixel = 1;
    info->auxValue = 0;
    // Rows rounded up to 4 bytes; unsigned so that a hostile width wraps instead of overflowing.
    uint32_t bytesPerRow = ((uint32_t)info->width + 31u) / 8u & ~3u;
    info->imageSize = bytesPerRow * (uint32_t)info->height;
}
