// Standard error while the screen is up: every write to fd 2 lands in the
// bounded in-memory log or in the debug_log file (owner-only), and restore()
// gives the original descriptor back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/log_sink.hpp"

using lodestar::tui::LogSink;
using namespace std::chrono_literals;

namespace {

// Writes with write(2) straight to descriptor 2, bypassing std::cerr's buffering, so the bytes
// reach whatever fd 2 refers to at that moment. The ASSERT only returns from this helper, not from
// the test.
void write_stderr(const std::string& text) {
  ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Device and inode identify the open file behind a descriptor. Comparing them shows fd 2 points at
// the same file again after restore(), whatever descriptor numbers were used in between.
struct FdId {
  dev_t dev;
  ino_t ino;
};
FdId fd_id(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return FdId{st.st_dev, st.st_ino};
}

// The capacity is 3 lines and the cut is 8 characters. Five lines are written: "thr" and "ee"
// arrive in separate writes and must join into "three". Only the newest three lines are kept, and
// "a-very-long-line" is cut to "a-very-l".
TEST(TuiAppLogSink, KeepsTheNewestLinesInMemoryAndRestoresStandardError) {
  const FdId before = fd_id(STDERR_FILENO);
  auto sink = LogSink::redirect(std::nullopt, /*capacity=*/3, /*max_line=*/8);
  ASSERT_TRUE(sink.ok()) << sink.error().to_string();
  ASSERT_TRUE((*sink)->in_memory());
  // Pieces that split lines; one line longer than the cut.
  write_stderr("one\ntwo\nthr");
  write_stderr("ee\nfour\na-very-long-line\n");

  // The sink takes the bytes asynchronously, so the test polls generation() until the five written
  // lines are counted, or until 10 s pass on a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*sink)->generation() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::vector<std::string> lines;
  (*sink)->take_new_lines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"three", "four", "a-very-l"}));

  (*sink)->restore();
  // After restore(), fd 2 refers to the same device and inode as before the redirect.
  const FdId after = fd_id(STDERR_FILENO);
  EXPECT_EQ(after.dev, before.dev);
  EXPECT_EQ(after.ino, before.ino);
}

TEST(TuiAppLogSink, DebugLogFileIsOwnerOnlyAndGetsEveryLine) {
  // The name includes the pid so concurrent runs do not share the file. It is removed first so
  // that old content cannot pass the exact comparison below.
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("tui_log_sink_" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  {
    auto sink = LogSink::redirect(path.string());
    ASSERT_TRUE(sink.ok()) << sink.error().to_string();
    EXPECT_FALSE((*sink)->in_memory());
    write_stderr("[connect] a line\n");
  }  // the destructor restores
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[connect] a line\n");
  // Masking with perms::all compares only the permission bits, which must be owner read and write
  // only.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);

  // A path in a directory that does not exist cannot be opened. The redirect fails, and its error
  // text names the path.
  auto unwritable = LogSink::redirect(std::string("/nonexistent-dir/x.log"));
  ASSERT_FALSE(unwritable.ok());
  EXPECT_NE(unwritable.error().to_string().find("/nonexistent-dir/x.log"), std::string::npos);
}

}  // namespace
