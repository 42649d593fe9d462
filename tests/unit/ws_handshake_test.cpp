// Upgrade request and response handling, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lodestar/net/ws_handshake.hpp"

using namespace lodestar::net;

// Each case is parsed and every field compared. A ws URL with no port gets 80 and wss gets 443. An
// empty path becomes "/", and a query with no path gets "/" before it. The scheme matches in any
// case, brackets around an IPv6 host are dropped, and a fragment is left out of the resource.
TEST(WsUrl, Parses) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    std::uint16_t port;
    const char* resource;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:8080", false, "127.0.0.1", 8080, "/"},
      {"wss://example.com/trade/client/connector?a=1&b=%2F", true, "example.com", 443,
       "/trade/client/connector?a=1&b=%2F"},
      {"ws://example.com?x=1", false, "example.com", 80, "/?x=1"},
      {"WSS://[::1]:9443/p#frag", true, "::1", 9443, "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parse_ws_url(c.url);
    ASSERT_TRUE(u.ok()) << u.error().text;
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->resource, c.resource);
  }
  // Each of these is refused with the Url kind: another scheme, no "://", an empty host, port 0, a
  // port above 65535, a non-digit in the port, user info before the host, a space in the path and
  // an unclosed bracket.
  for (const char* bad : {"http://x/", "ws//x", "ws://", "ws://h:0/", "ws://h:70000/", "ws://h:8x/",
                          "ws://user:pw@h/", "ws://h/a b", "ws://[::1/"}) {
    SCOPED_TRACE(bad);
    auto u = parse_ws_url(bad);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().kind, WsError::Kind::Url);
  }
}

TEST(WsUrl, IpLiterals) {
  // Dotted IPv4 and unbracketed IPv6 count; a name that merely starts with an IPv4 address does
  // not.
  EXPECT_TRUE(is_ip_literal("127.0.0.1"));
  EXPECT_TRUE(is_ip_literal("::1"));
  EXPECT_FALSE(is_ip_literal("localhost"));
  EXPECT_FALSE(is_ip_literal("127.0.0.1.example"));
}

TEST(WsRequest, HeadersExactlyAsGivenAndInOrder) {
  const Headers headers = {{"Host", "h:1"},
                           {"Cookie", "a=1; b=2"},
                           {"Origin", "http://h:1"},
                           {"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "k"},
                           {"x-lower", ""}};
  // The request is the GET line followed by every header exactly as passed: same order, same name
  // case, nothing added. An empty value is still written as "name: ", and the blank line comes
  // last.
  auto req = build_upgrade_request("/c?x=1", headers);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(*req,
            "GET /c?x=1 HTTP/1.1\r\nHost: h:1\r\nCookie: a=1; b=2\r\nOrigin: http://h:1\r\n"
            "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: k\r\nx-lower: \r\n\r\n");
}

TEST(WsRequest, RefusesHeadersThatCouldSplitTheRequest) {
  // Anything that could end a header line early or forge another one is refused with the Request
  // kind: CR/LF or NUL in a value, or a name that is empty or holds a space or a colon.
  for (const Header& h : std::vector<Header>{{"Cookie", "a=1\r\nEvil: 1"},
                                             {"Cookie", std::string("a\0b", 3)},
                                             {"Bad Name", "v"},
                                             {"", "v"},
                                             {"X:Y", "v"}}) {
    auto req = build_upgrade_request("/", {h});
    ASSERT_FALSE(req.ok()) << h.first;
    EXPECT_EQ(req.error().kind, WsError::Kind::Request);
  }
  // Tabs and non-ASCII bytes inside a value are still allowed.
  EXPECT_TRUE(build_upgrade_request("/", {{"Cookie", "tab\tok, utf8 \xc3\xa9"}}).ok());
}

TEST(WsKey, GeneratedKeysAreFreshBase64OfSixteenBytes) {
  auto a = generate_websocket_key();
  auto b = generate_websocket_key();
  ASSERT_TRUE(a.ok() && b.ok());
  // Sixteen bytes are five groups of three plus one byte, so base64 gives 6 × 4 = 24 characters,
  // the last two being "==" padding.
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->substr(22), "==");
  EXPECT_NE(*a, *b);
}

TEST(WsKey, AcceptValueFromRfcExample) {
  // A fixed key with its expected accept value checks the derivation apart from random key
  // generation.
  EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

namespace {

// The last header's value has spaces on both sides, to show that the reader trims them.
const char* kGoodResponse =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
    "X-Extra:  spaced value \r\n"
    "\r\n";

}  // namespace

TEST(WsResponse, ReadInPiecesWithFrameBytesLeftOver) {
  const std::string wire = std::string(kGoodResponse) + "\x81\x02hi";
  UpgradeResponseReader reader;
  std::optional<UpgradeResponse> done;
  // Small pieces, the last one splitting the blank line and carrying the frame.
  const std::size_t split = std::string(kGoodResponse).size() - 3;
  // The wire goes in 7-byte pieces up to split, with min() shortening the last one (e.g. to 3
  // bytes when split - i is 3). Until the blank line is complete, each feed succeeds and yields no
  // response.
  for (std::size_t i = 0; i < split; i += 7) {
    auto got = reader.feed(std::string_view(wire).substr(i, std::min<std::size_t>(7, split - i)));
    ASSERT_TRUE(got.ok());
    ASSERT_FALSE(got.value());
  }
  // The final piece holds the last three bytes of the header end plus the frame bytes, and it
  // completes the response.
  auto got = reader.feed(std::string_view(wire).substr(split));
  ASSERT_TRUE(got.ok());
  done = std::move(got.value());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 101);
  EXPECT_EQ(done->reason, "Switching Protocols");
  // raw stops at the blank line; the bytes past it stay in leftover for the frame decoder.
  EXPECT_EQ(done->raw, kGoodResponse);
  ASSERT_EQ(done->headers.size(), 4u);
  EXPECT_EQ(done->headers[3], (Header{"X-Extra", "spaced value"}));
  EXPECT_EQ(reader.leftover(), "\x81\x02hi");
  EXPECT_TRUE(check_upgrade_response(*done, "dGhlIHNhbXBsZSBub25jZQ==").ok());
}

// Reading succeeds for every case and check_upgrade_response does the rejecting. A non-101 status
// is an Http error carrying status and reason. A wrong or an absent accept value both give the
// same Protocol text, and a missing Upgrade header gives its own.
TEST(WsResponse, Checks) {
  struct Case {
    const char* name;
    std::string response;
    WsError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", WsError::Kind::Http,
       "HTTP error: 403 Forbidden"},
      {"wrong accept",
       "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
       "Sec-WebSocket-Accept: AAAA\r\n\r\n",
       WsError::Kind::Protocol, "Key mismatch in \"Sec-WebSocket-Accept\" header"},
      {"missing accept", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       WsError::Kind::Protocol, "Key mismatch in \"Sec-WebSocket-Accept\" header"},
      {"no upgrade header",
       "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       WsError::Kind::Protocol, "No \"Upgrade: websocket\" in server reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpgradeResponseReader reader;
    auto got = reader.feed(c.response);
    ASSERT_TRUE(got.ok() && got.value());
    auto checked = check_upgrade_response(*got.value(), "dGhlIHNhbXBsZSBub25jZQ==");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().kind, c.kind);
    EXPECT_EQ(checked.error().text, c.text);
  }
  // Connection may list several tokens.
  UpgradeResponseReader reader;
  // Header names, the Upgrade value and the Connection token match without regard to case, and
  // Upgrade may sit among other comma-separated tokens.
  auto got = reader.feed(
      "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, Upgrade\r\n"
      "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  ASSERT_TRUE(got.ok() && got.value());
  EXPECT_TRUE(check_upgrade_response(*got.value(), "dGhlIHNhbXBsZSBub25jZQ==").ok());
}

TEST(WsResponse, MalformedOrOversized) {
  // A status that isn't three digits, a protocol other than HTTP and a header line without a colon
  // all fail in feed itself, with the Protocol kind.
  for (const char* bad : {"HTTP/1.1 1x1 Nope\r\n\r\n", "SIP/2.0 101 X\r\n\r\n",
                          "HTTP/1.1 101 OK\r\nno colon here\r\n\r\n"}) {
    UpgradeResponseReader reader;
    auto got = reader.feed(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().kind, WsError::Kind::Protocol);
  }
  // With a 64-byte limit, more than 100 bytes and still no blank line are refused rather than
  // buffered further.
  UpgradeResponseReader small(64);
  auto got = small.feed("HTTP/1.1 101 OK\r\nX: " + std::string(100, 'a'));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "Handshake response headers too large");
}
