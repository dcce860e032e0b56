// The tiled G4 save. Not built yet.
#include "tiledg4.h"

int32_t tiledG4Save(SaveRequest *, int32_t) { return FLT_ERR_UNSUPPORTED; }
