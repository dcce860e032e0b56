// The tiled G4 header check and writer. Not built yet: no file is taken for tiled G4.
#include "tiledg4.h"

int32_t tiledG4CheckHeader(uint8_t *) { return FLT_ERR_FORMAT; }

int32_t tiledG4WriteHeader(int32_t, SaveRequest *, uint8_t *) { return FLT_ERR_UNSUPPORTED; }
