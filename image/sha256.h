// SHA-256 (FIPS 180-4), for the fixity of what a conversion read and wrote: a file's bytes and
// an image's pixels. On machines with the SHA extensions (x86-64) their instructions do the
// rounds, so that hashing a page costs far less than decoding it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bitmap.h"
#include "grey_image.h"

namespace pavo {

class Sha256 {
  public:
    Sha256();
    void update(const void *data, size_t size);
    // The digest; the hash is then spent.
    std::array<uint8_t, 32> finish();
    // The digest as 64 lower-case hexadecimal digits.
    std::string finishHex();

  private:
    uint32_t state_[8];
    uint8_t block_[64];
    size_t held_ = 0;
    uint64_t total_ = 0;
};

std::string sha256Hex(const void *data, size_t size);

// The SHA-256 of a file's bytes and their count; a problem when it cannot be read.
Problem sha256File(int fd, std::string &hex, uint64_t &size);
Problem sha256Path(const std::string &path, std::string &hex, uint64_t &size);

// The SHA-256 of an image's pixels, the same whatever the rows' padding: a bitmap as PBM's raw
// raster holds it (each row in (width + 7) / 8 bytes, most significant bit first, 1 black, the
// bits past the width 0), a grey image as its rows of width bytes.
std::string pixelsSha256(const Bitmap &image);
std::string pixelsSha256(const GreyImage &image);

} // namespace pavo
