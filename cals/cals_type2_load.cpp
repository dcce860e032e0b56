// The CALS Type 2 loader. Not built yet.
#include "cals.h"

int32_t calsLoadType2(LoadRequest *, FaxImageDesc *, int32_t, int32_t) { return FLT_ERR_FORMAT; }
