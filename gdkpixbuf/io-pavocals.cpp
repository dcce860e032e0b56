// The gdk-pixbuf loader of CALS raster Type 1, CALS raster Type 2 and tiled G4 files: every GTK
// program that opens images through gdk-pixbuf (image viewers, file choosers, thumbnailers)
// opens the three kinds. A load asks the module for the page's size first (fltInfo), tells the
// program through size-prepared, and then has the engine decode it reduced by the largest box
// whose result still covers the size the program asked for (the preview's reduction, done by
// the codec as it decodes): a 1024-pixel view of an E-size drawing never holds the drawing at
// its full size. gdk-pixbuf scales that to the exact size. The view perspective is the pixbuf's
// "orientation" option (TIFF's and EXIF's codes are the same), which
// gdk_pixbuf_apply_embedded_orientation turns upright.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "pavocals.h"
#include "pavoengine.h"
#include "pavokern.h"

namespace {

// A load under way: the file's bytes, gathered in an anonymous file that the module and the
// engine open by name, and gdk-pixbuf's calls back.
struct Load {
    int fd = -1;
    bool failedWrite = false;
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
};

void fail(GError **error, int code, const std::string &text)
{
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, text.c_str());
}

std::string nameOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error)
{
    int fd = memfd_create("pavocals-pixbuf", MFD_CLOEXEC);
    if (fd < 0) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, std::string("cannot hold the file: ") + strerror(errno));
        return nullptr;
    }
    Load *load = new Load;
    load->fd = fd;
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    return load;
}

gboolean loadIncrement(gpointer context, const guchar *bytes, guint size, GError **error)
{
    Load *load = static_cast<Load *>(context);
    while (size > 0) {
        ssize_t n = write(load->fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            load->failedWrite = true;
            fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                 std::string("cannot hold the file: ") + strerror(errno));
            return FALSE;
        }
        bytes += n;
        size -= (guint)n;
    }
    return TRUE;
}

// The module's facts of the file: its size and kind, without decoding it.
bool describe(const std::string &name, ImageInfo &info, GError **error)
{
    int32_t file = KernOpen(name.c_str(), KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "cannot open the file");
        return false;
    }
    InfoRequest request{file, &info};
    int32_t result = fltInfo(&request);
    KernClose(file);
    if (result != FLT_SUCCESS) {
        const char *text = pavoModuleResultText(result);
        fail(error, result == FLT_ERR_FORMAT ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                                             : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             text ? text : "not a CALS or tiled G4 file");
        return false;
    }
    return true;
}

// The engine's grey preview, reduced by boxes of `box` pixels, into an RGB pixbuf. An image
// whose coded data ends or breaks early comes back with the rest white and `incomplete` saying
// why.
GdkPixbuf *decode(const std::string &name, int32_t box, std::string &incomplete, GError **error)
{
    PavoOptions options{};
    options.size = sizeof options;
    pavoDefaultOptions(&options);
    options.scale = box;
    // One decode for gdk-pixbuf's thread; a program that loads many images runs them side by side.
    options.threads = 1;
    PavoOutcome *outcome = nullptr;
    int32_t status = pavoPreview(name.c_str(), &options, &outcome);
    PavoGrey grey{};
    grey.size = sizeof grey;
    if (!outcome) {
        fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
    if ((status != PAVO_DONE && status != PAVO_INCOMPLETE) ||
        pavoOutcomeGrey(outcome, &grey) != PAVO_DONE) {
        PavoFailure failure{};
        failure.size = sizeof failure;
        std::string text = pavoOutcomeFailure(outcome, &failure) == PAVO_DONE && failure.text
                               ? failure.text
                               : "the image could not be decoded";
        pavoOutcomeFree(outcome);
        fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, text);
        return nullptr;
    }
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, grey.width, grey.height);
    if (!pixbuf) {
        pavoOutcomeFree(outcome);
        fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory for the image");
        return nullptr;
    }
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int32_t y = 0; y < grey.height; ++y) {
        const uint8_t *from = grey.pixels + (size_t)y * (size_t)grey.width;
        guchar *to = pixels + (size_t)y * (size_t)stride;
        for (int32_t x = 0; x < grey.width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
    }
    gdk_pixbuf_set_option(pixbuf, "orientation", std::to_string(grey.viewPerspective).c_str());
    if (grey.incomplete || status == PAVO_INCOMPLETE) {
        incomplete = "the image is incomplete: the rest of it is white";
        PavoWarning warning{};
        warning.size = sizeof warning;
        for (int32_t i = 0; i < pavoOutcomeWarningCount(outcome); ++i)
            if (pavoOutcomeWarning(outcome, i, &warning) == PAVO_DONE && warning.text)
                incomplete = warning.text;
    }
    pavoOutcomeFree(outcome);
    return pixbuf;
}

gboolean stopLoad(gpointer context, GError **error)
{
    Load *load = static_cast<Load *>(context);
    const std::string name = nameOf(load->fd);
    gboolean done = FALSE;
    ImageInfo info{};
    if (!load->failedWrite && describe(name, info, error)) {
        int width = info.width, height = info.height;
        // The program may ask for another size, or for none (0: it wants the size alone).
        if (load->sizeFunc) load->sizeFunc(&width, &height, load->userData);
        if (width > 0 && height > 0) {
            int32_t box = pavoCoveringBox(info.width, info.height, width, height);
            std::string incomplete;
            if (GdkPixbuf *pixbuf = decode(name, box < 1 ? 1 : box, incomplete, error)) {
                if (load->preparedFunc) load->preparedFunc(pixbuf, nullptr, load->userData);
                if (load->updatedFunc)
                    load->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                                      gdk_pixbuf_get_height(pixbuf), load->userData);
                g_object_unref(pixbuf);
                // As gdk-pixbuf's own loaders tell a file cut short: what was decoded has been
                // handed over (a GdkPixbufLoader shows it), and the load fails with why.
                if (incomplete.empty())
                    done = TRUE;
                else
                    fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, incomplete);
            }
        } else {
            done = TRUE;
        }
    }
    close(load->fd);
    delete load;
    return done;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module)
{
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info)
{
    // What a file begins with, for a gdk-pixbuf that does not ask the MIME database: a CALS
    // header's first keyword, a bare ODA/ODIF document's profile, a tiled G4 header's tag.
    // " " must match, "z" must be zero.
    static GdkPixbufModulePattern signature[] = {
        {(char *)"srcdocid", nullptr, 100},   {(char *)"dstdocid", nullptr, 100},
        {(char *)"txtfilid", nullptr, 100},   {(char *)"figid", nullptr, 80},
        {(char *)"srcgph", nullptr, 80},      {(char *)"doccls", nullptr, 80},
        {(char *)"rtype", nullptr, 80},       {(char *)"rorient", nullptr, 80},
        {(char *)"rpelcnt", nullptr, 80},     {(char *)"rdensty", nullptr, 80},
        {(char *)"notes", nullptr, 50},       {(char *)"\xa0\x81", nullptr, 30},
        {(char *)"\x80zzz", (char *)" zzz", 30}, {(char *)"\x01zzz", (char *)" zzz", 10},
        {nullptr, nullptr, 0},
    };
    static gchar *mimeTypes[] = {(gchar *)"image/x-cals", (gchar *)"image/x-cals-type2",
                                 (gchar *)"image/x-tiled-g4", nullptr};
    static gchar *extensions[] = {(gchar *)"cal", (gchar *)"cals", (gchar *)"tg4", nullptr};
    info->name = (gchar *)"pavocals";
    info->signature = signature;
    info->description = (gchar *)"CALS raster and tiled G4";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = (gchar *)"other";
}

} // extern "C"
