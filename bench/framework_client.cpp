// A resident client of the session's input-method framework (IBus or
// Fcitx5), for the benchmark: it holds its connection for its whole life, so
// a switch it makes costs the framework's own switch (and the engine's mode
// change, where the source is a mode) and its round trips, without a process
// start. Each line on standard input names a source; one byte answers it
// once the framework reports it current: "y", or "n" when it did not.

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/linux/frameworks/input_method_framework.h"

namespace linux_backend = platform::linux_backend;

int main() {
  std::string id;
  while (std::getline(std::cin, id)) {
    bool selected =
        linux_backend::askSessionFramework([&](linux_backend::InputMethodFramework& framework) {
          return framework.selectInputMethod(id);
        });
    std::fputc(selected ? 'y' : 'n', stdout);
    std::fflush(stdout);
  }
  return 0;
}
