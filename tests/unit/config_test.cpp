/*
 * Tests configuration handling from TOML text through to disk. parse_config turns text into a
 * Config or a ConfigError whose payload explains the reason, filling defaults for absent keys.
 * write_config emits text without username or password, and parse_config reads it back equal to
 * the source minus those two fields. default_config_path derives the path from HOME. load_config
 * reads a file and hands both credentials to a store callback; only when both are stored does it
 * rewrite that file in place without them, keeping its mode and any symlink.
 */
#include "lodestar/core/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lodestar {
namespace {

namespace fs = std::filesystem;

// On a parse failure this records a test failure with the error text but returns a default Config,
// so the caller's comparisons still run.
Config decode_ok(const std::string& text) {
  Result<Config> c = parse_config(text);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().to_string());
  return c.ok() ? c.value() : Config{};
}

// With only base_url written, the result equals a default-constructed Config apart from that URL,
// including the six default hotkeys.
TEST(ParseConfig, OnlyBaseUrlGivesEveryDefault) {
  Config c = decode_ok("[broker]\nbase_url = \"https://demo.example\"\n");
  Config expected;
  expected.broker.base_url = "https://demo.example";
  EXPECT_EQ(c, expected);
  EXPECT_EQ(c.broker.broker_type, BrokerType::Dxtrade);
  EXPECT_FALSE(c.account.id);
  EXPECT_FALSE(c.account.allow_live);
  EXPECT_EQ(c.tui.refresh_ms, 100u);
  ASSERT_EQ(c.hotkeys.size(), 6u);
  // The default bindings carry a quantity and price offset where the action needs them; the close
  // binding has neither.
  EXPECT_EQ(c.hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, 0.05}));
  EXPECT_EQ(c.hotkeys[5], (HotkeyBinding{"Shift+X", "close_position", {}, {}}));
}

TEST(ParseConfig, ReadsEveryKey) {
  Config c = decode_ok(R"(theme = "dark"
hotkeys = [{ key = "F1", action = "limit_buy", quantity = 3 }]
[broker]
broker_type = "ibkr"
base_url = "http://gw"
gateway_address = "127.0.0.1:4001"
client_id = -7
username = "u"
password = "p"
[account]
id = "U123"
allow_live = true
[tui]
refresh_ms = 250
debug_log = "/tmp/d.log"
)");
  EXPECT_EQ(c.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(c.broker.gateway_address, "127.0.0.1:4001");
  EXPECT_EQ(c.broker.client_id, -7);
  EXPECT_EQ(c.broker.username, "u");  // the decoder keeps them; load() drops them
  EXPECT_EQ(c.account, (AccountConfig{"U123", true}));
  EXPECT_EQ(c.tui, (TuiConfig{250, "/tmp/d.log"}));
  // The inline array replaces the default hotkeys entirely. The integer quantity 3 is read as 3.0,
  // and the unwritten price_offset stays absent.
  EXPECT_EQ(c.hotkeys, (std::vector<HotkeyBinding>{{"F1", "limit_buy", 3.0, {}}}));
  EXPECT_EQ(c.theme, "dark");
}

// An explicit empty array is kept; defaults fill only an absent key.
TEST(ParseConfig, ExplicitEmptyHotkeysStayEmpty) {
  Config c = decode_ok("hotkeys = []\n[broker]\nbase_url = \"x\"\n");
  EXPECT_TRUE(c.hotkeys.empty());
}

TEST(ParseConfig, RejectsWithTheReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "missing field `broker`"},
      {"[broker]\n", "missing field `base_url` in `broker`"},
      {"[broker]\nbase_url = \"x\"\nbroker_type = \"IBKR\"\n",
       "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
      {"[broker]\nbase_url = 5\n",
       "invalid type: integer, expected a string for key `broker.base_url`"},
      {"[broker]\nbase_url = \"x\"\nclient_id = 3000000000\n",
       "invalid value: integer `3000000000`, expected i32"},
      {"[broker]\nbase_url = \"x\"\n[tui]\nrefresh_ms = -1\n", "expected u64"},
      {"[broker]\nbase_url = \"x\"\n[account]\nallow_live = \"yes\"\n", "expected a boolean"},
      {"broker = 1\n", "expected a table for key `broker`"},
      {"[[hotkeys]]\nkey = \"a\"\n[broker]\nbase_url = \"x\"\n",
       "missing field `action` in `hotkeys[0]`"},
      {"[broker\n", "at line 1"},
      {"[broker]\nbase_url = \"x\"\nbase_url = \"y\"\n", "cannot redefine"},
  };
  for (const auto& [text, reason] : cases) {
    Result<Config> c = parse_config(text);
    ASSERT_FALSE(c.ok()) << text;
    EXPECT_EQ(c.error().kind(), Error::Kind::ConfigError);
    EXPECT_NE(c.error().payload().find(reason), std::string::npos)
        << text << "\n got: " << c.error().payload();
  }
}

// A [risk] table is present only when written, and its unwritten keys stay absent. The accessors
// supply defaults: band_percent gives 5 when price_band_percent is absent, and duplicate_window
// gives 1000 unless a value such as 0 is written.
TEST(ParseConfig, RiskTableKeepsOnlyTheKeysWritten) {
  Config c = decode_ok(
      "[broker]\nbase_url = \"x\"\n[risk]\nmax_order_quantity = 500\n"
      "max_order_value = 50000.5\nmax_open_orders = 3\nduplicate_window_ms = 0\n");
  ASSERT_TRUE(c.risk);
  EXPECT_EQ(c.risk->max_order_quantity, 500.0);
  EXPECT_EQ(c.risk->max_order_value, 50000.5);
  EXPECT_EQ(c.risk->max_open_orders, 3);
  EXPECT_FALSE(c.risk->max_position);
  EXPECT_FALSE(c.risk->price_band_percent);
  EXPECT_EQ(c.risk->band_percent(), 5.0);    // on by default
  EXPECT_EQ(c.risk->duplicate_window(), 0);  // 0 turns the window off
  EXPECT_FALSE(decode_ok("[broker]\nbase_url = \"x\"\n").risk);
  EXPECT_EQ(RiskSettings{}.duplicate_window(), 1000);
}

// Each line is placed under [risk], and errors name the key as `risk.<key>`. Float limits must be
// positive and finite, so 0, negative values, nan and inf are refused. max_open_orders must be a
// positive integer, so 2.5 is refused. duplicate_window_ms accepts 0 but not -1. Unknown keys list
// the expected names.
TEST(ParseConfig, RefusesBadRiskValuesNamingTheKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"max_order_quantity = -1",
       "invalid value: `-1`, expected a positive number for key "
       "`risk.max_order_quantity`"},
      {"max_order_value = 0", "expected a positive number for key `risk.max_order_value`"},
      {"max_position = 0.0", "expected a positive number for key `risk.max_position`"},
      {"price_band_percent = 0", "expected a positive number for key `risk.price_band_percent`"},
      {"price_band_percent = nan", "for key `risk.price_band_percent`"},
      {"daily_loss_limit = inf", "for key `risk.daily_loss_limit`"},
      {"daily_loss_limit = -500", "for key `risk.daily_loss_limit`"},
      {"max_order_value = \"50000\"",
       "invalid type: string, expected a float for key `risk.max_order_value`"},
      {"max_open_orders = 0",
       "invalid value: integer `0`, expected a positive integer for key `risk.max_open_orders`"},
      {"max_open_orders = 2.5", "expected an integer for key `risk.max_open_orders`"},
      {"duplicate_window_ms = -1",
       "expected a non-negative integer for key "
       "`risk.duplicate_window_ms`"},
      {"max_order_qty = 5",
       "unknown field `max_order_qty` in `risk`, expected one of "
       "`max_order_quantity`, `max_order_value`"},
  };
  for (const auto& [line, reason] : cases) {
    std::string text = "[broker]\nbase_url = \"x\"\n[risk]\n" + line + "\n";
    Result<Config> c = parse_config(text);
    ASSERT_FALSE(c.ok()) << line;
    EXPECT_NE(c.error().payload().find(reason), std::string::npos)
        << line << "\n got: " << c.error().payload();
  }
  Result<Config> c = parse_config("risk = 5\n[broker]\nbase_url = \"x\"\n");
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().payload().find("expected a table for key `risk`"), std::string::npos);
}

TEST(ParseConfig, ShippedExampleLoads) {
  // The example file is found two directories above this source file's directory, so the test
  // depends on the source tree layout rather than the working directory.
  fs::path example = fs::path(__FILE__).parent_path() / ".." / ".." / "config.example.toml";
  std::ifstream in(example);
  ASSERT_TRUE(in) << example;
  std::ostringstream text;
  text << in.rdbuf();
  Config c = decode_ok(text.str());
  EXPECT_FALSE(c.broker.username);
  EXPECT_EQ(c.hotkeys, default_hotkeys());
}

// Four configs cover quotes, backslashes, newlines, tabs and control characters in strings, tiny
// and huge floats, a partial risk table, no hotkeys, and a default Config.
TEST(WriteConfig, RoundTripsWithoutCredentials) {
  Config full;
  full.broker = {BrokerType::Ibkr, "https://a\"b\\c\n", "h:1", -3, "user", "secret"};
  full.account = {"ACC \t1", true};
  full.tui = {5, "log\x01"};
  full.hotkeys = {{"Shift+!", "limit_buy", 0.1, 0.05}, {"X", "y", {}, 1e-7}, {"Z", "w", 1e20, {}}};
  full.theme = "dark";
  full.risk = RiskSettings{100.0, 5e4, 300.5, 4, 2.5, 0, 500.0};

  Config partial_risk;
  partial_risk.broker.base_url = "u";
  partial_risk.risk = RiskSettings{};
  partial_risk.risk->daily_loss_limit = 250;

  Config empty_hotkeys;
  empty_hotkeys.broker.base_url = "u";
  empty_hotkeys.hotkeys.clear();

  // c is taken by value, so clearing the credentials before comparing leaves the originals
  // untouched for the credential checks.
  for (Config c : {full, partial_risk, empty_hotkeys, Config{}}) {
    std::string text = write_config(c);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("username"), std::string::npos);
    c.broker.username.reset();
    c.broker.password.reset();
    EXPECT_EQ(decode_ok(text), c) << text;
  }
}

// Sections are written in a fixed order with a blank line between them. Absent optional keys are
// omitted, and a whole float such as quantity 1 is written as 1.0.
TEST(WriteConfig, WritesFieldOrderAndPlainFloats) {
  Config c;
  c.broker.base_url = "https://x";
  c.hotkeys = {{"Alt+1", "limit_sell", 1.0, 0.05}};
  EXPECT_EQ(write_config(c),
            "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://x\"\n\n"
            "[account]\nallow_live = false\n\n[tui]\nrefresh_ms = 100\n\n"
            "[[hotkeys]]\nkey = \"Alt+1\"\naction = \"limit_sell\"\nquantity = 1.0\n"
            "price_offset = 0.05\n");
}

// Sets or unsets an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // The previous value is saved before it is changed. A null value unsets the variable instead of
  // setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was unset before.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  // Empty means the variable was unset when the object was created.
  std::optional<std::string> old_;
};

// An empty HOME yields a relative path with no leading slash, while an unset HOME is an error.
TEST(DefaultConfigPath, FollowsHome) {
  {
    ScopedEnv home("HOME", "/home/t");
    EXPECT_EQ(default_config_path().value(), "/home/t/.config/lodestar/config.toml");
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(default_config_path().value(), ".config/lodestar/config.toml");
  }
  ScopedEnv home("HOME", nullptr);
  Result<fs::path> none = default_config_path();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), "config error: Cannot determine home directory");
  // Config::load passes that failure on as it is.
  Result<Config> loaded = Config::load(std::nullopt);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().to_string(), "config error: Cannot determine home directory");
}

// A temporary directory and a fake key store that records what it was given.
class LoadConfig : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in the writable array and creates the directory, so dir_ is unique
  // per test.
  void SetUp() override {
    char tmpl[] = "/tmp/lodestar-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text, fs::perms mode) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, before the permissions are
    // applied.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }
  Result<Config> load(const fs::path& p) {
    // The callback logs each call as "key=secret" and refuses the key named in fail_user_. The
    // expectations show it is called with "username" and "password" as keys.
    return load_config(p, [this](const std::string& user, std::string_view secret) {
      stored_.push_back(user + "=" + std::string(secret));
      return fail_user_ != user;
    });
  }

  fs::path dir_;
  std::vector<std::string> stored_;
  std::string fail_user_;  // the store refuses this user
};

// The leading comment shows a rewrite drops comments, since the rewritten file equals
// write_config's output.
const char* kWithCredentials =
    "# my broker\n[broker]\nbase_url = \"https://x\"\nusername = \"bob\"\npassword = \"pw\"\n";

// The first load stores the username and then the password, clears both from the Config, and
// rewrites the file to exactly write_config's output. The file keeps its owner-read-write,
// group-read mode and leaves no temporary file. The second load has nothing to migrate, so the
// store is not called and the file is unchanged.
TEST_F(LoadConfig, MigrationStoresBothThenRewritesInPlaceOnce) {
  fs::path p = write("config.toml", kWithCredentials,
                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Result<Config> c = load(p);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->broker.username);
  EXPECT_FALSE(c->broker.password);
  EXPECT_EQ(stored_, (std::vector<std::string>{"username=bob", "password=pw"}));

  std::string rewritten = slurp(p);
  EXPECT_EQ(rewritten, write_config(c.value()));
  EXPECT_EQ(fs::status(p).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.toml"});  // no temporary file left

  stored_.clear();
  ASSERT_TRUE(load(p).ok());
  EXPECT_TRUE(stored_.empty());
  EXPECT_EQ(slurp(p), rewritten);
}

// A lone or empty credential never reaches the store. A refusal stops the migration: refusing the
// username prevents the password from being tried. In every case the file is left as written, yet
// the returned Config still lacks both fields.
TEST_F(LoadConfig, IncompleteCredentialsOrRefusedStoreLeaveTheFile) {
  struct Case {
    std::string text;
    std::string fail_user;
    std::vector<std::string> stored;
  };
  const std::string base = "[broker]\nbase_url = \"https://x\"\n";
  const std::vector<Case> cases = {
      {base + "username = \"bob\"\n", "", {}},
      {base + "password = \"pw\"\n", "", {}},
      {base + "username = \"bob\"\npassword = \"\"\n", "", {}},
      {base + "username = \"\"\npassword = \"pw\"\n", "", {}},
      {kWithCredentials, "username", {"username=bob"}},  // stops at the first refusal
      {kWithCredentials, "password", {"username=bob", "password=pw"}},
  };
  for (const Case& c : cases) {
    stored_.clear();
    fail_user_ = c.fail_user;
    // Each case overwrites the same file name, so no state carries over except the fixture's
    // fields, which are reset above.
    fs::path p = write("config.toml", c.text, fs::perms::owner_read | fs::perms::owner_write);
    Result<Config> loaded = load(p);
    ASSERT_TRUE(loaded.ok()) << c.text;
    EXPECT_FALSE(loaded->broker.username) << c.text;
    EXPECT_FALSE(loaded->broker.password) << c.text;
    EXPECT_EQ(stored_, c.stored) << c.text;
    EXPECT_EQ(slurp(p), c.text);
  }
}

// The rewrite goes to the link's target, and the link itself stays a symlink.
TEST_F(LoadConfig, RewriteFollowsASymlinkToItsTarget) {
  fs::path real =
      write("real.toml", kWithCredentials, fs::perms::owner_read | fs::perms::owner_write);
  fs::path link = dir_ / "link.toml";
  fs::create_symlink(real, link);
  ASSERT_TRUE(load(link).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real).find("password"), std::string::npos);
}

// The file name holds a byte that is not valid UTF-8. Load must rewrite exactly that path and
// leave the config under HOME alone.
TEST_F(LoadConfig, NonUtf8FileNameRewritesThatFileNotTheDefault) {
  fs::path home = dir_ / "home";
  fs::create_directories(home / ".config" / "lodestar");
  const std::string other = "[broker]\nbase_url = \"https://other\"\n";
  std::ofstream(home / ".config" / "lodestar" / "config.toml") << other;
  ScopedEnv env("HOME", home.c_str());

  fs::path odd =
      write("conf\xff.toml", kWithCredentials, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(load(odd).ok());
  EXPECT_EQ(slurp(odd).find("password"), std::string::npos);
  EXPECT_EQ(slurp(home / ".config" / "lodestar" / "config.toml"), other);
}

// Only a prefix is compared, because the operating system's wording for reading a directory varies
// after the final ": ". The missing-file message also suggests copying the example file to that
// path.
TEST_F(LoadConfig, FailuresNameThePath) {
  fs::path missing = dir_ / "missing.toml";
  fs::path broken = write("broken.toml", "[broker]\n", fs::perms::owner_read);
  fs::path binary = write("binary.toml", "[broker]\nbase_url = \"\xff\"\n", fs::perms::owner_read);
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {missing, "config error: Config file not found: " + missing.string() +
                    ". Copy config.example.toml to " + missing.string()},
      {dir_, "config error: Failed to read " + dir_.string() + ": "},
      {binary,
       "config error: Failed to read " + binary.string() + ": stream did not contain valid UTF-8"},
      {broken, "config error: Failed to parse " + broken.string() +
                   ": missing field `base_url` in `broker`"},
  };
  for (const auto& [path, text] : cases) {
    Result<Config> c = load(path);
    ASSERT_FALSE(c.ok()) << path;
    EXPECT_EQ(c.error().to_string().substr(0, text.size()), text);
  }
}

}  // namespace
}  // namespace lodestar
