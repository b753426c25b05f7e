#include "command_line/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace command_line {
namespace {

TEST(ReadWaitTime, AcceptsOnlyASignAndDigitsWithin64Bits) {
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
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
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(readWaitTime(text), expected);
  }
}

TEST(Arguments, VersionMatchesInAnyCaseAndPosition) {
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
    EXPECT_EQ(hasVersionArgument(arguments), expected);
  }
}

TEST(Arguments, OptionsAreExactAndPositionalsKeepTheirOrder) {
  EXPECT_TRUE(hasArgument({"zorvel", "x", "--no-tsm"}, "--no-tsm"));
  EXPECT_FALSE(hasArgument({"zorvel", "--NO-TSM", "--no-tsm=1"}, "--no-tsm"));
  EXPECT_TRUE(hasArgument({"--serve"}, "--serve"));
  EXPECT_FALSE(hasArgument({"zorvel", "--Serve"}, "--serve"));

  EXPECT_EQ(positionalArguments({"zorvel", "--no-tsm", "id", "--x", "-1", "-", "extra", "--"}),
            (std::vector<std::string>{"zorvel", "id", "-1", "-", "extra"}));
  EXPECT_EQ(positionalArguments({"zorvel", "--no-tsm"}), (std::vector<std::string>{"zorvel"}));
}

}  // namespace
}  // namespace command_line
