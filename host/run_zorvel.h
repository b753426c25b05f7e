#pragma once
// Running zorvel, shipped beside the host, as a fallback for Korean switches.

#include <string>

namespace host {

// The path the host was started by (its argv[0]); zorvel is looked for in
// that path's directory. Set once by the entry.
void rememberProgramPath(std::string argv0);

// The file "zorvel" in the directory part of `argv0`; a relative `argv0`
// gives a path relative to the working directory. No search path, no links.
std::string zorvelPathBeside(const std::string& argv0);

// Runs zorvel with `id` as its one argument, output discarded, and waits for
// it. A launch failure is logged.
void runZorvel(const std::string& id);

}  // namespace host
