/*
 * Tests watch-list storage and checking: WatchListFile saves symbols one per line and loads them
 * back, watchlist_path picks the file location from two environment-style values, and WatchList
 * validates and deduplicates symbols. Each file test runs in a fresh temporary directory that
 * SetUp creates and TearDown removes. The tests check file contents and directory listings
 * directly through the read and entries helpers. They also show the order the file class relies
 * on: load comes first, and a failed load (malformed, unreadable, or a directory in the way) turns
 * may_save false, so each later save fails and the file stays as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "watch/watchlist.hpp"

namespace lodestar::tui {
namespace {

namespace fs = std::filesystem;

class TuiWatchListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and needs a writable NUL-terminated buffer, so
    // the template is a std::string handed over through data() rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "tui-watchlist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are added back on the directory before it is removed; the error_code
    // overloads keep teardown from throwing if anything is already gone.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Lists every path under the test directory, relative to it and sorted, so a test can assert
  // that a save left exactly the target file and no temporary sibling.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      names.push_back(fs::relative(e.path(), dir_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(TuiWatchListFileTest, SavesAndLoadsBackCreatingDirectories) {
  // Neither intermediate directory exists yet; save is expected to create them.
  WatchListFile file(dir_ / "state" / "lodestar" / "watchlist");
  ASSERT_TRUE(file.save({"AAPL", "BRK.B", "ES/H24"}));
  EXPECT_EQ(read(file.path()), "AAPL\nBRK.B\nES/H24\n");

  // A second object on the same path proves the symbols come back from the bytes on disk, not from
  // state kept in the first object.
  WatchListFile again(file.path());
  auto loaded = again.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(*loaded, (std::vector<std::string>{"AAPL", "BRK.B", "ES/H24"}));
  EXPECT_TRUE(again.may_save());

  // An emptied list is a real state: it is written, and reads back empty.
  ASSERT_TRUE(again.save({}));
  // An empty list is written as a zero-byte file, not as a single newline.
  EXPECT_EQ(read(file.path()), "");
  EXPECT_TRUE(again.load()->empty());
}

TEST_F(TuiWatchListFileTest, ToleratesBlankLinesSpacesCrlfAndDuplicates) {
  // Expected walk: "AAPL\r" loses its carriage return, the blank lines are skipped, "  TSLA " is
  // trimmed, and the second AAPL is dropped, giving {"AAPL", "TSLA"} in first-seen order.
  write(dir_ / "watchlist", "AAPL\r\n\n  TSLA \nAAPL\n\n");
  WatchListFile file(dir_ / "watchlist");
  auto loaded = file.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(*loaded, (std::vector<std::string>{"AAPL", "TSLA"}));
}

TEST_F(TuiWatchListFileTest, MissingFileIsAnEmptyList) {
  // Neither the file nor its parent exists; this counts as a successful empty load, and saving
  // stays allowed so the first save can create both.
  WatchListFile file(dir_ / "nowhere" / "watchlist");
  auto loaded = file.load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(file.may_save());
}

TEST_F(TuiWatchListFileTest, ReplacesByRenameLeavingNoTemporaryFile) {
  const fs::path path = dir_ / "watchlist";
  write(path, "OLD\n");
  ::chmod(path.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  WatchListFile file(path);
  ASSERT_TRUE(file.load());
  ASSERT_TRUE(file.save({"NEW"}));

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A new inode: the old file was never truncated and rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The mode bits carry over to the new inode.
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(read(path), "NEW\n");
  // Only the target is left in the directory, with no temporary file from the rename step.
  EXPECT_EQ(entries(), std::vector<std::string>{"watchlist"});
}

TEST_F(TuiWatchListFileTest, MalformedFileIsReportedAndNeverOverwritten) {
  const fs::path path = dir_ / "watchlist";
  const std::string original = "AAPL\nNOT A SYMBOL\nTSLA\n";
  write(path, original);

  WatchListFile file(path);
  auto loaded = file.load();
  ASSERT_FALSE(loaded);
  // The error has to name both the line number and the file path, so a user can find and edit the
  // bad entry.
  EXPECT_NE(loaded.error().to_string().find("line 2"), std::string::npos)
      << loaded.error().to_string();
  EXPECT_NE(loaded.error().to_string().find(path.string()), std::string::npos);
  EXPECT_FALSE(file.may_save());

  // The app goes on with an empty list; saving it must not destroy the file.
  EXPECT_FALSE(file.save({}));
  EXPECT_FALSE(file.save({"MSFT"}));
  EXPECT_EQ(read(path), original);
  EXPECT_EQ(entries(), std::vector<std::string>{"watchlist"});
}

TEST_F(TuiWatchListFileTest, UnreadableFileIsReportedAndKept) {
  // A directory where the file should be.
  fs::create_directories(dir_ / "watchlist");
  // With a directory at the file path, load fails, and that failure blocks saving, so the
  // directory is never replaced.
  WatchListFile dir_file(dir_ / "watchlist");
  EXPECT_FALSE(dir_file.load());
  EXPECT_FALSE(dir_file.may_save());
  EXPECT_FALSE(dir_file.save({"AAPL"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "watchlist"));

  // Root can read a file whatever its mode, so the permission check below would not fail and the
  // rest of the test is skipped.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const fs::path path = dir_ / "locked";
  write(path, "AAPL\n");
  ::chmod(path.c_str(), 0);
  WatchListFile locked(path);
  auto loaded = locked.load();
  ASSERT_FALSE(loaded);
  // The message carries the system's error text for the denied open.
  EXPECT_NE(loaded.error().to_string().find("Permission denied"), std::string::npos);
  EXPECT_FALSE(locked.save({}));
  ::chmod(path.c_str(), 0600);
  // Permissions were restored just before this read so the helper can confirm the file was not
  // rewritten.
  EXPECT_EQ(read(path), "AAPL\n");
}

TEST(TuiWatchListPathTest, FollowsXdgStateHomeElseHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // null: an error
  };
  // XDG_STATE_HOME is used only when it is set, non-empty and absolute; otherwise HOME plus
  // .local/state is used; with neither usable the result is empty. For example, ("relative/state",
  // "/home/t") gives "/home/t/.local/state/lodestar/watchlist".
  const Case cases[] = {
      {"/x/state", "/home/t", "/x/state/lodestar/watchlist"},
      {nullptr, "/home/t", "/home/t/.local/state/lodestar/watchlist"},
      {"", "/home/t", "/home/t/.local/state/lodestar/watchlist"},
      // Relative values are ignored, as the base-directory rules say.
      {"relative/state", "/home/t", "/home/t/.local/state/lodestar/watchlist"},
      {"/x/state", nullptr, "/x/state/lodestar/watchlist"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    auto path = watchlist_path(c.xdg, c.home);
    // Labels any failure with the two inputs, printing "(unset)" for null.
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
    if (c.expected) {
      ASSERT_TRUE(path);
      EXPECT_EQ(path->string(), c.expected);
    } else {
      EXPECT_FALSE(path);
    }
  }
}

TEST(TuiWatchListTest, SymbolsAreValidatedAndKeptUnique) {
  struct Case {
    std::string symbol;
    bool valid;
  };
  // The accepted cases are printable ASCII with no spaces. The rejected ones cover empty, space,
  // tab, newline, a leading space, control bytes, 0x7f, bytes above 0x7f (UTF-8 letters included)
  // and an embedded NUL.
  const Case cases[] = {
      {"AAPL", true},   {"BRK.B", true},
      {"ES/H24", true}, {"EUR/USD", true},
      {"", false},      {"A B", false},
      {"A\tB", false},  {"AAPL\n", false},
      {" AAPL", false}, {"\x01X", false},
      {"X\x7f", false}, {"\xc3\x89TF", false},
      {"\xff", false},  {std::string("A\0B", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_symbol(c.symbol), c.valid) << '"' << c.symbol << '"';
  }

  // The constructor filters as well: the duplicate AAPL and "bad symbol" are dropped, and
  // first-seen order is kept.
  WatchList list({"AAPL", "TSLA", "AAPL", "bad symbol"});
  EXPECT_EQ(list.symbols(), (std::vector<std::string>{"AAPL", "TSLA"}));
  // add returns false for a duplicate or an invalid symbol, and remove returns false when the
  // symbol is absent; added symbols go to the end, as the final order shows.
  EXPECT_FALSE(list.add("TSLA"));
  EXPECT_FALSE(list.add(""));
  EXPECT_TRUE(list.add("MSFT"));
  EXPECT_TRUE(list.remove("AAPL"));
  EXPECT_FALSE(list.remove("AAPL"));
  EXPECT_EQ(list.symbols(), (std::vector<std::string>{"TSLA", "MSFT"}));
}

}  // namespace
}  // namespace lodestar::tui
