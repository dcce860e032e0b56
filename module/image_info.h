// How the entry points describe an identified file to the host.
#pragma once

#include "format_drivers.h"
#include "pavocals.h"

// ImageInfo of an image of the driver's format.
void fillImageInfo(ImageInfo *info, const FormatDriver *driver, const ImageSummary *summary);
