#pragma once
// Parameterised tests whose cases carry a `name`: each case is known by it,
// in CTest's and GoogleTest's test names and in GoogleTest's messages, and
// never by its bytes.
//
//   using testing_support::PrintTo;  // beside the case type, for GoogleTest to find
//   INSTANTIATE_TEST_SUITE_P(Tables, SomeTest, ::testing::Values(...),
//                            testing_support::caseName);

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testing_support {

template <typename Case>
concept NamedCase = requires(const Case& c) {
  std::string(c.name);
};

// The name generator of INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// How GoogleTest prints a case: by its name.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << std::string(c.name);
}

}  // namespace testing_support
