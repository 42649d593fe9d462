// The thin libdbus-1 layer under the Secret Service client: a private session
// bus connection, method calls with explicit time-outs, and the argument
// shapes the Secret Service uses. Failures are classified here, by D-Bus
// error name, into the key store's three kinds.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lodestar/keyring/secret_service.hpp"

namespace lodestar::keyring::detail {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

template <class T>
using Outcome = std::variant<T, KeyringError>;

using Attributes = std::map<std::string, std::string>;

// "/" stands for "no object" in every Secret Service reply.
inline bool is_none(const std::string& path) {
  return path == "/";
}

class BusLink {
 public:
  // Private connection (never shared with other code in the process) with
  // exit-on-disconnect turned off.
  static Outcome<BusLink> open_session(std::chrono::milliseconds call_timeout);

  BusLink(BusLink&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), call_timeout_(other.call_timeout_) {}
  BusLink& operator=(BusLink&&) = delete;
  BusLink(const BusLink&) = delete;
  ~BusLink();

  // A call to org.freedesktop.secrets; the reply, or the classified error.
  Outcome<Message> call(Message request) const;

  // Runs a Secret Service prompt and blocks until its Completed signal, the
  // bus closing, or `timeout` (then the prompt is dismissed). Returns the
  // object paths of the prompt's result; a dismissed prompt is an Other error.
  Outcome<std::vector<std::string>> run_prompt(const std::string& prompt,
                                               std::chrono::milliseconds timeout) const;

 private:
  BusLink(DBusConnection* conn, std::chrono::milliseconds call_timeout)
      : conn_(conn), call_timeout_(call_timeout) {}

  DBusConnection* conn_;
  std::chrono::milliseconds call_timeout_;
};

// Builders for requests to the Secret Service (bus name org.freedesktop.secrets).
Message method_call(const std::string& path, const char* interface, const char* method);

// Argument writers, appended in call order.
class Writer {
 public:
  explicit Writer(DBusMessage* m) { dbus_message_iter_init_append(m, &iter_); }
  Writer& string(const std::string& s);
  Writer& object_path(const std::string& p);
  Writer& boolean(bool b);
  Writer& object_paths(const std::vector<std::string>& paths);          // ao
  Writer& string_dict(const Attributes& dict);                          // a{ss}
  Writer& variant_string(const std::string& s);                         // v(s)
  Writer& properties(const std::map<std::string, std::string>& labels,  // a{sv}
                     const std::map<std::string, Attributes>& dicts);
  Writer& secret(const std::string& session, std::string_view value);  // (oayays)

 private:
  DBusMessageIter iter_;
};

// Argument readers over a reply, in order; a shape mismatch is an Other error.
class Reader {
 public:
  explicit Reader(DBusMessage* m);
  std::optional<std::string> object_path();
  std::optional<std::vector<std::string>> object_paths();
  std::optional<std::string> secret_value();  // (oayays) -> the value bytes
  void skip();

 private:
  DBusMessageIter iter_;
  bool has_args_ = false;
};

KeyringError malformed_reply(const char* method);

}  // namespace lodestar::keyring::detail
