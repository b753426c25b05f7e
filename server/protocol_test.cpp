/*
 * Checks the protocol functions by plain calls, with neither a server nor a socket. Paths, reply
 * texts and requests are compared with expected results, many of them just on either side of a
 * limit or a rule. List requests and list replies go through the writer and then the reader, so a
 * key changed at one end alone shows up here.
 */
#include "server/protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace server {
namespace {

TEST(UnixAddress, RefusesPathsLongerThan103Bytes) {
  struct Case {
    std::string path;
    bool accepted;
  };
  std::string e = "\xC3\xA9";  // é: one character, two bytes
  // Built by appending: g++ 12 warns, wrongly, of overlapping copies in
  // "/" + std::string(…) once optimised.
  auto slashAnd = [](size_t count, const std::string& tail) {
    // The slash counts towards the limit: slashAnd(102, "") has 103 bytes and is accepted,
    // slashAnd(103, "") has 104 and is not.
    std::string path = "/";
    path.append(count, 'a');
    path.append(tail);
    return path;
  };
  std::vector<Case> cases = {
      {"/tmp/sock", true},        {slashAnd(102, ""), true},
      {slashAnd(103, ""), false}, {slashAnd(100, e), true},  // 103 bytes, 102 characters
      {slashAnd(101, e), false},                             // 104 bytes, 103 characters
      {slashAnd(200, ""), false},
  };
  for (const Case& c : cases) {
    std::optional<sockaddr_un> address = unixAddress(c.path);
    ASSERT_EQ(address.has_value(), c.accepted) << c.path.size() << " bytes";
    if (!address) continue;
    EXPECT_EQ(address->sun_family, AF_UNIX);
    EXPECT_EQ(std::memcmp(address->sun_path, c.path.data(), c.path.size()), 0);
    // Starts right after the path, at index 9 for "/tmp/sock", and so covers the terminator as
    // well as the unused rest.
    for (size_t i = c.path.size(); i < sizeof address->sun_path; ++i) {
      EXPECT_EQ(address->sun_path[i], '\0') << "byte " << i;
    }
  }
}

TEST(ClientSocketPath, AppendsNameAndDecimalPidWithoutSeparator) {
  EXPECT_EQ(clientSocketPath("/tmp/u/", 4242), "/tmp/u/zorvel-4242");
  EXPECT_EQ(clientSocketPath("/tmp/u/", 7), "/tmp/u/zorvel-7");
}

TEST(Replies, Texts) {
  // Clients print this text as it stands: it names the two requests.
  EXPECT_EQ(kUsageReply, R"(Expected {"select": "<input source ID>"} or {"current": true})");
  EXPECT_EQ(doesNotExistReply("com.apple.keylayout.US"),
            "Input source com.apple.keylayout.US does not exist!");
  EXPECT_EQ(doesNotExistReply(""), "Input source  does not exist!");
}

TEST(ClassifyRequest, FirstMatchingRuleWins) {
  struct Case {
    std::string datagram;
    Request expected;
  };
  // The zero-byte cases give their length because a string made from the bare literal would end at
  // the zero. {"select":"X"} has 14 bytes, so 15 takes in the zero and 22 the seven letters of
  // "garbage" too. The cases with two usable keys fix the precedence: current, then select, then
  // list, in whatever order the keys stand.
  std::vector<Case> cases = {
      {R"({"current":true})", CurrentRequest{}},
      {R"({"select":"com.apple.keylayout.ABC"})", SelectRequest{"com.apple.keylayout.ABC"}},
      {R"({"current":true,"select":"com.apple.keylayout.ABC"})", CurrentRequest{}},
      {R"({"select":"X","current":true})", CurrentRequest{}},
      {R"({"current":false,"select":"X"})", SelectRequest{"X"}},
      {R"({"current":"yes","select":"X"})", SelectRequest{"X"}},
      {R"({"current":1,"select":"X"})", SelectRequest{"X"}},
      {R"({"select":""})", SelectRequest{""}},
      {R"({"select":"a\"b\\c\u00e9\/"})", SelectRequest{"a\"b\\c\xC3\xA9/"}},
      {R"({"select":"X","other":[1,2]})", SelectRequest{"X"}},
      {R"( { "current" : true } )", CurrentRequest{}},
      {R"({"current":false})", UsageRequest{}},
      {R"({"current":1})", UsageRequest{}},
      {R"({"select":1})", UsageRequest{}},
      {R"({"select":null})", UsageRequest{}},
      {R"({"Select":"X"})", UsageRequest{}},
      {R"({"CURRENT":true})", UsageRequest{}},
      {R"({})", UsageRequest{}},
      {R"([{"current":true}])", UsageRequest{}},
      {R"("current")", UsageRequest{}},
      {R"(true)", UsageRequest{}},
      {"", UsageRequest{}},
      {"hello", UsageRequest{}},
      {R"({"select":"X")", UsageRequest{}},
      {"{\"select\":\"\xFF\"}", UsageRequest{}},
      {std::string("{\"select\":\"X\"}\0", 15), UsageRequest{}},
      {std::string("{\"select\":\"X\"}\0garbage", 22), UsageRequest{}},
      {std::string("{\"select\":\"X\0\"}", 15), UsageRequest{}},
      {R"({"list":"enabled"})", ListRequest{false}},
      {R"({"list":"installed"})", ListRequest{true}},
      {R"({"list":"installed","current":true})", CurrentRequest{}},
      {R"({"list":"enabled","select":"X"})", SelectRequest{"X"}},
      {R"({"list":"all"})", UsageRequest{}},
      {R"({"list":true})", UsageRequest{}},
      {R"({"List":"enabled"})", UsageRequest{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyRequest(c.datagram), c.expected) << c.datagram;
  }
}

TEST(ListRequest, TravelsAsTheServerReadsIt) {
  for (bool installed : {false, true}) {
    ListRequest request{installed};
    // Compared as a Request, so an answer of another form fails even before its fields are looked
    // at.
    EXPECT_EQ(classifyRequest(requestJson(request).dump()), Request(request));
  }
}

TEST(SourceListReply, CarriesEveryFieldAndRefusesAnythingElse) {
  std::vector<input_sources::ListedSource> sources = {
      {"hangul", "Korean", "ko", true, true},
      {"xkb:us::eng", "English (US)", "en", true, false},
      {"anthy", "", "", false, false},
  };
  EXPECT_EQ(readSourceListReply(sourceListReply(sources)), sources);
  // An empty list must come back as a vector with nothing in it, not as nullopt, which means that
  // the reply was no list.
  EXPECT_EQ(readSourceListReply(sourceListReply({})), std::vector<input_sources::ListedSource>{});
  // Text that is not UTF-8 travels replaced rather than breaking the reply.
  auto replaced = readSourceListReply(sourceListReply({{"x", "bad \xFF", "en", true, false}}));
  ASSERT_TRUE(replaced);
  // The single bad byte becomes U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ((*replaced)[0].localizedName, "bad \xEF\xBF\xBD");

  // Each reply after the plain texts fails a check of its own: sources that are no array, an entry
  // that is no object, a missing "current", an id that is a number, a zero byte after valid JSON,
  // and JSON cut short.
  for (std::string reply :
       {std::string(kUsageReply), std::string(kFallbackReply), std::string("ok"),
        std::string(R"({"sources":{}})"), std::string(R"({"sources":[1]})"),
        std::string(R"({"sources":[{"id":"x","localizedName":"","language":"",)"
                    R"("enabled":true}]})"),
        std::string(R"({"sources":[{"id":1,"localizedName":"","language":"",)"
                    R"("enabled":true,"current":false}]})"),
        std::string(R"({"sources":[]})") + std::string(1, '\0'), std::string(R"({"sources":[)")}) {
    EXPECT_FALSE(readSourceListReply(reply)) << reply;
  }
}

}  // namespace
}  // namespace server
