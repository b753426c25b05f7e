// The channel between the browser and the host: requests and replies,
// framing, and the end of the connection.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "host/host_program_test_support.h"
#include "platform/text_input_sources.h"
#include "testing/bounds.h"
#include "testing/named_cases.h"
#include "testing/processes.h"

// These tests start the built host as a child process and speak to it over pipes: each frame is a
// four-byte length followed by a JSON body. What they check is what can be seen from outside: the
// replies, the exit status, the log file and the calls the simulated desktop has journalled. Most
// go through `Host`; the ones that need single bytes or a broken pipe drive the child more
// directly. Log lines may be written after a reply has been read, so tests wait for the host's
// end, or poll, before they count them.
extern char** environ;

namespace host::test_support {
namespace {

using testing_support::PrintTo;

// The reply is compared as a whole, so a field too many fails a row just as a missing one does.
struct Exchange {
  json request;
  json reply;
};

TEST_F(HostTest, AnswersEveryRequest) {
  // The rows pin down that "id" comes back with its JSON type kept, and as null when the request
  // had none. "hello" is the exception: its reply carries no "id". A "lang" that is missing or no
  // string counts as "en", and a "cmd" that is missing or no string is reported as an empty name.
  // No row switches the source, so "en" holds throughout and the rows can share one host.
  const std::vector<Exchange> exchanges = {
      {{{"cmd", "hello"}, {"id", 5}},
       {{"type", "hello"}, {"version", "1.0.0"}, {"lang", "en"}, {"ko", korean}, {"en", abc}}},
      {{{"cmd", "get"}}, {{"type", "state"}, {"id", nullptr}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", nullptr}}, {{"type", "state"}, {"id", nullptr}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", "abc"}}, {{"type", "state"}, {"id", "abc"}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", "한글"}}, {{"type", "state"}, {"id", "한글"}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", -7}}, {{"type", "state"}, {"id", -7}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", 1.5}}, {{"type", "state"}, {"id", 1.5}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", false}}, {{"type", "state"}, {"id", false}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", json::array({1, {{"a", nullptr}}})}},
       {{"type", "state"}, {"id", json::array({1, {{"a", nullptr}}})}, {"lang", "en"}}},
      {{{"cmd", "get"}, {"id", {{"k", "v"}}}, {"other", 1}},
       {{"type", "state"}, {"id", {{"k", "v"}}}, {"lang", "en"}}},
      {{{"cmd", "set"}, {"lang", "en"}, {"id", 3}},
       {{"type", "set"}, {"id", 3}, {"ok", true}, {"lang", "en"}, {"switched", false}}},
      {{{"cmd", "set"}, {"id", json::array({4})}},
       {{"type", "set"},
        {"id", json::array({4})},
        {"ok", true},
        {"lang", "en"},
        {"switched", false}}},
      {{{"cmd", "set"}, {"lang", 5}},
       {{"type", "set"}, {"id", nullptr}, {"ok", true}, {"lang", "en"}, {"switched", false}}},
      {json::object(), {{"type", "error"}, {"id", nullptr}, {"message", "unknown cmd "}}},
      {{{"id", "x"}}, {{"type", "error"}, {"id", "x"}, {"message", "unknown cmd "}}},
      {{{"cmd", "HELLO"}, {"id", 2}},
       {{"type", "error"}, {"id", 2}, {"message", "unknown cmd HELLO"}}},
      {{{"cmd", 7}, {"id", 8}}, {{"type", "error"}, {"id", 8}, {"message", "unknown cmd "}}},
  };
  Host host;
  for (const auto& exchange : exchanges) {
    host.request(exchange.request);
    EXPECT_EQ(host.readMessage(), exchange.reply) << exchange.request.dump();
  }
  host.closeInput();
  host.expectEnd();
  // Three rows are "set" requests, with "en", no language and the number 5, and all three must be
  // logged as requests for "en".
  auto messages = logMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "요청 en: 전환 안 함(이미 같음), 지금 en"),
            3);
}

TEST_F(HostTest, LogsItsStartAndTheEndOfTheConnection) {
  // Two runs share one log, so the expected four lines also show that the second run appends and
  // does not start the file afresh.
  for (int run = 0; run < 2; ++run) {
    Host host;
    host.waitUntilReady();
    host.closeInput();
    host.expectEnd();
  }
  std::string start = "도우미 시작 v1.0.0, parent pid " + std::to_string(getpid());
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{start, "브라우저 연결 종료", start, "브라우저 연결 종료"}));
  // The journal spans both runs: one call from each. The size is asserted first because the next
  // line indexes the result.
  auto policies = journalOf("setActivationPolicy");
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(policies[0]["policy"], 2);
}

TEST_F(HostTest, WorksWithoutALogFolder) {
  // `SetUp` made the log folder, so it has to go again before the host starts.
  fs::remove_all(home.path() + "/Library");
  Host host;
  host.request({{"cmd", "set"}, {"lang", "en"}, {"id", 1}});
  EXPECT_EQ(host.readMessage()["type"], "set");
  host.closeInput();
  host.expectEnd();
  EXPECT_FALSE(fs::exists(home.path() + "/Library"));
}

// Something other than a file where the log goes costs its lines, never the
// host: opening a FIFO there would wait for a reader that never comes.
TEST_F(HostTest, WorksWithSomethingElseThanAFileAtTheLogPath) {
  struct Case {
    std::string name;
    std::function<bool(const std::string& path)> make;
  };
  std::vector<Case> cases = {
      {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"folder", [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left: `mkdir` would fail with the FIFO still in place.
    fs::remove_all(logPath());
    ASSERT_TRUE(c.make(logPath()));
    // The time limit turns a host stuck on opening the FIFO into a failed check instead of a test
    // that hangs.
    testing_support::RunResult result = testing_support::run(
        testing_support::programPath("morvanty-host"), {}, "", std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 0) << "-1: it did not end by itself";
    // Whatever stood at the path must still be there, neither replaced by a log file nor removed.
    EXPECT_EQ(fs::symlink_status(logPath()).type(),
              c.name == "FIFO" ? fs::file_type::fifo : fs::file_type::directory);
  }
}

// A link in the log's place, or a log folder that anyone may write to,
// gets none of the host's lines, and the host works as ever.
TEST_F(HostTest, WritesNoLogWhereOthersCouldPutOne) {
  const std::string target = home.path() + "/target";
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  std::vector<Case> cases = {
      {"link", [&] { fs::create_symlink(target, logPath()); }},
      {"shared folder", [&] { fs::permissions(logFolder(), fs::perms::all); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logFolder());
    fs::create_directories(logFolder());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the host starts.
    std::ofstream(target) << "target's own\n";
    c.make();
    Host host;
    host.request({{"cmd", "set"}, {"lang", "en"}, {"id", 1}});
    EXPECT_EQ(host.readMessage()["type"], "set");
    host.closeInput();
    host.expectEnd();
    EXPECT_EQ(fs::is_symlink(logPath()), c.name == "link");
    // `fs::exists` follows links and would find the target in the "link" case, so only the other
    // case can ask for nothing at the path.
    if (c.name != "link") {
      EXPECT_FALSE(fs::exists(logPath()));
    }
    std::ifstream file(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "target's own\n");
  }
}

// A browser that stops reading but goes on writing: the replies the host
// cannot deliver are dropped and it carries on until its input ends.
TEST_F(HostTest, GoesOnWhenTheBrowserStopsReading) {
  int input[2], output[2];
  ASSERT_TRUE(testing_support::makePipe(input));
  ASSERT_TRUE(testing_support::makePipe(output));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the read end of one pipe as standard input and the write end of the other as
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::string program = programPath("morvanty-host");
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  // This is the read end of the replies. It is closed before any request is written, so even the
  // first reply finds no reader here.
  close(output[0]);

  std::string requests =
      frame(R"({"cmd":"set","lang":"en","id":1})") + frame(R"({"cmd":"set","lang":"en","id":2})");
  ASSERT_EQ(write(input[1], requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  EXPECT_TRUE(eventually([&] {
    auto messages = logMessages();
    // The second line is the one that matters: it shows the host still working after the request
    // whose reply could not be delivered.
    return std::count(messages.begin(), messages.end(),
                      "요청 en: 전환 안 함(이미 같음), 지금 en") == 2;
  }));
  close(input[1]);
  int status = -1;
  // Polling with `WNOHANG` keeps a host that never exits from blocking the test.
  bool exited = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!exited) {
    // The child is killed and reaped before the assertion below can leave the function, so none is
    // left running.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(logMessages().back(), "브라우저 연결 종료");
}

struct RequestsAtTheEnd {
  const char* name;
  sim::FocusBehaviour focus;
  std::string lastLine;  // the line logged right before the end
};

class HostEndingAfterRequests : public HostTest,
                                public ::testing::WithParamInterface<RequestsAtTheEnd> {};

// The input ends right after requests: each is carried out and answered,
// the Korean one's re-check included, before the host ends.
TEST_P(HostEndingAfterRequests, CarriesOutAndAnswersThemFirst) {
  setFocus(GetParam().focus);
  Host host;
  host.waitUntilReady();
  std::string bytes;
  // Fifty "get" frames and one "set" make the 51 replies counted below.
  for (int id = 1; id <= 50; ++id) bytes += frame(json({{"cmd", "get"}, {"id", id}}).dump());
  bytes += frame(json({{"cmd", "set"}, {"lang", "ko"}, {"id", "last"}}).dump());
  host.write(bytes);
  host.closeInput();
  int answered = 0;
  json reply;
  // `readMessage` gives a null value once the output ends, so the loop also waits for the host to
  // close it.
  for (json message = host.readMessage(); !message.is_null(); message = host.readMessage()) {
    // Change messages have no fixed place among the replies and are not counted.
    if (message["type"] == "changed") continue;
    // `answered` counts the replies before this one: at 0 the id must be 1, at 49 it must be 50,
    // and at 50 it must be "last".
    EXPECT_EQ(message["id"], answered < 50 ? json(answered + 1) : json("last"));
    ++answered;
    reply = message;
  }
  EXPECT_EQ(answered, 51);
  EXPECT_EQ(reply["switched"], true);
  EXPECT_EQ(host.wait(), 0);
  // The result starts with the line searched for, so exactly two entries mean that nothing was
  // logged between it and the end. A missing line gives an empty list and fails too.
  EXPECT_EQ(logMessagesFrom(GetParam().lastLine),
            (std::vector<std::string>{GetParam().lastLine, "브라우저 연결 종료"}));
  if (GetParam().focus == sim::FocusBehaviour::accept) {
    EXPECT_EQ(sim::currentId(), korean);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HostEndingAfterRequests,
    ::testing::Values(RequestsAtTheEnd{"Switched", sim::FocusBehaviour::accept,
                                       "요청 ko: 전환 함, 지금 ko"},
                      RequestsAtTheEnd{"RecheckedFirst", sim::FocusBehaviour::acceptWithoutSwitch,
                                       "한글 전환: 0.25초 뒤에도 안 바뀌어서 zorvel 보조 실행"}),
    testing_support::caseName);

// Requests that each hold the host (a focused application that never
// answers, then zorvel) do not keep it alive for long after its input ends.
TEST_F(HostTest, EndsWithinItsBoundAfterTheInput) {
  setFocus(sim::FocusBehaviour::timeout);
  Host host;
  host.waitUntilReady();
  std::string bytes;
  for (int id = 1; id <= 20; ++id)
    bytes += frame(json({{"cmd", "set"}, {"lang", "ko"}, {"id", id}}).dump());
  host.write(bytes);
  std::optional<int> status;
  // The clock starts when the input closes, with all twenty requests already sent. The five
  // seconds cover the whole backlog, not each request.
  auto took = testing_support::timeOf([&] {
    host.closeInput();
    status = host.wait();
  });
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(5) + testing_support::kBoundSlack);
  EXPECT_EQ(logMessages().back(), "브라우저 연결 종료");
}

// The pieces are the first prefix byte, the other three, and then the 20-byte body.
TEST_F(HostTest, PutsAPrefixArrivingInPiecesTogether) {
  Host host;
  std::string bytes = frame(R"({"cmd":"get","id":1})");
  host.write(bytes.substr(0, 1));
  // Only makes a split read likely; the result must be the same either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host.write(bytes.substr(1, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host.write(bytes.substr(4));
  EXPECT_EQ(host.readMessage()["id"], 1);
}

TEST_F(HostTest, AnswersFramesInTheOrderSent) {
  Host host;
  host.write(frame(R"({"cmd":"get","id":1})") + frame(R"({"cmd":"hello","id":2})") +
             frame(R"({"cmd":"nope","id":3})"));
  EXPECT_EQ(host.readMessage()["type"], "state");
  EXPECT_EQ(host.readMessage()["type"], "hello");
  EXPECT_EQ(host.readMessage()["id"], 3);
}

TEST_F(HostTest, DropsBodiesThatAreNotObjects) {
  Host host;
  // The bodies cover broken JSON, valid JSON that is no object, and invalid UTF-8. The last one
  // needs its explicit length, 20 bytes of JSON, the zero and 4 more, because a plain literal
  // would end at the zero.
  const std::vector<std::string> bodies = {"not json", "[1,2]", "\"get\"", "{\"cmd\":\"\xff\"}",
                                           "{\"cmd\":",
                                           // The JSON reader would stop at the zero byte.
                                           std::string("{\"cmd\":\"get\",\"id\":1}\0junk", 25)};
  for (const std::string& body : bodies) host.write(frame(body));
  // The next message read must answer this request, which shows that the dropped bodies got no
  // reply and that the framing stayed in step.
  host.request({{"cmd", "get"}, {"id", "after"}});
  EXPECT_EQ(host.readMessage()["id"], "after");
}

// The reply outgrows the pipe, so the host is still writing it, held by
// the browser's reading, when its input ends: it must finish the frame
// before it exits, not leave its length without the rest.
TEST_F(HostTest, EndsOnlyBetweenWholeFrames) {
  // `Child` is used directly because `Host` reads prefix and body in one go, while this test must
  // close the input between the two.
  Child host(programPath("morvanty-host"), {});
  std::string id(900'000, 'i');
  host.write(frame(json{{"cmd", "get"}, {"id", id}}.dump()));
  // The first bytes of the reply show that its writing has begun.
  std::optional<std::string> prefix = host.read(4);
  ASSERT_TRUE(prefix);
  host.closeInput();
  uint32_t length = 0;
  std::memcpy(&length, prefix->data(), 4);
  std::optional<std::string> body = host.read(length);
  ASSERT_TRUE(body) << "the output ended inside a frame";
  EXPECT_EQ(json::parse(*body)["id"], id);
  // Nothing may follow the finished frame.
  EXPECT_EQ(host.read(1), std::nullopt);
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(HostTest, AcceptsTheLongestFrame) {
  std::string body = R"({"cmd":"get","id":9,"pad":""})";
  // Inserts before the closing quote of "pad". The body starts at 29 bytes, so 999,970 are added
  // to reach 999,999.
  body.insert(body.size() - 2, std::string(999'999 - body.size(), 'x'));
  ASSERT_EQ(body.size(), 999'999u);
  Host host;
  host.write(frame(body));
  EXPECT_EQ(host.readMessage()["id"], 9);
}

struct Ending {
  const char* name;
  std::string bytes;
  // When false, the input stays open and the bytes alone must make the host end.
  bool closeInput;
};

class HostEnding : public HostTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(HostEnding, ExitsWithZeroAfterLogging) {
  Host host;
  host.waitUntilReady();
  host.write(GetParam().bytes);
  if (GetParam().closeInput) host.closeInput();
  host.expectEnd();
  EXPECT_EQ(logMessages().back(), "브라우저 연결 종료");
}

// "ClosedMidBody" announces 20 bytes and sends 7. "LengthZero" is followed by a valid request that
// must stay unanswered, since `expectEnd` allows no more output. One million is one more than the
// longest length accepted above.
INSTANTIATE_TEST_SUITE_P(
    Tables, HostEnding,
    ::testing::Values(Ending{"InputClosed", "", true},
                      Ending{"ClosedMidPrefix", std::string("\x10\x00", 2), true},
                      Ending{"ClosedMidBody", lengthPrefix(20) + R"({"cmd":)", true},
                      Ending{"LengthZero", lengthPrefix(0) + frame(R"({"cmd":"get"})"), false},
                      Ending{"LengthOneMillion", lengthPrefix(1'000'000) + "{}", false},
                      Ending{"LengthHuge", lengthPrefix(0xFFFFFFFF), false}),
    testing_support::caseName);

}  // namespace
}  // namespace host::test_support
