/*
 * Resolves per-user XDG folders with a fallback to the home folder, and writes files through a
 * temporary file and a rename. It also formats the argument error text that the plug-ins reject
 * calls with.
 */
#include "shell/plugins/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace corvane::shell::plugins {
namespace fs = std::filesystem;
namespace {

fs::path home() {
  // Tries HOME first, then the password database, and "/" as a last resort, so a path is always
  // returned.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path from_env(const char* name, const char* fallback) {
  // Only an absolute value is used; a relative or empty one falls back to the folder under home.
  if (const char* v = std::getenv(name); v && v[0] == '/') return v;
  return home() / fallback;
}

}  // namespace

fs::path xdg_config_home() { return from_env("XDG_CONFIG_HOME", ".config"); }
fs::path xdg_data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }

std::expected<void, std::string> write_file_atomically(const fs::path& path, const std::string& bytes, unsigned mode) {
  std::random_device rd;
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(rd()) + ".tmp");
  // O_EXCL and O_NOFOLLOW make the open fail if anything, a symbolic link included, already has
  // the temporary name, instead of writing through it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + std::strerror(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fsync runs before the rename, so the new name never points at data not yet on disk. Every
  // failure path removes the temporary file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + tmp.string() + ": " + err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + err);
  }
  return {};
}

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  // Example: ("options", "notify", "expected an object") gives "invalid args `options` for command
  // `notify`: expected an object".
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace corvane::shell::plugins
