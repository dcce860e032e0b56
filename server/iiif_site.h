// What `pavocals serve DIR` answers: the IIIF Image API 3.0 (level 2) and a Presentation 3
// manifest for every file under DIR that the engine reads, over engine/iiif.h. This piece turns
// a request's path into a file and a page, keeps the request inside DIR, and adds what HTTP
// caches need; the engine parses the image request and makes the pixels.
//
//   /{id}/info.json                                       the image service of a page
//   /{id}/{region}/{size}/{rotation}/{quality}.{format}   an image
//   /{id}/manifest.json                                   the file's manifest, a canvas a page
//   /{id}                                                 303 to its info.json
//
// {id} is the file's path below DIR, percent-encoded (a '/' as %2F, or left as it is), decoded
// once; a page of a document other than the first is the path followed by ";N" (N from 1).
#pragma once

#include <memory>
#include <string>

#include "http_server.h"

namespace pavo::iiif {
struct Service;
}

namespace pavo::serve {

struct SiteOptions {
    std::string root;    // DIR
    std::string baseUrl; // "https://images.example/iiif" as clients reach it; empty: from Host
    uint64_t cacheBytes = uint64_t(96) << 20;     // the engine's: indexes and decoded pieces
    uint64_t responseBytes = uint64_t(64) << 20;  // images as sent, the most recent kept
};

struct Site;
// Opens DIR (a folder) for the run; null with the reason when it cannot.
std::shared_ptr<Site> openSite(const SiteOptions &options, std::string &problem);

// The answer to one request; safe from any number of threads at once.
http::Response answer(Site &site, const http::Request &request);

// A path below DIR (and a page from 0) as its identifier in URLs.
std::string identifier(const std::string &path, int32_t page);

// An identifier's text (what follows the '/' of the URL, before the image request) decoded and
// checked: false for a malformed escape, an empty or absolute path, a "." or ".." segment, a NUL,
// a page number of 0 or of more than six digits.
bool readIdentifier(const std::string &text, std::string &path, int32_t &page);

} // namespace pavo::serve
