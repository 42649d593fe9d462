// Atomic whole-file replacement: the new contents or the old file, never a
// torn one; mode kept, symlinks followed, no temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lodestar/base/file_replace.hpp"

namespace lodestar::base {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory from mkdtemp, removed in TearDown, so entries() counts only
// what the test and replace_file leave there.
class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lodestar-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts entries without recursing into subdirectories. An unchanged count after replace_file
  // shows that no temporary file is left beside the target.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(FileReplace, ReplacesKeepingModeAndCreatesParents) {
  const fs::path file = dir_ / "a.toml";
  std::ofstream(file) << "old";
  // Narrowing the mode to owner read and write shows whether the replacement keeps the old file's
  // mode instead of the default for a new file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(replace_file(file, "new contents"));
  EXPECT_EQ(read(file), "new contents");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(), 1u);  // no temporary file left

  const fs::path deep = dir_ / "x" / "y" / "list";
  // The parent directories x and y do not exist yet, so replace_file must create them.
  ASSERT_TRUE(replace_file(deep, "AAPL\n"));
  EXPECT_EQ(read(deep), "AAPL\n");
}

TEST_F(FileReplace, WritesThroughASymlinkToItsTarget) {
  const fs::path target = dir_ / "real";
  const fs::path link = dir_ / "link";
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  ASSERT_TRUE(replace_file(link, "new"));
  // The link itself must remain a link, with the new contents written to its target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "new");
}

TEST_F(FileReplace, AFailureLeavesTheOriginalAndNoTemporaryFile) {
  const fs::path taken = dir_ / "taken";
  fs::create_directory(taken);
  std::ofstream(taken / "inside") << "kept";
  auto replaced = replace_file(taken, "text");  // a directory cannot be renamed over
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error());
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(read(taken / "inside"), "kept");
  // Only the untouched directory remains.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace lodestar::base
