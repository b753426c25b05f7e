/*
 * Copies argv, program path included, and hands it to Zorvel::main.
 */
#include <string>
#include <vector>

#include "command_line/zorvel.h"

int main(int argc, char** argv) {
  command_line::Zorvel::main(std::vector<std::string>(argv, argv + argc));
  return 0;
}
