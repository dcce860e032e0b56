/* Little- and big-endian fields of the file formats and of the codec's bit stream. Every
 * multi-byte value the module, the codec and the command read or write goes through these. */
#ifndef PAVOCALS_BYTE_ORDER_H
#define PAVOCALS_BYTE_ORDER_H

#include <stdint.h>
#include <string.h>

static inline uint16_t loadLE16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint16_t loadBE16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline uint32_t loadLE32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void storeLE16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void storeBE16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
static inline void storeLE32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
/* 32- and 64-bit big-endian words, which the codec's bit stream moves at a time: one load or
 * store and, on a little-endian machine, one byte swap. Right on machines of either byte order;
 * other compilers get the byte-by-byte form. */
#if defined(__GNUC__) && defined(__BYTE_ORDER__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PAVOCALS_BE32(v) __builtin_bswap32(v)
#define PAVOCALS_BE64(v) __builtin_bswap64(v)
#else
#define PAVOCALS_BE32(v) (v)
#define PAVOCALS_BE64(v) (v)
#endif
static inline uint32_t loadBE32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return PAVOCALS_BE32(v);
}
static inline void storeBE32(uint8_t *p, uint32_t v)
{
    v = PAVOCALS_BE32(v);
    memcpy(p, &v, sizeof v);
}
static inline uint64_t loadBE64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return PAVOCALS_BE64(v);
}
static inline void storeBE64(uint8_t *p, uint64_t v)
{
    v = PAVOCALS_BE64(v);
    memcpy(p, &v, sizeof v);
}
#undef PAVOCALS_BE32
#undef PAVOCALS_BE64
#else
static inline uint32_t loadBE32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
static inline void storeBE32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
static inline uint64_t loadBE64(const uint8_t *p)
{
    return ((uint64_t)loadBE32(p) << 32) | loadBE32(p + 4);
}
static inline void storeBE64(uint8_t *p, uint64_t v)
{
    storeBE32(p, (uint32_t)(v >> 32));
    storeBE32(p + 4, (uint32_t)v);
}
#endif

#endif
