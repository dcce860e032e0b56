// How a conversion is asked for: the same record for every face (the command's options, Python's
// keyword arguments, the C face's fields), with the defaults a user gets when saying nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "kinds.h"
#include "preview.h"

namespace pavo {

struct Manifest;

struct ConvertOptions {
    std::optional<double> dpi; // replaces the input's resolution, both ways
    bool autoOrient = false;   // turn the pixels upright instead of carrying the perspective
    bool force = false;        // replace an existing output
    bool strict = false;       // an incomplete image, or one the output must change, fails
    bool pdfa = false;         // a PDF output is PDF/A-2b
    Limits limits;
    // The workers of the codec (reading and writing G4), of the PNG deflate and of the turn
    // upright; 0: one per core.
    uint32_t workers = 0;
    // The page of every input that is a document of pages (PDF, TIFF), from 0; without it a
    // document output takes every page, any other output the first (with a warning when there
    // are more), and a folder gets a file for each.
    std::optional<int32_t> page;
    // Records set in a CALS, TIFF, PNG or PDF output, over those carried from the input.
    std::vector<HeaderSet> headerSets;
    // A grey preview, written as it is to the kinds that hold grey and, with threshold, made
    // bilevel again for the others.
    PreviewRequest preview;
    bool threshold = false;
    int quality = 90; // a JPEG's
    // The URL a IIIF export's folder is served under: its info.json's id is this and the
    // folder's name; empty, the folder's name alone.
    std::string baseUrl;
    // Opens the encrypted PDFs among the inputs. A secret: no message, warning or record names
    // it.
    std::string password;
    // The migration's record (manifest.h): a line for each page written, and outputs whose lines
    // still hold not written again; null: none.
    std::shared_ptr<Manifest> manifest;
    // Every output read back before it is named, its pixels compared with those it should hold;
    // where they differ it fails and is not kept.
    bool verify = false;
};

// What a conversion may not be asked for, whatever the face: each face says it in its own words
// (the command's options, Python's arguments).
enum class RequestRefusal {
    None,
    HeaderNotKept,           // records set for a kind that keeps no CALS header
    QualityNotJpeg,          // a quality for a kind other than JPEG
    ThresholdWithoutPreview, // threshold with no preview's size
    ThresholdNotBilevel,     // threshold for a kind that holds no bilevel image (JPEG)
    PreviewOfSeveral,        // a preview of several inputs: it is one of one input
    SeveralNotDocument,      // several inputs for a kind that is no document
    PreviewNotGrey,          // a grey preview for a kind that holds none, without threshold
};

// The options against the output's kind and the number of inputs; a kind that holds grey
// previews only (JPEG) is given one at 1/1 when no size is asked for.
RequestRefusal checkRequest(ConvertOptions &options, bool qualityGiven, const KindInfo &kind,
                     size_t inputs);

} // namespace pavo
