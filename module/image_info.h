// How the entry points describe an identified file to the host.
#pragma once

#include <stdint.h>

#include "pavocals.h"
#include "pavofax.h"

// The view perspective of a CALS image from the orientation flags its reader set.
int32_t viewPerspectiveFromFlags(uint32_t flags);

// From the 41-byte tiled G4 header as the check left it.
void imageInfoFromTiledG4(ImageInfo *info, const uint8_t *header);

// From the description and header kind the CALS reader produced.
void imageInfoFromCals(ImageInfo *info, const FaxImageDesc *desc, int32_t kind);
