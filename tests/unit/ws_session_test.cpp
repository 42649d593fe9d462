// DXtrade WebSocket session helpers and stream statistics, without sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lodestar/dxtrade/stream.hpp"
#include "lodestar/dxtrade/ws_session.hpp"

using namespace lodestar::dxtrade;
using namespace std::chrono_literals;

namespace {
// Every connector URL ends with this fixed query; the tracking id, "0" here, is the only part that
// changes.
const std::string kQuery =
    "?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";
}

TEST(DxWsUrl, ConnectorUrlAndHostForHttpAndHttpsBases) {
  struct Case {
    const char* base;
    const char* url_prefix;
    const char* host;
  };
  // http becomes ws and https becomes wss, and any base path is kept before "/client/connector". A
  // base with no scheme is used as it stands. host_of keeps a port but drops the path.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/client/connector", "127.0.0.1:8080"},
      {"https://trade.example.com/trade", "wss://trade.example.com/trade/client/connector",
       "trade.example.com"},
      {"example.com", "example.com/client/connector", "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(connector_url(c.base, "0"), c.url_prefix + kQuery);
    EXPECT_EQ(host_of(c.base), c.host);
  }
  // The tracking id is put in verbatim where "0" stands in kQuery.
  EXPECT_NE(connector_url("http://h", "abc-123").find("X-Atmosphere-tracking-id=abc-123&"),
            std::string::npos);
  // Every occurrence is rewritten, as the platform's client does.
  EXPECT_EQ(websocket_base("https://h/?next=http://x"), "wss://h/?next=ws://x");
}

TEST(DxWsLog, HeadersQuotedCookieMaskedBinaryHidden) {
  // Values are quoted. Each cookie pair keeps its name but hides its value, and a value with
  // non-ASCII bytes is shown as <binary> instead of being printed.
  const std::string line = render_ws_headers(
      {{"Host", "h:1"}, {"Cookie", "DXT=secret; B=two"}, {"X-Odd", "caf\xc3\xa9"}});
  EXPECT_EQ(line, "Host=\"h:1\", Cookie=\"DXT=***; B=***\", X-Odd=\"<binary>\"");
}

TEST(DxWsLog, MessagePayloadNames) {
  using lodestar::net::CloseFrame;
  using lodestar::net::Message;
  EXPECT_EQ(ws_message_payload(Message::text("hi")),
            (std::pair<std::string, std::string>{"Text", "hi"}));
  EXPECT_EQ(ws_message_payload(Message::ping("p")).first, "Ping");
  EXPECT_EQ(ws_message_payload(Message::close_message()),
            (std::pair<std::string, std::string>{"Close", ""}));
  // A close frame's code is shown by name, and its reason is quoted with inner quotes escaped.
  EXPECT_EQ(ws_message_payload(Message::close_message(CloseFrame{1001, "go \"away\""})).second,
            "code=Away reason=\"go \\\"away\\\"\"");
}

TEST(DxStreamStats, FreshDumpShowsUnknownAgesAndNoTypes) {
  const auto t0 = SessionStats::Clock::now();
  SessionStats stats(t0);
  // 2500 ms gives session_age=2s, so ages are cut to whole seconds; -1s marks something that has
  // not happened yet.
  EXPECT_EQ(stats.dump_line("PERIODIC", t0 + 2500ms),
            "[ws/diag] PERIODIC session_age=2s last_recv_age=-1s last_send_age=-1s "
            "last_X_age=-1s msgs=0 bytes=0 pings=0 X_sent=0 X_fail=0 "
            "gaps[<1s,1-5,5-15,15-30,30-60,>60s]=[0, 0, 0, 0, 0, 0] top_types=[]");
}

TEST(DxStreamStats, GapsBytesAndTopTypes) {
  const auto t0 = SessionStats::Clock::now();
  SessionStats stats(t0);
  // A frame of three messages: first carries the bytes, two gaps below 1 s.
  stats.record_recv("Orders", 120, t0);
  stats.record_recv("Positions", 0, t0);
  stats.record_recv("Orders", 0, t0 + 10ms);
  stats.record_recv(std::nullopt, 40, t0 + 3s);    // 1-5 s
  stats.record_recv("Quotes", 5, t0 + 13s);        // 5-15 s
  stats.record_recv("Quotes", 5, t0 + 13s + 60s);  // >= 60 s
  // Nine new types arrive at t0 + 73 s, the same time as the message before them, so they add nine
  // gaps below 1 s.
  for (int i = 0; i < 9; ++i) {
    std::string kind = std::to_string(i);
    kind.insert(kind.begin(), 'T');  // not "T" + ...: g++ 12's false -Wrestrict at -O3
    stats.record_recv(kind, 0, t0 + 73s);
  }
  EXPECT_EQ(stats.msgs, 15u);
  EXPECT_EQ(stats.bytes, 170u);
  // The first record has no gap before it, leaving 14 gaps. Eleven are below 1 s: Positions at 0
  // ms, the second Orders at 10 ms and the nine T types at 0 s. The others are about 3 s, 10 s and
  // 60 s. Bytes are 120 + 40 + 5 + 5 = 170.
  EXPECT_EQ(stats.gaps, (std::array<std::uint64_t, 6>{11, 1, 1, 0, 0, 1}));
  stats.last_send = t0 + 70s;
  const std::string line = stats.dump_line("X", t0 + 75s);
  // Ages run from the last record (73 s) and from last_send (70 s) to the dump at 75 s.
  EXPECT_NE(line.find("session_age=75s last_recv_age=2s last_send_age=5s last_X_age=-1s"),
            std::string::npos)
      << line;
  // Largest first, at most eight entries.
  EXPECT_NE(line.find("top_types=[Orders=2,Quotes=2,Positions=1,T0=1,T1=1,T2=1,T3=1,T4=1]"),
            std::string::npos)
      << line;
}

TEST(DxStreamStats, StartLine) {
  // Keepalive and HTTP refresh are reported disabled, with the periodic dump every 30 s.
  EXPECT_EQ(stream_start_line(),
            "[ws/diag] stream START keepalive_secs=DISABLED http_refresh_secs=DISABLED "
            "periodic_log_secs=30");
}
