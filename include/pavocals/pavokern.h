/* The kernel services: every file access and every block of memory the module uses. The host
 * platform supplies them; platform/kern is our implementation over POSIX. */
#ifndef PAVOKERN_H
#define PAVOKERN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERN_NO_FILE (-1)

/* Open flags; 0 alone means read only. */
#define KERN_OPEN_READ 0x000
#define KERN_OPEN_READ_WRITE 0x002
#define KERN_OPEN_CREATE 0x100

/* Permission of a created file. */
#define KERN_PERM_READ 0x100
#define KERN_PERM_WRITE 0x080

/* Seek origins. */
#define KERN_SEEK_SET 0
#define KERN_SEEK_CUR 1
#define KERN_SEEK_END 2

/* A handle, or KERN_NO_FILE for a null name or any failure. */
int32_t KernOpen(const char *name, int32_t flags, int32_t permission);
int32_t KernClose(int32_t file);
/* The bytes actually transferred (partial transfers are continued), or -1 on error. */
int32_t KernRead(int32_t file, void *buffer, uint32_t count);
int32_t KernWrite(int32_t file, const void *buffer, uint32_t count);
/* The new position counted from the start of the file, or -1. */
int32_t KernSeek(int32_t file, int32_t offset, int32_t origin);
void *KernAlloc(uint32_t size);
/* count x size bytes, zero-filled; null when the product overflows or memory runs out. */
void *KernCalloc(uint32_t count, uint32_t size);
void KernFree(void *block);

#ifdef __cplusplus
}
#endif

#endif
