// The CALS Type 2 save. Not built yet.
#include "cals.h"

int32_t calsSaveType2(SaveRequest *, int32_t) { return FLT_ERR_UNSUPPORTED; }
