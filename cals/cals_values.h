/* The values CALS files code as numbers: orientation angles and flags, density bands and codes.
 * One table each, shared by the ASCII header and the Type 2 document, read and written. */
#ifndef PAVOCALS_CALS_VALUES_H
#define PAVOCALS_CALS_VALUES_H

#include <stdint.h>

/* A pair of angles in degrees, as "rorient" writes them and the document's angle codes give. */
typedef struct CalsAngles {
    int32_t first;
    int32_t second;
} CalsAngles;

/* The angles the writer stores for a view perspective of 1 to 8. */
CalsAngles calsAnglesFor(int32_t viewPerspective);

/* The orientation flag of a pair of angles; 0 for a pair that has none. */
uint32_t calsOrientationFlag(int32_t first, int32_t second);

/* The document's one-byte angle codes in degrees: the first angle's and the second's. */
int32_t calsFirstAngle(uint8_t code);
int32_t calsSecondAngle(uint8_t code);

/* The density band a resolution is written as: 200, 240, 300, 400, 600 or 1200 dots per inch.
 * The header's "rdensty" value is this band; the document's density code is 1200 / band. */
int32_t calsDensityBand(int32_t resolution);
#define CALS_DENSITY_BASE 1200 /* a density code c stands for 1200 / c dots per inch */

#endif
