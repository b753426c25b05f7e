#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles the test support for a Mac target: the process list, a process's
// executable and its resource usage, as the libproc manual pages give them.

#include <stdint.h>
#include <sys/types.h>

extern "C" {
#define PROC_PIDPATHINFO_MAXSIZE 4096
int proc_listallpids(void* buffer, int size);
int proc_pidpath(int pid, void* buffer, uint32_t size);

#define RUSAGE_INFO_V0 0
struct rusage_info_v0 {
  uint8_t ri_uuid[16];
  uint64_t ri_user_time;
  uint64_t ri_system_time;
  uint64_t ri_pkg_idle_wkups;
  uint64_t ri_interrupt_wkups;
  uint64_t ri_pageins;
  uint64_t ri_wired_size;
  uint64_t ri_resident_size;
  uint64_t ri_phys_footprint;
  uint64_t ri_proc_start_abstime;
  uint64_t ri_proc_exit_abstime;
};
typedef void* rusage_info_t;
int proc_pid_rusage(int pid, int flavor, rusage_info_t* buffer);
}
