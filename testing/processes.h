#pragma once
// What tests and the benchmark learn about processes from the system: their
// descriptors and memory, and reaping the servers their children start.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// While on, orphaned descendants of this process (a server started by a
// zorvel the test ran) become its children, so the test can wait for them.
// Linux only: elsewhere they go to the system's first process.
void becomeChildSubreaper(bool on);

// Every process of the system.
std::vector<pid_t> processIds();

// The value of `name` in the environment `pid` was started with; "" when it
// has none or cannot be read.
std::string environmentVariable(pid_t pid, const std::string& name);

// Gone: reaped, or a zombie whose reaping is its own parent's business.
bool hasEnded(pid_t pid);

// The open descriptors of `pid` with what each refers to ("/dev/null",
// "pipe:[123]", a path).
std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid);

// What descriptor `fd` of `pid` refers to; "" when it is not open.
std::string descriptorTarget(pid_t pid, int fd);

// A pipe whose ends no child inherits.
bool makePipe(int fds[2]);

// A socket, and a connected pair, that no child inherits; -1 / false on
// failure.
int makeSocket(int domain, int type);
bool makeSocketPair(int type, int fds[2]);

// The peak resident memory of `pid` in KiB.
std::optional<long> peakResidentKiB(pid_t pid);

// A shell script that records, in $HOME/zorvel-run.txt, how it was started:
// its arguments, what its standard descriptors refer to, its working
// directory, whether descriptor 37 is open, and its ignored signals (a
// "SigIgn:" line with the mask in hexadecimal). Its descriptors are recorded
// as descriptorTarget() gives them.
extern const char* const kRecordingProgram;

}  // namespace testing_support
