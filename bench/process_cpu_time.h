#pragma once
// The processor time a running process has used so far, for benchmarks that
// put a figure on what a resident process costs while idle.

#include <sys/types.h>
#include <unistd.h>

#ifdef __APPLE__
#include <libproc.h>
#include <mach/mach_time.h>
#endif

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

// User plus system time of `pid`, in seconds; nothing when it is gone.
inline std::optional<double> processCpuSeconds(pid_t pid) {
#ifdef __APPLE__
  // In Mach time units, which are nanoseconds only on Intel Macs.
  rusage_info_v0 usage{};
  auto* buffer = reinterpret_cast<rusage_info_t*>(&usage);
  if (proc_pid_rusage(pid, RUSAGE_INFO_V0, buffer) != 0) return std::nullopt;
  mach_timebase_info_data_t timebase{};
  if (mach_timebase_info(&timebase) != 0 || timebase.denom == 0) return std::nullopt;
  double units = static_cast<double>(usage.ri_user_time + usage.ri_system_time);
  return units * timebase.numer / timebase.denom / 1e9;
#else
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name in parentheses may hold spaces: fields count from the
  // last ')'. utime and stime are fields 14 and 15.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
#endif
}

}  // namespace testing_support
