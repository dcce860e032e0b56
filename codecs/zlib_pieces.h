// One zlib stream from pieces deflated apart, on several workers at once: each piece is coded
// without the others' history, its end turned into a byte-aligned block boundary, and the pieces
// are handed on in order while later ones are still being coded. Memory stays at a few pieces
// per worker whatever the size of the whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bitmap.h"

namespace pavo {

// Fills `bytes` with piece `index`'s uncompressed bytes; called on any worker.
using MakePiece = std::function<void(size_t index, std::vector<uint8_t> &bytes)>;
// Takes the stream's next bytes, in order, on the calling thread. False stops the work.
using TakeBytes = std::function<bool(const uint8_t *data, size_t size)>;

struct DeflateSettings {
    int level = 6;        // libdeflate's levels, 1 to 12
    uint32_t workers = 1; // 1 codes on the calling thread
};

// The most deflatePieces holds for pieces of up to pieceBytes bytes: the pieces coded and
// waiting, and each worker's piece, coder and inflater (levels up to 9).
uint64_t deflateBytes(uint32_t workers, size_t pieceBytes);

// Deflates `pieces` pieces (at least one) into one zlib stream: the stream header comes with
// the first bytes taken, the Adler-32 with the last.
Problem deflatePieces(size_t pieces, const MakePiece &make, const TakeBytes &take,
                      const DeflateSettings &settings);

// Turns a complete raw deflate stream into one that another can follow: its last block no
// longer marked final, and an empty stored block after it up to a byte boundary. False when the
// stream is not whole or does not inflate to `length` bytes. Public for the tests.
bool makeJoinable(std::vector<uint8_t> &stream, size_t &size, size_t length);

} // namespace pavo
