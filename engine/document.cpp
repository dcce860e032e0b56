#include "document.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "fit_output.h"
#include "g4_copy.h"
#include "header_records.h"
#include "host_module.h"
#include "host_output.h"
#include "image_io.h"
#include "input.h"
#include "stop.h"
#include "module_host.h"
#include "orient.h"
#include "pdf_input.h"
#include "pavofax.h"
#include "read_image.h"
#include "shown_name.h"
#include "write_output.h"

namespace pavo {

namespace {

struct FaxSink {
    const PdfPut *put;
};

int32_t putCoded(void *context, const uint8_t *data, uint32_t size)
{
    return (*static_cast<FaxSink *>(context)->put)(data, size) ? 1 : 0;
}

// Everything one conversion does to an image between reading and writing it.
struct PageRun {
    const ConvertOptions &options;
    Kind to;
    const std::string &output;
    Outcome &outcome;
    std::string failedFile; // the file a failure is about
    bool factsTaken = false; // the document information from the first page with records
};

// The page's CALS header records, with --header set over them, as the PDF keeps them; the
// document's title and identifier from the first page that has any, unless given.
Problem pageRecords(PageRun &run, PdfWriter &writer, const CalsRecords &records,
                    const Bitmap &facts, std::string &lines)
{
    if (Problem problem = pdfPageRecords(records, run.options.headerSets, facts, lines);
        !problem.empty())
        return problem;
    if (lines.empty()) return {};
    if (int32_t unprintable = unprintableRecords(records))
        run.outcome.warnings.push_back(shownName(run.output) + ": " +
                                       unprintableWarning(unprintable));
    if (!run.factsTaken) {
        run.factsTaken = true;
        PdfDocumentInfo &info = writer.options.info;
        std::string title, identifier;
        CalsRecords kept;
        recordsFromLines(lines, kept);
        recordsDocumentFacts(kept, title, identifier);
        if (info.title.empty()) info.title = title;
        if (info.identifier.empty()) info.identifier = identifier;
    }
    return {};
}

// Reads the opened input into image, as a single conversion would, with the options applied.
Problem readOpened(PageRun &run, const Input &source, JobMemory &job, Bitmap &image)
{
    const std::string &name = source.name;
    run.failedFile = name;
    MemoryPlan memory{&job, run.options.autoOrient ? 1 : 0, true};
    Kind from = run.to;
    if (Problem problem =
            readImage(source, image, from, run.options.limits, memory, run.options.workers);
        !problem.empty())
        return problem;
    if (stopRequested()) return "interrupted";
    if (image.incomplete) {
        if (run.options.strict) return pavohost::resultText(FAX_INCOMPLETE);
        run.outcome.status = Outcome::Incomplete;
        run.outcome.warnings.push_back(shownName(name) + ": " +
                                       pavohost::resultText(FAX_INCOMPLETE));
    }
    if (run.options.dpi) image.dpi = *run.options.dpi;
    if (run.options.autoOrient && image.viewPerspective != 1) {
        Bitmap upright;
        if (Problem problem = turnUpright(image, upright, run.options.workers); !problem.empty())
            return problem;
        image = std::move(upright);
    }
    run.failedFile = run.output;
    if (Problem problem = fitResolution(image, run.to, run.options.strict, run.output,
                                        run.outcome.warnings);
        !problem.empty())
        return problem;
    return {};
}

Problem readPage(PageRun &run, const std::string &name, Bitmap &image)
{
    run.failedFile = name;
    JobMemory job;
    Input source;
    if (Problem problem = openInput(name, source, &job); !problem.empty()) return problem;
    return readOpened(run, source, job, image);
}

// The input is opened once: standard input can be read only once.
Problem addPdfPage(PageRun &run, PdfWriter &writer, const std::string &name)
{
    run.failedFile = name;
    JobMemory job;
    Input source;
    if (Problem problem = openInput(name, source, &job); !problem.empty()) return problem;
    // Only a decode tells whether a coded image is whole, which --strict must know.
    if (!run.options.autoOrient && !run.options.strict) {
        CopiedImage copied;
        if (findCopiable(source, run.options.limits, copied)) {
            if (run.options.dpi) copied.image.dpi = *run.options.dpi;
            Bitmap facts;
            facts.width = copied.image.width;
            facts.height = copied.image.height;
            facts.dpi = copied.image.dpi;
            facts.viewPerspective = copied.image.viewPerspective;
            std::string lines;
            if (Problem problem = pageRecords(run, writer, copied.records, facts, lines);
                !problem.empty())
                return problem;
            Problem copyProblem;
            Problem problem = pdfAddPage(
                writer, copied.image, copied.size,
                [&](const PdfPut &put) {
                    copyProblem = copyBytes(source, copied, &job, put);
                    return copyProblem;
                },
                lines);
            // A failed read is the input's; a failed write, the output's.
            if (writer.failed || copyProblem.empty()) run.failedFile = run.output;
            return problem;
        }
    }
    Bitmap image;
    if (Problem problem = readOpened(run, source, job, image); !problem.empty()) return problem;
    PdfImage page{image.width, image.height, image.dpi, image.viewPerspective, false};
    run.failedFile = run.output;
    std::string lines;
    if (Problem problem = pageRecords(run, writer, image.calsRecords, image, lines);
        !problem.empty())
        return problem;
    return pdfAddPage(
        writer, page, 0,
        [&](const PdfPut &put) { return codeBitmap(image, put, run.options.workers); }, lines);
}

Outcome convertOnce(const std::vector<std::string> &inputs, const std::string &output, Kind to,
                    const ConvertOptions &options, const DocumentOptions &document)
{
    Outcome outcome;
    auto fail = [&](const std::string &file, Problem reason) {
        return failed(outcome, file, std::move(reason));
    };
    pavohost::OutputTarget target;
    if (Problem problem = pavohost::findOutput(output, target); !problem.empty())
        return fail(output, problem);
    if (target.exists && !options.force) return fail(output, existingOutput());
    if (stopRequested()) return fail(inputs.front(), "interrupted");

    PageRun run{options, to, output, outcome, output};
    auto write = [&](int fd, const std::string &temporary) -> Problem {
        if (to == Kind::Tiff)
            return writeTiffPages(
                fd, temporary, inputs.size(),
                [&](size_t k, Bitmap &page) {
                    Problem problem = readPage(run, inputs[k], page);
                    if (problem.empty()) run.failedFile = output;
                    return problem;
                },
                options.workers);
        PdfWriter writer;
        if (Problem problem = pdfBegin(writer, fd, pdfOptions(document)); !problem.empty())
            return problem;
        for (const std::string &name : inputs) {
            if (Problem problem = addPdfPage(run, writer, name); !problem.empty()) return problem;
            if (stopRequested()) return "interrupted";
        }
        run.failedFile = output;
        return pdfFinish(writer);
    };
    std::string failedFile;
    if (Problem problem = writeReplacingWith(target, options.force, write, failedFile);
        !problem.empty())
        return fail(failedFile.empty() ? run.failedFile : failedFile, problem);
    return outcome;
}

} // namespace

PdfOptions pdfOptions(const DocumentOptions &document)
{
    PdfOptions options;
    options.pdfa = document.pdfa;
    options.info = document.info;
    options.producer = std::string("pavocals ") + PAVOCALS_VERSION;
    options.created = time(nullptr);
    if (const char *epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char *end = nullptr;
        long long seconds = strtoll(epoch, &end, 10);
        if (end && *end == '\0' && seconds >= 0) options.created = (time_t)seconds;
    }
    if (options.pdfa) options.outputProfile = greyIccProfile(options.created);
    return options;
}

Problem codeBitmap(const Bitmap &image, const PdfPut &put, uint32_t workers)
{
    RasterDesc raster = rasterOf(image, 1);
    FaxSink sink{&put};
    int32_t coded = FaxEncodeBytes(&raster, putCoded, &sink, workers);
    if (coded == FAX_ERR_WRITE) return "write";
    if (coded != FAX_OK) return std::string("could not code the image: ") + faxResultText(coded);
    return {};
}

Problem writePdf(int fd, const Bitmap &image, uint32_t workers)
{
    PdfWriter writer;
    if (Problem problem = pdfBegin(writer, fd, pdfOptions({})); !problem.empty()) return problem;
    PdfImage page{image.width, image.height, image.dpi, image.viewPerspective, false};
    if (Problem problem = pdfAddPage(writer, page, 0, [&](const PdfPut &put) {
            return codeBitmap(image, put, workers);
        });
        !problem.empty())
        return problem;
    return pdfFinish(writer);
}

Outcome convertDocument(const std::vector<std::string> &inputs, const std::string &output,
                        Kind to, const ConvertOptions &options, const DocumentOptions &document)
{
    try {
        return convertOnce(inputs, output, to, options, document);
    } catch (const std::bad_alloc &) {
        return outOfMemoryOutcome(output);
    }
}

} // namespace pavo
