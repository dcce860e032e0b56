// The Type 2 document prelude writer. Not built yet.
#include "cals_document.h"

int32_t calsWriteDocumentPrelude(int32_t, const SaveRequest *, int32_t *)
{
    return FLT_ERR_UNSUPPORTED;
}
