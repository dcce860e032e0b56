#include "sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define PAVO_SHA_EXTENSIONS 1
#endif

#include "input.h"

namespace pavo {

namespace {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Pixels are gathered into pieces of this size before they are hashed, so that rows of any
// length go through the rounds in whole blocks.
constexpr size_t PIXEL_PIECE = 64 * 1024;
constexpr size_t FILE_PIECE = 1 << 20;

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compressPortable(uint32_t state[8], const uint8_t *data, size_t blocks)
{
    for (; blocks--; data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t)data[4 * i] << 24 | (uint32_t)data[4 * i + 1] << 16 |
                   (uint32_t)data[4 * i + 2] << 8 | data[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
                 f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          ROUND_CONSTANTS[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef PAVO_SHA_EXTENSIONS
// The rounds in the SHA extensions' instructions: two rounds an instruction, on the state held
// as ABEF and CDGH, and the message schedule four words at a time.
__attribute__((target("sha,sse4.1"))) void compressExtensions(uint32_t state[8],
                                                              const uint8_t *data, size_t blocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[0]), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[4]), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks--; data += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i words[4];
        for (int i = 0; i < 4; ++i)
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), byteSwap);
        for (int i = 0; i < 16; ++i) {
            __m128i m = _mm_add_epi32(words[i % 4],
                                      _mm_loadu_si128((const __m128i *)&ROUND_CONSTANTS[4 * i]));
            state1 = _mm_sha256rnds2_epu32(state1, state0, m);
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(m, 0x0E));
            if (i < 12) {
                // Words 4i+16 to 4i+19, from the four groups before them.
                const __m128i &w0 = words[i % 4], &w1 = words[(i + 1) % 4],
                              &w2 = words[(i + 2) % 4], &w3 = words[(i + 3) % 4];
                __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
                words[i % 4] = _mm_sha256msg2_epu32(t, w3);
            }
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128((__m128i *)&state[0], state0);
    _mm_storeu_si128((__m128i *)&state[4], state1);
}
#endif

using Compress = void (*)(uint32_t[8], const uint8_t *, size_t);

Compress chosenCompress()
{
#ifdef PAVO_SHA_EXTENSIONS
    // Asked of the processor itself: not every compiler's __builtin_cpu_supports knows "sha".
    unsigned a, b, c, d;
    bool sse41 = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_1);
    bool sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    if (sse41 && sha) return compressExtensions;
#endif
    return compressPortable;
}

const Compress compress = chosenCompress();

// Rows gathered into whole pieces for the hash.
class PixelPieces {
  public:
    explicit PixelPieces(Sha256 &hash) : hash_(hash), piece_(PIXEL_PIECE) {}
    void add(const uint8_t *bytes, size_t size, uint8_t lastMask)
    {
        if (size == 0) return;
        if (size > piece_.size()) piece_.resize(size);
        if (held_ + size > piece_.size()) flush();
        std::memcpy(piece_.data() + held_, bytes, size);
        piece_[held_ + size - 1] &= lastMask;
        held_ += size;
    }
    void flush()
    {
        hash_.update(piece_.data(), held_);
        held_ = 0;
    }

  private:
    Sha256 &hash_;
    std::vector<uint8_t> piece_;
    size_t held_ = 0;
};

} // namespace

Sha256::Sha256() { std::memcpy(state_, INITIAL_STATE, sizeof state_); }

void Sha256::update(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    total_ += size;
    if (held_) {
        size_t take = std::min(size, sizeof block_ - held_);
        std::memcpy(block_ + held_, bytes, take);
        held_ += take;
        bytes += take;
        size -= take;
        if (held_ < sizeof block_) return;
        compress(state_, block_, 1);
        held_ = 0;
    }
    if (size >= 64) {
        compress(state_, bytes, size / 64);
        bytes += size / 64 * 64;
        size %= 64;
    }
    std::memcpy(block_, bytes, size);
    held_ = size;
}

std::array<uint8_t, 32> Sha256::finish()
{
    const uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    size_t padding = (held_ < 56 ? 56 : 120) - held_;
    for (int i = 0; i < 8; ++i)
        pad[padding + i] = (uint8_t)(bits >> (56 - 8 * i));
    update(pad, padding + 8);
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            digest[(size_t)(4 * i + k)] = (uint8_t)(state_[i] >> (24 - 8 * k));
    return digest;
}

std::string Sha256::finishHex()
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : finish()) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string sha256Hex(const void *data, size_t size)
{
    Sha256 hash;
    hash.update(data, size);
    return hash.finishHex();
}

Problem sha256File(int fd, std::string &hex, uint64_t &size)
{
    Sha256 hash;
    std::unique_ptr<uint8_t[]> piece(new uint8_t[FILE_PIECE]);
    size = 0;
    for (;;) {
        ssize_t got = pread(fd, piece.get(), FILE_PIECE, (off_t)size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "cannot read the file (" + systemReason(errno) + ")";
        if (got == 0) break;
        hash.update(piece.get(), (size_t)got);
        size += (uint64_t)got;
    }
    hex = hash.finishHex();
    return {};
}

Problem sha256Path(const std::string &path, std::string &hex, uint64_t &size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the file (" + systemReason(errno) + ")";
    Problem problem = sha256File(fd, hex, size);
    close(fd);
    return problem;
}

std::string pixelsSha256(const Bitmap &image)
{
    Sha256 hash;
    PixelPieces pieces(hash);
    const size_t rowBytes = ((size_t)image.width + 7) / 8;
    // Rows that are whole bytes and follow one another are hashed where they lie.
    if (image.width % 8 == 0 && (size_t)image.bytesPerLine == rowBytes)
        return sha256Hex(image.bits.data(), rowBytes * (size_t)image.height);
    const uint8_t lastMask = (uint8_t)(0xff << ((8 - image.width % 8) % 8));
    for (int32_t y = 0; y < image.height; ++y)
        pieces.add(image.row(y), rowBytes, lastMask);
    pieces.flush();
    return hash.finishHex();
}

std::string pixelsSha256(const GreyImage &image)
{
    return sha256Hex(image.pixels.data(), (size_t)image.width * (size_t)image.height);
}

} // namespace pavo
