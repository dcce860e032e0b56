/*
 * Makes a regular file and standard input look alike to the readers. openInput either keeps a
 * descriptor or reads all of standard input into memory, and in both cases leaves the first bytes
 * in head; inputStream then opens a FILE over whichever there is. Call openInput first, and keep
 * the Input alive while a stream over its memory is in use. Streams over a file share one
 * position, so reading two in turns would mix them up.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stop.h"

namespace pavo {

namespace {

constexpr size_t FIRST_READ = 1 << 16;

// Standard input to its end; a stop request ends the wait for a slow pipe.
Problem readStandardInput(Input &input, JobMemory *job)
{
    for (;;) {
        // Capacity doubles from 64 KiB, and the old and new blocks are both held while the bytes
        // are copied. Data, size and job are swapped together, so that each block stays charged to
        // its job at its own size.
        if (input.length == input.bytes.size) {
            size_t grown = std::max(FIRST_READ, input.bytes.size * 2);
            Buffer larger;
            if (Problem problem = allocateBuffer(larger, grown, job, "standard input");
                !problem.empty())
                return problem;
            if (input.length) std::memcpy(larger.data.get(), input.bytes.data.get(), input.length);
            std::swap(input.bytes.data, larger.data);
            std::swap(input.bytes.size, larger.size);
            std::swap(input.bytes.job, larger.job);
        }
        struct pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stopEventFd(), POLLIN, 0}};
        if (poll(waits, stopEventFd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            return "cannot read standard input (" + systemReason(errno) + ")";
        if (stopRequested()) return "interrupted";
        // A closed pipe may report only POLLHUP, and read must then run to see the end. After
        // EINTR revents is still 0, so the loop waits again.
        if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(STDIN_FILENO, input.bytes.data.get() + input.length,
                           input.bytes.size - input.length);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return "cannot read standard input (" + systemReason(errno) + ")";
        if (got == 0) return {};
        input.length += (size_t)got;
    }
}

} // namespace

Input::~Input()
{
    if (fd >= 0) close(fd);
}

Problem openInput(const std::string &name, Input &input, JobMemory *job)
{
    input.name = name;
    if (name == STANDARD_STREAM) {
        if (Problem problem = readStandardInput(input, job); !problem.empty()) return problem;
        input.headSize = std::min(sizeof input.head, input.length);
        if (input.length) std::memcpy(input.head, input.bytes.data.get(), input.headSize);
        return {};
    }
    // Non-blocking, so that opening a FIFO does not wait for a writer before it is refused.
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return "cannot open the file (" + systemReason(errno) + ")";
    struct stat about;
    if (fstat(fd, &about) != 0) {
        // close may change errno, so the reason is kept first.
        int error = errno;
        close(fd);
        return "cannot open the file (" + systemReason(error) + ")";
    }
    if (!S_ISREG(about.st_mode)) {
        close(fd);
        if (S_ISDIR(about.st_mode)) return "is a folder";
        return "is " + fileTypeName(about.st_mode) +
               ", not a regular file (use - for standard input)";
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the destructor closes the descriptor, so a failed read below needs no close.
    input.fd = fd;
    // pread leaves the file's position alone; a file shorter than head gives a smaller headSize.
    ssize_t got = pread(fd, input.head, sizeof input.head, 0);
    if (got < 0) return "cannot read the file (" + systemReason(errno) + ")";
    input.headSize = (size_t)got;
    return {};
}

FILE *inputStream(const Input &input)
{
    if (input.fromStandardInput()) {
        // fmemopen refuses an empty buffer; an empty input reads as at its end at once.
        if (!input.length) return fopen("/dev/null", "rb");
        return fmemopen(input.bytes.data.get(), input.length, "rb");
    }
    int copy = dup(input.fd);
    if (copy < 0) return nullptr;
    FILE *stream = fdopen(copy, "rb");
    if (!stream) {
        close(copy);
        return nullptr;
    }
    // The copy shares the file's position; the stream starts at the first byte.
    fseek(stream, 0, SEEK_SET);
    return stream;
}

} // namespace pavo
