// Running the built pavocals command, and files made and read with the outside libraries, for
// the command's end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_images.h"

namespace cli {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0; // the command's largest resident size
};

// Runs build/bin/pavocals with the arguments, and the environment with the extra "NAME=value"
// entries, and waits for it.
Run pavocals(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {});

// How a controlled run starts and what befalls it.
struct Control {
    std::vector<std::string> env; // extra "NAME=value" entries
    uint64_t addressSpace = 0;    // RLIMIT_AS of the command; 0 for none
    std::string input;            // a file to give as standard input; /dev/null when empty
    bool inputNeverEnds = false;  // standard input a pipe that stays open and silent
    bool errorClosed = false;     // standard error a pipe whose reader has gone
    int signal = 0;               // sent once, signalAfterMs after the start or, with
    int signalAfterMs = 0;        // signalWhen, once that says so (it is asked every ms)
    std::function<bool()> signalWhen;
    std::string outPath; // where standard output goes, to be read while it runs; a file of
                         // the run's own when empty
};
Run pavocals(const std::vector<std::string> &args, const Control &control);

// True in the build with AddressSanitizer, under which an address-space limit cannot be set.
bool sanitized();

// A picture with its resolution and view perspective.
struct Picture {
    testimg::Image image;
    int32_t dpi = 0;
    int32_t viewPerspective = 1;
    int32_t dpiDown = 0; // the resolution down the columns where it differs from dpi's
};

// P4 written and read here, independently of the command; the command's comment carries the
// resolution and view perspective.
void writePbm(const std::string &path, const Picture &picture);
Picture readPbm(const std::string &path);

// TIFF through libtiff with any compression and photometric, optionally tiled.
void writeTiff(const std::string &path, const Picture &picture, uint16_t compression,
               uint16_t photometric = 0 /* min-is-white */, bool tiled = false);
struct TiffFacts {
    uint16_t compression = 0, photometric = 0, bits = 0, samples = 0, orientation = 0;
    uint16_t fillOrder = 0;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 0;
};
// Reads pixels (1 black) and the tags through libtiff; fails the test when libtiff cannot.
Picture readTiff(const std::string &path, TiffFacts *facts = nullptr);

// PNG through libpng: an 8-bit grey or RGBA picture for input, 1-bit grey read back.
void writePngGrey8(const std::string &path, const Picture &picture, bool rgba);
// Interlaced (Adam7) grey of 1 or 8 bits, black 0.
void writePngInterlaced(const std::string &path, const Picture &picture, int depth);
struct PngFacts {
    int bitDepth = 0, colourType = 0;
    bool hasPhys = false;
    uint32_t pixelsPerMetre = 0, pixelsPerMetreDown = 0;
};
Picture readPng(const std::string &path, PngFacts *facts = nullptr);

// A shell command's status and what it wrote to standard output and error.
struct Shell {
    int status = -1;
    std::string out;
};
Shell shell(const std::string &command);
// Whether a program is on PATH.
bool installed(const char *tool);
#define NEEDS(tool)                                                                              \
    if (!cli::installed(tool)) GTEST_SKIP() << tool << " is not installed"

std::vector<uint8_t> fileBytes(const std::string &path);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);
bool exists(const std::string &path);
// The names in a folder, temporary files included.
std::vector<std::string> listFolder(const std::string &folder);

} // namespace cli
