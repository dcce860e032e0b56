/*
 * Words a failure for the faces and marks an outcome as failed.
 */
#include "outcome.h"

#include <utility>

namespace pavo {

std::string failureText(const Failure &failure)
{
    // Page 1, counted from 0, gives "page 2: ..."; a negative page adds nothing.
    if (failure.page < 0 || failure.reason.rfind("page ", 0) == 0) return failure.reason;
    return "page " + std::to_string(failure.page + 1) + ": " + failure.reason;
}

Outcome failed(Outcome &outcome, Failure failure)
{
    outcome.status = Outcome::Failed;
    outcome.failure = std::move(failure);
    return outcome;
}

} // namespace pavo
