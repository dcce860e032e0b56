/* The kernel services over byte buffers the host owns, for a host with no file system (the
 * browser page): a "file" is a buffer registered under a name, which KernOpen then opens for
 * reading as it would open a file on disk. Nothing is ever written: an open for writing or
 * creating fails as a missing file does.
 *
 * The services are for one thread, as a page's module is: the codec reads files only on the
 * caller's thread. */
#ifndef PAVOCALS_KERN_MEMORY_H
#define PAVOCALS_KERN_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Most buffers registered at one time, and most opened at one time. */
#define KERN_MEMORY_MAX_FILES 64
#define KERN_MEMORY_MAX_OPEN 16
/* Longest name, terminating NUL excluded. */
#define KERN_MEMORY_MAX_NAME 255

/* Registers bytes[0 .. size - 1] under `name`, replacing a buffer of the same name. The buffer
 * stays the caller's and must stay in place until it is forgotten; no copy is made. Returns 1,
 * or 0 for a null or too long name, null bytes with a size above 0, a size above INT32_MAX
 * (positions are 32-bit signed), or a full table. */
int32_t KernMemoryRegister(const char *name, const uint8_t *bytes, uint32_t size);

/* Forgets the buffer of `name`; handles still open on it read nothing more. Returns 1, or 0
 * when no buffer has that name. */
int32_t KernMemoryForget(const char *name);

#ifdef __cplusplus
}
#endif

#endif
