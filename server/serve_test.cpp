// The resident server, run as `zorvel --serve` on the stand-in desktop and
// spoken to with raw datagrams.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "server/program_test_support.h"
#include "server/protocol.h"
#include "testing/programs.h"
#include "testing/seeded_desktop.h"
#include "testing/sim_desktop.h"

namespace server {

using platform::UniqueFd;
namespace {

using testing_support::kABC;
using testing_support::kBritish;
using testing_support::kJapanese;
using testing_support::kKorean;

using test_support::ask;
using test_support::DatagramPeer;
using test_support::selectedBy;
using test_support::ServerProcess;
using test_support::serverSocketPathUnderHome;
using testing_support::eventually;
using testing_support::programPath;
using testing_support::run;
using testing_support::TempHome;
using testing_support::sim::FocusBehaviour;
using testing_support::sim::FocusedApp;

const std::string kUsage(kUsageReply);

// With this the focused application turns a CJKV source down while the service itself still
// answers. A client that can be answered is then told "fallback"; for any other sender the server
// switches by itself.
void focusedAppRefuses() {
  testing_support::sim::setFocusedApp({FocusBehaviour::errorValue, 4242, 1, 0});
}

std::string selectRequest(const std::string& id) { return nlohmann::json{{"select", id}}.dump(); }

// One exchange with a fresh server: arrange sets up the desktop before the server starts, then
// request is sent as it stands. The reply alone does not tell who switched, so selected holds what
// the server itself passed on; it stays empty when the focused application takes the source or
// nothing needs changing.
struct RequestCase {
  std::string name;
  std::function<void()> arrange;
  std::string request;
  std::string reply;
  std::vector<std::string> selected;  // what the server passed to TISSelectInputSource
  std::string currentAfter;
};

// The desktop's text input service stopped: a switch it does not answer is
// reported neither as done nor as a missing source, and the client is not
// sent to switch locally what cannot answer either. The service carries the
// switches out in the order they were asked for once it goes on, so the
// last one stands.
TEST(Serve, ASwitchTheStoppedServiceDoesNotAnswerIsNotReportedDone) {
  TempHome home;
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  // Stopped only now, so the server has already built its catalogue and the first two ids are in
  // it.
  testing_support::sim::stopService();
  // Each id meets the silence at another step of select: kKorean in the attempt through the
  // focused application, kABC in the plain switch, and the unknown id in the reload after its
  // lookup missed. None may be answered "fallback" or "does not exist".
  for (const std::string& id : {kKorean, kABC, std::string("com.example.None")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ask(selectRequest(id)), notAnsweredReply(id));
  }
  testing_support::sim::continueService();
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
  std::vector<std::string> carriedOut;
  for (const auto& entry : testing_support::sim::journalEntries("heldSelect"))
    carriedOut.push_back(entry.value("id", ""));
  EXPECT_EQ(carriedOut, (std::vector<std::string>{kKorean, kABC}));
  // Earlier silence does not count against this request: select compares with the number of
  // unanswered calls taken at its own start.
  EXPECT_EQ(ask(selectRequest(kKorean)), "ok");
  EXPECT_EQ(testing_support::sim::currentId(), kKorean);
}

TEST(Serve, AnswersEachRequestForm) {
  auto nothing = [] {};
  std::vector<RequestCase> cases = {
      {"current", nothing, R"({"current":true})", kABC, {}, kABC},
      {"select", nothing, selectRequest(kBritish), "ok", {kBritish}, kBritish},
      {"already current", nothing, selectRequest(kABC), "ok", {}, kABC},
      {"CJKV accepted by the focused app", nothing, selectRequest(kKorean), "ok", {}, kKorean},
      {"CJKV refused by the focused app",
       focusedAppRefuses,
       selectRequest(kKorean),
       "fallback",
       {},
       kABC},
      {"unknown id",
       nothing,
       selectRequest("com.example.None"),
       "Input source com.example.None does not exist!",
       {},
       kABC},
      {"wrong letter case",
       nothing,
       selectRequest("com.apple.keylayout.abc"),
       "Input source com.apple.keylayout.abc does not exist!",
       {},
       kABC},
      {"empty id", nothing, selectRequest(""), "Input source  does not exist!", {}, kABC},
      {"disabled source",
       nothing,
       selectRequest("com.apple.keylayout.US"),
       "Input source com.apple.keylayout.US does not exist!",
       {},
       kABC},
      {"not JSON", nothing, "hello", kUsage, {}, kABC},
      {"array", nothing, R"([{"current":true}])", kUsage, {}, kABC},
      {"empty object", nothing, "{}", kUsage, {}, kABC},
      {"current false", nothing, R"({"current":false})", kUsage, {}, kABC},
      {"select a number", nothing, R"({"select":1})", kUsage, {}, kABC},
      {"current and select",
       nothing,
       R"({"current":true,"select":")" + kBritish + "\"}",
       kABC,
       {},
       kABC},
      {"current false and select",
       nothing,
       R"({"current":false,"select":")" + kBritish + "\"}",
       "ok",
       {kBritish},
       kBritish},
      {"longer than the buffer", nothing, selectRequest(std::string(5000, 'x')), kUsage, {}, kABC},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.arrange();
    ServerProcess server;
    ASSERT_TRUE(server.serving());
    EXPECT_EQ(ask(c.request), c.reply);
    EXPECT_EQ(selectedBy(server.pid()), c.selected);
    EXPECT_EQ(testing_support::sim::currentId(), c.currentAfter);
  }
}

// The desktop announces a change of its enabled sources by writing to a
// file in its notify directory; a directory in that file's place silences
// the announcement, so only the server's own reloads show it a change.
void silenceEnabledSourcesNotifications(const std::string& home) {
  std::filesystem::create_directories(home + "/.sim-desktop/notify/enabled");
}

// Makes the British layout a Korean source in the desktop, while a
// catalogue read before still holds it as a plain one.
void makeBritishKorean() {
  std::vector<testing_support::sim::SourceSpec> sources = testing_support::sim::sources();
  size_t current = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].id == kBritish) sources[i].languages = std::vector<std::string>{"ko"};
    if (sources[i].id == testing_support::sim::currentId()) current = i;
  }
  testing_support::sim::setSources(sources, current);
}

TEST(Serve, ReloadsTheCatalogueOnlyForAnUnknownId) {
  TempHome home;
  silenceEnabledSourcesNotifications(home.path());
  focusedAppRefuses();
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  makeBritishKorean();
  EXPECT_EQ(ask(selectRequest(kBritish)), "ok");
  EXPECT_EQ(ask(R"({"current":true})"), kBritish);
  EXPECT_EQ(ask(selectRequest(kABC)), "ok");
  EXPECT_EQ(ask("{}"), kUsage);
  EXPECT_EQ(ask(selectRequest(kBritish)), "ok") << "a request reloaded the catalogue";
  EXPECT_EQ(ask(selectRequest("com.example.None")), doesNotExistReply("com.example.None"));
  EXPECT_EQ(ask(selectRequest(kBritish)), "fallback") << "the unknown id did not reload";
}

// The catalogue may still hold a source the service no longer selects: the
// refusal is reported, never "ok".
TEST(Serve, ASwitchTheServiceRefusesIsNotReportedDone) {
  TempHome home;
  silenceEnabledSourcesNotifications(home.path());
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  ASSERT_TRUE(testing_support::sim::setEnabled(kBritish, false));
  EXPECT_EQ(ask(selectRequest(kBritish)), refusedReply(kBritish));
  EXPECT_EQ(selectedBy(server.pid()), std::vector<std::string>{kBritish});
  EXPECT_EQ(testing_support::sim::currentId(), kABC);
}

TEST(Serve, FindsANewlyEnabledSourceThroughTheReload) {
  TempHome home;
  silenceEnabledSourcesNotifications(home.path());
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  ASSERT_TRUE(testing_support::sim::setEnabled("com.apple.keylayout.US", true));
  EXPECT_EQ(ask(selectRequest("com.apple.keylayout.US")), "ok");
  EXPECT_EQ(testing_support::sim::currentId(), "com.apple.keylayout.US");
}

// Only a reload on the notification drops a disabled source that the
// catalogue still holds: a lookup that finds it does not reload.
TEST(Serve, EnabledSourcesNotificationReloadsTheCatalogue) {
  TempHome home;
  focusedAppRefuses();
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  // Proves that the catalogue holds the source, and that it is a CJKV one. "fallback" also leaves
  // the desktop unchanged, so the polling below can ask again and again.
  ASSERT_EQ(ask(selectRequest(kJapanese)), "fallback");
  ASSERT_TRUE(testing_support::sim::setEnabled(kJapanese, false));
  EXPECT_TRUE(
      eventually([&] { return ask(selectRequest(kJapanese)) == doesNotExistReply(kJapanese); }));
}

TEST(Serve, CarriesOutRequestsOfAnUnboundSenderWithoutReplying) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string id;
  };
  std::vector<Case> cases = {
      {"plain switch", [] {}, kBritish},
      {"CJKV refused by the focused app is switched plainly", focusedAppRefuses, kKorean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.arrange();
    ServerProcess server;
    ASSERT_TRUE(server.serving());
    DatagramPeer unbound(std::nullopt);
    ASSERT_TRUE(unbound.sendTo(serverSocketPathUnderHome(), selectRequest(c.id)));
    EXPECT_TRUE(eventually([&] { return testing_support::sim::currentId() == c.id; }));
    EXPECT_EQ(selectedBy(server.pid()), std::vector<std::string>{c.id});
    // The server is still there for the next client.
    EXPECT_EQ(ask(R"({"current":true})"), c.id);
  }
}

// A client's query waits at an address with no file where the system has
// them; the answer must reach it there as it reaches a socket file.
TEST(Serve, AnswersAClientWaitingAtAnAddressWithNoFile) {
  TempHome home;
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  DatagramPeer client(std::nullopt);
  if (!client.bindUnnamed()) GTEST_SKIP() << "no socket addresses without a file on this system";
  for (const auto& [request, reply] : std::vector<std::pair<std::string, std::string>>{
           {R"({"current":true})", kABC}, {selectRequest(kBritish), "ok"}}) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(client.sendTo(serverSocketPathUnderHome(), request));
    std::optional<test_support::Datagram> answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, reply);
  }
  EXPECT_EQ(testing_support::sim::currentId(), kBritish);
}

TEST(Serve, DropsAZeroByteDatagram) {
  TempHome home;
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  DatagramPeer client(std::string(getenv("TMPDIR")) + "/client");
  // recvfrom gives 0 for it and handleDatagram returns. Were it classified, the empty text would
  // get the usage reply, and that would arrive first.
  ASSERT_TRUE(client.sendTo(serverSocketPathUnderHome(), ""));
  ASSERT_TRUE(client.sendTo(serverSocketPathUnderHome(), R"({"current":true})"));
  // Requests are answered in order, so a reply to the empty one would come first.
  std::optional<test_support::Datagram> reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, kABC);
}

TEST(Serve, AnswersSeveralClientsAtOnceEachWithItsOwnReply) {
  TempHome home;
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  constexpr int kClients = 8;
  std::vector<std::optional<std::string>> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&replies, i] { replies[i] = ask(selectRequest("id-" + std::to_string(i))); });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(replies[i], doesNotExistReply("id-" + std::to_string(i)));
  }
}

TEST(Serve, AClientThatStopsReadingDoesNotStallTheServer) {
  TempHome home;
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  DatagramPeer silent(std::string(getenv("TMPDIR")) + "/silent");
  // The replies pile up unread at this peer's socket. The server sends without waiting and drops
  // what does not fit; if it waited, the query below, queued behind these, would get no answer.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(silent.sendTo(serverSocketPathUnderHome(), R"({"current":true})")) << i;
  }
  EXPECT_EQ(ask(R"({"current":true})"), kABC);
}

TEST(Serve, SocketAndItsDirectoryAreTheOwnersAlone) {
  TempHome home;
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  struct stat socketStatus {
  }, directoryStatus{};
  ASSERT_EQ(stat(serverSocketPathUnderHome().c_str(), &socketStatus), 0);
  ASSERT_EQ(stat((home.path() + "/.local/state/zorvel").c_str(), &directoryStatus), 0);
  EXPECT_TRUE(S_ISSOCK(socketStatus.st_mode));
  // bindOwnerOnly narrows the umask so that the file is private from its first moment, and
  // listenAt sets the mode again. The mask leaves out the file type bits.
  EXPECT_EQ(socketStatus.st_mode & 0777, 0600u);
  EXPECT_EQ(directoryStatus.st_mode & 0777, 0700u);
}

TEST(Serve, SecondServerFailsAtTheLockAndLeavesTheFirstAlone) {
  TempHome home;
  ServerProcess first;
  ASSERT_TRUE(first.serving());
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(serverSocketPathUnderHome().c_str(), &before), 0);
  testing_support::RunResult second = run(programPath("zorvel"), {"--serve"});
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.out, "Already serving on " + serverSocketPathUnderHome() + "\n");
  ASSERT_EQ(stat(serverSocketPathUnderHome().c_str(), &after), 0);
  // The path would look the same had the second server unlinked the socket and bound its own; the
  // inode tells the two apart. The file stays because serve takes the lock before it touches the
  // socket.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ask(R"({"current":true})"), kABC);
}

// The socket's directory as the server makes it: the owner's alone.
std::string makeSocketDirectory(const std::string& home) {
  std::string directory = home + "/.local/state/zorvel";
  std::filesystem::create_directories(directory);
  // create_directories follows the umask and commonly leaves 0755, which the server refuses to
  // serve from.
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  return directory;
}

TEST(Serve, ReplacesAStaleSocketFile) {
  TempHome home;
  makeSocketDirectory(home.path());
  {
    // Bound and closed without removing its file, as an ended server leaves it.
    UniqueFd stale(::socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un address = *unixAddress(serverSocketPathUnderHome());
    // The file outlives the descriptor, and a bind to an existing path fails. The server starts
    // only because listenAt unlinks it first.
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&address), kAddressSize), 0);
  }
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  EXPECT_EQ(ask(R"({"current":true})"), kABC);
}

TEST(Serve, StartUpFailures) {
  struct Case {
    std::string name;
    std::function<void(const std::string& home)> arrange;
    std::string out;  // after the socket path
  };
  // An empty out stands for a lock that could not be had. takeLock comes back empty for whatever
  // reason, and serve then prints "Already serving on", so those rows expect that text with no
  // other server about. In the first row the lock is taken, but unlink does not remove the
  // directory and the bind finds the path occupied.
  std::vector<Case> cases = {
      {"socket path taken by a directory",
       [](const std::string& home) {
         std::filesystem::create_directories(makeSocketDirectory(home) + "/sock/inside");
       },
       ": Address already in use"},
      {"directory cannot be made",
       [](const std::string& home) {
         std::filesystem::create_directories(home + "/.local");
         std::filesystem::create_directories(home + "/.local/state");
         std::filesystem::remove(home + "/.local/state");
         FILE* file = fopen((home + "/.local/state").c_str(), "w");
         fclose(file);
       },
       ""},
      // Followed, the link would have the server create a file elsewhere.
      {"dangling symbolic link at the lock",
       [](const std::string& home) {
         std::filesystem::create_symlink(home + "/outside", makeSocketDirectory(home) + "/lock");
       },
       ""},
      {"lock that is not a regular file",
       [](const std::string& home) {
         // O_NOFOLLOW lets a FIFO through; the S_ISREG check after the open is what turns it away.
         ASSERT_EQ(mkfifo((makeSocketDirectory(home) + "/lock").c_str(), 0600), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.arrange(home.path());
    testing_support::RunResult result = run(programPath("zorvel"), {"--serve"});
    EXPECT_EQ(result.exitStatus, 1);
    std::string prefix = c.out.empty() ? "Already serving on " : "Cannot listen on ";
    EXPECT_EQ(result.out, prefix + serverSocketPathUnderHome() + c.out + "\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/outside"));
  }
}

// The socket's directory is where another user could reach the server or
// put a socket of theirs in its place. The server refuses it as it is,
// removing nothing; a client does not send there either.
TEST(Serve, RefusesASocketDirectoryThatIsNotTheOwnersAlone) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const std::string& directory)> arrange;
    std::string problem;
  };
  // A right for the group or for others is enough to be refused, even 0701, which only lets them
  // pass through. In the last row the linked directory stays private, but it is the link itself
  // that is judged.
  std::vector<Case> cases = {
      {"open to everyone", [](const std::string& d) { chmod(d.c_str(), 0777); }, "mode 0777"},
      {"open to everyone, sticky", [](const std::string& d) { chmod(d.c_str(), 01777); },
       "mode 1777"},
      {"readable by the group", [](const std::string& d) { chmod(d.c_str(), 0750); }, "mode 0750"},
      {"enterable by others", [](const std::string& d) { chmod(d.c_str(), 0701); }, "mode 0701"},
      {"a symbolic link to a private directory",
       [](const std::string& d) {
         fs::rename(d, d + ".real");
         fs::create_symlink(d + ".real", d);
       },
       "mode 0777, not a directory"},
  };
  // Only root can give a directory away.
  if (geteuid() == 0) {
    cases.push_back({"owned by another user",
                     [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0); },
                     "mode 0700, owned by user 65534"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::string directory = makeSocketDirectory(home.path());
    // An ordinary file with known text, put there before arrange changes the directory: had the
    // server unlinked or replaced it, the text would be gone.
    std::ofstream(directory + "/sock") << "someone's";
    std::ofstream(directory + "/lock");
    c.arrange(directory);
    struct stat before {};
    ASSERT_EQ(lstat(directory.c_str(), &before), 0);

    testing_support::RunResult result = run(programPath("zorvel"), {"--serve"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out,
              "Not serving from " + directory + " (" + c.problem +
                  "): it must be a directory of this user's that no one else can enter\n");
    struct stat after {};
    ASSERT_EQ(lstat(directory.c_str(), &after), 0);
    // serve asks for the directories to be made before it judges them, so that step must not
    // tighten an existing directory's mode.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    std::ifstream sock(directory + "/sock");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sock), {}), "someone's");
    EXPECT_TRUE(fs::exists(directory + "/lock"));
  }
}

// Clients reach the server only through its socket path: a server that has
// lost it would hold the lock, unreachable, for good.
TEST(Serve, EndsWhenItsSocketPathNoLongerLeadsToItsSocket) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const std::string& directory)> change;
  };
  // The server watches the directory and, on a change there, compares the device and inode now at
  // its path with those it bound. The last row needs that: a file is at the path throughout, since
  // rename swaps it in one step, and only its identity differs.
  std::vector<Case> cases = {
      {"socket removed", [](const std::string& d) { fs::remove(d + "/sock"); }},
      {"directory removed", [](const std::string& d) { fs::remove_all(d); }},
      {"directory renamed", [](const std::string& d) { fs::rename(d, d + ".old"); }},
      {"socket replaced",
       [](const std::string& d) {
         UniqueFd other(::socket(AF_UNIX, SOCK_DGRAM, 0));
         sockaddr_un address = *unixAddress(d + "/other");
         ASSERT_EQ(bind(other.get(), reinterpret_cast<sockaddr*>(&address), kAddressSize), 0);
         fs::rename(d + "/other", d + "/sock");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ServerProcess server;
    ASSERT_TRUE(server.serving());
    // Answered only from the event loop, so the watch is in place by now.
    ASSERT_EQ(ask(R"({"current":true})"), kABC);
    c.change(home.path() + "/.local/state/zorvel");
    EXPECT_EQ(server.child().wait(), 0);

    // A plain client run prints the current source and leaves a new server behind. That one may
    // still be starting, so the queries after it are short and repeated.
    EXPECT_EQ(run(programPath("zorvel"), {}).out, kABC + "\n");
    EXPECT_TRUE(eventually(
        [] { return ask(R"({"current":true})", std::chrono::milliseconds(200)) == kABC; }));
  }
}

TEST(Serve, RefusesASocketPathLongerThan103Bytes) {
  TempHome base;
  // "/.local/state/zorvel/sock" adds 25 bytes.
  std::string longHome = base.path() + "/" + std::string(103 - 25 - 1 - base.path().size(), 'h');
  struct Case {
    std::string home;
    bool serves;
  };
  // One more letter gives 104 bytes, which unixAddress refuses before a directory is made or the
  // lock taken.
  for (const Case& c : std::vector<Case>{{longHome, true}, {longHome + "h", false}}) {
    TempHome home(c.home);
    std::string path = c.home + "/.local/state/zorvel/sock";
    SCOPED_TRACE(std::to_string(path.size()) + " bytes");
    if (c.serves) {
      ServerProcess server;
      EXPECT_TRUE(server.serving());
    } else {
      testing_support::RunResult result = run(programPath("zorvel"), {"--serve"});
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "Socket path too long: " + path + "\n");
    }
  }
}

// Installing a new zorvel ends the running server; the next invocation of
// the file then in place starts a fresh one.
TEST(Serve, EndsWhenItsExecutableIsReplacedRenamedOrDeleted) {
  struct Case {
    std::string name;
    std::function<void(const std::string& executable)> change;
  };
  auto copyOf = [](const std::string& to) {
    std::filesystem::copy_file(programPath("zorvel"), to,
                               std::filesystem::copy_options::overwrite_existing);
  };
  std::vector<Case> cases = {
      {"moved over",
       [&](const std::string& executable) {
         // Copied under another name first, so that the running file is replaced whole by the
         // rename and never written to.
         copyOf(executable + ".new");
         std::filesystem::rename(executable + ".new", executable);
       }},
      {"installed over",
       [](const std::string& executable) {
         ASSERT_EQ(
             run("/usr/bin/install", {"-m", "755", programPath("zorvel"), executable}).exitStatus,
             0);
       }},
      {"installed by cmake",
       [](const std::string& executable) {
         std::filesystem::path target(executable);
         std::string script = target.parent_path().string() + "/install.cmake";
         FILE* file = fopen(script.c_str(), "w");
         // file(INSTALL) keeps the name of the source file, so the program lands on the running
         // copy, zorvel in the same directory.
         fprintf(file, "file(INSTALL DESTINATION \"%s\" TYPE PROGRAM FILES \"%s\")\n",
                 target.parent_path().c_str(), programPath("zorvel").c_str());
         fclose(file);
         ASSERT_EQ(run(CMAKE_COMMAND_PATH, {"-P", script}).exitStatus, 0);
       }},
      {"renamed",
       [](const std::string& executable) {
         std::filesystem::rename(executable, executable + ".old");
       }},
      {"deleted", [](const std::string& executable) { std::filesystem::remove(executable); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::string executable = home.path() + "/zorvel";
    copyOf(executable);
    ServerProcess server(executable);
    ASSERT_TRUE(server.serving());
    // Answered only from the event loop, so the watch is in place by now.
    ASSERT_EQ(ask(R"({"current":true})"), kABC);
    c.change(executable);
    EXPECT_EQ(server.child().wait(), 0);

    // After the rename and the deletion nothing is left to run at this path; the copy stands for
    // the new program being installed.
    if (!std::filesystem::exists(executable)) copyOf(executable);
    EXPECT_EQ(run(executable, {}).out, kABC + "\n");
    EXPECT_TRUE(eventually(
        [] { return ask(R"({"current":true})", std::chrono::milliseconds(200)) == kABC; }));
  }
}

}  // namespace
}  // namespace server
