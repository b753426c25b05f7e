#include "platform/posix/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isPrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace platform
