/*
 * Covers the text used for wire logging. render_payload shows valid UTF-8 as escaped quoted text
 * and anything else as hex, each cut at 16384 bytes. The masking functions hide secret JSON
 * members, csrf meta content, caller-supplied secrets, and cookie or csrf header values.
 * http_tx_line and http_rx_line combine quoting and masking into one log line. rest_headers
 * produces a fixed sequence of sixteen headers.
 */
#include <gtest/gtest.h>

#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/wire_log.hpp"

namespace lodestar::dxtrade {
namespace {

// Wraps the text in quotes without escaping, so it is used only on text that needs none.
std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

TEST(RenderPayload, TextForms) {
  EXPECT_EQ(render_payload(""), R"(text="")");
  EXPECT_EQ(render_payload("ok"), R"(text="ok")");
  // Line breaks become \n and \r, whose backslash the quoting escapes again.
  EXPECT_EQ(render_payload("a\nb\r"), R"(text="a\\nb\\r")");
  // Quotes and backslashes each gain a backslash.
  EXPECT_EQ(render_payload(R"(say "hi" \ )"), R"(text="say \"hi\" \\ ")");
  // Valid multi-byte UTF-8 passes through unescaped.
  EXPECT_EQ(render_payload("caf\xC3\xA9"), "text=\"caf\xC3\xA9\"");
}

TEST(RenderPayload, LongTextIsCutAt16384Bytes) {
  // Exactly 16384 bytes is not truncated, so the limit is inclusive.
  EXPECT_EQ(render_payload(std::string(16384, 'x')), "text=" + quoted(std::string(16384, 'x')));
  EXPECT_EQ(render_payload(std::string(20000, 'x')),
            "text(truncated 16384/20000)=" + quoted(std::string(16384, 'x')));
  // The length counts the text after line feeds became two characters.
  EXPECT_EQ(render_payload(std::string(16380, 'x') + "\n\n\n"),
            "text(truncated 16384/16386)=" + quoted(std::string(16380, 'x') + R"(\\n\\n)"));
}

TEST(RenderPayload, CutNeverSplitsACharacter) {
  // A two-byte character occupies bytes 16383 and 16384.
  const std::string two_byte = std::string(16383, 'a') + "\xC3\xA9" + "tail";
  // Input is 16383 + 2 + 4 = 16389 bytes. The two-byte character would cross the limit, so the cut
  // moves back to 16383.
  EXPECT_EQ(render_payload(two_byte),
            "text(truncated 16384/16389)=" + quoted(std::string(16383, 'a')));
  // A four-byte character occupies bytes 16382..16385.
  const std::string four_byte = std::string(16382, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // Input is 16382 + 4 + 4 = 16390 bytes, and the cut moves back to before the four-byte
  // character.
  EXPECT_EQ(render_payload(four_byte),
            "text(truncated 16384/16390)=" + quoted(std::string(16382, 'a')));
  // A character ending exactly at the cut stays whole.
  const std::string fits = std::string(16382, 'a') + "\xC3\xA9" + "tail";
  // Here 16382 + 2 = 16384 exactly, so the character is kept. The total is 16388.
  EXPECT_EQ(render_payload(fits),
            "text(truncated 16384/16388)=" + quoted(std::string(16382, 'a') + "\xC3\xA9"));
}

// Bytes that are not valid UTF-8 render as lowercase hex, two digits per byte. A lone lead byte or
// an encoded surrogate is enough to switch to hex.
TEST(RenderPayload, BinaryIsHex) {
  const std::string ten("\xff\xfe\x00\x01\x80\x81\xc0\xc1\xf5\x10", 10);
  EXPECT_EQ(render_payload(ten), "hex=fffe00018081c0c1f510");
  EXPECT_EQ(render_payload("\xC3"), "hex=c3");              // truncated sequence
  EXPECT_EQ(render_payload("\xED\xA0\x80"), "hex=eda080");  // a surrogate
  std::string big(20000, '\xff');
  EXPECT_EQ(
      render_payload(big), "hex(truncated 16384/20000)=" + [] {
        std::string h;
        for (int i = 0; i < 16384; ++i) h += "ff";
        return h;
      }());
}

TEST(WireMask, BodySecretsAreMasked) {
  EXPECT_EQ(mask_body_text(R"({"password":"hunter2","username":"bob"})"),
            R"({"password":"***","username":"bob"})");
  // Keys match with spaces around the colon, and an escaped quote inside a value is masked along
  // with the rest. A value that merely reads "password" stays, because only keys are matched.
  EXPECT_EQ(mask_body_text(R"({"newPassword" : "p\"w", "csrfToken":"t1", "n":"password"})"),
            R"({"newPassword" : "***", "csrfToken":"***", "n":"password"})");
  // The meta content is masked, but the same text elsewhere survives unless it is passed as a
  // known secret.
  EXPECT_EQ(mask_body_text(R"(<meta name="csrf" content="tok-9"><p>tok-9</p>)"),
            R"(<meta name="csrf" content="***"><p>tok-9</p>)");
  const std::string token = "tok-9";
  EXPECT_EQ(mask_body_text(R"(<p>tok-9 and tok-9</p>)", KnownSecrets(&token, 1)),
            "<p>*** and ***</p>");
  const std::string empty;
  // An empty known secret leaves the text unchanged.
  EXPECT_EQ(mask_body_text("abc", KnownSecrets(&empty, 1)), "abc");
  // Non-secret members and unterminated strings pass through.
  EXPECT_EQ(mask_body_text(R"({"user":"x","password":)"), R"({"user":"x","password":)");
}

// Header names match case-insensitively. Cookie masks every non-empty value, while Set-Cookie
// masks only the first value and keeps its attributes. A bare Set-Cookie value without '=' is
// masked whole. An empty csrf token stays empty, and other headers pass unchanged.
TEST(WireMask, HeaderValues) {
  EXPECT_EQ(mask_header_value("Cookie", "A=1; B=two words"), "A=***; B=***");
  EXPECT_EQ(mask_header_value("cookie", "A=; B=2"), "A=; B=***");
  EXPECT_EQ(mask_header_value("Cookie", ""), "");
  EXPECT_EQ(mask_header_value("set-cookie", "S=secret; Path=/; HttpOnly"),
            "S=***; Path=/; HttpOnly");
  EXPECT_EQ(mask_header_value("Set-Cookie", "flag"), "***");
  EXPECT_EQ(mask_header_value("X-CSRF-Token", "tok"), "***");
  EXPECT_EQ(mask_header_value("x-csrf-token", ""), "");
  EXPECT_EQ(mask_header_value("Accept", "*/*"), "*/*");
}

TEST(WireLog, LinesRenderHeadersQuotedAndMasked) {
  const HeaderList headers = {{"Sec-CH-UA-Platform", "\"Linux\""}, {"Cookie", "A=1"}};
  // Header values are quoted with escaping and masked. A nullopt body prints <no-body>, while an
  // empty body prints text="".
  EXPECT_EQ(
      http_tx_line("POST", "http://h/x", headers, std::nullopt),
      R"([wire/http-tx] method=POST url=http://h/x headers=[Sec-CH-UA-Platform="\"Linux\"", Cookie="A=***"] <no-body>)");
  EXPECT_EQ(http_tx_line("POST", "http://h/x", {}, std::string_view("")),
            R"([wire/http-tx] method=POST url=http://h/x headers=[] text="")");
  EXPECT_EQ(http_rx_line(404, {{"set-cookie", "S=1"}}, "gone"),
            R"([wire/http-rx] status=404 headers=[set-cookie="S=***"] text="gone")");
}

TEST(RestHeaders, SixteenInBrowserOrder) {
  const HeaderList headers = rest_headers("https://h", "tok", "track", "A=1");
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                       "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id", "Sec-CH-UA",
                       "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                       "Sec-Fetch-Site", "Origin", "Referer", "Cookie"}));
  EXPECT_EQ(headers[5].second, "tok");
  EXPECT_EQ(headers[6].second, "track");
  // These two headers carry fixed texts, checked here by length only.
  EXPECT_EQ(headers[7].second.size(), 65u);
  EXPECT_EQ(headers[9].second.size(), 7u);
  // Origin is the base URL as given, and Referer appends a trailing slash.
  EXPECT_EQ(headers[13].second, "https://h");
  EXPECT_EQ(headers[14].second, "https://h/");
  EXPECT_EQ(headers[15].second, "A=1");
}

}  // namespace
}  // namespace lodestar::dxtrade
