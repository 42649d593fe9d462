// Store and read flows of the Secret Service, over a fresh private bus
// connection per operation (the program needs at most a handful of them).
#include "lodestar/keyring/secret_service.hpp"

#include "dbus_link.hpp"

namespace lodestar::keyring {
namespace {

using detail::BusLink;
using detail::Message;
using detail::Outcome;
using detail::Reader;
using detail::Writer;

// Only the service-level calls go to kServicePath; collection and item calls are addressed to the
// object paths the service hands back.
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";

// An Outcome holds either the value or a KeyringError; take_error moves the error out so it can be
// returned as an Outcome of another type or as an optional error.
template <class T>
bool failed(const Outcome<T>& o) {
  return std::holds_alternative<KeyringError>(o);
}
template <class T>
KeyringError take_error(Outcome<T>&& o) {
  return std::get<KeyringError>(std::move(o));
}

// The operations of one connection.
class SecretService {
 public:
  // Every call made through one SecretService shares this BusLink, so a session opened here is
  // valid only for items read or created through the same object.
  SecretService(BusLink link, Timeouts timeouts) : link_(std::move(link)), timeouts_(timeouts) {}

  // Opens a session with the "plain" algorithm, whose input is an empty string variant, so secrets
  // cross the private connection unencrypted. The reply is (v output, o session), and the session
  // path is what GetSecret and CreateItem need.
  Outcome<std::string> open_plain_session() const {
    Message m = detail::method_call(kServicePath, kServiceInterface, "OpenSession");
    Writer(m.get()).string("plain").variant_string("");
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    Reader r(std::get<Message>(reply).get());
    r.skip();  // output: nothing for "plain"
    auto session = r.object_path();
    if (!session) return detail::malformed_reply("OpenSession");
    return *session;
  }

  // (unlocked, locked) items carrying all of `attributes`, in every collection.
  Outcome<std::pair<std::vector<std::string>, std::vector<std::string>>> search(
      const detail::Attributes& attributes) const {
    // SearchItems sends a{ss} and answers with two ao lists, unlocked items first, then locked.
    // Both are read before checking, so a reply missing either list is malformed. For example,
    // {service: "mail", username: "ann"} matches only items carrying both pairs.
    Message m = detail::method_call(kServicePath, kServiceInterface, "SearchItems");
    Writer(m.get()).string_dict(attributes);
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    Reader r(std::get<Message>(reply).get());
    auto unlocked = r.object_paths();
    auto locked = r.object_paths();
    if (!unlocked || !locked) return detail::malformed_reply("SearchItems");
    return std::pair{std::move(*unlocked), std::move(*locked)};
  }

  // Unlocks one object, through the service's prompt when it asks for one.
  std::optional<KeyringError> unlock(const std::string& object) const {
    // Unlock takes an array of paths; one is sent, and the reply is (ao unlocked, o prompt).
    Message m = detail::method_call(kServicePath, kServiceInterface, "Unlock");
    Writer(m.get()).object_paths({object});
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    Reader r(std::get<Message>(reply).get());
    auto unlocked = r.object_paths();
    auto prompt = r.object_path();
    if (!unlocked || !prompt) return detail::malformed_reply("Unlock");
    // A non-empty unlocked list means the object is usable now, with no prompt involved.
    if (!unlocked->empty()) return std::nullopt;
    // No unlocked objects and a "/" prompt leaves nothing that could unlock the object.
    if (detail::is_none(*prompt)) {
      return KeyringError{FailureKind::Other, "the key store refused to unlock " + object};
    }
    // Only the prompt's success matters here; the object paths it returns are not used.
    auto result = link_.run_prompt(*prompt, timeouts_.prompt);
    if (failed(result)) return take_error(std::move(result));
    return std::nullopt;
  }

  Outcome<std::string> default_collection() const {
    // The alias "default" resolves to "/" when no collection holds it, and a collection is then
    // created.
    Message m = detail::method_call(kServicePath, kServiceInterface, "ReadAlias");
    Writer(m.get()).string("default");
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    auto path = Reader(std::get<Message>(reply).get()).object_path();
    if (!path) return detail::malformed_reply("ReadAlias");
    if (!detail::is_none(*path)) return *path;
    return create_default_collection();
  }

  Outcome<std::string> get_secret(const std::string& item, const std::string& session) const {
    // GetSecret is sent to the item's own path, with the session opened on this connection; only
    // the value bytes of the (oayays) reply are kept.
    Message m = detail::method_call(item, kItemInterface, "GetSecret");
    Writer(m.get()).object_path(session);
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    auto value = Reader(std::get<Message>(reply).get()).secret_value();
    if (!value) return detail::malformed_reply("GetSecret");
    return std::move(*value);
  }

  std::optional<KeyringError> create_item(const std::string& collection, const std::string& label,
                                          const detail::Attributes& attributes,
                                          const std::string& session,
                                          std::string_view secret) const {
    // The arguments are the a{sv} properties (label and attributes), the (oayays) secret, and then
    // the replace flag, in that order.
    Message m = detail::method_call(collection, kCollectionInterface, "CreateItem");
    Writer(m.get())
        .properties({{"org.freedesktop.Secret.Item.Label", label}},
                    {{"org.freedesktop.Secret.Item.Attributes", attributes}})
        .secret(session, secret)
        .boolean(true);  // replace the entry with the same attributes
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    Reader r(std::get<Message>(reply).get());
    auto item = r.object_path();
    auto prompt = r.object_path();
    if (!item || !prompt) return detail::malformed_reply("CreateItem");
    // A real item path means the item was stored at once. A "/" item with a real prompt means the
    // service wants confirmation first, and the item exists only after the prompt completes.
    if (detail::is_none(*item) && !detail::is_none(*prompt)) {
      auto result = link_.run_prompt(*prompt, timeouts_.prompt);
      if (failed(result)) return take_error(std::move(result));
    }
    return std::nullopt;
  }

 private:
  // A fresh key store home has no default collection until one is created.
  Outcome<std::string> create_default_collection() const {
    // The new collection gets the label "Login" and the alias "default", so a later ReadAlias
    // finds it.
    Message m = detail::method_call(kServicePath, kServiceInterface, "CreateCollection");
    Writer(m.get())
        .properties({{"org.freedesktop.Secret.Collection.Label", "Login"}}, {})
        .string("default");
    auto reply = link_.call(std::move(m));
    if (failed(reply)) return take_error(std::move(reply));
    Reader r(std::get<Message>(reply).get());
    auto collection = r.object_path();
    auto prompt = r.object_path();
    if (!collection || !prompt) return detail::malformed_reply("CreateCollection");
    // A real collection path means it was created without a prompt.
    if (!detail::is_none(*collection)) return *collection;
    if (detail::is_none(*prompt)) return detail::malformed_reply("CreateCollection");
    auto result = link_.run_prompt(*prompt, timeouts_.prompt);
    if (failed(result)) return take_error(std::move(result));
    // After the prompt, the new collection's path is the first result path; an empty list or "/"
    // counts as malformed.
    auto& paths = std::get<std::vector<std::string>>(result);
    if (paths.empty() || detail::is_none(paths.front())) {
      return detail::malformed_reply("CreateCollection");
    }
    return paths.front();
  }

  BusLink link_;
  Timeouts timeouts_;
};

// Each call opens a new private bus connection, which lasts as long as the returned SecretService.
Outcome<SecretService> connect(const Timeouts& timeouts) {
  auto link = BusLink::open_session(timeouts.call);
  if (failed(link)) return take_error(std::move(link));
  return SecretService(std::get<BusLink>(std::move(link)), timeouts);
}

}  // namespace

// An Entry only keeps the service name, user name and time-outs; no bus connection exists until
// store or read opens one.
Entry::Entry(std::string service, std::string user, Timeouts timeouts)
    : service_(std::move(service)), user_(std::move(user)), timeouts_(timeouts) {}

// The order is: find or create the default collection, unlock it, open a session, then create the
// item. Service "mail" and user "ann" give the label "mail ann" and the attributes {service: mail,
// username: ann}; with replace set, an existing item carrying those attributes is overwritten.
std::optional<KeyringError> Entry::store(std::string_view secret) const {
  auto service = connect(timeouts_);
  if (failed(service)) return take_error(std::move(service));
  const SecretService& ss = std::get<SecretService>(service);

  auto collection = ss.default_collection();
  if (failed(collection)) return take_error(std::move(collection));
  const std::string& path = std::get<std::string>(collection);
  if (auto e = ss.unlock(path)) return e;
  auto session = ss.open_plain_session();
  if (failed(session)) return take_error(std::move(session));
  return ss.create_item(path, service_ + " " + user_, {{"service", service_}, {"username", user_}},
                        std::get<std::string>(session), secret);
}

std::variant<std::string, KeyringError> Entry::read() const {
  auto service = connect(timeouts_);
  if (failed(service)) return take_error(std::move(service));
  const SecretService& ss = std::get<SecretService>(service);

  // Only the first match is used, and an unlocked one is preferred so no prompt is needed. A
  // locked match is unlocked first, and no match at all is a NoEntry error.
  auto found = ss.search({{"service", service_}, {"username", user_}});
  if (failed(found)) return take_error(std::move(found));
  auto& [unlocked, locked] = std::get<0>(found);
  std::string item;
  if (!unlocked.empty()) {
    item = unlocked.front();
  } else if (!locked.empty()) {
    item = locked.front();
    if (auto e = ss.unlock(item)) return *e;
  } else {
    return KeyringError{FailureKind::NoEntry, "No matching entry found in secure storage"};
  }
  auto session = ss.open_plain_session();
  if (failed(session)) return take_error(std::move(session));
  return ss.get_secret(item, std::get<std::string>(session));
}

}  // namespace lodestar::keyring
