// Config::load: find, read and decode the file, then move plain-text
// credentials into the key store and rewrite the file without them.
#include "lodestar/core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "lodestar/base/file_replace.hpp"
#include "lodestar/base/utf8.hpp"

namespace lodestar {
namespace {

// Reads the whole file through a raw descriptor in 8 KiB chunks. A read interrupted by EINTR is
// retried; any other error closes the descriptor and becomes an io error. Text that is not valid
// UTF-8 is rejected after the read.
Result<std::string> read_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::io(std::error_code(errno, std::generic_category()));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is captured before close, which could overwrite it.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return Error::io(ec);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::is_valid_utf8(text)) return Error::io("stream did not contain valid UTF-8");
  return text;
}

// Silent by design: a key store that is unavailable must not stop start-up.
void migrate_credentials(const std::filesystem::path& path, const Config& config,
                         const std::string& username, const std::string& password,
                         const CredentialStore& store) {
  // Both secrets must be stored before the rewrite; if either store fails, the file keeps its
  // plain-text credentials. The config passed in has username and password already cleared, so the
  // rewritten file omits them.
  if (!store("username", username)) return;
  if (!store("password", password)) return;
  // The file that was read is the one rewritten, whatever its name's encoding.
  (void)base::replace_file(path, write_config(config));
}

}  // namespace

const char* display_name(BrokerType type) {
  // Any type other than Ibkr gets the Dxtrade names.
  return type == BrokerType::Ibkr ? "Ibkr" : "Dxtrade";
}

const char* file_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

// These apply only when the file has no hotkeys key; the two limit_sell bindings carry a price
// offset of 0.05.
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::filesystem::path> default_config_path() {
  const char* home = std::getenv("HOME");
  // A missing HOME is an error; there is no other fallback location.
  if (home == nullptr) return Error::config("Cannot determine home directory");
  return std::filesystem::path(home) / ".config" / "lodestar" / "config.toml";
}

keyring::Entry get_entry(const std::string& user) {
  return keyring::Entry(kCredentialService, user);
}

Result<Config> load_config(const std::optional<std::filesystem::path>& given,
                           const CredentialStore& store) {
  std::filesystem::path path;
  if (given) {
    path = *given;
  } else {
    Result<std::filesystem::path> fallback = default_config_path();
    if (!fallback) return std::move(fallback).error();
    path = std::move(fallback).value();
  }
  const std::string shown = path.string();

  struct stat meta {};
  // Any stat failure, not only a missing file, gets this message with its copy hint.
  if (::stat(path.c_str(), &meta) != 0) {
    return Error::config("Config file not found: " + shown + ". Copy config.example.toml to " +
                         shown);
  }

  Result<std::string> text = read_text(path);
  if (!text) return Error::config("Failed to read " + shown + ": " + text.error().payload());

  Result<Config> parsed = parse_config(*text);
  if (!parsed) return Error::config("Failed to parse " + shown + ": " + parsed.error().payload());
  Config config = std::move(parsed).value();

  // The credentials are cleared from the returned Config in every case, even when only one is
  // given or one is empty and no migration runs.
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (username && password && !username->empty() && !password->empty()) {
    migrate_credentials(path, config, *username, *password, store);
  }
  return config;
}

Result<Config> Config::load(const std::optional<std::filesystem::path>& path) {
  return load_config(path, [](const std::string& user, std::string_view secret) {
    // The store counts as successful when the keyring call returns no error value.
    return !get_entry(user).store(secret).has_value();
  });
}

}  // namespace lodestar
