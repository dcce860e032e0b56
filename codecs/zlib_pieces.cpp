#include "zlib_pieces.h"

#include <condition_variable>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <zlib.h>

#include "byte_order.h"
#include "worker_pool.h"

namespace pavo {

namespace {

// zlib's header for a deflate stream with a 32 KiB window and the default level's mark.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x9c};
constexpr size_t ADLER_BYTES = 4;
// An empty stored block's length and its complement; its three header bits come before.
constexpr uint8_t EMPTY_STORED_LENGTHS[4] = {0x00, 0x00, 0xff, 0xff};
constexpr int32_t STORED_HEADER_BITS = 3;
// Inflated bytes are looked at only to count them.
constexpr size_t INFLATE_SCRATCH = 32 * 1024;
// A libdeflate coder of levels 1 to 9 (about 660 KiB), zlib's inflater and the scratch above.
constexpr uint64_t WORKER_STATE = 768 * 1024;
// A piece coded: at most its bytes, a little for the block headers, and the stored block.
constexpr uint64_t CODED_SLACK = 4096;

// Pieces coded ahead of the one being written: enough to keep every worker busy.
size_t windowOf(size_t workers) { return workers <= 1 ? 1 : workers + 2; }

struct CompressorFree {
    void operator()(libdeflate_compressor *compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};

// A piece coded, waiting for its turn.
struct Coded {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    size_t length = 0; // uncompressed
    uint32_t adler = 1;
    bool ready = false;
    bool failed = false;
};

// What the workers and the caller share: the pieces handed out to be coded, and those the
// caller has handed on, in order, freeing their slots.
struct Line {
    const MakePiece &make;
    size_t pieces;
    size_t window;
    std::vector<Coded> slots; // piece i in slot i % window
    std::mutex mutex;
    std::condition_variable changed;
    size_t handedOut = 0, written = 0;
    bool stop = false;
};

struct Worker {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    std::vector<uint8_t> input;
    Line *line = nullptr;
};

// Codes one piece; the last keeps its final block.
bool codePiece(Worker &worker, const MakePiece &make, size_t index, bool last, Coded &coded)
{
    worker.input.clear();
    make(index, worker.input);
    const std::vector<uint8_t> &input = worker.input;
    coded.length = input.size();
    coded.adler = (uint32_t)libdeflate_adler32(1, input.data(), input.size());
    size_t bound = libdeflate_deflate_compress_bound(worker.compressor.get(), input.size());
    // Room for the empty stored block that ends a piece.
    coded.bytes.resize(bound + 1 + sizeof EMPTY_STORED_LENGTHS);
    coded.size = libdeflate_deflate_compress(worker.compressor.get(), input.data(), input.size(),
                                             coded.bytes.data(), bound);
    if (coded.size == 0) return false;
    return last || makeJoinable(coded.bytes, coded.size, input.size());
}

// Codes piece `index` into its slot and says so.
void codeInSlot(Line &line, Worker &worker, size_t index)
{
    Coded &coded = line.slots[index % line.window];
    bool ok;
    try {
        ok = codePiece(worker, line.make, index, index + 1 == line.pieces, coded);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    std::lock_guard<std::mutex> lock(line.mutex);
    coded.failed = !ok;
    coded.ready = true;
    line.changed.notify_all();
}

// A worker's thread: the next piece whose slot is free, until none is left or the caller stops.
void *runWorker(void *context)
{
    Worker &worker = *static_cast<Worker *>(context);
    Line &line = *worker.line;
    for (;;) {
        size_t index;
        {
            std::unique_lock<std::mutex> lock(line.mutex);
            line.changed.wait(lock, [&] {
                return line.stop || line.handedOut >= line.pieces ||
                       line.handedOut < line.written + line.window;
            });
            if (line.stop || line.handedOut >= line.pieces) return nullptr;
            index = line.handedOut++;
        }
        codeInSlot(line, worker, index);
    }
}

} // namespace

bool makeJoinable(std::vector<uint8_t> &stream, size_t &size, size_t length)
{
    if (size == 0 || size > stream.size()) return false;
    if (stream.size() < size + 1 + sizeof EMPTY_STORED_LENGTHS)
        stream.resize(size + 1 + sizeof EMPTY_STORED_LENGTHS);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    std::unique_ptr<z_stream, int (*)(z_stream *)> closer(&z, inflateEnd);
    std::vector<uint8_t> scratch(INFLATE_SCRATCH);
    z.next_in = stream.data();
    z.avail_in = (uInt)size;
    // The bit that marks the block being inflated as the final one; the first block's is the
    // stream's first bit (deflate fills bytes from the least significant bit).
    size_t finalMark = 0;
    size_t inflated = 0;
    size_t end = 0; // the bit after the final block
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = (uInt)scratch.size();
        // Z_BLOCK stops after each block's end, where data_type tells the bits left unread in
        // the last byte taken (+ 128) and whether the block was the final one (+ 64).
        int result = inflate(&z, Z_BLOCK);
        inflated += scratch.size() - z.avail_out;
        if (result != Z_OK && result != Z_STREAM_END) return false;
        size_t next = (size - z.avail_in) * 8 - (size_t)(z.data_type & 7);
        if (result == Z_STREAM_END || (z.data_type & 128 && z.data_type & 64)) {
            end = next;
            break;
        }
        if (z.data_type & 128) {
            if (next >= size * 8) return false; // no final block before the data ends
            finalMark = next;
        }
    }
    if (inflated != length) return false;
    // The final block must end in the last byte: nothing may follow it.
    if ((end + 7) / 8 != size) return false;
    stream[finalMark / 8] &= (uint8_t) ~(1u << (finalMark % 8));
    // Where the final block ends; the bits after it in its byte are cleared, for the stored
    // block's header (zero bits: not final, stored) and its padding to the byte.
    size_t used = size;
    int32_t free = (int32_t)(used * 8 - end);
    if (end % 8) stream[used - 1] &= (uint8_t)((1u << (end % 8)) - 1);
    if (free < STORED_HEADER_BITS) stream[used++] = 0;
    for (uint8_t byte : EMPTY_STORED_LENGTHS)
        stream[used++] = byte;
    size = used;
    return true;
}

uint64_t deflateBytes(uint32_t workers, size_t pieceBytes)
{
    uint64_t coded = pieceBytes + pieceBytes / 8 + CODED_SLACK;
    return windowOf(workers) * coded + (uint64_t)workers * (pieceBytes + WORKER_STATE);
}

Problem deflatePieces(size_t pieces, const MakePiece &make, const TakeBytes &take,
                      const DeflateSettings &settings)
{
    size_t workers = settings.workers ? settings.workers : 1;
    if (workers > pieces) workers = pieces;
    std::vector<Worker> crew(workers);
    for (Worker &worker : crew) {
        worker.compressor.reset(libdeflate_alloc_compressor(settings.level));
        if (!worker.compressor) return "out of memory for the PNG coder";
    }
    Line line{make, pieces, windowOf(workers), {}, {}, {}};
    line.slots.resize(line.window);

    // Fewer threads: the ones started do the work; with none (or no room to note them), this
    // thread does.
    std::vector<pool::Thread> threads;
    bool startThreads = workers > 1;
    try {
        if (startThreads) threads.reserve(workers);
    } catch (const std::bad_alloc &) {
        startThreads = false;
    }
    for (size_t k = 0; startThreads && k < workers; ++k) {
        crew[k].line = &line;
        pool::Thread thread;
        if (!thread.start(runWorker, &crew[k])) break;
        threads.push_back(std::move(thread));
    }
    // However this thread leaves, the workers are stopped before their threads are joined.
    struct Stopper {
        Line &line;
        ~Stopper()
        {
            std::lock_guard<std::mutex> lock(line.mutex);
            line.stop = true;
            line.changed.notify_all();
        }
    } stopper{line};

    Problem problem;
    uint32_t adler = 1;
    for (size_t index = 0; index < pieces && problem.empty(); ++index) {
        Coded &coded = line.slots[index % line.window];
        if (threads.empty()) codeInSlot(line, crew[0], index); // here, one piece at a time
        {
            std::unique_lock<std::mutex> lock(line.mutex);
            line.changed.wait(lock, [&] { return coded.ready; });
        }
        if (coded.failed) {
            problem = "could not compress the image";
            break;
        }
        adler = (uint32_t)adler32_combine(adler, coded.adler, (z_off_t)coded.length);
        bool first = index == 0, last = index + 1 == pieces;
        if (last) {
            uint8_t check[ADLER_BYTES];
            storeBE32(check, adler);
            coded.bytes.resize(coded.size);
            coded.bytes.insert(coded.bytes.end(), check, check + ADLER_BYTES);
            coded.size += ADLER_BYTES;
        }
        if (first) {
            coded.bytes.insert(coded.bytes.begin(), ZLIB_HEADER, ZLIB_HEADER + sizeof ZLIB_HEADER);
            coded.size += sizeof ZLIB_HEADER;
        }
        if (!take(coded.bytes.data(), coded.size)) problem = "could not write the file";
        std::lock_guard<std::mutex> lock(line.mutex);
        coded.ready = false;
        line.written = index + 1;
        line.changed.notify_all();
    }
    return problem;
}

} // namespace pavo
