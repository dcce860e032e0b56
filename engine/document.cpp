/*
 * Writes a PDF or TIFF document page by page: beginDocument opens it, addDocumentPage takes each
 * page in order, and finishDocument closes it. Each of the three branches on document.kind, so the
 * kind must be set before the first call and stay the same to the last. A page holds either copied
 * G4 data, passed on without decoding, or a bitmap still to be coded. An empty Failure or Problem
 * means success. The one-page PDF writers run this same sequence on a document of their own.
 */
#include "document.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace pavo {

namespace {

// Hands addPdfPage the page's measurements and a callback that produces its coded data, from
// copyG4 for a copied page or codeBitmap for a bitmap.
Failure addPdf(Document &document, DocumentPage &page, const ConvertOptions &options,
               JobMemory *job, std::vector<Notice> &warnings)
{
    PdfDocumentRun &run = document.pdf;
    std::vector<std::string> told;
    Problem problem;
    Failure failure;
    if (page.copied) {
        CopiedPage &copied = *page.copied;
        PdfImage image{copied.width, copied.height, copied.resolution, copied.viewPerspective,
                       copied.blackIs1};
        // Kept outside the callback because the problem addPdfPage returns does not by itself tell
        // whether reading or writing failed.
        Problem copyProblem;
        problem = addPdfPage(
            run, image, copied.size,
            [&](const PdfPut &put) {
                copyProblem = copyG4(copied, job, put);
                return copyProblem;
            },
            copied.records, options.headerSets, &told);
        // A failed read is the input's; a failed write, the output's.
        if (!problem.empty() && !run.writer.failed && !copyProblem.empty())
            failure = {copied.input->name, -1, problem};
    } else {
        const Bitmap &bitmap = page.image;
        PdfImage image{bitmap.width, bitmap.height, bitmap.resolution, bitmap.viewPerspective,
                       false};
        // The size is 0 here, where a copied page gives its own: the coded length is not known
        // until codeBitmap has run.
        problem = addPdfPage(
            run, image, 0,
            [&](const PdfPut &put) { return codeBitmap(bitmap, put, options.workers); },
            bitmap.calsRecords, options.headerSets, &told);
    }
    // Passed on before the failure checks, so the caller gets the notices even for a page that
    // fails.
    for (std::string &text : told)
        warnings.push_back({document.output, std::move(text)});
    if (failure) return failure;
    if (!problem.empty()) return {document.output, -1, problem};
    return {};
}

Failure addTiff(Document &document, DocumentPage &page, const ConvertOptions &options,
                JobMemory *job)
{
    TiffPage tiffPage;
    if (page.copied) {
        CopiedPage &copied = *page.copied;
        if (Problem problem = setCopiedRecords(copied, options.headerSets); !problem.empty())
            return {document.output, -1, problem};
        // libtiff takes a strip whole.
        if (!takeMemory(job, copied.size))
            return {document.output, -1, outOfMemory("the page's G4 data")};
        tiffPage.coded.reserve((size_t)copied.size);
        // The callback accepts whatever it is given, so a problem from copyG4 is put down to the
        // input, not the output.
        Problem read = copyG4(copied, job, [&](const uint8_t *data, size_t size) {
            tiffPage.coded.insert(tiffPage.coded.end(), data, data + size);
            return true;
        });
        if (!read.empty()) {
            giveMemory(job, copied.size);
            return {copied.input->name, -1, read};
        }
        tiffPage.image.width = copied.width;
        tiffPage.image.height = copied.height;
        tiffPage.image.resolution = copied.resolution;
        tiffPage.image.viewPerspective = copied.viewPerspective;
        tiffPage.image.calsRecords = copied.records;
        tiffPage.minIsBlack = copied.blackIs1;
        // document.added does not yet count this page, so it serves as the page's index: with two
        // pages already added it is 2.
        Problem problem = tiffPagesAdd(*document.tiff, tiffPage, document.added, document.count,
                                       options.workers);
        // Given back before the result is checked, so success and failure both release it.
        giveMemory(job, copied.size);
        if (!problem.empty()) return {document.output, -1, problem};
        return {};
    }
    // Moves the bitmap out, so page.image is spent after this call; the PDF path only reads it.
    tiffPage.image = std::move(page.image);
    if (Problem problem = tiffPagesAdd(*document.tiff, tiffPage, document.added, document.count,
                                       options.workers);
        !problem.empty())
        return {document.output, -1, problem};
    return {};
}

// One page as the whole document.
Problem writeOnePage(const WriteTarget &target, DocumentPage &page,
                     const std::vector<HeaderSet> &sets)
{
    ConvertOptions options;
    options.pdfa = target.pdfa;
    options.headerSets = sets;
    options.workers = target.workers;
    Document document;
    document.count = 1;
    std::vector<Notice> warnings;
    Failure failure = beginDocument(document, target.fd, target.name, options);
    if (!failure) failure = addDocumentPage(document, page, options, target.job, warnings);
    if (!failure) failure = finishDocument(document);
    // Handed over even when a step failed, and dropped if the target has no list for them.
    if (target.warnings)
        for (Notice &notice : warnings)
            target.warnings->push_back(std::move(notice.text));
    // Only the reason is returned; the file name in the failure is left behind.
    return failure.reason;
}

} // namespace

Problem writePdfImage(const WriteTarget &target, const Bitmap &image)
{
    DocumentPage page;
    // The document codes the image from its rows, which it only reads: lent, not copied.
    page.image.width = image.width;
    page.image.height = image.height;
    page.image.bytesPerLine = image.bytesPerLine;
    // The rows still belong to `image`, which must outlive the call. The cast drops const only to
    // lend them: a write through page.image would change the caller's bitmap.
    page.image.bits.borrow(const_cast<uint8_t *>(image.bits.data()), image.bits.size());
    page.image.resolution = image.resolution;
    page.image.viewPerspective = image.viewPerspective;
    page.image.calsRecords = image.calsRecords;
    return writeOnePage(target, page, image.headerSets);
}

// Moves the contents out of `page`, so the caller cannot use it for a second write.
Problem writePdfCopied(const WriteTarget &target, CopiedPage &page,
                       const std::vector<HeaderSet> &sets)
{
    DocumentPage document;
    document.copied = std::move(page);
    return writeOnePage(target, document, sets);
}

PdfOptions pdfOptions(bool pdfa)
{
    PdfOptions options;
    options.pdfa = pdfa;
    options.producer = std::string("pavocals ") + PAVOCALS_VERSION;
    options.created = time(nullptr);
    // The variable replaces the clock so that repeated builds can carry the same creation time.
    if (const char *epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char *end = nullptr;
        long long seconds = strtoll(epoch, &end, 10);
        // The whole text must be a number of at least 0: "86400" is taken, while "12x" and "-5"
        // leave the clock's time in place.
        if (end && *end == '\0' && seconds >= 0) options.created = (time_t)seconds;
    }
    // Comes after the creation time is settled, because the profile is built from that same time.
    if (options.pdfa) options.outputProfile = greyIccProfile(options.created);
    return options;
}

// TIFF needs the temporary file's name as well as its descriptor; PDF uses the descriptor alone,
// and only PDF heeds options.pdfa.
Failure beginDocument(Document &document, int fd, const std::string &temporary,
                      const ConvertOptions &options)
{
    Problem problem = document.kind == Kind::Pdf
                          ? pdfBegin(document.pdf.writer, fd, pdfOptions(options.pdfa))
                          : tiffPagesBegin(fd, temporary, document.tiff);
    if (!problem.empty()) return {document.output, -1, problem};
    return {};
}

Failure addDocumentPage(Document &document, DocumentPage &page, const ConvertOptions &options,
                        JobMemory *job, std::vector<Notice> &warnings)
{
    Failure failure = document.kind == Kind::Pdf ? addPdf(document, page, options, job, warnings)
                                                 : addTiff(document, page, options, job);
    // Counted after the add, which uses the old value as the page index, and counted even if the
    // add failed.
    ++document.added;
    return failure;
}

Failure finishDocument(Document &document)
{
    Problem problem = document.kind == Kind::Pdf ? pdfFinish(document.pdf.writer)
                                                 : tiffPagesFinish(*document.tiff);
    if (!problem.empty()) return {document.output, -1, problem};
    return {};
}

} // namespace pavo
