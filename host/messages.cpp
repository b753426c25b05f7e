#include "host/messages.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "host/host_state.h"
#include "host/log.h"
#include "host/lookup.h"
#include "host/switching.h"
#include "platform/descriptor_io.h"

namespace host {
namespace {

// Replies echo "id" back, and writing JSON out recurses once per level of
// nesting: a deeply nested "id" would exhaust the stack while replying. Such
// a body is refused like any other that cannot be decoded.
constexpr int maxNesting = 512;

std::string stringMember(const Message& message, const char* key, const std::string& fallback) {
  auto member = message.find(key);
  if (member == message.end() || !member->is_string()) return fallback;
  return member->get<std::string>();
}

Message idOf(const Message& message) {
  auto member = message.find("id");
  return member == message.end() ? Message(nullptr) : *member;
}

std::string identifierFor(const std::string& lang) { return srcID(findSource(lang)); }

Message helloReply() {
  std::string lang = currentLang();
  std::string korean = identifierFor("ko");
  std::string english = identifierFor("en");
  return {{"type", "hello"},
          {"version", std::string(VERSION)},
          {"lang", lang},
          {"ko", korean},
          {"en", english}};
}

Message setReply(HostState& state, const Message& request, const Message& id) {
  std::string lang = stringMember(request, "lang", "en");
  bool switched = switchTo(state, lang);
  log(state.logURL, "요청 " + lang + ": 전환 " + (switched ? "함" : "안 함(이미 같음)") +
                        ", 지금 " + currentLang());
  return {{"type", "set"}, {"id", id}, {"ok", true}, {"lang", lang}, {"switched", switched}};
}

Message replyTo(HostState& state, const Message& request) {
  std::string cmd = stringMember(request, "cmd", "");
  Message id = idOf(request);
  if (cmd == "hello") return helloReply();
  if (cmd == "get") return {{"type", "state"}, {"id", id}, {"lang", currentLang()}};
  if (cmd == "set") return setReply(state, request, id);
  return {{"type", "error"}, {"id", id}, {"message", "unknown cmd " + cmd}};
}

}  // namespace

std::optional<std::string> encodeFrame(const Message& message) {
  std::string body;
  try {
    body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
  if (body.size() > UINT32_MAX) return std::nullopt;
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  return frame + body;
}

std::optional<Message> decodeMessage(std::string_view body) {
  // No JSON text holds a zero byte, but the parser takes one for the end of
  // its input and would accept whatever precedes it.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  bool tooDeep = false;
  auto watchDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, Message&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= maxNesting) tooDeep = true;
    return !tooDeep;
  };
  try {
    Message message = Message::parse(body.begin(), body.end(), watchDepth, false);
    if (tooDeep || message.is_discarded() || !message.is_object()) return std::nullopt;
    return message;
  } catch (...) {
    return std::nullopt;
  }
}

void send(HostState& state, const Message& message) {
  auto frame = encodeFrame(message);
  if (!frame) return;
  constexpr size_t prefixSize = sizeof(uint32_t);
  std::lock_guard lock(state.outLock);
  // A failed write means the browser has gone; the host ends when its
  // standard input does, so the frame is simply dropped.
  std::string_view bytes = *frame;
  if (!platform::writeAll(STDOUT_FILENO, bytes.substr(0, prefixSize))) return;
  platform::writeAll(STDOUT_FILENO, bytes.substr(prefixSize));
}

void handle(HostState& state, const Message& message) { send(state, replyTo(state, message)); }

}  // namespace host
