#include "file_reader.h"

#include "pavocals.h"
#include "pavokern.h"

int32_t readerStart(FileReader *reader, int32_t file, int64_t position)
{
    reader->file = file;
    reader->position = 0;
    return readerSeek(reader, position);
}

int32_t readerSeek(FileReader *reader, int64_t position)
{
    if (position < 0 || position > INT32_MAX) return FLT_ERR_FORMAT;
    if (KernSeek(reader->file, (int32_t)position, KERN_SEEK_SET) != (int32_t)position)
        return FLT_ERR_READ;
    reader->position = (int32_t)position;
    return FLT_SUCCESS;
}

int32_t readerSkip(FileReader *reader, int64_t offset)
{
    return readerSeek(reader, (int64_t)reader->position + offset);
}

int32_t readerSome(FileReader *reader, void *buffer, uint32_t count)
{
    int32_t got = KernRead(reader->file, buffer, count);
    if (got <= 0) return 0;
    // Positions stop at what 32 bits hold, as the kernel's do.
    int64_t after = (int64_t)reader->position + got;
    reader->position = after > INT32_MAX ? INT32_MAX : (int32_t)after;
    return got;
}

int32_t readerNeed(FileReader *reader, void *buffer, uint32_t count)
{
    return readerSome(reader, buffer, count) == (int32_t)count ? FLT_SUCCESS : FLT_ERR_READ;
}
