/*
 * Checks how CookieJar turns Set-Cookie header values into name/value entries. Only the text
 * before the first ';' is kept, and it is split at the first '='. Spaces at either end of the name
 * and the value are trimmed, and a later value for a name replaces the earlier one. A value with
 * no '=' before its first ';' is dropped. Other tests cover joining the entries into a Cookie
 * header, picking Set-Cookie headers out of a header list, and the locked SharedCookieJar wrapper.
 */
#include <gtest/gtest.h>

#include "lodestar/dxtrade/cookie_jar.hpp"

namespace lodestar::dxtrade {
namespace {

// One table row: set_cookies are merged in order into a single fresh jar, and expected is the
// whole entries() map afterwards, so any stray extra entry fails the row.
struct MergeCase {
  const char* name;
  std::vector<std::string> set_cookies;
  std::unordered_map<std::string, std::string> expected;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << c.name;
}

class CookieMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CookieMerge, StoresFirstPairTrimmedAndLaterValuesWin) {
  CookieJar jar;
  // Merge order matters: in "SeveralNames" the entries are A=3 and B=2 because the third header
  // overwrites the first.
  for (const auto& value : GetParam().set_cookies) jar.merge_set_cookie_header(value);
  EXPECT_EQ(jar.entries(), GetParam().expected);
}

// The generator turns each row's name into the test-name suffix, so names must stay distinct and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, CookieMerge,
    ::testing::Values(
        MergeCase{"AttributesIgnored", {"A=1; Path=/; HttpOnly"}, {{"A", "1"}}},
        MergeCase{"ExpiredCookieKeepsEmptyValue", {"A=1; Path=/", "A=; Max-Age=0"}, {{"A", ""}}},
        MergeCase{"NoEqualsSignIgnored", {"flag"}, {}},
        MergeCase{"NoEqualsBeforeSemicolonIgnored", {"flag; x=1"}, {}},
        MergeCase{"OuterSpacesTrimmedInnerKept", {" B = two words ;Secure"}, {{"B", "two words"}}},
        MergeCase{"ValueMayHoldEquals", {"T=a=b==; Path=/"}, {{"T", "a=b=="}}},
        MergeCase{"EmptyName", {"=v"}, {{"", "v"}}},
        MergeCase{"SeveralNames", {"A=1", "B=2", "A=3"}, {{"A", "3"}, {"B", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The jar's entries are an unordered_map, so either order of the joined pairs is accepted; an
// empty jar yields an empty string.
TEST(CookieJar, HeaderStringJoinsPairsInAnyOrder) {
  CookieJar jar;
  EXPECT_EQ(jar.to_header_string(), "");
  jar.merge_set_cookie_header("A=1");
  jar.merge_set_cookie_header("B=2");
  const std::string header = jar.to_header_string();
  EXPECT_TRUE(header == "A=1; B=2" || header == "B=2; A=1") << header;
}

TEST(CookieJar, MergesEverySetCookieHeaderIgnoringNameCase) {
  CookieJar jar;
  // Only headers named exactly set-cookie, in any letter case, are merged: Content-Type and
  // Set-Cookie2 are skipped, and A=4 overwrites A=1.
  merge_set_cookies(jar, {{"set-cookie", "A=1"},
                          {"Content-Type", "text/html"},
                          {"SET-COOKIE", "B=2; Path=/"},
                          {"Set-Cookie2", "C=3"},
                          {"Set-Cookie", "A=4"}});
  EXPECT_EQ(jar.entries(), (std::unordered_map<std::string, std::string>{{"A", "4"}, {"B", "2"}}));
}

// Covers the three ways into the shared jar: merging a header list, reading the header string, and
// running a callback on the inner jar.
TEST(SharedCookieJar, MergesAndSnapshotsUnderItsLock) {
  SharedCookieJar shared;
  shared.merge_set_cookies({{"set-cookie", "S=1"}});
  EXPECT_EQ(shared.header_string(), "S=1");
  // with_lock hands the callback a mutable jar, so this merge overwrites S=1, and the snapshot
  // read next shows 2.
  shared.with_lock([](CookieJar& jar) { jar.merge_set_cookie_header("S=2"); });
  EXPECT_EQ(shared.snapshot().entries().at("S"), "2");
}

}  // namespace
}  // namespace lodestar::dxtrade
