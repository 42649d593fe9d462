/*
 * Tests the debug helpers. debug_enabled decides once from LODESTAR_DEBUG and keeps that answer.
 * format_log_line prefixes a message with local time to the millisecond. log_always prints each
 * line to stderr and, when log_path() holds a path, copies it there with owner-only permissions,
 * keeping lines from concurrent threads whole. debug_float, format_float and the debug_quoted,
 * optional, list and map helpers render values as fixed text.
 */
#include "lodestar/core/debug.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

namespace lodestar {
namespace {

TEST(DebugSwitch, AnyValueEnablesAndTheAnswerIsKept) {
  // The only test in this program that reads the switch: it must see the
  // first read.
  ASSERT_EQ(::setenv("LODESTAR_DEBUG", "0", 1), 0);
  // The switch is on when the variable exists, even with the value "0".
  EXPECT_TRUE(debug_enabled());
  ASSERT_EQ(::unsetenv("LODESTAR_DEBUG"), 0);
  // Still true after unsetting, because the first answer is kept.
  EXPECT_TRUE(debug_enabled());
}

// Saves TZ when the fixture is built and restores it in TearDown. tzset makes the C library reread
// TZ after each change.
class LocalZone : public testing::Test {
 protected:
  void use_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // This initializer runs when the fixture is constructed, before the test body changes TZ.
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

// One instant is checked in three zones: the UTC hour 09 becomes 14:35 at +5:30 and 04 at -5.
// Milliseconds are zero-padded to three digits, and an empty message still gets the separating
// space and the newline.
TEST_F(LocalZone, LogLineCarriesLocalTimeWithMilliseconds) {
  // 2024-03-04 09:05:03.007 UTC.
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1709543103007)};
  use_zone("UTC");
  EXPECT_EQ(format_log_line("[ws] hello", at), "[2024-03-04 09:05:03.007] [ws] hello\n");
  use_zone("Asia/Kolkata");
  EXPECT_EQ(format_log_line("x", at), "[2024-03-04 14:35:03.007] x\n");
  use_zone("America/New_York");
  EXPECT_EQ(format_log_line("", at), "[2024-03-04 04:05:03.007] \n");
}

TEST(LogAlways, LinesFromManyThreadsStayWhole) {
  char dir_template[] = "/tmp/lodestar-debug-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/log.txt";
  {
    // The path is set and cleared under log_path().lock, the mutex that guards it.
    std::unique_lock lock(log_path().lock);
    log_path().path = path;
  }
  testing::internal::CaptureStderr();
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  // Four threads each log 200 lines of 300 copies of their own letter. A torn or interleaved write
  // would mix letters or break the line pattern.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log_always("[test] " + std::to_string(t) + " " + payload);
    });
  }
  for (auto& t : threads) t.join();
  const std::string err = testing::internal::GetCapturedStderr();
  {
    std::unique_lock lock(log_path().lock);
    log_path().path.reset();
  }

  std::ifstream file(path);
  const std::string copied((std::istreambuf_iterator<char>(file)), {});
  // The file copy must match stderr byte for byte in size.
  EXPECT_EQ(copied.size(), err.size());
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[test\] (\d) ([a-d]{300}))");
  for (const std::string* text : {&err, &copied}) {
    std::istringstream lines(*text);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
      // The 300 letters must all be the letter of the thread whose digit starts the line.
      EXPECT_EQ(m[2].str(), std::string(300, static_cast<char>('a' + std::stoi(m[1].str()))));
    }
    EXPECT_EQ(count, kThreads * kLines);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The group and other permission bits must all be zero.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the copy may hold wire traffic: owner only";
  ::unlink(path.c_str());
  ::rmdir(dir_template);
}

// A copy path that cannot be opened does not stop the stderr line.
TEST(LogAlways, UnwritableCopyIsIgnored) {
  {
    std::unique_lock lock(log_path().lock);
    log_path().path = "/nonexistent-dir/log.txt";
  }
  testing::internal::CaptureStderr();
  log_always("still printed");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("] still printed\n"), std::string::npos);
  std::unique_lock lock(log_path().lock);
  log_path().path.reset();
}

// For finite values, debug_float always shows a fraction or an exponent, as in 1.0 and -0.0. It
// switches to an exponent at 1e16 and below 1e-4 (1.5e-5). format_float never uses an exponent,
// spelling out 1.25e21 in full. Both use the shortest digits that round-trip, such as
// 0.30000000000000004.
TEST(DebugForms, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* debug;
    const char* plain;
  };
  for (const auto& c : std::vector<Case>{
           {1.0, "1.0", "1"},
           {0.1, "0.1", "0.1"},
           {0.01, "0.01", "0.01"},
           {-2.5, "-2.5", "-2.5"},
           {0.0, "0.0", "0"},
           {-0.0, "-0.0", "-0"},
           {1e-7, "1e-7", "0.0000001"},
           {1.5e-5, "1.5e-5", "0.000015"},
           {0.0001, "0.0001", "0.0001"},
           {1e15, "1000000000000000.0", "1000000000000000"},
           {1e16, "1e16", "10000000000000000"},
           {1.25e21, "1.25e21", "1250000000000000000000"},
           {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
           {123456.789, "123456.789", "123456.789"},
           {inf, "inf", "inf"},
           {-inf, "-inf", "-inf"},
           {std::nan(""), "NaN", "NaN"},
       }) {
    EXPECT_EQ(debug_float(c.v), c.debug) << c.plain;
    EXPECT_EQ(format_float(c.v), c.plain) << c.debug;
  }
}

TEST(DebugForms, TextsOptionalsListsMaps) {
  EXPECT_EQ(debug_quoted("plain é"), "\"plain é\"");
  EXPECT_EQ(debug_quoted("q\"b\\n\n\t\r"), R"("q\"b\\n\n\t\r")");
  EXPECT_EQ(debug_quoted(std::string("\x1b\x7f\0'", 4)), R"("\u{1b}\u{7f}\0'")");
  EXPECT_EQ(debug_quoted("\xc2\x85"), R"("\u{85}")");
  EXPECT_EQ(debug_optional(std::optional<std::string>("x")), "Some(\"x\")");
  EXPECT_EQ(debug_optional(std::optional<std::string>()), "None");
  EXPECT_EQ(debug_optional(std::optional<double>(1.5)), "Some(1.5)");
  EXPECT_EQ(debug_optional(std::optional<double>(2)), "Some(2.0)");
  EXPECT_EQ(debug_optional(std::optional<double>()), "None");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(debug_map(std::map<std::string, std::string>{}), "{}");
  EXPECT_EQ(debug_map(std::map<std::string, std::map<std::string, std::string>>{{"k", {{"a", "b"}}},
                                                                                {"j", {}}}),
            R"({"j": {}, "k": {"a": "b"}})");
}

}  // namespace
}  // namespace lodestar
