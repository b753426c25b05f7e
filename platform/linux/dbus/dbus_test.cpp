// libdbus behind owning handles, on the session bus of a private session
// (scripts/im-session): calls never start a service and never wait past
// their bound, and signals and replies reach the main loop.

#include "platform/linux/dbus/dbus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/linux/dbus/dbus_internal.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/unique_fd.h"
#include "testing/bounds.h"
#include "testing/programs.h"

namespace {

namespace dbus = platform::linux_backend::dbus;
using platform::UniqueFd;
using platform::linux_backend::test_support::runLoopUntil;

constexpr const char* kTestInterface = "org.morvanty.ZorvelTest";

class DBusConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dbus::Connection::sessionBusAddress().empty()) GTEST_SKIP() << "needs a session bus";
    bus_ = dbus::Connection::openSessionBus();
    ASSERT_NE(bus_, nullptr);
  }
  std::unique_ptr<dbus::Connection> bus_;
};

TEST_F(DBusConnection, NeverStartsAService) {
  // A service the bus would start for any call to its name.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome == nullptr) GTEST_SKIP() << "needs a private XDG_DATA_HOME";
  std::string marker = std::string(dataHome) + "/autostarted";
  std::string services = std::string(dataHome) + "/dbus-1/services";
  std::filesystem::create_directories(services);
  const std::string name = "org.morvanty.ZorvelTest.AutoStart";
  std::ofstream(services + "/" + name + ".service")
      << "[D-BUS Service]\nName=" << name << "\nExec=/usr/bin/touch " << marker << "\n";
  dbus::Message reload =
      dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ReloadConfig");
  ASSERT_TRUE(bus_->call(std::move(reload), 5000));
  dbus::Message activatable = bus_->call(dbus::methodCall(
      DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ListActivatableNames"));
  ASSERT_TRUE(activatable);
  auto names = dbus::Reader(activatable.get()).readStrings().value_or(std::vector<std::string>{});
  ASSERT_NE(std::find(names.begin(), names.end(), name), names.end())
      << "the bus knows the service";

  dbus::CallError error;
  dbus::Message reply = bus_->call(dbus::methodCall(name, "/", DBUS_INTERFACE_PEER, "Ping"),
                                   dbus::kCallTimeoutMs, &error);
  EXPECT_FALSE(reply);
  // With auto-start the bus would have started it; without, nobody owns it.
  EXPECT_EQ(error.name, DBUS_ERROR_NAME_HAS_NO_OWNER);
  EXPECT_EQ(bus_->nameHasOwner(name), false);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DBusConnection, ACallToAStuckPeerEndsWithoutAReply) {
  // This peer never reads: nothing runs its dispatch.
  std::unique_ptr<dbus::Connection> stuck = dbus::Connection::openSessionBus();
  ASSERT_NE(stuck, nullptr);
  std::string stuckName = stuck->uniqueName();
  ASSERT_FALSE(stuckName.empty());

  using std::chrono::milliseconds;
  using testing_support::kBoundSlack;
  auto hang = [&] {
    dbus::CallError error;
    milliseconds took = testing_support::timeOf([&] {
      EXPECT_FALSE(bus_->call(dbus::methodCall(stuckName, "/", kTestInterface, "Hang"),
                              dbus::kCallTimeoutMs, &error));
    });
    EXPECT_EQ(error.name, DBUS_ERROR_NO_REPLY);
    return took;
  };
  // The first call waits out its bound, and no longer.
  milliseconds first = hang();
  EXPECT_GE(first, milliseconds(dbus::kCallTimeoutMs));
  EXPECT_LE(first, milliseconds(dbus::kCallTimeoutMs) + kBoundSlack);
  // Still stuck: the next call ends the same way, sooner (not sent at all
  // within kUnansweredQuietMs, then waiting kUnansweredCallTimeoutMs), and an
  // answering peer is answered as before.
  EXPECT_LE(hang(), milliseconds(dbus::kUnansweredCallTimeoutMs) + kBoundSlack);
  EXPECT_EQ(bus_->nameHasOwner(DBUS_SERVICE_DBUS), true);

  bool answered = false;
  DBusMessage* asyncReply = reinterpret_cast<DBusMessage*>(1);
  platform::Registration call = bus_->callAsync(
      dbus::methodCall(stuckName, "/", kTestInterface, "Hang"), [&](DBusMessage* reply) {
        answered = true;
        asyncReply = reply;
      });
  EXPECT_TRUE(runLoopUntil([&] { return answered; }));
  EXPECT_EQ(asyncReply, nullptr);
}

struct RawConnectionClose {
  void operator()(::DBusConnection* connection) const noexcept {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};

// A peer that does not answer gets what changes it even within the quiet
// after two calls it left unanswered, and after everything sent to it
// before; a query is not sent then. Each counts as unanswered.
TEST_F(DBusConnection, AChangeReachesAPeerThatDoesNotAnswerInOrder) {
  // A peer that reads only when the test looks at what it was sent.
  std::unique_ptr<::DBusConnection, RawConnectionClose> peer(
      dbus_bus_get_private(DBUS_BUS_SESSION, nullptr));
  ASSERT_NE(peer, nullptr);
  dbus_connection_set_exit_on_disconnect(peer.get(), FALSE);
  std::string peerName = dbus_bus_get_unique_name(peer.get());

  const uint64_t unanswered = dbus::unansweredCallCount();
  EXPECT_FALSE(bus_->call(dbus::methodCall(peerName, "/", kTestInterface, "First")));
  EXPECT_FALSE(bus_->call(dbus::methodCall(peerName, "/", kTestInterface, "Second")));
  EXPECT_FALSE(bus_->call(dbus::methodCall(peerName, "/", kTestInterface, "Query")));
  EXPECT_FALSE(bus_->callDelivering(dbus::methodCall(peerName, "/", kTestInterface, "Last")));
  EXPECT_EQ(dbus::unansweredCallCount() - unanswered, 4u);

  std::vector<std::string> received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    dbus_connection_read_write(peer.get(), 100);
    while (DBusMessage* message = dbus_connection_pop_message(peer.get())) {
      if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
          dbus_message_has_interface(message, kTestInterface))
        received.push_back(dbus_message_get_member(message));
      dbus_message_unref(message);
    }
  }
  EXPECT_EQ(received, (std::vector<std::string>{"First", "Second", "Last"}));
}

// A peer that answers in its own time, on a thread of its own: each call's
// reply `delays[n]` after the call came, in order; a call beyond the list
// is answered at once.
class SlowPeer {
 public:
  explicit SlowPeer(std::vector<std::chrono::milliseconds> delays)
      : connection_(dbus_bus_get_private(DBUS_BUS_SESSION, nullptr)) {
    if (!connection_) return;
    dbus_connection_set_exit_on_disconnect(connection_.get(), FALSE);
    name_ = dbus_bus_get_unique_name(connection_.get());
    thread_ = std::thread([this, delays = std::move(delays)] { serve(delays); });
  }
  ~SlowPeer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& name() const { return name_; }

 private:
  void serve(const std::vector<std::chrono::milliseconds>& delays) {
    size_t answered = 0;
    while (!done_) {
      dbus_connection_read_write(connection_.get(), 20);
      while (DBusMessage* call = dbus_connection_pop_message(connection_.get())) {
        if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
            dbus_message_has_interface(call, kTestInterface)) {
          if (answered < delays.size()) std::this_thread::sleep_for(delays[answered]);
          ++answered;
          DBusMessage* reply = dbus_message_new_method_return(call);
          dbus_connection_send(connection_.get(), reply, nullptr);
          dbus_connection_flush(connection_.get());
          dbus_message_unref(reply);
        }
        dbus_message_unref(call);
      }
    }
  }

  std::unique_ptr<::DBusConnection, RawConnectionClose> connection_;
  std::string name_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A peer that is slow, not stopped, answers the call it let time out a
// little later, and that answer spares it: the next call, asked while the
// late answer is still to come, waits its whole bound for its own, and is
// answered. A peer that does not answer at all is not asked again within
// the quiet after its second silence (ACallToAStuckPeerEndsWithoutAReply).
TEST_F(DBusConnection, APeerThatAnswersLateIsStillAsked) {
  using std::chrono::milliseconds;
  const milliseconds late = milliseconds(dbus::kCallTimeoutMs) + milliseconds(40);
  // Within the next call's bound, well past the short wait of a peer that
  // left a call unanswered.
  const milliseconds next = milliseconds(dbus::kUnansweredCallTimeoutMs) + milliseconds(100);
  SlowPeer peer({late, next});
  ASSERT_FALSE(peer.name().empty());
  const uint64_t unanswered = dbus::unansweredCallCount();
  EXPECT_FALSE(bus_->call(dbus::methodCall(peer.name(), "/", kTestInterface, "Slow")));
  EXPECT_TRUE(bus_->call(dbus::methodCall(peer.name(), "/", kTestInterface, "Next")));
  EXPECT_TRUE(bus_->call(dbus::methodCall(peer.name(), "/", kTestInterface, "Prompt")));
  EXPECT_EQ(dbus::unansweredCallCount() - unanswered, 1u);
}

TEST_F(DBusConnection, RepliesAndSignalsReachTheMainLoop) {
  std::unique_ptr<dbus::Connection> emitter = dbus::Connection::openSessionBus();
  ASSERT_NE(emitter, nullptr);
  std::vector<std::string> received;
  platform::Registration subscription =
      bus_->subscribe(kTestInterface, "Changed", [&](DBusMessage* signal) {
        received.push_back(dbus::Reader(signal).readString().value_or("?"));
      });
  ASSERT_TRUE(subscription);

  for (const char* text : {"one", "two"}) {
    dbus::Message signal(dbus_message_new_signal("/", kTestInterface, "Changed"));
    ASSERT_TRUE(dbus::appendString(signal.get(), text));
    ASSERT_TRUE(emitter->send(std::move(signal)));
  }
  EXPECT_TRUE(runLoopUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));

  // A dropped subscription hears nothing more, and the connection goes on.
  subscription.reset();
  dbus::Message late(dbus_message_new_signal("/", kTestInterface, "Changed"));
  ASSERT_TRUE(dbus::appendString(late.get(), "three"));
  ASSERT_TRUE(emitter->send(std::move(late)));

  bool answered = false;
  std::optional<std::string> owner;
  dbus::Message request =
      dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
  ASSERT_TRUE(dbus::appendString(request.get(), DBUS_SERVICE_DBUS));
  platform::Registration call = bus_->callAsync(std::move(request), [&](DBusMessage* reply) {
    answered = true;
    if (reply != nullptr) owner = dbus::Reader(reply).readString();
  });
  EXPECT_TRUE(runLoopUntil([&] { return answered; }));
  EXPECT_EQ(owner, DBUS_SERVICE_DBUS);
  EXPECT_EQ(received.size(), 2u);
}

// A peer on the session bus that answers "Announce" from a thread of its
// own, and sends the signal "Announced" when told to: after its reply, as
// IBus may hand over an engine's signal after the engine's reply.
class Announcer {
 public:
  explicit Announcer(const std::string& address) {
    dbus::ErrorGuard error;
    connection_ = dbus_connection_open_private(address.c_str(), &error.error);
    if (connection_ == nullptr || !dbus_bus_register(connection_, &error.error)) return;
    name_ = dbus_bus_get_unique_name(connection_);
    thread_ = std::thread([this] { answer(); });
  }
  ~Announcer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  const std::string& name() const { return name_; }
  // Sent from the peer's own thread: a second thread flushing the
  // connection can wait for the first to let go of it for as long as the
  // first keeps taking it back, on a loaded machine for seconds.
  void announce() { announceAsked_ = true; }

 private:
  void sendAnnouncement() {
    dbus::Message signal(dbus_message_new_signal("/", kTestInterface, "Announced"));
    dbus_connection_send(connection_, signal.get(), nullptr);
    dbus_connection_flush(connection_);
  }
  void answer() {
    // Wakes now and then only to see whether the test is over or an
    // announcement is asked for.
    while (!stop_ && dbus_connection_read_write(connection_, 20)) {
      if (announceAsked_.exchange(false)) sendAnnouncement();
      while (DBusMessage* raw = dbus_connection_pop_message(connection_)) {
        dbus::Message message(raw);
        if (!dbus_message_is_method_call(raw, kTestInterface, "Announce")) continue;
        dbus::Message reply(dbus_message_new_method_return(raw));
        dbus_connection_send(connection_, reply.get(), nullptr);
        dbus_connection_flush(connection_);
      }
    }
  }
  ::DBusConnection* connection_ = nullptr;
  std::string name_;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> announceAsked_ = false;
};

// What a peer announces after its reply is still waited for, within the
// call's bound; a peer that never announces costs that bound and no more.
TEST_F(DBusConnection, ACallAwaitsWhatThePeerAnnouncesAfterItsReply) {
  Announcer peer(dbus::Connection::sessionBusAddress());
  ASSERT_FALSE(peer.name().empty());
  int heard = 0;
  bus_->setSignalTap([&](DBusMessage* signal) {
    if (dbus_message_is_signal(signal, kTestInterface, "Announced")) ++heard;
  });
  platform::Registration subscription =
      bus_->subscribe(kTestInterface, "Announced", [](DBusMessage*) {});
  ASSERT_TRUE(subscription);

  // Told to announce only once this side has the reply and has not heard
  // it. A bound of a person's patience: this case is about the order, not
  // the bound, and a loaded machine may take most of 300 ms to answer.
  bool told = false;
  dbus::Message reply = bus_->callAwaiting(
      dbus::methodCall(peer.name(), "/", kTestInterface, "Announce"),
      [&] {
        if (heard == 0 && !told) {
          told = true;
          peer.announce();
        }
        return heard > 0;
      },
      5000);
  EXPECT_TRUE(reply);
  EXPECT_TRUE(told);
  EXPECT_EQ(heard, 1) << "the announcement after the reply was read before the call ended";

  // The wait ends with the call's bound, 200 ms of slack allowed; a bound
  // longer than the 300 ms default, so that a loaded machine still answers
  // within it.
  constexpr int kBoundMs = 1000;
  auto start = std::chrono::steady_clock::now();
  reply = bus_->callAwaiting(
      dbus::methodCall(peer.name(), "/", kTestInterface, "Announce"), [] { return false; },
      kBoundMs);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(reply) << "the reply is given back though nothing was announced";
  EXPECT_LT(took, std::chrono::milliseconds(kBoundMs + 200));
}

// A framework daemon that serves its own bus and is stopped keeps its
// socket: the kernel accepts connections for it until its queue is full, then
// makes a connect wait; nobody ever answers the authentication.
TEST(DBusOpen, GivesUpOnABusThatDoesNotAnswer) {
  struct Case {
    std::string name;
    int backlog;
    bool fillQueue;
  };
  const std::vector<Case> cases = {{"accepted, never answered", 16, false},
                                   {"queue of connections full", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempHome home;
    std::string path = home.path() + "/bus";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), c.backlog), 0);
    std::vector<UniqueFd> queued;
    while (c.fillQueue) {
      UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ASSERT_EQ(errno, EAGAIN);
        break;
      }
      queued.push_back(std::move(client));
      ASSERT_LT(queued.size(), 1000u);
    }
    // Twice: the second attempt finds the first one's connect still waiting,
    // or the bus known not to answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      auto opened = std::make_shared<std::promise<bool>>();
      std::future<bool> result = opened->get_future();
      std::thread([opened, path] {
        opened->set_value(dbus::Connection::open("unix:path=" + path) != nullptr);
      }).detach();
      ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << "still connecting";
      EXPECT_FALSE(result.get());
    }
  }
}

TEST(DBusReader, LooksThroughVariantsAndKeepsItsPlace) {
  dbus::Message message(dbus_message_new_signal("/", kTestInterface, "Values"));
  ASSERT_TRUE(dbus::appendStringsVariant(message.get(), {"a", "b"}));
  ASSERT_TRUE(dbus::appendString(message.get(), "after"));
  dbus::Reader reader(message.get());
  EXPECT_EQ(reader.readString(), std::nullopt) << "the wrong type leaves the cursor";
  EXPECT_EQ(reader.readStrings(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.readString(), "after");
  EXPECT_TRUE(reader.atEnd());
}

}  // namespace
