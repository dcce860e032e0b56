#include "write_all.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <unistd.h>

namespace pavo {

bool writeAll(int fd, iovec *pieces, size_t count)
{
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0) return true;
        int batch = count > IOV_MAX ? IOV_MAX : (int)count;
        ssize_t done = writev(fd, pieces, batch);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        while (count > 0 && (size_t)done >= pieces->iov_len) {
            done -= (ssize_t)pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0 && done > 0) {
            pieces->iov_base = static_cast<uint8_t *>(pieces->iov_base) + done;
            pieces->iov_len -= (size_t)done;
        }
    }
}

} // namespace pavo
