#include "convert.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <utility>

#include "fit_output.h"
#include "preview.h"
#include "image_io.h"
#include "host_module.h"
#include "host_output.h"
#include "input.h"
#include "stop.h"
#include "orient.h"
#include "document.h"
#include "g4_copy.h"
#include "pdf_input.h"
#include "pavofax.h"
#include "read_image.h"
#include "shown_name.h"
#include "write_output.h"

namespace pavo {

namespace {

// The preview's part of a conversion: the grey image read small, turned upright if asked,
// written as grey or thresholded to bilevel.
Outcome previewOnce(const Input &source, const std::string &input, const std::string &output,
                    Kind to, const ConvertOptions &options,
                    const pavohost::OutputTarget &target, JobMemory &job, Outcome &outcome,
                    int32_t page)
{
    auto fail = [&](const std::string &file, Problem reason) {
        return failed(outcome, file, std::move(reason));
    };
    // The grey image is all the conversion makes; a turn copies it.
    MemoryPlan memory{&job, 0, false};
    GreyImage grey;
    Kind from = to;
    if (Problem problem = readPreview(source, grey, from, options.preview, options.limits, memory,
                                      options.workers, page);
        !problem.empty())
        return fail(input, problem);
    if (stopRequested()) return fail(input, "interrupted");
    if (grey.incomplete) {
        if (options.strict) return fail(input, pavohost::resultText(FAX_INCOMPLETE));
        outcome.status = Outcome::Incomplete;
        outcome.warnings.push_back(shownName(input) + ": " + pavohost::resultText(FAX_INCOMPLETE));
    }
    if (options.dpi) grey.dpi = *options.dpi;
    if (options.autoOrient) orientGrey(grey);

    Bitmap bilevel;
    WriteTo write;
    if (to == Kind::Png && !options.threshold) {
        write = [&](const WriteTarget &at) { return writeGreyPng(at.fd, grey, at.job, at.workers); };
    } else if (to == Kind::Jpeg) {
        write = [&](const WriteTarget &at) { return writeJpeg(at.fd, grey, options.quality); };
    } else {
        if (Problem problem = thresholdGrey(grey, bilevel); !problem.empty())
            return fail(input, problem);
        if (Problem problem = fitForOutput(bilevel, to, output, outcome.warnings); !problem.empty())
            return fail(output, problem);
        if (Problem problem = fitResolution(bilevel, to, options.strict, output, outcome.warnings);
            !problem.empty())
            return fail(output, problem);
        write = [&](const WriteTarget &at) { return kindInfo(to).write(at, bilevel, to); };
    }
    if (output == STANDARD_STREAM) {
        if (Problem problem = writeToStandardOutputWith(write, options.workers, job);
            !problem.empty())
            return fail(output, problem);
        return outcome;
    }
    std::string failedFile = output;
    if (Problem problem =
            writeReplacingTo(target, write, options.force, options.workers, job, failedFile);
        !problem.empty())
        return fail(failedFile, problem);
    return outcome;
}

Outcome convertOnce(const std::string &input, const std::string &output, Kind to,
                    const ConvertOptions &options)
{
    Outcome outcome;
    auto fail = [&](const std::string &file, Problem reason) {
        return failed(outcome, file, std::move(reason));
    };
    bool toStandardOutput = output == STANDARD_STREAM;
    // Checked first so that no work is done for an output that would be refused at the end.
    pavohost::OutputTarget target;
    if (!toStandardOutput) {
        if (Problem problem = pavohost::findOutput(output, target); !problem.empty())
            return fail(output, problem);
        if (target.exists && !options.force) return fail(output, existingOutput());
    }
    if (stopRequested()) return fail(input, "interrupted");

    JobMemory job;
    MemoryPlan memory{&job, options.autoOrient ? 1 : 0, isModuleKind(to)};
    Input source;
    if (Problem problem = openInput(input, source, &job); !problem.empty())
        return fail(input, problem);
    int32_t pages = 1;
    if (Problem problem = countPages(source, pages); !problem.empty()) return fail(input, problem);
    int32_t page = options.page.value_or(0);
    if (page >= pages)
        return fail(input, "has no page " + std::to_string(page + 1) + " (it has " +
                               std::to_string(pages) + (pages == 1 ? " page)" : " pages)"));
    if (!options.page && pages > 1)
        outcome.warnings.push_back(shownName(input) + ": has " + std::to_string(pages) +
                                   " pages; page 1 written (--page N picks another, -o DIR "
                                   "writes every page)");
    if (options.preview.active())
        return previewOnce(source, input, output, to, options, target, job, outcome, page);
    // A page's G4 data goes into the output untouched where it can; --strict needs the decode,
    // which alone tells whether the image is whole.
    if (!toStandardOutput && !options.autoOrient && !options.strict &&
        isPdfInput(source.head, source.headSize)) {
        std::vector<std::string> told;
        PassThrough pass{page, options.dpi, options.limits, &job, options.headerSets, &told};
        Problem problem;
        std::string failedFile; // set once the output is being written
        auto write = [&](const WriteFile &writer) {
            failedFile = output;
            return writeReplacingWith(target, options.force, writer, failedFile);
        };
        if (passThroughG4(source, to, pass, write, problem)) {
            if (!problem.empty()) return fail(failedFile.empty() ? input : failedFile, problem);
            for (const std::string &warning : told)
                outcome.warnings.push_back(shownName(output) + ": " + warning);
            return outcome;
        }
    }
    Bitmap image;
    Kind from = to;
    if (Problem problem =
            readImage(source, image, from, options.limits, memory, options.workers, page);
        !problem.empty())
        return fail(input, problem);
    if (stopRequested()) return fail(input, "interrupted");
    if (image.incomplete) {
        if (options.strict) return fail(input, pavohost::resultText(FAX_INCOMPLETE));
        outcome.status = Outcome::Incomplete;
        outcome.warnings.push_back(shownName(input) + ": " + pavohost::resultText(FAX_INCOMPLETE));
    }
    if (options.dpi) image.dpi = *options.dpi;
    if (options.autoOrient && image.viewPerspective != 1) {
        Bitmap upright;
        if (Problem problem = turnUpright(image, upright, options.workers); !problem.empty())
            return fail(input, problem);
        upright.calsRecords = std::move(image.calsRecords);
        image = std::move(upright);
    }
    image.headerSets = options.headerSets;
    if (Problem problem = fitForOutput(image, to, output, outcome.warnings); !problem.empty())
        return fail(output, problem);
    if (Problem problem = fitResolution(image, to, options.strict, output, outcome.warnings);
        !problem.empty())
        return fail(output, problem);
    if (toStandardOutput) {
        if (Problem problem = writeToStandardOutput(image, to, options.workers, job);
            !problem.empty())
            return fail(output, problem);
        return outcome;
    }
    std::string failedFile = output;
    if (Problem problem = writeReplacing(target, image, to, options.force, options.workers, job,
                                         failedFile, &outcome.warnings);
        !problem.empty())
        return fail(failedFile, problem);
    return outcome;
}

} // namespace

std::string pageOutputName(const std::string &output, int32_t page, int32_t pages)
{
    std::filesystem::path path(output);
    int digits = std::max(PAGE_DIGITS, (int)std::to_string(pages).size());
    std::string number = std::to_string(page + 1);
    number.insert(0, (size_t)std::max(0, digits - (int)number.size()), '0');
    std::filesystem::path named =
        path.parent_path() / (path.stem().string() + "-p" + number + path.extension().string());
    return named.string();
}

std::vector<Outcome> convertEveryPage(const std::string &input, const std::string &output, Kind to,
                                      const ConvertOptions &options)
{
    int32_t pages = 1;
    if (!options.page) {
        JobMemory job;
        Input source;
        Problem problem = openInput(input, source, &job);
        if (problem.empty()) problem = countPages(source, pages);
        if (!problem.empty()) {
            Outcome outcome;
            outcome.status = Outcome::Failed;
            outcome.file = input;
            outcome.reason = problem;
            return {outcome};
        }
    }
    if (pages == 1) return {convertFile(input, output, to, options)};
    std::vector<Outcome> outcomes;
    ConvertOptions each = options;
    for (int32_t page = 0; page < pages && !stopRequested(); ++page) {
        each.page = page;
        outcomes.push_back(convertFile(input, pageOutputName(output, page, pages), to, each));
    }
    return outcomes;
}

Outcome convertFile(const std::string &input, const std::string &output, Kind to,
                    const ConvertOptions &options)
{
    // A PDF's images are copied from the input where its coding allows: the document's way.
    if (to == Kind::Pdf && output != STANDARD_STREAM)
        return convertDocument({input}, output, to, options, DocumentOptions{options.pdfa, {}});
    try {
        return convertOnce(input, output, to, options);
    } catch (const std::bad_alloc &) {
        return outOfMemoryOutcome(input);
    }
}

Outcome failed(Outcome &outcome, const std::string &file, Problem reason)
{
    outcome.status = Outcome::Failed;
    outcome.file = file;
    outcome.reason = std::move(reason);
    return outcome;
}

Outcome outOfMemoryOutcome(const std::string &file)
{
    Outcome outcome;
    return failed(outcome, file, "out of memory");
}

} // namespace pavo
