/*
 * Runs a table of host paths through zorvelPathBeside: what precedes the last slash is kept, and a
 * path without one gives "./zorvel".
 */
#include "host/run_zorvel.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ZorvelPathBeside, IsTheDirectoryOfTheHostsOwnPath) {
  struct Case {
    std::string argv0;
    std::string zorvel;
  } cases[] = {
      {"/Applications/Morvanty/morvanty-host", "/Applications/Morvanty/zorvel"},
      {"/morvanty-host", "/zorvel"},
      {"bin/morvanty-host", "bin/zorvel"},
      {"./morvanty-host", "./zorvel"},
      {"../tools/morvanty-host", "../tools/zorvel"},
      {"morvanty-host", "./zorvel"},
      {"", "./zorvel"},
      {"/opt/a link/host", "/opt/a link/zorvel"},
  };
  // A mismatch does not stop the loop, so the path is printed to identify its row.
  for (const auto& c : cases) EXPECT_EQ(zorvelPathBeside(c.argv0), c.zorvel) << c.argv0;
}

}  // namespace
}  // namespace host
