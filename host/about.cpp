/*
 * Decides from the arguments and the terminal flag whether a person started the host, and builds
 * the text to show them from build-time constants and the log location, with no state kept between
 * the two.
 */
#include "host/about.h"

#include <algorithm>

#include "generated/manifest_locations.h"
#include "host/host_state.h"

namespace host {

bool runByHand(const std::vector<std::string>& arguments, bool standardInputIsTerminal) {
  if (standardInputIsTerminal) return true;
  // The program path is skipped; with an empty vector min gives 0, so the range is empty rather
  // than starting past the end.
  return std::any_of(
      arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(),
      [](const std::string& argument) { return argument == "--version" || argument == "--help"; });
}

std::string aboutText(const std::string& logURL) {
  std::string text = "morvanty-host " + std::string(VERSION) + "\n";
  text +=
      "The native-messaging host of the Morvanty browser extension:\n"
      "started by the browser through native messaging, it talks to the extension\n"
      "over its standard input and output. Run by hand, it only prints this.\n";
  text += "Manifest: " + std::string(kManifestName);
  if (kManifestFolders.empty()) {
    text +=
        ", in the browser's native-messaging folder (this build installs none: no\n"
        "  extension ids were set when it was configured)\n";
  } else {
    text += ", installed into\n";
    std::string folders(kManifestFolders);
    // For a, newline, b (size 3) start runs 0, 2, 4, and min stands in for the newline missing
    // after the last folder.
    for (size_t start = 0; start <= folders.size();) {
      size_t end = std::min(folders.find('\n', start), folders.size());
      text += "  " + folders.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  text += "Log: " + logURL + "\n";
  return text;
}

}  // namespace host
