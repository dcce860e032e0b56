// The CALS Type 1 save. Not built yet.
#include "cals.h"

int32_t calsSaveType1(SaveRequest *, int32_t) { return FLT_ERR_UNSUPPORTED; }
