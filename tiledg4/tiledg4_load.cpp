// The tiled G4 load. Not built yet.
#include "tiledg4.h"

int32_t tiledG4Load(LoadRequest *, uint8_t *, int32_t) { return FLT_ERR_FORMAT; }
