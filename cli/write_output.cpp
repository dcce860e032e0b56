#include "write_output.h"

#include <unistd.h>

#include "input.h"
#include "interrupt.h"

namespace pavo {

Problem existingOutput() { return "the output exists (--force replaces it)"; }

Problem writeReplacing(const pavohost::OutputTarget &target, const Bitmap &image, Kind to,
                       bool force, uint32_t workers, JobMemory &job, std::string &failedFile)
{
    return writeReplacingWith(
        target, [&](const WriteTarget &at) { return kindInfo(to).write(at, image, to); }, force,
        workers, job, failedFile);
}

Problem writeReplacingWith(const pavohost::OutputTarget &target, const WriteFile &writeFile,
                           bool force, uint32_t workers, JobMemory &job, std::string &failedFile)
{
    auto write = [&](int fd, const std::string &temporary) {
        Problem problem = writeFile(WriteTarget{fd, temporary, &job, workers});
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

Problem writeToStandardOutput(const Bitmap &image, Kind to, uint32_t workers, JobMemory &job)
{
    return kindInfo(to).write(WriteTarget{STDOUT_FILENO, STANDARD_STREAM, &job, workers}, image,
                              to);
}

Problem writeToStandardOutputWith(const WriteFile &write, uint32_t workers, JobMemory &job)
{
    return write(WriteTarget{STDOUT_FILENO, STANDARD_STREAM, &job, workers});
}

} // namespace pavo
