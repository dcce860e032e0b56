// `pavocals view`: the browser viewer served from this machine to this machine's browser.
#pragma once

#include <string>
#include <vector>

namespace pavo {

// Runs `pavocals view [options] FILE...` with the arguments after the command's name; returns
// the exit status once stopped.
int runView(const std::vector<std::string> &args);

} // namespace pavo
