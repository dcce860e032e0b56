/* Bilevel rows reduced to grey: each output pixel is the share of white in its N x N box of
 * source pixels, 0 (all black) to 255 (all white), rounded to nearest. Boxes at the right and
 * bottom edges hold fewer pixels and are averaged over what they hold, so that no edge darkens.
 *
 * The reducer takes rows one at a time as a decoder makes them and keeps only one output row of
 * counters, which the caller owns: nothing is allocated, nothing depends on files or threads,
 * so the same code serves the command, the Python host and the browser viewer. */
#ifndef PAVOCALS_GREY_REDUCE_H
#define PAVOCALS_GREY_REDUCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GREY_WHITE 255

typedef struct GreyReducer {
    int32_t width;          /* source pixels per row */
    int32_t factor;         /* N: a box is N x N source pixels */
    int32_t outWidth;       /* output pixels per row: width / N, rounded up */
    int32_t rowsAdded;      /* source rows in the band being gathered, 0 to N */
    uint32_t *blackCounts;  /* outWidth counters, the caller's */
    uint64_t boxDivisor;    /* greyBegin's: a position's box by one multiplication */
} GreyReducer;

/* Output pixels along a side of `size` source pixels: size / factor, rounded up. */
int32_t greyReducedSize(int32_t size, int32_t factor);

/* Readies the reducer for rows of `width` pixels and boxes of factor x factor; blackCounts must
 * hold greyReducedSize(width, factor) counters. Width and factor must be at least 1. */
void greyBegin(GreyReducer *reducer, int32_t width, int32_t factor, uint32_t *blackCounts);

/* Adds one source row: 1 bit per pixel, most significant bit first, 1 is black; bits past the
 * width are not read as pixels. Call at most `factor` times before greyEmitRow. */
void greyAddRow(GreyReducer *reducer, const uint8_t *row);

/* Adds one source row given as its changing elements: the positions, rising, where the colour
 * changes, the row starting white, so changes[0], [2] ... begin black runs and [1], [3] ... end
 * them; an odd count leaves the last run black to the width. Positions at or past the width end
 * the row. The result is that of greyAddRow on the row's pixels, in time that grows with the
 * runs rather than the width: what a decoder that holds its rows as changes calls. */
void greyAddRuns(GreyReducer *reducer, const int32_t *changes, int32_t count);

/* As greyAddRuns `rows` times over, in one pass: for the rows a coder repeats from the row above
 * (inside a line of type, the long strokes of a drawing). rowsAdded + rows must not pass the
 * factor. */
void greyAddRunsTimes(GreyReducer *reducer, const int32_t *changes, int32_t count, int32_t rows);

/* Writes the band's outWidth grey values to `out` and starts the next band. A band of fewer than
 * `factor` rows (the image's last) is averaged over the rows it has; a band of none is white. */
void greyEmitRow(GreyReducer *reducer, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
