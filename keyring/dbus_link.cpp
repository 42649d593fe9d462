/*
 * Talks to the Secret Service over a private libdbus session-bus connection. BusLink owns that
 * connection, sends blocking method calls with a per-call timeout and runs a Prompt object until
 * its Completed signal arrives or a deadline passes. Every failure becomes a KeyringError whose
 * kind separates NoStore (no bus, or nothing answering for the service) from Other. Writer appends
 * typed arguments in order to an outgoing message. Reader consumes a reply's arguments in order,
 * returning nullopt without advancing when the next argument has the wrong type.
 */
#include "dbus_link.hpp"

#include <cstring>
#include <string_view>

namespace lodestar::keyring::detail {
namespace {

// Destination of every message built by method_call.
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// Frees a DBusError however the scope is left.
struct ScopedError {
  DBusError e;
  // The DBusError must be initialised before any libdbus call fills it; the destructor frees
  // whatever message that call set.
  ScopedError() { dbus_error_init(&e); }
  ~ScopedError() { dbus_error_free(&e); }
  ScopedError(const ScopedError&) = delete;
  ScopedError& operator=(const ScopedError&) = delete;
};

// substr clamps to the string's length, so a string shorter than the prefix compares unequal ("ab"
// against "abc" gives false).
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Nobody answers for the Secret Service: no bus, or no service on it.
bool means_no_store(std::string_view name) {
  // The Spawn prefix covers every error from a failed attempt to auto-start the service.
  return name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER ||
         name == DBUS_ERROR_DISCONNECTED || starts_with(name, "org.freedesktop.DBus.Error.Spawn.");
}

// Builds "<during>: <message> (<name>)". For example, during "Prompt" with name
// DBUS_ERROR_SERVICE_UNKNOWN gives "Prompt: ... (org.freedesktop.DBus.Error.ServiceUnknown)" and
// kind NoStore. A null name prints "unknown D-Bus error" and, matching nothing, gives Other.
KeyringError from_dbus(const DBusError& e, std::string_view during) {
  std::string text = std::string(during) + ": " + (e.message ? e.message : "") + " (" +
                     (e.name ? e.name : "unknown D-Bus error") + ")";
  FailureKind kind =
      means_no_store(e.name ? e.name : "") ? FailureKind::NoStore : FailureKind::Other;
  return {kind, std::move(text)};
}

int timeout_ms(std::chrono::milliseconds t) {
  // libdbus takes an int of milliseconds, so longer durations are clamped to INT32_MAX instead of
  // wrapping; 30 s becomes 30000.
  return t.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(t.count());
}

}  // namespace

KeyringError malformed_reply(const char* method) {
  return {FailureKind::Other, std::string("unexpected reply to ") + method};
}

Outcome<BusLink> BusLink::open_session(std::chrono::milliseconds call_timeout) {
  ScopedError err;
  // A private connection belongs to this BusLink alone, so closing it in the destructor cannot
  // disturb other users of the shared session connection.
  DBusConnection* conn = dbus_bus_get_private(DBUS_BUS_SESSION, &err.e);
  if (conn == nullptr) {
    std::string text = std::string("cannot connect to the session bus: ") +
                       (err.e.message ? err.e.message : "unknown error");
    return KeyringError{FailureKind::NoStore, std::move(text)};
  }
  // libdbus would otherwise _exit the process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(conn, FALSE);
  return BusLink(conn, call_timeout);
}

BusLink::~BusLink() {
  if (conn_ != nullptr) {
    // A private connection has to be closed before its last reference is dropped; unref alone is
    // not enough.
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
  }
}

Outcome<Message> BusLink::call(Message request) const {
  // Read before sending so the error text can name the method; a request without a member name is
  // reported as "call".
  const char* method = dbus_message_get_member(request.get());
  ScopedError err;
  // Blocks until the reply or the timeout. An error reply or a timeout returns null with err set,
  // which from_dbus classifies.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, request.get(),
                                                                 timeout_ms(call_timeout_), &err.e);
  if (reply == nullptr) return from_dbus(err.e, method ? method : "call");
  return Message(reply);
}

Outcome<std::vector<std::string>> BusLink::run_prompt(const std::string& prompt,
                                                      std::chrono::milliseconds timeout) const {
  // Some services broadcast Completed instead of addressing it to the caller.
  std::string rule = std::string("type='signal',interface='") + kPromptInterface +
                     "',member='Completed',path='" + prompt + "'";
  {
    // The match is registered before Prompt is called, so a Completed signal sent right away is
    // still routed to this connection.
    ScopedError err;
    dbus_bus_add_match(conn_, rule.c_str(), &err.e);
    if (dbus_error_is_set(&err.e)) return from_dbus(err.e, "AddMatch");
  }
  Message request = method_call(prompt, kPromptInterface, "Prompt");
  Writer(request.get()).string("");  // no parent window
  // Only a failure matters here; the reply body is discarded, and the result comes from the
  // signal.
  if (auto reply = call(std::move(request)); std::holds_alternative<KeyringError>(reply)) {
    return std::get<KeyringError>(std::move(reply));
  }

  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Drains every queued message. Anything other than Completed for this prompt path is dropped.
    while (DBusMessage* raw = dbus_connection_pop_message(conn_)) {
      Message msg(raw);
      if (!dbus_message_is_signal(msg.get(), kPromptInterface, "Completed")) continue;
      const char* path = dbus_message_get_path(msg.get());
      if (path == nullptr || prompt != path) continue;

      DBusMessageIter it;
      // Starts as TRUE, so the prompt only counts as accepted once the signal's first argument has
      // been read as FALSE.
      dbus_bool_t dismissed = TRUE;
      if (!dbus_message_iter_init(msg.get(), &it) ||
          dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_BOOLEAN) {
        return malformed_reply("Prompt");
      }
      dbus_message_iter_get_basic(&it, &dismissed);
      if (dismissed) return KeyringError{FailureKind::Other, "the key store prompt was dismissed"};
      dbus_message_iter_next(&it);
      // A Completed signal with no variant result counts as success with no paths.
      if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
        return std::vector<std::string>{};
      DBusMessageIter inner;
      dbus_message_iter_recurse(&it, &inner);
      std::vector<std::string> paths;
      // The result variant may hold a single object path or an array of them; any other content
      // yields an empty list.
      if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_OBJECT_PATH) {
        const char* p = nullptr;
        dbus_message_iter_get_basic(&inner, &p);
        paths.emplace_back(p);
      } else if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_ARRAY) {
        DBusMessageIter arr;
        dbus_message_iter_recurse(&inner, &arr);
        while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_OBJECT_PATH) {
          const char* p = nullptr;
          dbus_message_iter_get_basic(&arr, &p);
          paths.emplace_back(p);
          dbus_message_iter_next(&arr);
        }
      }
      return paths;
    }
    // The remaining time is recomputed on each pass, so the total wait never exceeds the deadline,
    // however many unrelated messages wake the loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // read_write returns false once the connection is disconnected; otherwise it waits up to the
    // remaining time for traffic.
    if (!dbus_connection_read_write(conn_, timeout_ms(left))) {
      return KeyringError{FailureKind::NoStore, "the session bus closed while a prompt was open"};
    }
  }
  // On timeout the prompt is asked to go away. The Dismiss call's own result is ignored, and the
  // timeout error is returned regardless.
  Message dismiss = method_call(prompt, kPromptInterface, "Dismiss");
  (void)call(std::move(dismiss));
  return KeyringError{FailureKind::Other, "the key store prompt timed out"};
}

Message method_call(const std::string& path, const char* interface, const char* method) {
  return Message(dbus_message_new_method_call(kBusName, path.c_str(), interface, method));
}

Writer& Writer::string(const std::string& s) {
  const char* p = s.c_str();
  // append_basic takes the address of the char pointer for string-like types, not the pointer
  // itself.
  dbus_message_iter_append_basic(&iter_, DBUS_TYPE_STRING, &p);
  return *this;
}

Writer& Writer::object_path(const std::string& path) {
  const char* p = path.c_str();
  dbus_message_iter_append_basic(&iter_, DBUS_TYPE_OBJECT_PATH, &p);
  return *this;
}

Writer& Writer::boolean(bool b) {
  dbus_bool_t v = b ? TRUE : FALSE;
  dbus_message_iter_append_basic(&iter_, DBUS_TYPE_BOOLEAN, &v);
  return *this;
}

Writer& Writer::object_paths(const std::vector<std::string>& paths) {
  DBusMessageIter arr;
  // Appends an array with signature "ao"; an empty vector still appends an empty array.
  dbus_message_iter_open_container(&iter_, DBUS_TYPE_ARRAY, "o", &arr);
  for (const std::string& path : paths) {
    const char* p = path.c_str();
    dbus_message_iter_append_basic(&arr, DBUS_TYPE_OBJECT_PATH, &p);
  }
  dbus_message_iter_close_container(&iter_, &arr);
  return *this;
}

namespace {

void append_string_dict(DBusMessageIter* parent, const Attributes& dict) {
  DBusMessageIter arr;
  // Appends a{ss}. The entry container takes a null signature because its type follows from the
  // array's.
  dbus_message_iter_open_container(parent, DBUS_TYPE_ARRAY, "{ss}", &arr);
  for (const auto& [key, value] : dict) {
    DBusMessageIter entry;
    dbus_message_iter_open_container(&arr, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* k = key.c_str();
    const char* v = value.c_str();
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &v);
    dbus_message_iter_close_container(&arr, &entry);
  }
  dbus_message_iter_close_container(parent, &arr);
}

void append_variant_string(DBusMessageIter* parent, const std::string& s) {
  DBusMessageIter var;
  dbus_message_iter_open_container(parent, DBUS_TYPE_VARIANT, "s", &var);
  const char* p = s.c_str();
  dbus_message_iter_append_basic(&var, DBUS_TYPE_STRING, &p);
  dbus_message_iter_close_container(parent, &var);
}

void append_bytes(DBusMessageIter* parent, std::string_view bytes) {
  DBusMessageIter arr;
  dbus_message_iter_open_container(parent, DBUS_TYPE_ARRAY, "y", &arr);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The fixed-array call takes the address of the data pointer. The length is narrowed to int,
  // which is libdbus's element count type.
  dbus_message_iter_append_fixed_array(&arr, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size()));
  dbus_message_iter_close_container(parent, &arr);
}

}  // namespace

Writer& Writer::string_dict(const Attributes& dict) {
  append_string_dict(&iter_, dict);
  return *this;
}

Writer& Writer::variant_string(const std::string& s) {
  append_variant_string(&iter_, s);
  return *this;
}

Writer& Writer::properties(const std::map<std::string, std::string>& labels,
                           const std::map<std::string, Attributes>& dicts) {
  DBusMessageIter arr;
  // Appends a{sv}: each label is stored as a variant string, and each dict as a variant holding
  // a{ss}. Labels come first, then dicts, each in map key order.
  dbus_message_iter_open_container(&iter_, DBUS_TYPE_ARRAY, "{sv}", &arr);
  auto open_entry = [&](const std::string& key, DBusMessageIter* entry) {
    dbus_message_iter_open_container(&arr, DBUS_TYPE_DICT_ENTRY, nullptr, entry);
    const char* k = key.c_str();
    dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &k);
  };
  for (const auto& [key, value] : labels) {
    DBusMessageIter entry;
    open_entry(key, &entry);
    append_variant_string(&entry, value);
    dbus_message_iter_close_container(&arr, &entry);
  }
  for (const auto& [key, dict] : dicts) {
    DBusMessageIter entry;
    open_entry(key, &entry);
    DBusMessageIter var;
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a{ss}", &var);
    append_string_dict(&var, dict);
    dbus_message_iter_close_container(&entry, &var);
    dbus_message_iter_close_container(&arr, &entry);
  }
  dbus_message_iter_close_container(&iter_, &arr);
  return *this;
}

Writer& Writer::secret(const std::string& session, std::string_view value) {
  DBusMessageIter st;
  // Appends the secret struct (oayays): session path, empty parameters, the value's bytes and a
  // "text/plain" content type.
  dbus_message_iter_open_container(&iter_, DBUS_TYPE_STRUCT, nullptr, &st);
  const char* s = session.c_str();
  dbus_message_iter_append_basic(&st, DBUS_TYPE_OBJECT_PATH, &s);
  append_bytes(&st, {});     // no parameters with the "plain" algorithm
  append_bytes(&st, value);  // the secret itself
  const char* content_type = "text/plain";
  dbus_message_iter_append_basic(&st, DBUS_TYPE_STRING, &content_type);
  dbus_message_iter_close_container(&iter_, &st);
  return *this;
}

Reader::Reader(DBusMessage* m) {
  // False when the message has no arguments; every read then returns nullopt and skip does
  // nothing.
  has_args_ = dbus_message_iter_init(m, &iter_);
}

std::optional<std::string> Reader::object_path() {
  if (!has_args_ || dbus_message_iter_get_arg_type(&iter_) != DBUS_TYPE_OBJECT_PATH) {
    return std::nullopt;
  }
  const char* p = nullptr;
  dbus_message_iter_get_basic(&iter_, &p);
  dbus_message_iter_next(&iter_);
  return std::string(p);
}

std::optional<std::vector<std::string>> Reader::object_paths() {
  // Accepts only an array whose element type is object path; anything else leaves the cursor in
  // place.
  if (!has_args_ || dbus_message_iter_get_arg_type(&iter_) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter_) != DBUS_TYPE_OBJECT_PATH) {
    return std::nullopt;
  }
  DBusMessageIter arr;
  dbus_message_iter_recurse(&iter_, &arr);
  std::vector<std::string> out;
  while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_OBJECT_PATH) {
    const char* p = nullptr;
    dbus_message_iter_get_basic(&arr, &p);
    out.emplace_back(p);
    dbus_message_iter_next(&arr);
  }
  // Advances the outer cursor past the whole array, not past its elements.
  dbus_message_iter_next(&iter_);
  return out;
}

// Walks the (oayays) struct: it checks the session path and parameter array, skips them and
// returns the value bytes. The trailing content type is not read.
std::optional<std::string> Reader::secret_value() {
  if (!has_args_ || dbus_message_iter_get_arg_type(&iter_) != DBUS_TYPE_STRUCT) {
    return std::nullopt;
  }
  DBusMessageIter st;
  dbus_message_iter_recurse(&iter_, &st);
  if (dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  dbus_message_iter_next(&st);  // session
  if (dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_ARRAY) return std::nullopt;
  dbus_message_iter_next(&st);  // parameters
  if (dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&st) != DBUS_TYPE_BYTE) {
    return std::nullopt;
  }
  DBusMessageIter bytes;
  dbus_message_iter_recurse(&st, &bytes);
  const unsigned char* data = nullptr;
  int n = 0;
  dbus_message_iter_get_fixed_array(&bytes, &data, &n);
  // Moves past the struct only once every check has passed, so a malformed secret leaves the
  // cursor where it was.
  dbus_message_iter_next(&iter_);
  // An empty byte array gives an empty string, not nullopt.
  if (data == nullptr || n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
}

void Reader::skip() {
  // Advances one argument regardless of its type.
  if (has_args_) dbus_message_iter_next(&iter_);
}

}  // namespace lodestar::keyring::detail
