// The Type 2 document as the save writes it: the constant prelude and content attributes, filled
// for one raster and written with the tile-type list.
#include <string.h>

#include "byte_order.h"
#include "cals_document.h"
#include "cals_document_layout.h"
#include "cals_values.h"
#include "pavokern.h"
#include "tile_grid.h"

// Width, height and the content portion's length are zero here and the density code is that of
// 200 dpi; each save fills all of them into its own copy.
extern "C" const uint8_t CALS_TYPE2_PRELUDE[CALS_TYPE2_PRELUDE_SIZE] = {
    // document profile
    0xA0, 0x81, 0xEA,                                             //
    0x81, 0x01, 0x31,                                             // [1] "1"
    0xA2, 0x67,                                                   // [2]
    0x81, 0x01, 0x00,                                             //
    0xA2, 0x25,                                                   //
    0xA8, 0x13, 0x30, 0x11, 0x30, 0x0C,                           //
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,                           // width
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,                           // height
    0x02, 0x01, 0x00,                                             //
    0x80, 0x01, 0x00,                                             //
    0x81, 0x01, 0x03,                                             //
    0xA5, 0x08, 0xA0, 0x06,                                       //
    0x02, 0x01, 0x06,                                             // density code
    0x02, 0x01, 0x01,                                             //
    0x84, 0x06, 0x2B, 0x0E, 0x0B, 0x00, 0x01, 0x01,               // 1.3.14.11.0.1.1
    0xA5, 0x06, 0x06, 0x04, 0x58, 0x02, 0x07, 0x02,               // 2.8.2.7.2
    0x86, 0x01, 0x01,                                             //
    0xA8, 0x16,                                                   //
    0x43, 0x08, 'I', 'S', 'O', ' ', '8', '6', '1', '3',           //
    0x44, 0x0A, '1', '9', '8', '9', '-', '0', '7', '-', '0', '4', //
    0xAA, 0x10, 0xA0, 0x0E,                                       //
    0x80, 0x04, 0x58, 0x02, 0x07, 0x02,                           // 2.8.2.7.2
    0xAA, 0x06, 0x86, 0x04, 0x58, 0x03, 0x07, 0x05,               // 2.8.3.7.5
    0xA3, 0x7C, 0xA7, 0x7A, 0xA5, 0x78, 0x43, 0x76,               // 118 zero bytes follow
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // first layout object
    0xA2, 0x0D, 0x02, 0x01, 0x00, //
    0x31, 0x08, 0x41, 0x01, 0x31, //
    0xA0, 0x03, 0x12, 0x01, 0x30, //
    // second layout object
    0xA2, 0x27, 0x02, 0x01, 0x02,             //
    0x31, 0x22, 0x41, 0x03, 0x31, 0x20, 0x30, // "1 0"
    0xA1, 0x03, 0x12, 0x01, 0x30,             //
    0xA4, 0x0C,                               //
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,       // width
    0x81, 0x04, 0x00, 0x00, 0x00, 0x00,       // height
    0xA6, 0x08, 0xA1, 0x06,                   //
    0x80, 0x01, 0x00,                         // first angle 0 degrees
    0x81, 0x01, 0x03,                         // second angle 270 degrees
    // content portion, its length filled after the codec
    0xA3, 0x84, 0x00, 0x00, 0x00, 0x00};

extern "C" const uint8_t CALS_TYPE2_ATTRIBUTES[CALS_TYPE2_ATTRIBUTES_SIZE] = {
    0x31, 0x84, 0x00, 0x00, 0x00, 0x00,      // SET, V + 56
    0x40, 0x05, '1',  ' ',  '0',  ' ',  '0', //
    0x86, 0x04, 0x58, 0x03, 0x07, 0x05,      // 2.8.3.7.5
    0xA2, 0x84, 0x00, 0x00, 0x00, 0x00,      // [2], V + 37
    0x82, 0x01, 0x01,                        //
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,      // width
    0x81, 0x04, 0x00, 0x00, 0x00, 0x00,      // height
    0x84, 0x02, 0x02, 0x00,                  // tile width 512
    0x85, 0x02, 0x02, 0x00,                  // tile height 512
    0xA8, 0x06,                              //
    0x80, 0x01, 0x00, 0x80, 0x01, 0x00,      // the tiling marker
    0xA9, 0x84, 0x00, 0x00, 0x00, 0x00};     // tile-type list, V

extern "C" const uint8_t CALS_TILING_MARKER[CALS_TILING_MARKER_SIZE] = {0x80, 0x01, 0x00,
                                                                        0x80, 0x01, 0x00};

static const uint8_t TILE_TYPE[CALS_TILE_TYPE_SIZE] = {0x02, 0x01, 0x02};

int32_t calsWriteDocumentPrelude(int32_t file, const RasterDesc *raster, int32_t *contentStart)
{
    // Every length in the document is 32 bits; a grid whose list, lengths or tile arrays would
    // wrap them cannot be written (nor can an empty raster).
    uint64_t grid = tileGridCount(raster->width, raster->height);
    if (grid == 0 || grid > CALS_TYPE2_TILE_MAX) return FLT_ERR_PARAMETER;
    uint32_t n = (uint32_t)grid;
    uint32_t listSize = CALS_TILE_TYPE_SIZE * n;

    uint8_t prelude[CALS_TYPE2_PRELUDE_SIZE];
    uint8_t attributes[CALS_TYPE2_ATTRIBUTES_SIZE];
    memcpy(prelude, CALS_TYPE2_PRELUDE, sizeof prelude);
    memcpy(attributes, CALS_TYPE2_ATTRIBUTES, sizeof attributes);
    uint32_t width = (uint32_t)raster->width;
    uint32_t height = (uint32_t)raster->height;
    storeBE32(prelude + CALS_PRELUDE_WIDTH, width);
    storeBE32(prelude + CALS_PRELUDE_HEIGHT, height);
    storeBE32(prelude + CALS_PRELUDE_LAYOUT_WIDTH, width);
    storeBE32(prelude + CALS_PRELUDE_LAYOUT_HEIGHT, height);
    prelude[CALS_PRELUDE_DENSITY] =
        (uint8_t)(CALS_DENSITY_BASE / calsDensityBand(raster->resolution));
    storeBE32(prelude + CALS_PRELUDE_CONTENT_LENGTH, 0);
    storeBE32(attributes + CALS_ATTR_WIDTH, width);
    storeBE32(attributes + CALS_ATTR_HEIGHT, height);

    if (KernWrite(file, prelude, sizeof prelude) != (int32_t)sizeof prelude) return FLT_ERR_WRITE;
    if (contentStart) {
        // The save patches the content length here later; without the position it cannot.
        *contentStart = KernSeek(file, 0, KERN_SEEK_CUR);
        if (*contentStart < 0) return FLT_ERR_WRITE;
    }

    uint8_t *list = (uint8_t *)KernAlloc(listSize);
    if (!list) return FLT_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i)
        memcpy(list + i * CALS_TILE_TYPE_SIZE, TILE_TYPE, sizeof TILE_TYPE);

    storeBE32(attributes + CALS_ATTR_SET_LENGTH, listSize + CALS_ATTR_SET_LENGTH_BASE);
    storeBE32(attributes + CALS_ATTR_LAYOUT_LENGTH, listSize + CALS_ATTR_LAYOUT_LENGTH_BASE);
    storeBE32(attributes + CALS_ATTR_LIST_LENGTH, listSize);

    int32_t result = FLT_SUCCESS;
    if (KernWrite(file, attributes, sizeof attributes) != (int32_t)sizeof attributes ||
        KernWrite(file, list, listSize) != (int32_t)listSize)
        result = FLT_ERR_WRITE;
    KernFree(list);
    return result;
}
