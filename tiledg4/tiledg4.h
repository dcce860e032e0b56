/* Tiled G4 files: a 41-byte header padded to 128 bytes, a tile index of 4-byte entries, and
 * 512 x 512 G4-coded tiles. */
#ifndef PAVOCALS_TILEDG4_H
#define PAVOCALS_TILEDG4_H

#include <stdint.h>

#include "pavocals.h"

#define TILEDG4_HEADER_SIZE 41

/* Fields of the decoded header (native byte order after a successful check) that the entry
 * points and the load read. */
#define TILEDG4_HEIGHT 4      /* 16 bits */
#define TILEDG4_WIDTH 6       /* 16 bits: bytes per row x 8 once decoded */
#define TILEDG4_DATA_OFFSET 8 /* 32 bits */
#define TILEDG4_LAYOUT_CODE 26
#define TILEDG4_ORIENTATION 30 /* 32 bits */
#define TILEDG4_RESOLUTION 38  /* 16 bits */

/* The orientation marker of an image stored top row first, left column first. */
#define TILEDG4_UPRIGHT 17768

/* Converts the 41 bytes in place; FLT_SUCCESS when they are a tiled G4 header, after which the
 * buffer holds the decoded header. */
int32_t tiledG4CheckHeader(uint8_t header[TILEDG4_HEADER_SIZE]);

/* Fills header (the caller's buffer) and writes it with the 87 zero bytes after it. */
int32_t tiledG4WriteHeader(int32_t file, SaveRequest *request, uint8_t header[TILEDG4_HEADER_SIZE]);

int32_t tiledG4Load(LoadRequest *request, uint8_t header[TILEDG4_HEADER_SIZE], int32_t file);
int32_t tiledG4Save(SaveRequest *request, int32_t file);

#endif
