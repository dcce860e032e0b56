// The CALS header reader. Not built yet: no file is taken for CALS.
#include "cals.h"

int32_t calsReadHeader(int32_t, FaxImageDesc *, int32_t *) { return FLT_ERR_FORMAT; }
