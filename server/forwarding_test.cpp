// zorvel invocations as clients: against a fake server that records what
// it receives, and against the real resident server.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/sim/sim_control.h"
#include "platform/text_input_sources.h"
#include "server/program_test_support.h"
#include "server/protocol.h"
#include "testing/bounds.h"
#include "testing/processes.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"
#include "testing/sim_desktop.h"

namespace server {
namespace {

using testing_support::kABC;
using testing_support::kBritish;
using testing_support::kKorean;

using test_support::ask;
using test_support::DatagramPeer;
using test_support::selectedBy;
using test_support::serverSocketPathUnderHome;
using test_support::UniqueFd;
using testing_support::eventually;
using testing_support::programPath;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempHome;

std::string zorvel() { return programPath("zorvel"); }

// The server's socket path, in a directory that only this user may enter,
// as the client requires.
std::string fakeServerSocketPath() {
  std::filesystem::path directory =
      std::filesystem::path(serverSocketPathUnderHome()).parent_path();
  std::filesystem::create_directories(directory);
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  return serverSocketPathUnderHome();
}

// Stands at the server's socket path, records every request and answers
// each with the text `replyFor` gives (nothing: no answer).
class FakeServer {
 public:
  using ReplyFor = std::function<std::optional<std::string>(const std::string& request)>;
  using ReplyForDatagram =
      std::function<std::optional<std::string>(const test_support::Datagram& request)>;

  explicit FakeServer(ReplyFor replyFor)
      : FakeServer(ReplyForDatagram(
            [replyFor = std::move(replyFor)](const test_support::Datagram& request) {
              return replyFor(request.bytes);
            })) {}
  explicit FakeServer(ReplyForDatagram replyFor)
      : peer_(fakeServerSocketPath()), replyFor_(std::move(replyFor)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() { stop(); }

  bool bound() const { return peer_.bound(); }
  // Stops answering and gives every request received.
  std::vector<std::string> stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
    }
    while (peer_.hasPending()) {
      if (auto datagram = peer_.receive()) requests_.push_back(datagram->bytes);
    }
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      std::optional<test_support::Datagram> request = peer_.receive(std::chrono::milliseconds(20));
      if (!request) continue;
      requests_.push_back(request->bytes);
      if (std::optional<std::string> reply = replyFor_(*request)) peer_.replyTo(*request, *reply);
    }
  }

  DatagramPeer peer_;
  ReplyForDatagram replyFor_;
  std::vector<std::string> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Servers that zorvel starts become children of this process, so a test
// can tell whether any was started at all.
class ForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::becomeChildSubreaper(true);
    reapEndedChildren();
  }
  void TearDown() override { testing_support::becomeChildSubreaper(false); }

  static void reapEndedChildren() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // After the invocation has ended: true when it left any process behind.
  static bool startedAProcess() {
    pid_t child = waitpid(-1, nullptr, WNOHANG);
    return !(child < 0 && errno == ECHILD);
  }
};

std::string current() { return R"({"current":true})"; }
std::string selectOf(const std::string& id) { return nlohmann::json{{"select", id}}.dump(); }

TEST_F(ForwardingTest, ForwardsWhatTheCommandLineAsksAndActsOnTheReply) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    std::vector<std::string> requests;
    std::string out;
  };
  std::string cut(1022, 'a');
  const std::string fillsTheServersBuffer(kRequestBufferSize - selectOf("").size(), 'x');
  std::vector<Case> cases = {
      {{}, "com.example.Current", {current()}, "com.example.Current\n"},
      {{kABC}, "ok", {selectOf(kABC)}, ""},
      {{"com.example.X", "500"}, "ok", {selectOf("com.example.X")}, ""},
      {{"--other", "com.example.X", "--more"}, "ok", {selectOf("com.example.X")}, ""},
      {{"--SERVE", "com.example.X"}, "ok", {selectOf("com.example.X")}, ""},
      {{"-1"}, "ok", {selectOf("-1")}, ""},
      {{"a\"b\\c"}, "ok", {R"({"select":"a\"b\\c"})"}, ""},
      // As long as the server's buffer holds, and sent whole.
      {{fillsTheServersBuffer}, "ok", {selectOf(fillsTheServersBuffer)}, ""},
      // Printed as the server says it, with no local attempt (which would
      // select the source and print nothing).
      {{kABC}, doesNotExistReply(kABC), {selectOf(kABC)}, doesNotExistReply(kABC) + "\n"},
      {{kABC}, std::string(kUsageReply), {selectOf(kABC)}, std::string(kUsageReply) + "\n"},
      {{kABC}, "anything else", {selectOf(kABC)}, "anything else\n"},
      {{}, "com.example.\xC3\xA9", {current()}, "com.example.\xC3\xA9\n"},
      {{}, cut + "\xE2\x82\xAC" + std::string(975, 'b'), {current()}, cut + "\xEF\xBF\xBD\n"},
      {{}, "bad \xFF byte", {current()}, "bad \xEF\xBF\xBD byte\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
    TempHome home;
    FakeServer server([&](const std::string&) { return c.reply; });
    ASSERT_TRUE(server.bound());
    RunResult result = run(zorvel(), c.args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(server.stop(), c.requests);
    // The desktop keeps its state under the home directory from the first
    // call that reaches it, whichever call that is.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.sim-desktop"))
        << "the client touched the desktop";
    EXPECT_FALSE(startedAProcess());
  }
}

// Another user finds the client's reply address (its socket file in the
// temporary directory, or a name with no file, listed in /proc/net/unix) and
// sends it text of its own before the server answers.
TEST_F(ForwardingTest, RepliesFromAnyoneButTheServerAreIgnored) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> serverReply;
    std::string out;
  };
  std::vector<Case> cases = {
      {"server answers a query after the forgery",
       {},
       "com.example.Current",
       "com.example.Current\n"},
      // The client waits out its time-out and asks the desktop itself.
      {"server never answers a query", {}, std::nullopt, kABC + "\n"},
      {"server answers a selection after the forgery", {kBritish}, "ok", ""},
      {"server never answers a selection", {kBritish}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::string temporary = std::getenv("TMPDIR");
    DatagramPeer forger(temporary + "/forger");
    ASSERT_TRUE(forger.bound());
    std::vector<mode_t> clientSocketModes;
    FakeServer server([&](const test_support::Datagram& request) {
      for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
        if (!entry.path().filename().string().starts_with("zorvel-")) continue;
        struct stat status {};
        if (stat(entry.path().c_str(), &status) == 0) clientSocketModes.push_back(status.st_mode);
      }
      forger.replyTo(request, "PWNED: com.evil.layout");
      return c.serverReply;
    });
    ASSERT_TRUE(server.bound());
    // The user's umask lets everyone in; the client's socket must not.
    mode_t umaskBefore = umask(0);
    RunResult result = run(zorvel(), c.args);
    umask(umaskBefore);
    server.stop();
    EXPECT_EQ(result.out, c.out);
    // A selection waits at a file, the server's sign that it still waits;
    // a query may wait at a name with no file.
    if (c.args.empty() && clientSocketModes.empty()) continue;
    ASSERT_EQ(clientSocketModes.size(), 1u);
    EXPECT_TRUE(S_ISSOCK(clientSocketModes[0]));
    EXPECT_EQ(clientSocketModes[0] & 077, 0u) << std::oct << clientSocketModes[0];
  }
}

// What became of the datagrams another user sent to an address.
enum class Flood { refusedAtOnce, delivered, noOtherUser };

void PrintTo(Flood flood, std::ostream* out) {
  switch (flood) {
    case Flood::refusedAtOnce:
      *out << "refused at once";
      break;
    case Flood::delivered:
      *out << "delivered";
      break;
    case Flood::noOtherUser:
      *out << "no other user to send as";
      break;
  }
}

// Sends to `address` from a process of the user nobody until the system
// refuses a datagram (the queue full, or the address closed to that user).
Flood floodAsAnotherUser(const sockaddr_un& address, socklen_t size) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return Flood::noOtherUser;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  pid_t child = fork();
  if (child == 0) {
    // Only calls into the system here: the child of a test process.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    int sent = 0;
    while (sent < 100000 && sendto(socket, "PWNED", 5, MSG_DONTWAIT,
                                   reinterpret_cast<const sockaddr*>(&address), size) == 5) {
      ++sent;
    }
    _exit(sent == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return Flood::noOtherUser;
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return Flood::refusedAtOnce;
    case 1:
      return Flood::delivered;
    default:
      return Flood::noOtherUser;
  }
}

// Another user finds a query's reply address in /proc/net/unix (a
// selection's is a file only its owner can reach) and fills its queue while
// the client waits. The server sends every reply without waiting, so that
// no client can stall it: its reply must still arrive, and the invocation
// must not wait out its time-out and switch by itself. The client is held
// while the other user sends, as a sender faster than the client reads
// would keep its queue full.
TEST_F(ForwardingTest, AnotherUserCannotKeepTheServersReplyFromTheClient) {
  if (geteuid() != 0) SKIP_FOR_MISSING_TOOL("root, to send as another user");
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::string answer = "answered by the server";
  for (const Case& c : std::vector<Case>{{"query", {}}, {"selection", {kBritish}}}) {
    SCOPED_TRACE(c.name);
    TempHome home;
    DatagramPeer server(fakeServerSocketPath());
    ASSERT_TRUE(server.bound());
    testing_support::Child client(zorvel(), c.args);
    std::optional<test_support::Datagram> request = server.receive();
    ASSERT_TRUE(request);
    ASSERT_EQ(kill(client.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client.pid(), &status, WUNTRACED), client.pid());
    ASSERT_TRUE(WIFSTOPPED(status));

    Flood flood = floodAsAnotherUser(request->sender, request->senderSize);
    EXPECT_TRUE(server.replyTo(*request, answer, MSG_DONTWAIT));
    ASSERT_EQ(kill(client.pid(), SIGCONT), 0);
    EXPECT_EQ(client.read(answer.size() + 1), answer + "\n");
    EXPECT_EQ(client.wait(), 0);
    ASSERT_NE(flood, Flood::noOtherUser) << "could not send as the user nobody";
    EXPECT_EQ(flood, Flood::refusedAtOnce) << "another user reached the reply address";
  }
}

// No current source is an answer too: printed as the local path would, with
// no second attempt at the desktop.
TEST_F(ForwardingTest, AnEmptyAnswerToAQueryIsPrintedAsNoCurrentSource) {
  TempHome home;
  FakeServer server([](const std::string&) { return std::string(); });
  ASSERT_TRUE(server.bound());
  RunResult result = run(zorvel(), {});
  EXPECT_EQ(result.out, "\n");
  EXPECT_EQ(server.stop(), std::vector<std::string>{current()});
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.sim-desktop"))
      << "the client touched the desktop";
}

using testing_support::kSeededList;

// A list comes from the server when it sends one; any other answer (a server
// from before the list request answers with its usage text) leaves the
// listing to the invocation, which then reads the desktop itself.
TEST_F(ForwardingTest, ListsWhatTheServerSendsOrElseTheDesktopsOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> reply;
    std::string request;
    std::string out;
    bool local;
  };
  std::string list = sourceListReply({{"com.example.A", "A\tname", "en", true, false},
                                      {"com.example.B", "B", "ko", true, true},
                                      {"com.example.C", "", "", false, false}});
  std::string listed = "  com.example.A\tA name\ten\n* com.example.B\tB\tko\n- com.example.C\t\t\n";
  std::vector<Case> cases = {
      {"list", {"--list"}, list, R"({"list":"enabled"})", listed, false},
      {"installed too", {"--list", "--all"}, list, R"({"list":"installed"})", listed, false},
      {"empty list", {"--list"}, R"({"sources":[]})", R"({"list":"enabled"})", "", false},
      {"old server",
       {"--list"},
       std::string(kUsageReply),
       R"({"list":"enabled"})",
       kSeededList,
       true},
      {"fallback",
       {"--list"},
       std::string(kFallbackReply),
       R"({"list":"enabled"})",
       kSeededList,
       true},
      {"entry lacks a field",
       {"--list"},
       R"({"sources":[{"id":"x"}]})",
       R"({"list":"enabled"})",
       kSeededList,
       true},
      {"cut reply",
       {"--list"},
       list.substr(0, list.size() - 2),
       R"({"list":"enabled"})",
       kSeededList,
       true},
      {"no answer", {"--list"}, std::nullopt, R"({"list":"enabled"})", kSeededList, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    FakeServer server([&](const std::string&) { return c.reply; });
    ASSERT_TRUE(server.bound());
    RunResult result = run(zorvel(), c.args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(server.stop(), std::vector<std::string>{c.request});
    EXPECT_EQ(std::filesystem::exists(home.path() + "/.sim-desktop"), c.local);
    EXPECT_FALSE(startedAProcess());
  }
}

// A list too long for one datagram is answered with "fallback", and the
// invocation lists by itself instead of waiting for an answer that never
// comes.
TEST_F(ForwardingTest, AListTooLongForADatagramIsListedLocally) {
  TempHome home;
  // Too many for the driver's command line: set in this process.
  std::vector<platform::sim::SourceSpec> sources;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    std::string id = "com.example." + std::string(150, 'x') + std::to_string(i);
    platform::sim::SourceSpec source;
    source.id = id;
    source.languages = std::vector<std::string>{"en"};
    source.selectCapable = true;
    source.category = platform::kTISCategoryKeyboardInputSource;
    source.localizedName = "Source " + std::to_string(i);
    sources.push_back(source);
    expected += (i == 0 ? "* " : "  ") + id + "\tSource " + std::to_string(i) + "\ten\n";
  }
  platform::sim::setSources(sources, 0);
  test_support::ServerProcess server;
  ASSERT_TRUE(server.serving());
  ASSERT_EQ(ask(R"({"list":"enabled"})"), std::string(kFallbackReply));

  RunResult result = run(zorvel(), {"--list"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

TEST_F(ForwardingTest, RunsLocallyWithoutContactingTheServer) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string tooLongForTheServer(kRequestBufferSize + 1 - selectOf("").size(), 'x');
  std::vector<Case> cases = {
      {{"--no-tsm", kBritish}, ""},
      {{kBritish, "--no-tsm"}, ""},
      {{"a", "b", "c"}, doesNotExistReply("a") + "\n"},
      // A request longer than the server's buffer would reach it cut.
      {{tooLongForTheServer}, doesNotExistReply(tooLongForTheServer) + "\n"},
      {{"--verbose"}, "No input source name provided!\n"},
      {{"--no-tsm"}, "No input source name provided!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempHome home;
    FakeServer server([](const std::string&) { return std::string("ok"); });
    RunResult result = run(zorvel(), c.args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_TRUE(server.stop().empty());
    EXPECT_FALSE(startedAProcess());
  }
}

// The server reads a request of up to its buffer's size; a longer one
// would reach it cut, and its answer would be the usage text. The user sees
// what the invocation prints without a server.
TEST_F(ForwardingTest, AnIdentifierTooLongForTheServerGetsTheAnswerGivenWithoutOne) {
  const size_t fits = kRequestBufferSize - selectOf("").size();
  struct Case {
    std::string name;
    std::string identifier;
  };
  const std::vector<Case> cases = {
      {"one byte more than the buffer holds", std::string(fits + 1, 'x')},
      {"far longer", std::string(3 * fits, 'x')},
      // Each quote travels as two bytes.
      {"longer once escaped", std::string(fits / 2 + 1, '"')},
  };
  TempHome home;
  test_support::ServerProcess server;
  ASSERT_TRUE(server.serving());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = run(zorvel(), {c.identifier});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, doesNotExistReply(c.identifier) + "\n");
  }
  EXPECT_EQ(ask(current()), kABC);
  EXPECT_TRUE(testing_support::sim::journalEntries("TISSelectInputSource").empty());
}

TEST_F(ForwardingTest, ServerThatNeverAnswersLeavesTheRequestLocalAndStartsNoServer) {
  TempHome home;
  FakeServer server([](const std::string&) { return std::nullopt; });
  RunResult result = run(zorvel(), {kBritish});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kBritish);
  EXPECT_EQ(server.stop(), std::vector<std::string>{selectOf(kBritish)});
  EXPECT_FALSE(startedAProcess());
}

// A stopped server reads nothing; once its queue is full, an invocation must
// still go on locally rather than wait in its send.
TEST_F(ForwardingTest, ServerWithAFullQueueLeavesTheRequestLocal) {
  TempHome home;
  test_support::ServerProcess server;
  ASSERT_TRUE(server.serving());
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  UniqueFd filler = openDatagramSocket();
  sockaddr_un address = *unixAddress(serverSocketPathUnderHome());
  int queued = 0;
  while (sendto(filler.get(), "{}", 2, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                kAddressSize) == 2) {
    ASSERT_LT(++queued, 100000);
  }
  ASSERT_EQ(errno, EAGAIN);

  RunResult result = run(zorvel(), {kBritish}, "", std::chrono::seconds(10));
  kill(server.pid(), SIGCONT);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kBritish);
  EXPECT_TRUE(selectedBy(server.pid()).empty());
}

// The client gave up after its wait and switched by itself; the user then
// chose another source. The request still queued in the stalled server must
// not undo that choice.
TEST_F(ForwardingTest, AQueuedRequestWhoseClientGaveUpIsNotCarriedOut) {
  TempHome home;
  test_support::ServerProcess server;
  ASSERT_TRUE(server.serving());
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  RunResult result = run(zorvel(), {kBritish, "0"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kBritish);
  ASSERT_TRUE(testing_support::sim::selectAsUser(kABC));
  ASSERT_EQ(kill(server.pid(), SIGCONT), 0);

  // Requests are handled in order: this reply comes after the queued one.
  EXPECT_EQ(ask(current()), kABC);
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
  EXPECT_TRUE(selectedBy(server.pid()).empty());
}

// A socket in a directory others can enter or change may be anyone's.
TEST_F(ForwardingTest, SendsNothingToASocketInADirectoryOthersCanEnter) {
  TempHome home;
  FakeServer server([](const std::string&) { return std::string("com.example.Someone"); });
  ASSERT_TRUE(server.bound());
  chmod(std::filesystem::path(serverSocketPathUnderHome()).parent_path().c_str(), 0755);
  EXPECT_EQ(run(zorvel(), {}).out, kABC + "\n");
  EXPECT_EQ(run(zorvel(), {kBritish}).out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kBritish);
  EXPECT_TRUE(server.stop().empty());
  // It would refuse to serve there.
  EXPECT_FALSE(startedAProcess());
}

// A server started by an invocation is a child of this process here; the
// test home ends it and must not leave it for the next test to find.
TEST_F(ForwardingTest, EndingATestHomeReapsTheServersStartedUnderIt) {
  {
    TempHome home;
    EXPECT_EQ(run(zorvel(), {}).out, kABC + "\n");
    ASSERT_TRUE(eventually([] { return ask(current(), std::chrono::milliseconds(200)) == kABC; }));
  }
  EXPECT_FALSE(startedAProcess());
}

TEST_F(ForwardingTest, PathsTooLongForASocketKeepEveryInvocationLocal) {
  struct Case {
    std::string name;
    bool longHome;
  };
  for (const Case& c : std::vector<Case>{{"home", true}, {"temporary directory", false}}) {
    SCOPED_TRACE(c.name);
    TempHome base;
    std::string longPath = base.path() + "/" + std::string(100, 'd');
    std::optional<TempHome> longHome;
    if (c.longHome) {
      longHome.emplace(longPath);
    } else {
      mkdir(longPath.c_str(), 0700);
      setenv("TMPDIR", longPath.c_str(), 1);
    }
    std::optional<FakeServer> server;
    if (!c.longHome) server.emplace([](const std::string&) { return std::string("ok"); });
    EXPECT_EQ(run(zorvel(), {}).out, kABC + "\n");
    EXPECT_EQ(run(zorvel(), {kBritish}).out, "");
    EXPECT_EQ(testing_support::sim::currentId(), kBritish);
    if (server) {
      EXPECT_TRUE(server->stop().empty());
    }
    EXPECT_FALSE(startedAProcess());
  }
}

TEST_F(ForwardingTest, FirstInvocationRunsLocallyAndStartsTheServerForTheNext) {
  TempHome home;
  // Inherited by the invocation, as an editor's descriptors may be.
  int inheritable[2];
  ASSERT_EQ(pipe(inheritable), 0);
  const std::string inheritedEnds[] = {testing_support::descriptorTarget(getpid(), inheritable[0]),
                                       testing_support::descriptorTarget(getpid(), inheritable[1])};
  EXPECT_EQ(run(zorvel(), {}).out, kABC + "\n");
  close(inheritable[0]);
  close(inheritable[1]);
  ASSERT_TRUE(eventually([] { return ask(current(), std::chrono::milliseconds(200)) == kABC; }));
  std::optional<pid_t> serverPid = test_support::journalledServerPid();
  ASSERT_TRUE(serverPid);
  // Detached, in a session of its own, holding nothing of its starter.
  EXPECT_EQ(getsid(*serverPid), *serverPid);
  for (const auto& [fd, target] : testing_support::openDescriptors(*serverPid)) {
    if (fd <= 2) {
      EXPECT_EQ(target, "/dev/null");
    } else {
      EXPECT_NE(target, inheritedEnds[0]) << fd;
      EXPECT_NE(target, inheritedEnds[1]) << fd;
    }
  }

  RunResult result = run(zorvel(), {kBritish});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(selectedBy(*serverPid), std::vector<std::string>{kBritish});
  EXPECT_EQ(run(zorvel(), {}).out, kBritish + "\n");
  EXPECT_EQ(run(zorvel(), {"com.example.None"}).out, doesNotExistReply("com.example.None") + "\n");
  // Every TISSelectInputSource came from the server.
  EXPECT_EQ(testing_support::sim::journalEntries("TISSelectInputSource").size(), 1u);
}

// The server's focused-application request failed: the client switches
// itself, without asking again, and keeps its window for the wait it was given.
TEST_F(ForwardingTest, FallbackSwitchesLocallyWithoutTheFocusedAppRequest) {
  TempHome home;
  testing_support::sim::setFocusedApp(
      {testing_support::sim::FocusBehaviour::errorValue, 4242, 1, 0});
  test_support::ServerProcess server;
  ASSERT_TRUE(server.serving());

  RunResult result = run(zorvel(), {kKorean, "500"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing_support::sim::currentId(), kKorean);

  std::vector<nlohmann::json> requests = testing_support::sim::journalEntries("focusedAppRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["pid"], server.pid());
  std::vector<nlohmann::json> selects =
      testing_support::sim::journalEntries("TISSelectInputSource");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_NE(selects[0]["pid"], server.pid());
  EXPECT_EQ(selects[0]["id"], kKorean);
  std::vector<nlohmann::json> closed = testing_support::sim::journalEntries("windowClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_GE(closed[0].value("shownMs", 0.0), 490.0);
}

}  // namespace
}  // namespace server
