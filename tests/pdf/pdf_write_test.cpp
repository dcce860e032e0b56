// The PDF writer alone: the document information, in any characters, read back by poppler from
// Info and by xmllint from the XMP packet as it was given; a failed write reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pavofax.h"
#include "pdf_write.h"
#include "real_module.h"
#include "test_images.h"

namespace {

std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    pclose(pipe);
    return out;
}

bool installed(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int32_t putInto(void *context, const uint8_t *data, uint32_t size)
{
    return (*static_cast<const pavo::PdfPut *>(context))(data, size) ? 1 : 0;
}

// A page of a small drawing and the document's end, into a writer begun.
pavo::Problem writePage(pavo::PdfWriter &writer)
{
    testimg::Image image = testimg::lineDrawing(64, 40);
    RasterDesc raster = image.raster();
    pavo::PdfImage page{image.width, image.height, 200, 1, false};
    pavo::Problem problem = pavo::pdfAddPage(writer, page, 0, [&](const pavo::PdfPut &put) {
        int32_t coded = FaxEncodeBytes(&raster, putInto, const_cast<pavo::PdfPut *>(&put), 1);
        return coded == FAX_OK ? pavo::Problem() : pavo::Problem("coding failed");
    });
    if (!problem.empty()) return problem;
    return pavo::pdfFinish(writer);
}

pavo::Problem writeDocument(int fd, const pavo::PdfOptions &options)
{
    pavo::PdfWriter writer;
    if (pavo::Problem problem = pavo::pdfBegin(writer, fd, options); !problem.empty())
        return problem;
    return writePage(writer);
}

TEST(PdfWriter, DocumentInformationSurvivesInInfoAndXmp)
{
    for (const char *tool : {"pdfinfo", "xmllint", "mutool", "qpdf"})
        if (!installed(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string folder = realmod::tempDir();
    pavo::PdfOptions options;
    options.pdfa = true;
    options.producer = "pavocals test";
    options.created = 86400;
    options.outputProfile = pavo::greyIccProfile(options.created);
    // Parentheses and a backslash for a literal string, non-ASCII for UTF-16, markup for XML.
    options.info.title = "Plan (rev. B) \\ \xC3\x9C" "ber \xE2\x80\x94 \xF0\x9F\x93\x90";
    options.info.subject = "Sheet <2> & \"3\"";
    options.info.identifier = "DWG-0042 <A&B>";
    options.info.keywords = "cals (g4) \\ archive)";
    std::string pdf = folder + "/info.pdf";
    int fd = open(pdf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeDocument(fd, options), "");
    close(fd);
    EXPECT_NE(run("qpdf --check " + pdf).find("No syntax or stream encoding errors"),
              std::string::npos);

    std::string info = run("pdfinfo -enc UTF-8 -isodates " + pdf);
    EXPECT_NE(info.find("Title:           " + options.info.title + "\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Subject:         " + options.info.subject + "\n"), std::string::npos);
    EXPECT_NE(info.find("Keywords:        " + options.info.keywords + "\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("CreationDate:    1970-01-02T00:00:00Z"), std::string::npos);

    ASSERT_NE(run("mutool show -b " + pdf + " trailer/Root/Metadata > " + folder + "/xmp.xml"),
              "x");
    auto xpath = [&](const char *name) {
        std::string text = run("xmllint --xpath 'string(//*[local-name()=\"" +
                               std::string(name) + "\"])' " + folder + "/xmp.xml");
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    EXPECT_EQ(xpath("title"), options.info.title);
    EXPECT_EQ(xpath("description"), options.info.subject);
    EXPECT_EQ(xpath("identifier"), options.info.identifier);
    EXPECT_EQ(xpath("Keywords"), options.info.keywords);
    EXPECT_EQ(xpath("Producer"), options.producer);
    EXPECT_EQ(xpath("CreateDate"), "1970-01-02T00:00:00Z");
}

TEST(PdfWriter, AFailedWriteIsReportedWithItsReason)
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    pavo::Problem problem = writeDocument(fd, pavo::PdfOptions{});
    close(fd);
    EXPECT_NE(problem.find("could not write the file"), std::string::npos) << problem;
}

TEST(PdfWriter, ASinkTakesTheBytesAFileGetsAndMayRefuseThem)
{
    std::string folder = realmod::tempDir();
    std::string path = folder + "/file.pdf";
    pavo::PdfOptions options;
    options.producer = "pavocals test";
    options.created = 86400;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeDocument(fd, options), "");
    close(fd);

    std::vector<uint8_t> held;
    pavo::PdfWriter writer;
    pavo::pdfBegin(
        writer,
        [&](const uint8_t *data, size_t size) {
            held.insert(held.end(), data, data + size);
            return true;
        },
        options);
    ASSERT_EQ(writePage(writer), "");
    EXPECT_EQ(held, realmod::readFile(path));

    // A sink that is full after the header fails the page, as a full disk does.
    size_t room = 100;
    pavo::pdfBegin(
        writer,
        [&](const uint8_t *, size_t size) {
            if (size > room) return false;
            room -= size;
            return true;
        },
        options);
    pavo::Problem problem = writePage(writer);
    EXPECT_NE(problem.find("could not write the file"), std::string::npos) << problem;
}

} // namespace
