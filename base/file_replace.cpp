/*
 * Replaces a file's contents so readers see either the old or the new bytes. The data goes to a
 * hidden temporary in the target's directory, which takes the old file's mode and, where
 * permitted, its owner; it is fsynced, renamed over the target, and then the directory is fsynced.
 * A symlink is resolved first, so the file it points to is replaced and the link itself is kept.
 * Errors come back as std::error_code, and once the temporary exists it is unlinked on any
 * failure.
 */
#include "lodestar/base/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lodestar::base {
namespace {

using Outcome = Expected<void, std::error_code>;

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// Loops because write may take fewer bytes than offered. For 10 bytes where the first call returns
// 4, the prefix is dropped and the next call gets the other 6; EINTR simply retries.
Outcome write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Fills the temporary file; the caller renames or removes it.
Outcome fill_temp(int fd, const struct stat* original, std::string_view contents) {
  if (original != nullptr) {
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    if (::fchmod(fd, original->st_mode & 07777) != 0) return last_error();
    // Best effort: only a privileged process can give the file away.
    (void)!::fchown(fd, original->st_uid, original->st_gid);
  }
  if (Outcome s = write_all(fd, contents); !s) return s;
  if (::fsync(fd) != 0) return last_error();
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Outcome replace_file(const std::filesystem::path& path, std::string_view contents) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return ec;
  }
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent path, so the current directory is used.
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, ec);
  if (ec) return ec;

  struct stat original {};
  bool have_original = ::stat(target.c_str(), &original) == 0;

  // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for
  // "literal" + std::string.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-XXXXXX";
  std::string temp = (dir / name).string();
  // The six X's are replaced in place, hence temp.data(). Creating the temporary in the target's
  // own directory keeps the rename within one filesystem.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return last_error();

  Outcome filled = fill_temp(fd, have_original ? &original : nullptr, contents);
  // A close error counts only when every earlier step succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && filled) filled = last_error();
  if (filled && ::rename(temp.c_str(), target.c_str()) != 0) filled = last_error();
  if (!filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  sync_directory(dir);
  return {};
}

}  // namespace lodestar::base
