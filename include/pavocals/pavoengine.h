/* pavoengine: the conversion engine's C face, for a host that cannot link C++ (Python through
 * ctypes, a C program, another language's foreign calls). A call converts as `pavocals convert`
 * does, through the same engine: inputs known by their content, the same kinds, stages, G4
 * copies, documents of pages and safe replacement of outputs. Plain records go in; an outcome
 * comes out, which the host reads through the calls below and frees.
 *
 * Every record begins with its size, which the host sets (sizeof); the library reads and fills
 * no more of it than that and refuses one smaller than its first version's, so that fields can
 * be added at the end. Names are file names as they
 * are: "-" is a file called "-", never a standard stream. Compiles as C and as C++. */
#ifndef PAVOENGINE_H
#define PAVOENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PAVOENGINE_EXPORT __attribute__((visibility("default")))
#else
#define PAVOENGINE_EXPORT
#endif

/* What a call returns, and an outcome's status. */
#define PAVO_DONE 1
#define PAVO_INCOMPLETE 2 /* written, but an image was incomplete: the rest of it white */
#define PAVO_FAILED (-1000) /* nothing written: the outcome's failure says what, where, why */
#define PAVO_ERR_REQUEST (-1001) /* refused before any file was touched: not a request that can
                                  * be done (an option, a kind, a record); the failure says why.
                                  * Also an accessor's answer to a bad index or record. */
#define PAVO_ERR_EXISTS (-1002)    /* a failure's code: the output exists, and force was not given */
#define PAVO_ERR_NO_MEMORY (-1003) /* no outcome could be made */

/* The highest resolution a request or an image gives, in dots per inch. */
#define PAVO_MAX_DPI 65535
/* A JPEG's quality when the request gives none. */
#define PAVO_DEFAULT_QUALITY 90
/* The sixteen 128-byte records of a CALS header, as they stood in a file. */
#define PAVO_HEADER_BYTES 2048

/* A CALS header record: keyword and value, such as "srcdocid" and "DOC-1". */
typedef struct PavoRecord {
    const char *keyword;
    const char *value;
} PavoRecord;

/* How a conversion is asked for; pavoDefaultOptions gives what a user gets by saying nothing. */
typedef struct PavoOptions {
    uint32_t size;
    const char *kind; /* the output's kind by name (as pavoKindAt names them); NULL: the
                       * output's extension tells it */
    int32_t page;     /* the page of every input of several (PDF, TIFF), from 1; 0: a document
                       * output (PDF, TIFF) takes every page, any other output the first */
    double dpi;       /* the output's resolution instead of the input's, both ways; 0: theirs */
    int32_t autoOrient; /* turn the pixels upright instead of carrying the view perspective */
    int32_t force;      /* replace an existing output (kept otherwise, and the conversion fails) */
    int32_t strict;     /* an incomplete image fails, and nothing is written */
    int32_t pdfa;       /* a PDF output is PDF/A-2b */
    uint64_t maxPixels; /* larger images are refused before their pixels are read; 0: 2^32 */
    const char *maxPixelsName; /* how that refusal names the limit ("max_pixels"); NULL:
                                * "maxPixels" */
    uint32_t threads; /* the workers of one conversion (the codec, the deflate, the turn upright);
                       * 0: one per core */
    const PavoRecord *header; /* records set in a CALS, TIFF, PNG or PDF output, over those
                               * carried */
    int32_t headerCount;
    int32_t fit;       /* a grey preview whose larger side is at most fit pixels; 0: none */
    int32_t scale;     /* or a grey preview in boxes of scale x scale pixels; 0: none */
    int32_t threshold; /* the preview made bilevel again, for a kind that holds no grey */
    int32_t quality;   /* a JPEG's, 1 to 100; 0: PAVO_DEFAULT_QUALITY */
    const char *password; /* opens the encrypted PDFs among the inputs; NULL: none. A secret: no
                           * failure, warning or outcome holds it */
    const char *manifest; /* the migration's record to append a line of JSON to for each page
                           * written (the command's --manifest), and by which an output whose
                           * lines still hold is not written again; NULL: none */
    int32_t verify;       /* every output read back before it is named, its pixels compared
                           * with those it should hold; one that differs fails, not kept */
} PavoOptions;

/* Where the output goes. */
typedef struct PavoOutput {
    uint32_t size;
    const char *path; /* a file, written under a temporary name in its folder and renamed when
                       * complete; a symbolic link is followed, and only a regular file is
                       * replaced, keeping its mode and owner */
    int32_t fd;       /* path NULL: an open descriptor (a host's stream), which gets the whole
                       * file from its position when it is complete, nothing on failure, and is
                       * left open */
    const char *name; /* fd: how messages name it, and whose extension may give the kind;
                       * NULL: "<stream>" */
} PavoOutput;

/* An image in the host's memory. */
typedef struct PavoImage {
    uint32_t size;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine; /* from one row to the next, at least (width + 7) / 8 */
    uint8_t *bits; /* 1 bit per pixel, most significant bit first, 1 black; lent for the call
                    * (copied when the rows are not whole 32-bit words), and the bits beyond
                    * the width, which are none of the image's, may be cleared in it */
    double xDpi;   /* along the rows; 0: none */
    double yDpi;   /* down the columns; 0: as xDpi */
    int32_t viewPerspective; /* 1 to 8: TIFF's orientation codes */
    /* The CALS header records the image carries: its header as it stood in a file
     * (PAVO_HEADER_BYTES), or NULL; then these, each set where it fits (over that header, or
     * over the one the module writes for the image), a record that fits nowhere left out. */
    const uint8_t *records;
    const PavoRecord *recordPairs;
    int32_t recordPairCount;
    const char *name; /* how messages name the image; NULL: "image" */
} PavoImage;

/* What failed. Its strings are the outcome's. */
typedef struct PavoFailure {
    uint32_t size;
    const char *file; /* what it is about: an input, the output, the output's folder */
    int32_t page;     /* the input's page, from 1, when the input has several; 0 otherwise */
    const char *text; /* why, the page named when there is one: "page 2: damaged TIFF ..." */
    int32_t code; /* the module's or the codec's result code whose words these are (FLT_ERR_*,
                   * FAX_*), PAVO_ERR_EXISTS, PAVO_ERR_REQUEST, or 0 */
    int32_t headerSet;     /* the index in PavoOptions.header of the record it is about; -1 */
    int32_t recordsResult; /* with it, the records library's result (CALS_RECORDS_*) */
} PavoFailure;

/* What a conversion warned of, and went on. */
typedef struct PavoWarning {
    uint32_t size;
    const char *file;
    const char *text;
    int32_t code; /* FAX_INCOMPLETE for an incomplete image; 0 for anything else */
} PavoWarning;

/* What was read of one page, before the stages changed it. */
typedef struct PavoPage {
    uint32_t size;
    const char *kind; /* the kind read, by name */
    int32_t width;
    int32_t height;
    double xDpi; /* 0 each: none */
    double yDpi;
    int32_t viewPerspective;
    int32_t incomplete; /* the codec decoded only part of it */
    int32_t pages;      /* of its input */
} PavoPage;

/* A grey preview in memory: each pixel the share of white in the part of the page it stands for. */
typedef struct PavoGrey {
    uint32_t size;
    int32_t width;
    int32_t height;
    const uint8_t *pixels; /* rows of width bytes, 0 black to 255 white; the outcome's */
    double xDpi;           /* the page's, scaled with each side: the printed size kept */
    double yDpi;
    int32_t viewPerspective;
    int32_t incomplete;
} PavoGrey;

/* A kind of file: a row of the engine's one table. Its strings live as long as the library. */
typedef struct PavoKind {
    uint32_t size;
    const char *name;          /* as PavoOptions.kind takes it: "cals1", "png", ... */
    const char *extension;     /* a converted file's in a folder, with its dot */
    const char *extensions[2]; /* an output's that ask for it (any case); NULL where none */
    const char *formatName;    /* what info calls it; NULL for the module's kinds, which the
                                * module names itself */
    int32_t formatCode; /* the module's FMT_* for its kinds; 0 for the others */
    int32_t maxWidth;   /* the pixels it holds each way; 0: no limit of its own */
    int32_t maxHeight;
    double lowDpi; /* the whole resolutions it stores, low to high; 0 each: every value is
                    * rounded to one of its density bands */
    double highDpi;
    double leastDpi;    /* the least below them it stores in finer units */
    int32_t unknownDpi; /* what a file written without a resolution reads back as; 0: none */
    int32_t reads;      /* an input kind, told by its content */
    int32_t writesBilevel;        /* holds a bilevel image */
    int32_t holdsGrey;            /* holds a grey preview as it is */
    int32_t document;             /* holds several pages: several inputs make one file */
    int32_t setsHeader;           /* PavoOptions.header sets its records */
    int32_t carriesRecords;       /* keeps a CALS header's records in places of its own */
    int32_t oneResolution;        /* one density for both sides */
    int32_t wholeBytes;           /* rows in whole bytes: a width is padded to a multiple of 8 */
    int32_t keepsViewPerspective; /* else an image is written as stored */
    int32_t copiesG4;             /* takes an input's G4 data untouched, for some input kinds */
} PavoKind;

typedef struct PavoOutcome PavoOutcome;

/* The kinds, in the table's order; pavoKindAt fills the record (PAVO_DONE) or answers
 * PAVO_ERR_REQUEST for an index beyond them. The others give an index, or -1: the kind of a
 * name, the kind an output's extension asks for (Type 2 shares Type 1's), and the module's kind
 * of a format code fltInfo reported (a bare document's is Type 2). */
PAVOENGINE_EXPORT int32_t pavoKindCount(void);
PAVOENGINE_EXPORT int32_t pavoKindAt(int32_t index, PavoKind *kind);
PAVOENGINE_EXPORT int32_t pavoKindNamed(const char *name);
PAVOENGINE_EXPORT int32_t pavoKindOfPath(const char *path);
PAVOENGINE_EXPORT int32_t pavoKindOfFormat(int32_t formatCode);

/* The sentences for the module's result codes (fltResultText) and the codec's (faxResultText),
 * NULL for a code each does not know; and the one a host shows for any code, the module's
 * first, then the codec's, else "failed with result code N", into text (at most size bytes,
 * ended by a NUL), returning its length. */
PAVOENGINE_EXPORT const char *pavoModuleResultText(int32_t code);
PAVOENGINE_EXPORT const char *pavoCodecResultText(int32_t code);
PAVOENGINE_EXPORT int32_t pavoResultText(int32_t code, char *text, int32_t size);

/* The box of a preview whose reduction of a width x height image still covers wantedWidth x
 * wantedHeight pixels: the largest whole number N for which ceil(side / N) is at least the
 * wanted side on both sides, at least 1 (a draft of a picture viewer's size, as --fit's
 * boxes are chosen); 0 for a size below 1. */
PAVOENGINE_EXPORT int32_t pavoCoveringBox(int64_t width, int64_t height, int64_t wantedWidth,
                                          int64_t wantedHeight);

/* The options a user gets by saying nothing, into a record whose size the host has set
 * (PAVO_DONE; PAVO_ERR_REQUEST for a record too small). */
PAVOENGINE_EXPORT int32_t pavoDefaultOptions(PavoOptions *options);

/* Each call below returns the outcome's status, and gives the outcome in *outcome (NULL only
 * with PAVO_ERR_NO_MEMORY), which the host frees with pavoOutcomeFree. */

/* Whether a conversion of `inputs` inputs to an output named `output` can be asked for so
 * (PAVO_DONE), or why not (PAVO_ERR_REQUEST), before any file is touched: every conversion
 * below checks the same first. */
PAVOENGINE_EXPORT int32_t pavoCheck(const char *output, int32_t inputs,
                                    const PavoOptions *options, PavoOutcome **outcome);

/* The named inputs into one output. A document kind (PDF, TIFF) takes every page of every input
 * in order (options->page picks one of each); any other kind one input's page. */
PAVOENGINE_EXPORT int32_t pavoConvert(const char *const *inputs, int32_t count,
                                      const PavoOutput *output, const PavoOptions *options,
                                      PavoOutcome **outcome);

/* An image in memory as a one-page input, to any kind the engine writes (a grey kind, or a fit
 * or a scale, takes its preview). */
PAVOENGINE_EXPORT int32_t pavoConvertImage(const PavoImage *image, const PavoOutput *output,
                                           const PavoOptions *options, PavoOutcome **outcome);

/* One input into a folder, named after it with the kind's extension: a document kind gets one
 * file of its pages, any other kind a file for each page ("set-p001.png") or, for an input of
 * one page or with options->page, one file. One outcome for each file, each the next of the one
 * before (pavoOutcomeNext); the status returned is the worst of them. */
PAVOENGINE_EXPORT int32_t pavoConvertIntoFolder(const char *input, const char *folder,
                                                const PavoOptions *options,
                                                PavoOutcome **outcome);

/* The grey preview of an input's page (options->page, else the first) into the outcome
 * (pavoOutcomeGrey): options->fit or options->scale (neither: the page at 1/1), turned upright
 * with options->autoOrient. */
PAVOENGINE_EXPORT int32_t pavoPreview(const char *input, const PavoOptions *options,
                                      PavoOutcome **outcome);

/* An outcome read. The records are filled (PAVO_DONE) or refused (PAVO_ERR_REQUEST: no such
 * entry, or a record too small); strings and pixels live as long as the outcome. A failure is
 * there when the status is PAVO_FAILED or PAVO_ERR_REQUEST; the pages read in order; the files
 * written in order (not a descriptor); the grey preview of pavoPreview. */
PAVOENGINE_EXPORT int32_t pavoOutcomeStatus(const PavoOutcome *outcome);
PAVOENGINE_EXPORT int32_t pavoOutcomeFailure(const PavoOutcome *outcome, PavoFailure *failure);
PAVOENGINE_EXPORT int32_t pavoOutcomeWarningCount(const PavoOutcome *outcome);
PAVOENGINE_EXPORT int32_t pavoOutcomeWarning(const PavoOutcome *outcome, int32_t index,
                                             PavoWarning *warning);
PAVOENGINE_EXPORT int32_t pavoOutcomePageCount(const PavoOutcome *outcome);
PAVOENGINE_EXPORT int32_t pavoOutcomePage(const PavoOutcome *outcome, int32_t index,
                                          PavoPage *page);
PAVOENGINE_EXPORT int32_t pavoOutcomeWrittenCount(const PavoOutcome *outcome);
PAVOENGINE_EXPORT const char *pavoOutcomeWritten(const PavoOutcome *outcome, int32_t index);
/* The outputs not written again because their manifest lines still hold, in order. */
PAVOENGINE_EXPORT int32_t pavoOutcomeSkippedCount(const PavoOutcome *outcome);
PAVOENGINE_EXPORT const char *pavoOutcomeSkipped(const PavoOutcome *outcome, int32_t index);
PAVOENGINE_EXPORT int32_t pavoOutcomeGrey(const PavoOutcome *outcome, PavoGrey *grey);
PAVOENGINE_EXPORT const PavoOutcome *pavoOutcomeNext(const PavoOutcome *outcome);
/* Frees the outcome and those after it; NULL is nothing to free. */
PAVOENGINE_EXPORT void pavoOutcomeFree(PavoOutcome *outcome);

#ifdef __cplusplus
}
#endif

#endif
