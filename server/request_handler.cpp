#include "server/request_handler.h"

#include <memory>

#include "input_sources/focused_app_request.h"
#include "input_sources/input_source.h"
#include "input_sources/source_list.h"
#include "platform/text_input_sources.h"

namespace server {
namespace {

using input_sources::InputSource;
using input_sources::InputSourceManager;

// A lookup that misses reloads once: the source may have been enabled since
// the catalogue was built.
std::shared_ptr<InputSource> findSource(const std::string& identifier,
                                        InputSourceManager& catalogue) {
  if (auto source = catalogue.getInputSource(identifier)) return source;
  catalogue.initialize();
  return catalogue.getInputSource(identifier);
}

std::string currentIdentifier() {
  std::shared_ptr<InputSource> current = InputSourceManager::getCurrentSource();
  return current ? current->id() : std::string();
}

// Whether the desktop's service left a call unanswered since `before`.
bool unansweredSince(uint64_t before) { return platform::unansweredServiceCalls() != before; }

// A service that does not answer is neither a missing source nor a refusal
// that the client could work around: the selection is not reported done
// (the service still carries it out, as the last asked for, once it goes
// on), and the client is not sent to try what cannot answer either.
std::string select(const std::string& identifier, bool senderCanBeAnswered,
                   InputSourceManager& catalogue) {
  const uint64_t unanswered = platform::unansweredServiceCalls();
  std::shared_ptr<InputSource> source = findSource(identifier, catalogue);
  if (!source) {
    if (unansweredSince(unanswered)) return notAnsweredReply(identifier);
    return doesNotExistReply(identifier);
  }
  if (source->isCJKV()) {
    if (input_sources::selectInFocusedApp(source->tisInputSource())) return std::string(kOkReply);
    if (unansweredSince(unanswered)) return notAnsweredReply(identifier);
    // The client switches itself and shows the input window, which the
    // server never does.
    if (senderCanBeAnswered) return std::string(kFallbackReply);
  }
  switch (source->switchThroughService()) {
    case InputSource::ServiceSwitch::alreadyCurrent:
    case InputSource::ServiceSwitch::done:
      return std::string(kOkReply);
    case InputSource::ServiceSwitch::notAnswered:
      return notAnsweredReply(identifier);
    case InputSource::ServiceSwitch::refused:
      return refusedReply(identifier);
  }
  return refusedReply(identifier);
}

struct RequestVisitor {
  bool senderCanBeAnswered;
  InputSourceManager& catalogue;
  std::string operator()(const UsageRequest&) const { return std::string(kUsageReply); }
  std::string operator()(const CurrentRequest&) const { return currentIdentifier(); }
  std::string operator()(const SelectRequest& request) const {
    return select(request.identifier, senderCanBeAnswered, catalogue);
  }
  // Asked of the desktop afresh: the catalogue may not have heard yet of a
  // change the user has just made.
  std::string operator()(const ListRequest& request) const {
    return sourceListReply(input_sources::listInputSources(request.includeInstalled));
  }
};

}  // namespace

std::string carryOut(const Request& request, bool senderCanBeAnswered,
                     InputSourceManager& catalogue) {
  return std::visit(RequestVisitor{senderCanBeAnswered, catalogue}, request);
}

}  // namespace server
