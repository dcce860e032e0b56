#include "iiif_site.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <unordered_map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "header_records.h"
#include "json_text.h"
#include "iiif.h"
#include "source.h"

namespace pavo::serve {

namespace {

constexpr char IMAGE_CONTEXT[] = "http://iiif.io/api/image/3/context.json";
constexpr char PRESENTATION_CONTEXT[] = "http://iiif.io/api/presentation/3/context.json";
constexpr char CACHE_CONTROL[] = "public, max-age=3600";
constexpr size_t MAX_PAGE_DIGITS = 6;

// A value a client would take for HTML (it begins with '<' and ends with '>') is given as HTML
// that shows it as text.
std::string textValue(const std::string &text)
{
    if (text.empty() || text.front() != '<' || text.back() != '>') return text;
    std::string html = "<span>";
    for (char c : text)
        html += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return html + "</span>";
}

// Texts of a manifest: names keep what of them is UTF-8, and markup is escaped, since a client
// may put them into HTML.
std::string json(const std::string &text) { return jsonString(text, JsonHighBytes::Utf8Kept, true); }

std::string languageMap(const std::string &text) { return "{\"none\":[" + json(textValue(text)) + "]}"; }

http::Response text(int status, const std::string &words)
{
    http::Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = words + "\n";
    return r;
}

std::string httpDate(time_t seconds)
{
    static const char *const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&seconds, &t);
    char out[40];
    snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[t.tm_wday], t.tm_mday,
             MONTHS[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return out;
}

bool parseHttpDate(const std::string &text, time_t &seconds)
{
    std::tm t{};
    const char *end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    if (!end || *end) return false;
    seconds = timegm(&t);
    return true;
}

// A file open for one request, with what caches are told of it.
struct Opened {
    int fd = -1;
    std::string path; // the descriptor as a path the engine opens: the same file, whatever
                      // happens to its name meanwhile
    std::string etag, lastModified;
    time_t modified = 0;
    ~Opened()
    {
        if (fd >= 0) close(fd);
    }
};

// Images as they were made, by the file's tag, page and request: the same tile asked again (by
// every client of a drawing, or through a proxy whose cache missed) is sent without a decode,
// and a request that comes while the same image is being made waits for it rather than making
// it a second time (the first clients of a drawing all ask for its few overview tiles at once).
// The least recently sent go first once the budget is spent; only whole images are kept.
class Responses {
public:
    using Made = std::shared_ptr<const iiif::Response>;

    explicit Responses(uint64_t budget) : budget_(budget) {}

    Made obtain(const std::string &key, const std::function<iiif::Response()> &make)
    {
        std::shared_future<Made> waiting;
        std::promise<Made> promise;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (auto found = index_.find(key); found != index_.end()) {
                order_.splice(order_.begin(), order_, found->second);
                return found->second->made;
            }
            if (auto making = making_.find(key); making != making_.end()) {
                waiting = making->second;
            } else {
                making_[key] = promise.get_future().share();
            }
        }
        if (waiting.valid()) return waiting.get();
        Made made;
        try {
            made = std::make_shared<const iiif::Response>(make());
        } catch (...) {
            // Those waiting are told too, rather than left waiting for good.
            {
                std::lock_guard<std::mutex> hold(lock_);
                making_.erase(key);
            }
            promise.set_exception(std::current_exception());
            throw;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            making_.erase(key);
            if (made->status == 200 && made->warnings.empty()) keep(key, made);
        }
        promise.set_value(made);
        return made;
    }

private:
    struct Entry {
        std::string key;
        Made made;
    };

    void keep(const std::string &key, const Made &made)
    {
        const uint64_t size = made->body.size() + key.size();
        if (size > budget_ / 16) return; // a large image would push out many tiles
        order_.push_front({key, made});
        index_[key] = order_.begin();
        held_ += size;
        while (held_ > budget_) {
            const Entry &last = order_.back();
            held_ -= last.made->body.size() + last.key.size();
            index_.erase(last.key);
            order_.pop_back();
        }
    }

    std::mutex lock_;
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::unordered_map<std::string, std::shared_future<Made>> making_;
    uint64_t budget_, held_ = 0;
};

} // namespace

struct Site {
    int dir = -1;
    std::string root; // its real path, for a kernel without openat2
    std::string baseUrl;
    std::shared_ptr<iiif::Service> service;
    std::unique_ptr<Responses> responses;
    ~Site()
    {
        if (dir >= 0) close(dir);
    }
};

namespace {

// Opens `path` below the folder, never leaving it: no "..", no absolute link, no link whose
// target lies outside, no /proc magic. A FIFO or a device is never waited for or read.
bool openBeneath(const Site &site, const std::string &path, Opened &opened)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    long fd = -1;
#ifdef SYS_openat2
    open_how how{};
    how.flags = (uint64_t)flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    fd = syscall(SYS_openat2, site.dir, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno != ENOSYS) return false;
#endif
    if (fd < 0) {
        // An older kernel: the real path must lie inside the folder's.
        char real[PATH_MAX];
        if (!realpath((site.root + "/" + path).c_str(), real)) return false;
        if (std::string(real).rfind(site.root + "/", 0) != 0) return false;
        fd = open(real, flags | O_NOFOLLOW);
        if (fd < 0) return false;
    }
    opened.fd = (int)fd;
    struct stat facts{};
    if (fstat(opened.fd, &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
    opened.path = "/proc/self/fd/" + std::to_string(opened.fd);
    char tag[160];
    snprintf(tag, sizeof tag, "\"%s-%llx-%llx-%llx-%llx.%lx\"", PAVOCALS_VERSION,
             (unsigned long long)facts.st_dev, (unsigned long long)facts.st_ino,
             (unsigned long long)facts.st_size, (unsigned long long)facts.st_mtim.tv_sec,
             (unsigned long)facts.st_mtim.tv_nsec);
    opened.etag = tag;
    opened.modified = facts.st_mtim.tv_sec;
    opened.lastModified = httpDate(opened.modified);
    return true;
}

bool notModified(const http::Request &request, const Opened &opened)
{
    if (!request.ifNoneMatch.empty()) {
        size_t at = 0;
        const std::string &list = request.ifNoneMatch;
        while (at < list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string::npos) end = list.size();
            std::string tag = list.substr(at, end - at);
            tag.erase(0, tag.find_first_not_of(" \t"));
            tag.erase(tag.find_last_not_of(" \t") + 1);
            if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
            if (tag == "*" || tag == opened.etag) return true;
            at = end + 1;
        }
        return false;
    }
    time_t since = 0;
    return !request.ifModifiedSince.empty() && parseHttpDate(request.ifModifiedSince, since) &&
           opened.modified <= since;
}

void cacheHeaders(http::Response &r, const Opened &opened)
{
    r.headers.emplace_back("ETag", opened.etag);
    r.headers.emplace_back("Last-Modified", opened.lastModified);
    r.headers.emplace_back("Cache-Control", CACHE_CONTROL);
}

// The base of every id: the configured URL, else the name the client used, when it is one.
std::string baseOf(const Site &site, const http::Request &request)
{
    if (!site.baseUrl.empty()) return site.baseUrl;
    const std::string &host = request.host;
    bool plausible = !host.empty() && host.size() < 256;
    for (char c : host)
        plausible = plausible && (isalnum((unsigned char)c) || strchr(".-:[]", c));
    return "http://" + (plausible ? host : std::string("localhost"));
}

// A sign of damage for the response's header: printable ASCII only, no quotes.
std::string warningHeader(const std::vector<std::string> &warnings)
{
    std::string words;
    for (const std::string &w : warnings) {
        if (!words.empty()) words += "; ";
        for (unsigned char c : w)
            words += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? (char)c : '?';
    }
    return "199 pavocals \"" + words + "\"";
}

// Records as Presentation metadata: a known keyword as its label, any other numbered.
std::string recordsMetadata(const CalsRecords &records)
{
    std::string out;
    int unnamed = 0;
    for (const std::string &record : records) {
        RecordPieces pieces = recordPieces(record);
        // The header's blank records are its padding, not the drawing's facts.
        if (!pieces.known && pieces.text.find_first_not_of(' ') == std::string::npos) continue;
        std::string label = pieces.known ? pieces.keyword : "record " + std::to_string(++unnamed);
        out += std::string(out.empty() ? "[" : ",") + "{\"label\":" + languageMap(label) +
               ",\"value\":" + languageMap(pieces.known ? pieces.value : pieces.text) + "}";
    }
    return out + "]";
}

std::string manifest(Site &site, const Opened &opened, const std::string &path,
                     const std::string &base, int32_t pages)
{
    std::vector<Description> described;
    describeFile(opened.path, described);
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string fileId = base + "/" + identifier(path, 0);
    std::string out = "{\"@context\":" + json(PRESENTATION_CONTEXT) +
                      ",\"id\":" + json(fileId + "/manifest.json") +
                      ",\"type\":\"Manifest\",\"label\":" + languageMap(name);
    // The CALS header's records of the first page, as the file's metadata.
    if (!described.empty() && !described[0].calsRecords.empty())
        out += ",\"metadata\":" + recordsMetadata(described[0].calsRecords);
    out += ",\"items\":[";
    for (int32_t page = 0; page < pages; ++page) {
        iiif::ImageFacts facts = iiif::describeImage(*site.service, opened.path, page);
        if (facts.status != 200) continue;
        const std::string canvas = fileId + "/canvas/" + std::to_string(page + 1);
        const std::string service = base + "/" + identifier(path, page);
        if (page) out += ",";
        out += "{\"id\":" + json(canvas) + ",\"type\":\"Canvas\",\"label\":" +
               languageMap(pages > 1 ? "page " + std::to_string(page + 1) : name) +
               ",\"width\":" + std::to_string(facts.width) +
               ",\"height\":" + std::to_string(facts.height);
        // A later page's own records, on its canvas.
        if (page > 0 && (size_t)page < described.size() && !described[(size_t)page].calsRecords.empty())
            out += ",\"metadata\":" + recordsMetadata(described[(size_t)page].calsRecords);
        out += ",\"items\":[{\"id\":" + json(canvas + "/page") +
               ",\"type\":\"AnnotationPage\",\"items\":[{\"id\":" + json(canvas + "/image") +
               ",\"type\":\"Annotation\",\"motivation\":\"painting\",\"target\":" + json(canvas) +
               ",\"body\":{\"id\":" + json(service + "/full/max/0/default.jpg") +
               ",\"type\":\"Image\",\"format\":\"image/jpeg\",\"width\":" +
               std::to_string(facts.width) + ",\"height\":" + std::to_string(facts.height) +
               ",\"service\":[{\"id\":" + json(service) +
               ",\"type\":\"ImageService3\",\"profile\":\"level2\"}]}}]}]}";
    }
    return out + "]}";
}

} // namespace

std::shared_ptr<Site> openSite(const SiteOptions &options, std::string &problem)
{
    auto site = std::make_shared<Site>();
    site->dir = open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char real[PATH_MAX];
    if (site->dir < 0 || !realpath(options.root.c_str(), real)) {
        problem = strerror(errno);
        return nullptr;
    }
    site->root = real;
    site->baseUrl = options.baseUrl;
    while (!site->baseUrl.empty() && site->baseUrl.back() == '/')
        site->baseUrl.pop_back();
    iiif::ServiceOptions service;
    service.cacheBytes = options.cacheBytes;
    // A large region (a drawing's overview) is decoded by a few of the codec's workers at once,
    // so that the first clients of a drawing, who all wait for it, wait less.
    service.workers = 4;
    site->service = iiif::makeService(service);
    site->responses = std::make_unique<Responses>(options.responseBytes);
    return site;
}

std::string identifier(const std::string &path, int32_t page)
{
    std::string out;
    for (unsigned char c : path) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    if (page > 0) out += ";" + std::to_string(page + 1);
    return out;
}

bool readIdentifier(const std::string &text, std::string &path, int32_t &page)
{
    std::string decoded;
    if (!iiif::percentDecode(text, decoded)) return false;
    page = 0;
    size_t semicolon = decoded.rfind(';');
    if (semicolon != std::string::npos) {
        std::string number = decoded.substr(semicolon + 1);
        if (number.empty() || number.size() > MAX_PAGE_DIGITS ||
            number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) < 1)
            return false;
        page = std::stoi(number) - 1;
        decoded.erase(semicolon);
    }
    if (decoded.empty() || decoded.front() == '/' || decoded.find('\0') != std::string::npos)
        return false;
    size_t at = 0;
    while (at <= decoded.size()) {
        size_t end = decoded.find('/', at);
        if (end == std::string::npos) end = decoded.size();
        std::string segment = decoded.substr(at, end - at);
        if (segment.empty() || segment == "." || segment == "..") return false;
        at = end + 1;
    }
    path = decoded;
    return true;
}

http::Response answer(Site &site, const http::Request &request)
{
    std::string rest = request.path.size() > 1 ? request.path.substr(1) : std::string();
    enum class Form { Info, Manifest, Image, Base } form = Form::Base;
    std::string idText, imagePath;
    auto endsWith = [&](const std::string &tail) {
        return rest.size() > tail.size() && rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith("/info.json")) {
        form = Form::Info;
        idText = rest.substr(0, rest.size() - 10);
    } else if (endsWith("/manifest.json")) {
        form = Form::Manifest;
        idText = rest.substr(0, rest.size() - 14);
    } else {
        // The image request is the last four segments; what is before them the identifier.
        size_t at = rest.size();
        int slashes = 0;
        while (slashes < 4 && at != std::string::npos && at > 0) {
            at = rest.rfind('/', at - 1);
            if (at != std::string::npos) ++slashes;
        }
        if (slashes == 4 && at > 0) {
            form = Form::Image;
            idText = rest.substr(0, at);
            imagePath = rest.substr(at + 1);
        } else {
            idText = rest;
        }
    }
    std::string path;
    int32_t page = 0;
    if (rest.empty()) return text(404, "no image named: ask for /{identifier}/info.json");
    if (!readIdentifier(idText, path, page)) return text(404, "no such image");
    Opened opened;
    if (!openBeneath(site, path, opened)) return text(404, "no such image");
    const std::string base = baseOf(site, request);
    const std::string id = base + "/" + identifier(path, page);
    if (form == Form::Base) {
        http::Response r = text(303, "see " + id + "/info.json");
        r.headers.emplace_back("Location", id + "/info.json");
        return r;
    }
    if (notModified(request, opened)) {
        http::Response r;
        r.status = 304;
        cacheHeaders(r, opened);
        return r;
    }
    http::Response r;
    if (form == Form::Manifest) {
        iiif::ImageFacts facts = iiif::describeImage(*site.service, opened.path, 0);
        if (facts.status != 200 || page != 0) return text(404, "no such file");
        r.body = manifest(site, opened, path, base, facts.pages);
        r.headers.emplace_back("Content-Type", std::string("application/ld+json;profile=\"") +
                                                   PRESENTATION_CONTEXT + "\"");
    } else {
        Responses::Made made;
        if (form == Form::Info) {
            made = std::make_shared<const iiif::Response>(
                iiif::answerInfo(*site.service, opened.path, page, id));
        } else {
            const std::string key = opened.etag + "|" + std::to_string(page) + "|" + imagePath;
            made = site.responses->obtain(key, [&] {
                return iiif::answer(*site.service, opened.path, page, imagePath);
            });
        }
        if (made->status != 200) return text(made->status, made->reason);
        r.body = made->body;
        r.headers.emplace_back("Content-Type",
                               form == Form::Info ? std::string("application/ld+json;profile=\"") +
                                                        IMAGE_CONTEXT + "\""
                                                  : made->contentType);
        if (!made->warnings.empty())
            r.headers.emplace_back("Warning", warningHeader(made->warnings));
    }
    cacheHeaders(r, opened);
    return r;
}

} // namespace pavo::serve
