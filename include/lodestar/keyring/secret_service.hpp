// A small Secret Service client (freedesktop key store over D-Bus): one entry
// addressed by a service name and a user name, whose secret can be stored and
// read. Entries carry exactly the attributes `service` and `username`, so other
// Secret Service clients (secret-tool, libsecret) see the same entries.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lodestar::keyring {

enum class FailureKind {
  NoEntry,  // the key store answered, but holds no such entry
  NoStore,  // no session bus, or no Secret Service on it
  Other,    // anything else: locked and not unlockable, dismissed prompt, time-out...
};

struct KeyringError {
  FailureKind kind;
  std::string message;
};

struct Timeouts {
  std::chrono::milliseconds call{5000};      // one D-Bus method call
  std::chrono::milliseconds prompt{120000};  // a person may be typing a password
};

class Entry {
 public:
  // Only names the entry; D-Bus is first touched by store() or read().
  Entry(std::string service, std::string user, Timeouts timeouts = {});

  // Creates or replaces the entry in the default collection. nullopt = stored.
  std::optional<KeyringError> store(std::string_view secret) const;
  // The stored secret, or why there is none.
  std::variant<std::string, KeyringError> read() const;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

 private:
  std::string service_;
  std::string user_;
  Timeouts timeouts_;
};

}  // namespace lodestar::keyring
