/* The public headers are C headers too: a C host compiles against them. */
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"

_Static_assert(sizeof(FaxImageDesc) == 1084, "FaxImageDesc layout");
_Static_assert(FLT_SUCCESS == 1 && FLT_ERR_BITS == -27, "result codes");

int pavocalsHeadersCompileAsC(void) { return (int)sizeof(RasterDesc) + (int)sizeof(SaveRequest); }
