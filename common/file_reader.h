/* A file read from a known position with every move checked: the readers of the formats take
 * lengths and offsets from the file itself, and none of them may take a read or a seek outside
 * the file, past what a 32-bit position holds, or to the wrong place after a failed seek. */
#ifndef PAVOCALS_FILE_READER_H
#define PAVOCALS_FILE_READER_H

#include <stdint.h>

typedef struct FileReader {
    int32_t file;
    int32_t position; /* where the next read starts, counted from the file's start */
} FileReader;

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a reader at position. FLT_SUCCESS, FLT_ERR_FORMAT for a position outside 0 to
 * INT32_MAX, FLT_ERR_READ when the kernel cannot seek there. */
int32_t readerStart(FileReader *reader, int32_t file, int64_t position);

/* Exactly count bytes, or FLT_ERR_READ: a read that runs into the end of the file counts as a
 * short read. */
int32_t readerNeed(FileReader *reader, void *buffer, uint32_t count);

/* Up to count bytes; the number that arrived (0 when the read failed). For the pieces that may
 * reach the end of a short file, which are judged by the bytes their scan needs. */
int32_t readerSome(FileReader *reader, void *buffer, uint32_t count);

/* Moves by offset from the current position (back for a negative one), or to an absolute
 * position; the same results as readerStart. */
int32_t readerSkip(FileReader *reader, int64_t offset);
int32_t readerSeek(FileReader *reader, int64_t position);

static inline int32_t readerTell(const FileReader *reader) { return reader->position; }

#ifdef __cplusplus
}
#endif

#endif
