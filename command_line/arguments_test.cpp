/*
 * Checks the parser and the two readers on plain values, with no process or desktop involved. Most
 * tests walk a table of inputs and expected results, and a trace names the row that failed. The
 * parsing tests feed whole argument lists, program path first, because the same word can mean
 * something else in that place. The last test chains parseArguments and localPositional, the way
 * the local path uses them.
 */
#include "command_line/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace command_line {
namespace {

TEST(ReadWaitTime, AcceptsOnlyASignAndDigitsWithin64Bits) {
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  // Both ends of the range are tried with the first value beyond them, and a run of leading zeros
  // shows that the value is bounded, not the number of digits. The last text is built with an
  // explicit length of 2, since a plain literal would end at the null byte and read as a valid
  // "5".
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0", 0},
      {"500", 500},
      {"+500", 500},
      {"-1", -1},
      {"-0", 0},
      {"007", 7},
      {"00000000000000000000000000002000", 2000},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"\t5", std::nullopt},
      {"5\n", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // digits of another script
      {std::string("5\0", 2), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The quotes make a leading or trailing blank visible in a failure message.
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(readWaitTime(text), expected);
  }
}

TEST(Arguments, VersionMatchesInAnyCaseAndPosition) {
  // The whole argument has to match: a single dash, a trailing "2" or a bare "version" is not
  // enough. An identifier in front does not stop the search.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"zorvel", "--version"}, true},
      {{"zorvel", "--VERSION"}, true},
      {{"zorvel", "com.apple.keylayout.Nope", "--VerSion"}, true},
      {{"--Version"}, true},  // the program path counts too
      {{"zorvel", "-version"}, false},
      {{"zorvel", "--version2"}, false},
      {{"zorvel", "version"}, false},
      {{"zorvel"}, false},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(parseArguments(arguments).version, expected);
  }
}

TEST(Arguments, OptionsAreExactAndPositionalsKeepTheirOrder) {
  EXPECT_TRUE(parseArguments({"zorvel", "x", "--no-tsm"}).noTsm);
  EXPECT_FALSE(parseArguments({"zorvel", "--NO-TSM", "--no-tsm=1"}).noTsm);
  // The only argument here is the program path itself, which still sets the flag.
  EXPECT_TRUE(parseArguments({"--serve"}).serve);
  EXPECT_FALSE(parseArguments({"zorvel", "--Serve"}).serve);

  // "--no-tsm", the unknown "--x" and the bare "--" all drop out, while "-1" and "-" stay in
  // place. Nothing limits the count at this stage: "extra" is kept, and the callers decide what a
  // third positional means.
  EXPECT_EQ(
      parseArguments({"zorvel", "--no-tsm", "id", "--x", "-1", "-", "extra", "--"}).positional,
      (std::vector<std::string>{"id", "-1", "-", "extra"}));
  EXPECT_TRUE(parseArguments({"zorvel", "--no-tsm"}).positional.empty());
  EXPECT_TRUE(parseArguments({"zorvel"}).none);
  // An ignored option still counts as an argument, so this line is not taken for a request to
  // print the current source.
  EXPECT_FALSE(parseArguments({"zorvel", "--x"}).none);
}

TEST(Arguments, HelpAndListAreExactAndFollowTheProgramPath) {
  // A misspelled option goes one of two ways: "--HELP" begins with two dashes and vanishes, while
  // "-help" and "-H" become positionals. "--all" is recorded even without "--list".
  struct Case {
    std::vector<std::string> arguments;
    bool help, list, all;
    std::vector<std::string> positional;
  } cases[] = {
      {{"zorvel", "--help"}, true, false, false, {}},
      {{"zorvel", "-h"}, true, false, false, {}},
      {{"zorvel", "id", "-h"}, true, false, false, {"id"}},
      {{"zorvel", "--HELP", "-help", "-H"}, false, false, false, {"-help", "-H"}},
      {{"zorvel", "--list"}, false, true, false, {}},
      {{"zorvel", "--all", "--list"}, false, true, true, {}},
      {{"zorvel", "--all"}, false, false, true, {}},
      {{"zorvel", "--List", "--list=all"}, false, false, false, {}},
      {{"--help", "x"}, false, false, false, {"x"}},  // the program path is no option here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Arguments parsed = parseArguments(c.arguments);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.list, c.list);
    EXPECT_EQ(parsed.all, c.all);
    EXPECT_EQ(parsed.positional, c.positional);
  }
}

// The local path counts the program path among the positional arguments
// unless it begins with "--": then the first argument after it takes its
// place, and the identifier and the wait time are the ones after that.
TEST(Arguments, AProgramPathThatIsAnOptionGivesUpItsPlace) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> local;
    bool noTsm;
  } cases[] = {
      {{"zorvel", "id", "500"}, {"id", "500"}, false},
      {{"/usr/bin/zorvel", "--no-tsm", "id"}, {"id"}, true},
      {{"-zorvel", "id"}, {"id"}, false},  // one "-" makes no option
      {{"--zorvel", "id"}, {}, false},
      {{"--zorvel", "id", "other"}, {"other"}, false},
      {{"--zorvel", "--x", "id", "other", "500"}, {"other", "500"}, false},
      {{"--no-tsm", "id", "other"}, {"other"}, true},
      {{"--no-tsm", "id"}, {}, true},
      {{"--", "id", "other"}, {"other"}, false},
      {{"--zorvel"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Arguments parsed = parseArguments(c.arguments);
    // With "--zorvel", "--x", "id", "other", "500" the positionals are "id", "other", "500"; the
    // first is erased and "other", "500" remain. With "--zorvel" alone there is nothing to erase,
    // and the result stays empty.
    EXPECT_EQ(localPositional(parsed), c.local);
    EXPECT_EQ(parsed.noTsm, c.noTsm);
  }
}

}  // namespace
}  // namespace command_line
