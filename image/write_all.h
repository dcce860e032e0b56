// Writing gathered pieces to a descriptor: a file, or a pipe where writes may be partial.
#pragma once

#include <cstddef>
#include <sys/uio.h>

namespace pavo {

// Writes all the pieces, continuing partial writes; false with errno set when a write fails.
// The pieces are used up in the process.
bool writeAll(int fd, iovec *pieces, size_t count);

} // namespace pavo
