/*
 * Checks the two pure halves of the channel, turning a message into a frame and a body into a
 * message, without any input or output. Expected frames are spelled out byte by byte, with the
 * length's low byte first as on a little-endian machine.
 */
#include "host/messages.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(EncodeFrame, IsANativeOrderLengthAndCompactJson) {
  Message message = {{"type", "changed"}, {"byUser", true}};
  auto frame = encodeFrame(message);
  ASSERT_TRUE(frame);
  // The JSON library keeps object keys sorted, so "byUser" precedes "type" whatever the order they
  // were given in.
  const std::string body = R"({"byUser":true,"type":"changed"})";
  ASSERT_EQ(body.size(), 32u);
  EXPECT_EQ(*frame, std::string("\x20\x00\x00\x00", 4) + body);
}

TEST(EncodeFrame, A27ByteBodyStartsWith1B000000) {
  Message message = {{"type", "state"}, {"id", "abc"}};  // {"id":"abc","type":"state"}
  auto frame = encodeFrame(message);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 4u + 27u);
  EXPECT_EQ(frame->substr(0, 4), std::string("\x1b\x00\x00\x00", 4));
}

TEST(EncodeFrame, TextsThatAreNotUtf8AreReplacedNotThrown) {
  Message message = {{"en", std::string("com.\xff")}};
  auto frame = encodeFrame(message);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->substr(4), "{\"en\":\"com.\xEF\xBF\xBD\"}");
}

TEST(DecodeMessage, KeepsObjectsOnly) {
  // Bodies with a zero byte state their length, or the literal would end there: the object takes
  // 20 bytes, 21 adds the zero and 25 adds "junk".
  struct Case {
    std::string body;
    bool decoded;
  } cases[] = {
      {R"({"cmd":"get","id":1})", true},
      {"{}", true},
      {" {\"cmd\" : \"hello\"}\n", true},
      {R"({"cmd":"set","lang":"\ud55c"})", true},
      {"[1,2]", false},
      {R"("hello")", false},
      {"42", false},
      {"null", false},
      {"not json", false},
      {R"({"cmd":"get")", false},
      {R"({"cmd":"get"} {})", false},
      {"{\"cmd\":\"\xff\"}", false},          // malformed UTF-8
      {"{\"cmd\":\"\xed\xa0\x80\"}", false},  // an encoded surrogate
      {R"({"id":"\ud800"})", false},          // a lone escaped surrogate
      {std::string("{\"cmd\":\"get\",\"id\":1}\0junk", 25), false},
      {std::string("{\"cmd\":\"get\",\"id\":1}\0", 21), false},
      {std::string("{\"cmd\":\"g\0et\"}", 14), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeMessage(c.body).has_value(), c.decoded) << c.body;
}

TEST(DecodeMessage, RefusesNestingTooDeepToEchoBack) {
  // The outer object is one level and the arrays add depth - 1, so nested(513) opens its innermost
  // array at depth 512, the first one refused.
  auto nested = [](int depth) {
    return "{\"id\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(decodeMessage(nested(512)));
  EXPECT_FALSE(decodeMessage(nested(513)));
  EXPECT_FALSE(decodeMessage(nested(400'000)));
}

}  // namespace
}  // namespace host
