/* Tiled G4 files: a 41-byte header padded to 128 bytes, a tile index of 4-byte entries, and
 * 512 x 512 G4-coded tiles. */
#ifndef PAVOCALS_TILEDG4_H
#define PAVOCALS_TILEDG4_H

#include <stdint.h>

#include "pavocals.h"

#define TILEDG4_HEADER_SIZE 41
/* The header is padded with zeros up to the index. */
#define TILEDG4_INDEX_START 128
#define TILEDG4_PADDING_SIZE (TILEDG4_INDEX_START - TILEDG4_HEADER_SIZE)

/* Fields of the header, by offset, and the byte order each is stored in. */
#define TILEDG4_TAG 0           /* 32 bits LE: TILEDG4_TAG_LE or TILEDG4_TAG_BE */
#define TILEDG4_HEIGHT 4        /* 16 bits LE */
#define TILEDG4_WIDTH 6         /* 16 bits LE: bytes per row */
#define TILEDG4_DATA_OFFSET 8   /* 32 bits BE */
#define TILEDG4_COUNT_BYTE 12   /* the tile count when the index is numbered, else 0 */
#define TILEDG4_INDEX_END 14    /* 32 bits LE */
#define TILEDG4_ROWS_BAND 18    /* 16 bits LE */
#define TILEDG4_COLUMNS_BAND 20 /* 16 bits LE, in bytes */
#define TILEDG4_RESERVED_22 22  /* 32 bits BE */
#define TILEDG4_LAYOUT_CODE 26  /* also the number of reserved entries after the index */
#define TILEDG4_FLAG_WORD 28    /* 16 bits BE */
#define TILEDG4_ORIENTATION 30  /* 32 bits LE */
#define TILEDG4_RESERVED_34 34  /* 16 bits, 0 */
#define TILEDG4_INDEX_KIND 36
#define TILEDG4_RESOLUTION 38 /* 16 bits, LE under TILEDG4_TAG_LE, BE under TILEDG4_TAG_BE */

/* Single bytes that are always 0. */
#define TILEDG4_RESERVED_13 13
#define TILEDG4_RESERVED_27 27
#define TILEDG4_RESERVED_37 37
#define TILEDG4_RESERVED_40 40

/* The byte-order tag decides the order of the resolution field only. */
#define TILEDG4_TAG_LE 0x80u
#define TILEDG4_TAG_BE 0x01u

#define TILEDG4_FLAG_WORD_VALUE 1
#define TILEDG4_MAX_LAYOUT_CODE 6

/* Index kinds: entries numbered 0, 1, 2, ... or all numbered 0. */
#define TILEDG4_INDEX_NUMBERED 4
#define TILEDG4_INDEX_UNNUMBERED 6
/* The largest index written with tile numbers (and whose count fits the count byte). */
#define TILEDG4_MAX_NUMBERED 252

/* The orientation marker of an image stored top row first, left column first. */
#define TILEDG4_UPRIGHT 17768

/* A stored resolution of 0 stands for this one. */
#define TILEDG4_DEFAULT_RESOLUTION 200

/* One index entry: tile number, tile flag, tile length (16 bits LE). */
#define TILEDG4_ENTRY_SIZE 4
#define TILEDG4_ENTRY_NUMBER 0
#define TILEDG4_ENTRY_FLAG 1
#define TILEDG4_ENTRY_LENGTH 2
#define TILEDG4_TILE_MARKED 0x80

/* A numbered index of more than 256 entries repeats its numbers this far apart. */
#define TILEDG4_NUMBER_PERIOD 256

/* The largest raster the 16-bit height and bytes-per-row fields describe; narrower than
 * TILEDG4_MIN_WIDTH would store 0 bytes per row. */
#define TILEDG4_MAX_SIDE 65535
#define TILEDG4_MIN_WIDTH 8

/* The resolutions the 16-bit field stores as they are: 0 would read back as 200, and anything
 * beyond 16 bits as its low 16 bits. */
#define TILEDG4_MIN_RESOLUTION 1
#define TILEDG4_MAX_RESOLUTION 65535

/* The header as values, each field of the 41 bytes in its own member. */
typedef struct TiledG4Header {
    uint32_t tag;
    int32_t height;
    int32_t width; /* pixels: the stored bytes per row x 8, so it never wraps */
    uint32_t dataOffset;
    uint8_t countByte;
    uint32_t indexEnd;
    uint16_t rowsBand;
    uint16_t columnsBand; /* as stored, in bytes */
    uint32_t reserved22;
    uint8_t layoutCode;
    uint16_t flagWord;
    uint32_t orientation;
    uint16_t reserved34;
    uint8_t indexKind;
    int32_t resolution; /* dots per inch; a stored 0 stands for TILEDG4_DEFAULT_RESOLUTION */
    uint8_t reserved13, reserved27, reserved37, reserved40;
} TiledG4Header;

/* The 41 bytes as values, each field in the byte order it is stored in. */
void tiledG4ReadHeader(const uint8_t bytes[TILEDG4_HEADER_SIZE], TiledG4Header *header);

/* FLT_SUCCESS when the values are a tiled G4 header this module reads, else FLT_ERR_FORMAT. */
int32_t tiledG4CheckHeader(const TiledG4Header *header);

/* The first `size` bytes of a file, of which nothing past `size` is read: FLT_SUCCESS with the
 * header read when they hold a header this module reads, FLT_ERR_FORMAT when they are not the
 * start of one, FLT_ERR_READ when they are fewer than the header's 41 and each field among them
 * holds what the check takes (a tiled G4 header cut off, as far as it goes). Needs no file, so
 * that a host judges the bytes it has read exactly as the module judges a file. */
int32_t tiledG4JudgeBytes(const uint8_t *bytes, int32_t size, TiledG4Header *header);

/* Reads and judges the header at the file's start (tiledG4JudgeBytes): FLT_ERR_FORMAT for a
 * file that is not tiled G4, FLT_ERR_READ for one that ends inside what begins as a tiled G4
 * header. */
int32_t tiledG4Identify(int32_t file, TiledG4Header *header);

/* The view perspective of the image a header describes: 1 upright, else 6. */
int32_t tiledG4ViewPerspective(const TiledG4Header *header);

/* The header the save writes for a raster that fits it (see tiledG4Save). */
void tiledG4HeaderFor(const RasterDesc *raster, TiledG4Header *header);

/* Writes header at the file's position (offset 0) and the 87 zero bytes after it. */
int32_t tiledG4WriteHeader(int32_t file, const TiledG4Header *header);

int32_t tiledG4Load(LoadRequest *request, int32_t file, const TiledG4Header *header);
/* What the load decodes, for a host that decodes part of an image itself (a region of a page)
 * through the drivers and the codec as a library: the index read into tile positions and marks
 * (arrays of *count entries from tileArraysAllocate, for the caller to free with
 * tileArraysFree on FLT_SUCCESS) and `desc` as the load hands it to the codec. */
struct FaxImageDesc;
struct TileArrays;
int32_t tiledG4LocateTiles(int32_t file, const TiledG4Header *header, struct FaxImageDesc *desc,
                           struct TileArrays *tiles, uint32_t *count);
/* FLT_SUCCESS when the raster's size and resolution fit the header, else FLT_ERR_PARAMETER;
 * needs no file, so a refused save creates none. */
int32_t tiledG4CheckRaster(const RasterDesc *raster);
int32_t tiledG4Save(SaveRequest *request, int32_t file);

/* The tile count of a W x H image, in the 16 bits that every size and count of the file uses. */
uint32_t tiledG4TileCount(int32_t width, int32_t height);

#endif
