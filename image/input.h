// An input opened once: a regular file, or standard input ("-") read whole into memory, so that
// a pipe is read exactly once and the readers can still seek. Anything else (a FIFO, a device,
// a folder) is refused before a byte is read from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

#include "host_output.h"
#include "memory.h"

namespace pavo {

constexpr const char *STANDARD_STREAM = "-";

struct Input {
    std::string name;     // as given; "-" for standard input
    int fd = -1;          // the regular file, open for reading; -1 for standard input
    Buffer bytes;         // standard input's content
    size_t length = 0;    // of it, the bytes read
    uint8_t head[8] = {}; // the first bytes, which tell the kind
    size_t headSize = 0;
    // What its readers read it in spite of (a page list cut short, a page listed twice), for
    // the face to tell, in words after the file's name; each said once, where its pages are
    // counted.
    mutable std::vector<std::string> notes;
    // What opens it if it is an encrypted document (empty: none). A secret: no message, log or
    // record names it.
    std::string password;
    // What a reader of pages keeps of the input between its pages (a TIFF's directory offsets),
    // so that a document of many pages is walked once, not once for every page.
    mutable std::shared_ptr<void> pages;

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input();
    bool fromStandardInput() const { return fd < 0; }
};

Problem openInput(const std::string &name, Input &input, JobMemory *job);

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using InputStream = std::unique_ptr<FILE, FileCloser>;

// A stream over the whole input from its first byte, for the readers that take one; null when
// the system has no room for another. Closing it leaves the input open.
FILE *inputStream(const Input &input);

// The host layer's words for a failed call's errno and for a file that is not regular.
using pavohost::fileTypeName;
using pavohost::systemReason;

} // namespace pavo
