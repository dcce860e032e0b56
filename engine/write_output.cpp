#include "write_output.h"

#include "input.h"
#include "stop.h"

namespace pavo {

Problem existingOutput() { return "the output exists (--force replaces it)"; }

Failure findTarget(const std::string &output, bool force, pavohost::OutputTarget &target)
{
    if (Problem problem = pavohost::findOutput(output, target); !problem.empty())
        return {output, -1, problem};
    if (target.exists && !force) return {output, -1, existingOutput()};
    return {};
}

Failure writeReplacing(const std::string &output, const pavohost::OutputTarget &target, bool force,
                       const WriteFile &write)
{
    Failure failure;
    auto writeTemporary = [&](int fd, const std::string &temporary) -> std::string {
        failure = write(fd, temporary);
        // A run being stopped keeps no file it has not yet finished naming.
        if (!failure && stopRequested()) failure = {output, -1, "interrupted"};
        return failure.reason;
    };
    size_t ticket = 0;
    pavohost::ReplaceOptions replace;
    replace.replace = force;
    replace.created = [&](const std::string &temporary) { ticket = notePending(temporary); };
    replace.gone = [&] { forgetPending(ticket); };
    pavohost::Replacement done = pavohost::replaceOutput(target, writeTemporary, replace);
    switch (done.status) {
    case pavohost::Replacement::Done: return {};
    case pavohost::Replacement::WriteFailed: return failure;
    case pavohost::Replacement::CannotCreate:
        return {done.folder, -1,
                "cannot create a file in this folder (" + systemReason(done.error) + ")"};
    case pavohost::Replacement::Exists: return {output, -1, existingOutput()};
    case pavohost::Replacement::CannotRename: break;
    }
    return {output, -1,
            "cannot rename the finished file to its name (" + systemReason(done.error) + ")"};
}

} // namespace pavo
