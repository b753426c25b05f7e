#pragma once
// What the host says to a person who runs it by hand: a browser starts it
// with a pipe on standard input and the extension's origin or id as its
// argument, a person from a terminal or with --version or --help.

#include <string>
#include <vector>

namespace host {

// True when the host should describe itself and end instead of serving a
// browser: an argument (the program path excepted) is "--version" or
// "--help", or standard input is a terminal.
bool runByHand(const std::vector<std::string>& arguments, bool standardInputIsTerminal);

// The description: the version, how the host is started, where its
// manifests and `logURL` are.
std::string aboutText(const std::string& logURL);

}  // namespace host
