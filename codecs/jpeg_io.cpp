// Grey previews as baseline JPEG through libjpeg, written to the output's descriptor.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image_io.h"
#include "input.h"
#include "write_all.h"

namespace pavo {

namespace {

// JFIF keeps its densities in whole numbers of 16 bits; a resolution it cannot hold exactly is
// given in the Exif block too.
constexpr double JFIF_MAX_DENSITY = 65535;
constexpr uint8_t JFIF_DOTS_PER_INCH = 1;
constexpr int EXIF_MARKER = JPEG_APP0 + 1;
constexpr unsigned char EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
// What the coder holds between writes to the file.
constexpr size_t JPEG_BUFFER = 64 * 1024;

// The manager stays the first member: libjpeg holds a pointer to it, which onError casts back to
// the whole struct.
struct ErrorJump {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg's error_exit must not return, so this keeps the message and jumps to the setjmp in
// writeJpeg.
void onError(j_common_ptr info)
{
    auto *error = reinterpret_cast<ErrorJump *>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

// The coder's output: a buffer handed to the file as it fills.
struct FileDestination {
    // First for the same reason as in ErrorJump: the callbacks cast info->dest back.
    jpeg_destination_mgr manager;
    int fd;
    int error = 0;
    unsigned char buffer[JPEG_BUFFER];
};

void startDestination(j_compress_ptr info)
{
    auto *d = reinterpret_cast<FileDestination *>(info->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = JPEG_BUFFER;
}

// Keeps the first error and skips later writes, so the coding runs to its end and writeJpeg
// reports the error then. An errno of 0 becomes EIO, as 0 here means no error.
void flush(FileDestination *d, size_t size)
{
    iovec piece{d->buffer, size};
    if (d->error == 0 && size > 0 && !writeAll(d->fd, &piece, 1)) d->error = errno ? errno : EIO;
}

boolean emptyDestination(j_compress_ptr info)
{
    auto *d = reinterpret_cast<FileDestination *>(info->dest);
    // libjpeg wants the whole buffer written at this call, whatever free_in_buffer says.
    flush(d, JPEG_BUFFER);
    startDestination(info);
    // TRUE even after a failed write: FALSE would suspend the coder, and the scanline loop in
    // writeJpeg would not advance.
    return TRUE;
}

void endDestination(j_compress_ptr info)
{
    auto *d = reinterpret_cast<FileDestination *>(info->dest);
    // Writes only the filled part: with 1000 bytes free, 65536 - 1000 = 64536.
    flush(d, JPEG_BUFFER - d->manager.free_in_buffer);
}

} // namespace

Problem writeJpeg(int fd, const GreyImage &image, int quality)
{
    jpeg_compress_struct info{};
    ErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    auto destination = std::make_unique<FileDestination>();
    destination->fd = fd;
    // Made before the coder starts: a jump out of libjpeg skips destructors.
    const Resolution &r = image.resolution;
    auto whole = [](double dpi) { return dpi == std::floor(dpi) && dpi <= JFIF_MAX_DENSITY; };
    // 300 by 300 is exact; 299.72 or 70000 is not, and goes into the Exif block. An unknown
    // resolution counts as exact, having nothing to carry.
    const bool exact = !r.known() || (whole(r.x) && whole(r.y));
    std::vector<uint8_t> exif;
    if (image.viewPerspective != 1 || !exact) {
        exif.assign(EXIF_HEADER, EXIF_HEADER + sizeof EXIF_HEADER);
        std::vector<uint8_t> block = exifBlock(image.viewPerspective, exact ? nullptr : &r);
        exif.insert(exif.end(), block.begin(), block.end());
    }
    // Set before the coder is created, since creating it can already fail; the zeroed info can be
    // destroyed even then.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return std::string("could not code the JPEG: ") + error.message;
    }
    jpeg_create_compress(&info);
    destination->manager.init_destination = startDestination;
    destination->manager.empty_output_buffer = emptyDestination;
    destination->manager.term_destination = endDestination;
    info.dest = &destination->manager;
    info.image_width = (JDIMENSION)image.width;
    info.image_height = (JDIMENSION)image.height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // Needs in_color_space set, and resets the quality and density, so those follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (r.known()) {
        auto density = [](double dpi) {
            // The clamp keeps the cast in range: 299.72 gives 300, 0.4 gives 1 and 70000 gives
            // 65535.
            return (UINT16)std::clamp<double>(std::round(dpi), 1, JFIF_MAX_DENSITY);
        };
        info.density_unit = JFIF_DOTS_PER_INCH;
        info.X_density = density(r.x);
        info.Y_density = density(r.y);
    }
    jpeg_start_compress(&info, TRUE);
    // libjpeg takes extra markers only between the start and the first scanline.
    if (!exif.empty())
        jpeg_write_marker(&info, EXIF_MARKER, exif.data(), (unsigned)exif.size());
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row((int32_t)info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Checked only after jpeg_finish_compress, which writes the last buffer through
    // endDestination.
    if (destination->error) return "could not write the file (" + systemReason(destination->error) + ")";
    return {};
}

} // namespace pavo
