#include "write_output.h"

#include <unistd.h>

#include "input.h"
#include "stop.h"
#include "shown_name.h"

namespace pavo {

Problem existingOutput() { return "the output exists (--force replaces it)"; }

Problem writeReplacing(const pavohost::OutputTarget &target, const Bitmap &image, Kind to,
                       bool force, uint32_t workers, JobMemory &job, std::string &failedFile,
                       std::vector<std::string> *warnings)
{
    std::vector<std::string> told;
    Problem problem = writeReplacingWith(
        target, force,
        [&](int fd, const std::string &temporary) {
            return kindInfo(to).write(WriteTarget{fd, temporary, &job, workers, &told}, image,
                                      to);
        },
        failedFile);
    if (problem.empty() && warnings)
        for (const std::string &warning : told)
            warnings->push_back(shownName(target.path) + ": " + warning);
    return problem;
}

Problem writeReplacingWith(const pavohost::OutputTarget &target, bool force,
                           const WriteFile &writer, std::string &failedFile)
{
    auto write = [&](int fd, const std::string &temporary) {
        Problem problem = writer(fd, temporary);
        // A run being stopped keeps no file it has not yet finished naming.
        if (problem.empty() && stopRequested()) problem = "interrupted";
        return problem;
    };
    size_t ticket = 0;
    pavohost::ReplaceOptions replace;
    replace.replace = force;
    replace.created = [&](const std::string &temporary) { ticket = notePending(temporary); };
    replace.gone = [&] { forgetPending(ticket); };
    pavohost::Replacement done = pavohost::replaceOutput(target, write, replace);
    switch (done.status) {
    case pavohost::Replacement::Done: return {};
    case pavohost::Replacement::CannotCreate:
        failedFile = done.folder;
        return "cannot create a file in this folder (" + systemReason(done.error) + ")";
    case pavohost::Replacement::WriteFailed: return done.problem;
    case pavohost::Replacement::Exists: return existingOutput();
    case pavohost::Replacement::CannotRename: break;
    }
    return "cannot rename the finished file to its name (" + systemReason(done.error) + ")";
}

Problem writeReplacingTo(const pavohost::OutputTarget &target, const WriteTo &write, bool force,
                         uint32_t workers, JobMemory &job, std::string &failedFile)
{
    return writeReplacingWith(
        target, force,
        [&](int fd, const std::string &temporary) {
            return write(WriteTarget{fd, temporary, &job, workers});
        },
        failedFile);
}

Problem writeToStandardOutput(const Bitmap &image, Kind to, uint32_t workers, JobMemory &job)
{
    return kindInfo(to).write(WriteTarget{STDOUT_FILENO, STANDARD_STREAM, &job, workers}, image,
                              to);
}

Problem writeToStandardOutputWith(const WriteTo &write, uint32_t workers, JobMemory &job)
{
    return write(WriteTarget{STDOUT_FILENO, STANDARD_STREAM, &job, workers});
}

} // namespace pavo
