#include "cli/file_safety.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace talvo::cli {
namespace {

// Root's files are the system's, which every user trusts anyway.
bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A user's private group (named as the user, with no other member), as
// systems with a umask of 002 give each user: writable by it is by the user
// alone.
bool privateGroup(gid_t gid, uid_t owner) {
  const passwd* user = ::getpwuid(owner);
  const group* g = ::getgrgid(gid);
  if (!user || !g || user->pw_gid != gid || std::string(user->pw_name) != g->gr_name) return false;
  for (char** member = g->gr_mem; *member; ++member) {
    if (std::string(*member) != user->pw_name) return false;
  }
  return true;
}

}  // namespace

std::string WhyOthersMayChange(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  if (file.st_mode & S_IWOTH) return "every user may write it";
  if ((file.st_mode & S_IWGRP) && !privateGroup(file.st_gid, file.st_uid)) {
    return "its group may write it";
  }
  if (!trustedOwner(file.st_uid)) return "it belongs to another user";
  const std::string folder = std::filesystem::absolute(path).parent_path().string();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return {};
  // With the sticky bit (as /tmp has) only a file's owner may remove it.
  const bool sticky = dir.st_mode & S_ISVTX;
  if (!sticky && (dir.st_mode & S_IWOTH)) return "every user may replace it in " + folder;
  if (!sticky && (dir.st_mode & S_IWGRP) && !privateGroup(dir.st_gid, dir.st_uid)) {
    return "the group of " + folder + " may replace it";
  }
  if (!trustedOwner(dir.st_uid)) return folder + " belongs to another user";
  return {};
}

std::string WhyOthersMayRead(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  return (file.st_mode & S_IROTH) ? "every user may read it" : "";
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == text.size();
}

}  // namespace talvo::cli
