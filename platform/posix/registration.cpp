// Registrations are plain C++: every backend shares them.

#include "platform/main_loop.h"

namespace platform {

Registration::Registration(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

Registration::Registration(Registration&& other) noexcept : cancel_(std::move(other.cancel_)) {
  other.cancel_ = nullptr;
}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

Registration::~Registration() { reset(); }

// The cancel function is taken out first: it may drop the last reference to
// whatever called reset().
void Registration::reset() {
  if (!cancel_) return;
  auto cancel = std::move(cancel_);
  cancel_ = nullptr;
  cancel();
}

}  // namespace platform
