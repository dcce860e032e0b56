// The bare ODA/ODIF document reader. Not built yet.
#include "cals_document.h"

int32_t calsReadBareDocument(int32_t, const uint8_t *, FaxImageDesc *, int32_t *)
{
    return FLT_ERR_FORMAT;
}
