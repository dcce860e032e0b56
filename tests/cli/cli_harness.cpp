#include "cli_harness.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include "real_module.h"

extern char **environ;

namespace cli {

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

testimg::Image imageOf(int32_t width, int32_t height) { return testimg::blank(width, height); }

// The program and its arguments as execve takes them; the strings must outlive the vector.
std::vector<char *> argvOf(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// This process's environment and the extra "NAME=value" entries after it.
std::vector<char *> environmentWith(const std::vector<std::string> &extra)
{
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string &entry : extra)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    return envp;
}

} // namespace

Run pavocals(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv)
{
    static const std::string program = std::string(PAVOCALS_BINARY_DIR) + "/bin/pavocals";
    std::string folder = realmod::tempDir();
    std::string outPath = folder + "/stdout", errPath = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char *> argv = argvOf(program, args);
    std::vector<char *> envp = environmentWith(extraEnv);
    Run run;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

Run pavocals(const std::vector<std::string> &args, const Control &control)
{
    static const std::string program = std::string(PAVOCALS_BINARY_DIR) + "/bin/pavocals";
    std::string folder = realmod::tempDir();
    std::string outPath = control.outPath.empty() ? folder + "/stdout" : control.outPath;
    std::string errPath = folder + "/stderr";
    std::string inPath = control.input.empty() ? "/dev/null" : control.input;
    std::vector<char *> argv = argvOf(program, args);
    std::vector<char *> envp = environmentWith(control.env);
    Run run;
    // The child calls only what is safe after fork in a threaded process.
    pid_t pid = fork();
    if (pid == 0) {
        int silent[2] = {-1, -1};
        if (control.inputNeverEnds && pipe(silent) != 0) _exit(126);
        int in = control.inputNeverEnds ? silent[0] : open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        int gone[2] = {-1, -1};
        if (control.errorClosed) {
            if (pipe(gone) != 0) _exit(126);
            close(gone[0]);
            dup2(gone[1], 2);
        }
        if (control.addressSpace) {
            struct rlimit limit = {control.addressSpace, control.addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot run " << program;
        return run;
    }
    int status = 0;
    struct rusage usage {};
    bool ended = false;
    if (control.signal) {
        usleep((useconds_t)control.signalAfterMs * 1000);
        while (control.signalWhen && !control.signalWhen()) {
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                ended = true;
                break;
            }
            usleep(1000);
        }
        if (!ended) kill(pid, control.signal);
    }
    if (!ended) wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

void writePbm(const std::string &path, const Picture &picture)
{
    const testimg::Image &image = picture.image;
    std::string header = "P4\n";
    if (picture.dpi || picture.viewPerspective != 1)
        header += "# " + std::to_string(picture.dpi) + " dpi, view perspective " +
                  std::to_string(picture.viewPerspective) + "\n";
    header += std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.bits.data() + (size_t)y * image.bytesPerLine;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    writeBytes(path, bytes);
}

Picture readPbm(const std::string &path)
{
    std::vector<uint8_t> bytes = fileBytes(path);
    Picture picture;
    size_t at = 2;
    int numbers[2] = {0, 0};
    EXPECT_TRUE(bytes.size() > 2 && bytes[0] == 'P' && bytes[1] == '4') << path;
    for (int &number : numbers) {
        while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                size_t end = at;
                while (end < bytes.size() && bytes[end] != '\n')
                    ++end;
                std::string comment(bytes.begin() + at, bytes.begin() + end);
                sscanf(comment.c_str(), "# %d dpi, view perspective %d", &picture.dpi,
                       &picture.viewPerspective);
                at = end;
            }
            ++at;
        }
        while (at < bytes.size() && isdigit(bytes[at]))
            number = number * 10 + (bytes[at++] - '0');
    }
    ++at; // the one whitespace after the height
    picture.image = imageOf(numbers[0], numbers[1]);
    size_t rowBytes = ((size_t)numbers[0] + 7) / 8;
    EXPECT_EQ(bytes.size(), at + rowBytes * numbers[1]) << path;
    for (int32_t y = 0; y < numbers[1] && at + rowBytes <= bytes.size(); ++y, at += rowBytes)
        std::copy(bytes.begin() + at, bytes.begin() + at + rowBytes,
                  picture.image.bits.begin() + (size_t)y * picture.image.bytesPerLine);
    return picture;
}

void writeTiff(const std::string &path, const Picture &picture, uint16_t compression,
               uint16_t photometric, bool tiled)
{
    const testimg::Image &image = picture.image;
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, (uint16_t)picture.viewPerspective);
    if (picture.dpi) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, (float)picture.dpi);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION,
                     (float)(picture.dpiDown ? picture.dpiDown : picture.dpi));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    bool invert = photometric == PHOTOMETRIC_MINISBLACK;
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    auto byteAt = [&](int32_t y, size_t i) {
        uint8_t b = i < rowBytes ? image.bits[(size_t)y * image.bytesPerLine + i] : 0;
        return invert ? (uint8_t)~b : b;
    };
    if (tiled) {
        const uint32_t side = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(side / 8 * side);
        for (uint32_t ty = 0; ty < (uint32_t)image.height; ty += side)
            for (uint32_t tx = 0; tx < (uint32_t)image.width; tx += side) {
                for (uint32_t r = 0; r < side; ++r)
                    for (uint32_t i = 0; i < side / 8; ++i)
                        tile[r * (side / 8) + i] =
                            ty + r < (uint32_t)image.height ? byteAt(ty + r, tx / 8 + i) : 0;
                ASSERT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0), 0);
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7u);
        std::vector<uint8_t> row(rowBytes);
        for (int32_t y = 0; y < image.height; ++y) {
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = byteAt(y, i);
            ASSERT_GE(TIFFWriteScanline(tiff, row.data(), (uint32_t)y, 0), 0);
        }
    }
    TIFFClose(tiff);
}

Picture readTiff(const std::string &path, TiffFacts *facts)
{
    Picture picture;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tiff, nullptr) << path;
    if (!tiff) return picture;
    TiffFacts f;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &f.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &f.fillOrder);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &f.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &f.yResolution);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &f.resolutionUnit);
    picture.image = imageOf((int32_t)width, (int32_t)height);
    picture.dpi = (int32_t)(f.xResolution + 0.5f);
    picture.viewPerspective = f.orientation;
    std::vector<uint8_t> line((size_t)TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < height; ++y) {
        EXPECT_GE(TIFFReadScanline(tiff, line.data(), y, 0), 0) << path << " row " << y;
        for (uint32_t x = 0; x < width; ++x) {
            bool bit = line[x / 8] & (0x80 >> (x % 8));
            bool black = f.photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit;
            picture.image.set((int32_t)x, (int32_t)y, black);
        }
    }
    TIFFClose(tiff);
    if (facts) *facts = f;
    return picture;
}

namespace {

// libpng's errors longjmp here; nothing with a destructor lives in these frames.
bool pngWriteRows(png_structp png, png_infop info, FILE *file, const Picture &picture, bool rgba,
                  std::vector<uint8_t> &row)
{
    if (setjmp(png_jmpbuf(png))) return false;
    const testimg::Image &image = picture.image;
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8,
                 rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (picture.dpi)
        png_set_pHYs(png, info, (png_uint_32)(picture.dpi / 0.0254 + 0.5),
                     (png_uint_32)(picture.dpi / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    size_t channels = rgba ? 4 : 1;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            // Dark and light greys and colours either side of the middle, so thresholding shows.
            bool black = image.pixel(x, y);
            uint8_t *p = row.data() + x * channels;
            if (rgba) {
                p[0] = black ? 40 : 250;
                p[1] = black ? 90 : 180;
                p[2] = black ? 20 : 230;
                p[3] = 255;
            } else {
                p[0] = black ? 100 : 160;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

bool pngWriteInterlaced(png_structp png, png_infop info, FILE *file, const Picture &picture,
                        int depth, std::vector<uint8_t> &row)
{
    if (setjmp(png_jmpbuf(png))) return false;
    const testimg::Image &image = picture.image;
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, depth,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < image.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < image.width; ++x) {
                bool black = image.pixel(x, y);
                if (depth == 8)
                    row[x] = black ? 60 : 200;
                else if (!black)
                    row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    return true;
}

bool pngReadRows(png_structp png, png_infop info, FILE *file, Picture &picture, PngFacts &facts,
                 std::vector<uint8_t> &row)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    facts.bitDepth = png_get_bit_depth(png, info);
    facts.colourType = png_get_color_type(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    facts.hasPhys = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    facts.pixelsPerMetre = x;
    facts.pixelsPerMetreDown = y;
    if (facts.hasPhys) picture.dpi = (int32_t)(x * 0.0254 + 0.5);
    picture.image = testimg::blank((int32_t)width, (int32_t)height);
    row.resize(png_get_rowbytes(png, info));
    for (png_uint_32 r = 0; r < height; ++r) {
        png_read_row(png, row.data(), nullptr);
        for (png_uint_32 c = 0; c < width; ++c)
            picture.image.set((int32_t)c, (int32_t)r, !(row[c / 8] & (0x80 >> (c % 8))));
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

void writePngGrey8(const std::string &path, const Picture &picture, bool rgba)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row((size_t)picture.image.width * (rgba ? 4 : 1));
    bool written = pngWriteRows(png, info, file, picture, rgba, row);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    ASSERT_TRUE(written);
}

void writePngInterlaced(const std::string &path, const Picture &picture, int depth)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row((size_t)picture.image.width + 8);
    bool written = pngWriteInterlaced(png, info, file, picture, depth, row);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    ASSERT_TRUE(written);
}

Picture readPng(const std::string &path, PngFacts *facts)
{
    Picture picture;
    PngFacts f;
    FILE *file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    bool read = pngReadRows(png, info, file, picture, f, row);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    EXPECT_TRUE(read) << "libpng cannot read " << path;
    // The reader above takes 1-bit grey only, the kind the command writes.
    EXPECT_EQ(f.bitDepth, 1);
    EXPECT_EQ(f.colourType, PNG_COLOR_TYPE_GRAY);
    if (facts) *facts = f;
    return picture;
}

Shell shell(const std::string &command)
{
    Shell result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool installed(const char *tool)
{
    return shell(std::string("command -v ") + tool + " >/dev/null").status == 0;
}

std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

std::vector<std::string> listFolder(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace cli
