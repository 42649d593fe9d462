// The key store client and the credential migration against a real
// gnome-keyring on a private session bus, checked with secret-tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keyring_env.hpp"
#include "lodestar/core/config.hpp"
#include "lodestar/keyring/secret_service.hpp"

namespace lodestar {
namespace {

using keyring::Entry;
using keyring::FailureKind;
using keyring::KeyringError;
using testing::KeyringEnv;

// Reads the whole file as raw bytes; the tests use it to print the daemons' log when setup fails
// and to compare a config file before and after a load.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Asks secret-tool for the item with service "lodestar" and this username attribute; any nonzero
// exit maps to "<absent>", so a missing item and a stored value can be checked with the same
// EXPECT_EQ.
std::string lookup(KeyringEnv& env, const std::string& user) {
  auto r = env.secret_tool({"lookup", "service", "lodestar", "username", user});
  return r.exit_code == 0 ? r.out : "<absent>";
}

// Gives the failure kind when the read yields a KeyringError and nullopt when it yields a value,
// so a successful read never compares equal to a FailureKind.
std::optional<FailureKind> read_failure(const Entry& entry) {
  auto r = entry.read();
  if (auto* e = std::get_if<KeyringError>(&r)) return e->kind;
  return std::nullopt;
}

// Both credentials under [broker]; the space in the password lets the tests check that the stored
// value keeps it whole and that the rewritten file no longer contains it.
const char* kWithCredentials =
    "[broker]\nbase_url = \"https://x\"\nusername = \"bob\"\npassword = \"pw 1\"\n";

// Always writes config.toml in the environment's directory, so repeated calls in one test
// overwrite the same file.
std::filesystem::path write_config_file(const KeyringEnv& env, const std::string& text) {
  std::filesystem::path p = env.dir() / "config.toml";
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

TEST(Keyring, InteroperatesWithSecretTool) {
  KeyringEnv env;
  ASSERT_TRUE(env.start_bus_and_keyring()) << slurp(env.log());

  Entry password("lodestar", "password");
  // The second store goes under the same service and user; the search below checks that "first"
  // appears in none of the service's items, so the second store replaced the first instead of
  // adding another.
  ASSERT_FALSE(password.store("first").has_value());
  ASSERT_FALSE(password.store("s3cret é").has_value());  // replaces, does not add
  EXPECT_EQ(lookup(env, "password"), "s3cret é");
  auto search = env.secret_tool({"search", "--all", "service", "lodestar"});
  EXPECT_EQ(search.out.find("first"), std::string::npos);

  // The item is written by secret-tool with the same attributes Entry uses, so the read below
  // shows Entry finds items it did not create.
  ASSERT_EQ(env.secret_tool({"store", "--label=x", "service", "lodestar", "username", "username"},
                            "alice")
                .exit_code,
            0);
  // The read returns "alice", which secret-tool stored with service "lodestar" and user
  // "username", so get_entry("username") addresses that same item.
  auto read = get_entry("username").read();
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "alice");

  // An unknown user and an unknown service both report NoEntry rather than some other failure.
  EXPECT_EQ(read_failure(Entry("lodestar", "nobody")), FailureKind::NoEntry);
  EXPECT_EQ(read_failure(Entry("other-service", "password")), FailureKind::NoEntry);
}

TEST(Keyring, LockedCollectionWithoutPrompterIsOther) {
  KeyringEnv env;
  ASSERT_TRUE(env.start_bus_and_keyring()) << slurp(env.log());
  ASSERT_FALSE(Entry("lodestar", "password").store("pw").has_value());
  // Restarting without --unlock on the same HOME leaves the login collection created above locked,
  // and with DISPLAY and WAYLAND_DISPLAY unset the read cannot ask for the password.
  env.stop_keyring();
  ASSERT_TRUE(env.start_keyring(/*unlock=*/false)) << slurp(env.log());

  auto locked = Entry("lodestar", "password").read();
  ASSERT_TRUE(std::holds_alternative<KeyringError>(locked));
  // Shows the error's message when the kind is not Other.
  EXPECT_EQ(std::get<KeyringError>(locked).kind, FailureKind::Other)
      << std::get<KeyringError>(locked).message;
}

TEST(Keyring, NoSecretServiceIsNoStore) {
  KeyringEnv env;
  // No bus was started, so DBUS_SESSION_BUS_ADDRESS still points at the nonexistent "nobus" socket
  // set by KeyringEnv's constructor.
  EXPECT_EQ(read_failure(Entry("lodestar", "password")), FailureKind::NoStore);  // missing bus
  // store returns an optional error: empty on success, set here because nothing can take the
  // secret.
  auto stored = Entry("lodestar", "password").store("pw");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->kind, FailureKind::NoStore);
}

TEST(Keyring, BusWithoutSecretServiceIsNoStore) {
  KeyringEnv env;
  // The private bus has no service activation, so nothing owns org.freedesktop.secrets and nothing
  // is started on demand.
  ASSERT_TRUE(env.start_bus()) << slurp(env.log());
  EXPECT_EQ(read_failure(Entry("lodestar", "password")), FailureKind::NoStore);
  auto stored = Entry("lodestar", "password").store("pw");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->kind, FailureKind::NoStore);
}

TEST(CredentialMigration, MovesBothIntoTheKeyStoreOnce) {
  KeyringEnv env;
  ASSERT_TRUE(env.start_bus_and_keyring()) << slurp(env.log());
  std::filesystem::path p = write_config_file(env, kWithCredentials);

  Result<Config> c = Config::load(p);
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  // After the load the username is no longer in the config; it lives only in the key store.
  EXPECT_FALSE(c->broker.username);
  EXPECT_EQ(lookup(env, "username"), "bob");
  EXPECT_EQ(lookup(env, "password"), "pw 1");
  std::string rewritten = slurp(p);
  EXPECT_EQ(rewritten.find("bob"), std::string::npos);
  EXPECT_EQ(rewritten.find("pw 1"), std::string::npos);
  // Only the credentials are dropped; other keys in [broker] survive the rewrite.
  EXPECT_NE(rewritten.find("base_url = \"https://x\""), std::string::npos);

  // A second load finds no credentials left in the file and leaves it byte-identical, so the
  // migration runs once.
  ASSERT_TRUE(Config::load(p).ok());
  EXPECT_EQ(slurp(p), rewritten);
}

// The command line's load moves the credentials and writes the trader's
// limits back unchanged (the rewrite once dropped tables it did not know).
TEST(CredentialMigration, CommandLineKeepsTheRiskTable) {
  KeyringEnv env;
  ASSERT_TRUE(env.start_bus_and_keyring()) << slurp(env.log());
  std::filesystem::path p = write_config_file(
      env,
      "[broker]\nbase_url = \"http://127.0.0.1:9\"\nusername = \"bob\"\npassword = \"pw\"\n"
      "[risk]\nmax_order_value = 50000\nprice_band_percent = 2.5\nmax_open_orders = 3\n"
      "daily_loss_limit = 500\n");
  // LODESTAR_BIN names the command-line program; the test fails when it is unset.
  const char* cli = std::getenv("LODESTAR_BIN");
  ASSERT_NE(cli, nullptr);
  // Connecting fails (nothing listens); loading, and so the migration, came first.
  testing::run_process({cli, "-c", p.string(), "status"}, "", env.log());

  EXPECT_EQ(lookup(env, "password"), "pw");
  const std::string rewritten = slurp(p);
  EXPECT_EQ(rewritten.find("pw"), std::string::npos);
  // The rewrite prints numbers as floats (50000 becomes 50000.0, 500 becomes 500.0) and puts
  // max_open_orders before price_band_percent, so the expected text differs from the input in both
  // ways.
  EXPECT_NE(rewritten.find("\n[risk]\nmax_order_value = 50000.0\nmax_open_orders = 3\n"
                           "price_band_percent = 2.5\ndaily_loss_limit = 500.0\n"),
            std::string::npos)
      << rewritten;
  Result<Config> reread = Config::load(p);
  ASSERT_TRUE(reread.ok()) << reread.error().to_string();
  ASSERT_TRUE(reread->risk);
  EXPECT_EQ(reread->risk->max_order_value, 50000.0);
  // duplicate_window_ms was not in the input and is still unset after the rewrite.
  EXPECT_FALSE(reread->risk->duplicate_window_ms);  // absent stays absent
  EXPECT_EQ(reread->risk->daily_loss_limit, 500.0);
}

TEST(CredentialMigration, IncompleteCredentialsStoreNothing) {
  KeyringEnv env;
  ASSERT_TRUE(env.start_bus_and_keyring()) << slurp(env.log());
  // An absent password and an empty one are both incomplete: the load still succeeds, but nothing
  // moves.
  for (const std::string text :
       {"[broker]\nbase_url = \"https://x\"\nusername = \"bob\"\n",
        "[broker]\nbase_url = \"https://x\"\nusername = \"bob\"\npassword = \"\"\n"}) {
    std::filesystem::path p = write_config_file(env, text);
    ASSERT_TRUE(Config::load(p).ok());
    // The file is left byte-identical, and the lookups show neither value reached the key store.
    EXPECT_EQ(slurp(p), text);
    EXPECT_EQ(lookup(env, "username"), "<absent>");
    EXPECT_EQ(lookup(env, "password"), "<absent>");
  }
}

TEST(CredentialMigration, WithoutAKeyStoreLoadsAndKeepsTheFile) {
  KeyringEnv env;
  std::filesystem::path p = write_config_file(env, kWithCredentials);
  {
    Result<Config> c = Config::load(p);  // no bus at all
    ASSERT_TRUE(c.ok());
    // The file still holds a password, yet the loaded config carries none, and the file is not
    // rewritten.
    EXPECT_FALSE(c->broker.password);
    EXPECT_EQ(slurp(p), kWithCredentials);
  }
  dbus_shutdown();  // let libdbus read the new bus address
  ASSERT_TRUE(env.start_bus()) << slurp(env.log());
  Result<Config> c = Config::load(p);  // a bus, but no Secret Service on it
  ASSERT_TRUE(c.ok());
  // With a bus but no Secret Service, the file still keeps its credentials.
  EXPECT_EQ(slurp(p), kWithCredentials);
}

}  // namespace
}  // namespace lodestar
