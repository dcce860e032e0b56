// The CALS header writer. Not built yet: every save refuses.
#include "cals.h"
#include "cals_document.h"

int32_t calsWriteHeader(int32_t, SaveRequest *, int32_t *, int32_t) { return FLT_ERR_UNSUPPORTED; }

int32_t calsDensityBand(int32_t) { return 200; }
