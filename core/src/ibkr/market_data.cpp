// The market-data thread: keeps TWS's quote, depth and tick-by-tick lines
// equal to the symbol sets the handle wants (paced), and turns what arrives
// on them into broker events.
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "lodestar/ibkr/contract_cache.hpp"
#include "lodestar/ibkr/ibkr.hpp"
#include "lodestar/ibkr/link_notices.hpp"
#include "lodestar/ibkr/market_data.hpp"

namespace lodestar::ibkr {

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Quotes, Depth, Prints };

// TWS codes after which delayed data may be had instead.
bool live_not_permitted(int code) {
  return code == 354 || code == 10089 || code == 10168;
}

const char* type_name(int type) {
  switch (type) {
    case 1:
      return "live";
    case 2:
      return "frozen";
    case 3:
      return "delayed";
    case 4:
      return "delayed-frozen";
    default:
      return nullptr;
  }
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One subscription kind of one symbol.
struct Slot {
  int line = 0;       // the TWS request id while requested
  bool dead = false;  // TWS ended it (or it stayed silent): not asked again while wanted
};

struct SymbolState {
  Slot quotes, depth, prints;
  bool delayed_tried = false;
  std::string type;  // the market data type last told
  PriceQuote sent;   // the values last sent
  // A withdrawn bid / ask was told since the line started (told once, until
  // the side comes back).
  bool withdrawn_told[2] = {false, false};
  std::optional<std::int64_t> last_trade_ms;
  DepthBook book;
  std::optional<Clock::time_point> prints_asked;  // the last tick-by-tick request
};

struct Line {
  std::string symbol;
  Kind kind = Kind::Quotes;
  Clock::time_point started;
  bool answered = false;
  std::string notice;           // the last notice TWS gave about it
  Clock::time_point last_item;  // when TWS last sent anything on it
};

class Streamer {
 public:
  Streamer(std::shared_ptr<IbkrHandle> handle, EventSender events, SteadyNow now)
      : handle_(std::move(handle)),
        events_(std::move(events)),
        limits_(handle_->market_data_wanted().limits()),
        pace_(limits_.messages_per_second),
        now_(std::move(now)),
        contracts_cache_(handle_->contracts()) {}

  // False when the thread should end.
  bool step(const MarketDataWanted::Sets& wanted) {
    if (!feed_) {
      if (wanted.empty()) {
        std::this_thread::sleep_for(limits_.wait);
        return true;
      }
      if (!open_feed()) return false;
    }
    reconcile(wanted);
    if (auto item = feed_->next(limits_.wait)) {
      if (!handle(std::move(*item))) return false;
      // Whatever else is queued, without waiting again.
      for (int n = 0; n < 1000; ++n) {
        auto more = feed_->next(std::chrono::milliseconds(0));
        if (!more) break;
        if (!handle(std::move(*more))) return false;
      }
    }
    if (feed_->ended()) return false;
    renew_silent_after_farm();
    return expire_silent_lines();
  }

  bool used() const { return used_; }

 private:
  void say(const std::string& line) { handle_->diagnostics()(line); }

  bool open_feed() {
    used_ = true;
    auto client = handle_->client();
    if (!client) return false;
    auto feed = (*client)->market_data();
    if (!feed) {
      say("[ibkr] market data unavailable: " + feed.error().payload());
      return false;
    }
    feed_ = std::move(feed).value();
    return true;
  }

  // ---- Keeping the lines equal to the wanted sets ----

  void reconcile(const MarketDataWanted::Sets& wanted) {
    // Lines replaced after TWS lost their data: cancelled first, paced.
    while (!replaced_.empty() && pace_.try_take(now_())) {
      feed_->cancel(replaced_.front());
      replaced_.pop_front();
    }
    // Cancels first: they free TWS's slots for the requests.
    for (auto& [symbol, state] : symbols_) {
      drop_unwanted(state, state.quotes, wanted.quotes.count(symbol) != 0, Kind::Quotes);
      drop_unwanted(state, state.depth, wanted.depth.count(symbol) != 0, Kind::Depth);
      drop_unwanted(state, state.prints, wanted.prints.count(symbol) != 0, Kind::Prints);
    }
    request_wanted(wanted.quotes, Kind::Quotes);
    request_wanted(wanted.depth, Kind::Depth);
    request_wanted(wanted.prints, Kind::Prints);
  }

  void drop_unwanted(SymbolState& state, Slot& slot, bool wanted, Kind kind) {
    if (wanted || (slot.line == 0 && !slot.dead)) return;
    if (slot.line != 0) {
      if (!pace_.try_take(now_())) return;
      feed_->cancel(slot.line);
      lines_.erase(slot.line);
    }
    slot = Slot{};
    if (kind == Kind::Quotes) {
      state.delayed_tried = false;
      state.sent = PriceQuote{};
      state.withdrawn_told[0] = state.withdrawn_told[1] = false;
      state.type.clear();
    } else if (kind == Kind::Depth) {
      state.book.clear();
    }
  }

  Slot& slot_of(SymbolState& state, Kind kind) {
    switch (kind) {
      case Kind::Quotes:
        return state.quotes;
      case Kind::Depth:
        return state.depth;
      case Kind::Prints:
        break;
    }
    return state.prints;
  }

  void request_wanted(const std::set<std::string>& wanted, Kind kind) {
    for (const std::string& symbol : wanted) {
      SymbolState& state = symbol_state(symbol);
      Slot& slot = slot_of(state, kind);
      if (slot.line != 0 || slot.dead) continue;
      if (kind == Kind::Prints && state.prints_asked &&
          now_() - *state.prints_asked < limits_.prints_spacing) {
        continue;  // asked again too soon: a later round sends it
      }
      bool out_of_pace = false;
      const ResolvedContract* contract = resolve(symbol, slot, out_of_pace);
      if (contract == nullptr) {
        if (out_of_pace) return;  // next round
        continue;                 // still being looked up, or unknown (dead)
      }
      if (!pace_.try_take(now_())) return;
      Result<int> line = kind == Kind::Quotes  ? feed_->request_quotes(*contract)
                         : kind == Kind::Depth ? feed_->request_depth(*contract, limits_.depth_rows)
                                               : feed_->request_prints(*contract);
      if (!line) {
        say(fmt::format("[ibkr] {} for {} not requested: {}", what(kind), symbol,
                        line.error().payload()));
        slot.dead = true;
        continue;
      }
      slot.line = *line;
      lines_[*line] = Line{symbol, kind, now_(), false, {}, {}};
      if (kind == Kind::Prints) state.prints_asked = now_();
    }
  }

  SymbolState& symbol_state(const std::string& symbol) {
    auto it = symbols_.find(symbol);
    if (it == symbols_.end()) {
      it = symbols_.emplace(symbol, SymbolState{}).first;
      it->second.book = DepthBook(static_cast<std::size_t>(limits_.depth_rows));
    }
    return it->second;
  }

  // The contract of a symbol, resolved once as get_instrument_info does, off
  // this thread. Nothing while the look-up runs, when out of pace (with
  // `out_of_pace` set), or (with the slot marked dead) when unknown.
  const ResolvedContract* resolve(const std::string& symbol, Slot& slot, bool& out_of_pace) {
    if (auto it = contracts_.find(symbol); it != contracts_.end()) return &it->second;
    if (contracts_cache_.would_start(symbol) && !pace_.try_take(now_())) {
      out_of_pace = true;
      return nullptr;
    }
    auto details = contracts_cache_.poll(symbol);
    if (!details) return nullptr;
    StockContract stock;
    stock.symbol = symbol;
    if (!*details || (*details)->empty()) {
      say(fmt::format("[ibkr] no market data for {}: {}", symbol,
                      *details ? "No contract found for " + symbol
                               : "Contract details failed: " + details->error().payload()));
      slot.dead = true;
      return nullptr;
    }
    return &contracts_.emplace(symbol, ResolvedContract{(*details)->front().contract_id, stock})
                .first->second;
  }

  static const char* what(Kind kind) {
    switch (kind) {
      case Kind::Quotes:
        return "market data";
      case Kind::Depth:
        return "market depth";
      case Kind::Prints:
        break;
    }
    return "time and sales";
  }

  // ---- What arrives ----

  void touch(Line& line) {
    line.answered = true;
    line.last_item = now_();
  }

  template <class T>
  Line* line_of(const T& item) {
    auto it = lines_.find(item.line);
    return it == lines_.end() ? nullptr : &it->second;
  }

  bool handle(MarketDataItem&& item) {
    return std::visit([&](auto& m) { return on(m); }, item);
  }

  bool on(MdType& m) {
    Line* line = line_of(m);
    const char* name = type_name(m.type);
    if (line == nullptr || line->kind != Kind::Quotes || name == nullptr) return true;
    touch(*line);
    SymbolState& state = symbols_[line->symbol];
    if (state.type == name) return true;
    state.type = name;
    say(fmt::format("[ibkr] market data for {}: {}", line->symbol, name));
    return events_.send(event::MarketDataTypeChanged{line->symbol, name});
  }

  bool on(MdPrice& m) {
    Line* line = line_of(m);
    if (line == nullptr || line->kind != Kind::Quotes) return true;
    touch(*line);
    std::optional<double> PriceQuote::*field = nullptr;
    switch (m.tick) {
      case 1:
        field = &PriceQuote::bid;
        break;
      case 2:
        field = &PriceQuote::ask;
        break;
      case 4:
        field = &PriceQuote::last;
        break;
      default:
        return true;  // high, low, close, open: not part of a quote
    }
    SymbolState& state = symbols_[line->symbol];
    // -1 (or 0 without size): no value right now. A bid or ask that is gone
    // is withdrawn, so nothing prices from it; the next real value goes out
    // even when it equals the old one.
    if (m.price < 0 || (m.price == 0 && m.size.value_or(0) <= 0)) {
      const bool was_known = (state.sent.*field).has_value();
      state.sent.*field = std::nullopt;
      if (m.tick == 4 || (!was_known && state.withdrawn_told[m.tick == 1 ? 0 : 1])) return true;
      state.withdrawn_told[m.tick == 1 ? 0 : 1] = true;
      event::QuoteUpdated withdrawn{fresh(line->symbol, state)};
      withdrawn.bid_withdrawn = m.tick == 1;
      withdrawn.ask_withdrawn = m.tick == 2;
      return events_.send(std::move(withdrawn));
    }
    if (state.sent.*field == m.price) return true;
    state.sent.*field = m.price;
    if (m.tick != 4) state.withdrawn_told[m.tick == 1 ? 0 : 1] = false;
    PriceQuote quote = fresh(line->symbol, state);
    quote.*field = m.price;
    return events_.send(event::QuoteUpdated{std::move(quote)});
  }

  bool on(MdSize& m) {
    Line* line = line_of(m);
    if (line == nullptr || line->kind != Kind::Quotes) return true;
    touch(*line);
    if (m.tick != 8 || !m.size) return true;  // sizes other than the day volume: no field
    SymbolState& state = symbols_[line->symbol];
    const std::int64_t volume = std::llround(*m.size);
    if (state.sent.volume == volume) return true;
    state.sent.volume = volume;
    PriceQuote quote = fresh(line->symbol, state);
    quote.volume = volume;
    return events_.send(event::QuoteUpdated{std::move(quote)});
  }

  bool on(MdText& m) {
    Line* line = line_of(m);
    if (line == nullptr || line->kind != Kind::Quotes) return true;
    touch(*line);
    if (m.tick != 45) return true;
    std::int64_t seconds = 0;
    const char* end = m.value.data() + m.value.size();
    auto [p, ec] = std::from_chars(m.value.data(), end, seconds);
    if (ec != std::errc() || p != end || seconds <= 0 || seconds > 100'000'000'000) return true;
    SymbolState& state = symbols_[line->symbol];
    if (state.last_trade_ms == seconds * 1000) return true;
    state.last_trade_ms = seconds * 1000;
    return events_.send(event::QuoteUpdated{fresh(line->symbol, state)});
  }

  // A quote with only the symbol and its time: the last trade time when TWS
  // sent one, else now.
  static PriceQuote fresh(const std::string& symbol, const SymbolState& state) {
    PriceQuote q;
    q.symbol = symbol;
    q.timestamp = state.last_trade_ms ? *state.last_trade_ms : now_ms();
    return q;
  }

  bool on(MdBookRow& m) {
    Line* line = line_of(m);
    if (line == nullptr || line->kind != Kind::Depth) return true;
    touch(*line);
    SymbolState& state = symbols_[line->symbol];
    if (!state.book.apply(m.position, m.operation, m.side, m.price, m.size,
                          std::move(m.market_maker))) {
      return true;
    }
    return events_.send(state.book.to_event(line->symbol));
  }

  bool on(MdPrint& m) {
    Line* line = line_of(m);
    if (line == nullptr || line->kind != Kind::Prints) return true;
    touch(*line);
    if (m.price == 0 && m.size == 0) return true;  // a halt / resume marker, not a trade
    return events_.send(event::TimeAndSaleTrade{line->symbol, std::move(m.exchange), m.time * 1000,
                                                m.price, m.size});
  }

  bool on(MdNotice& m) {
    if (m.line == -1) return on_link_notice(m);
    Line* line = line_of(m);
    if (line == nullptr) return true;
    line->notice = fmt::format("TWS error {}: {}", m.code, m.text);
    say(fmt::format("[ibkr] {} for {}: {}", what(line->kind), line->symbol, line->notice));
    if (m.code == 317 && line->kind == Kind::Depth) {  // the book was reset: start empty
      SymbolState& state = symbols_[line->symbol];
      state.book.clear();
      return events_.send(state.book.to_event(line->symbol));
    }
    return true;
  }

  bool on(MdEnded& m) {
    Line* line = line_of(m);
    if (line == nullptr) return true;
    const Line ended = std::move(*line);
    lines_.erase(m.line);
    SymbolState& state = symbols_[ended.symbol];
    Slot& slot = slot_of(state, ended.kind);
    slot.line = 0;
    if (ended.kind == Kind::Quotes && live_not_permitted(m.code) && !state.delayed_tried) {
      // Once per symbol: ask again for delayed data, on a new request id.
      state.delayed_tried = true;
      say(fmt::format("[ibkr] live market data for {} not available ({}); asking for delayed data",
                      ended.symbol, m.text));
      if (!delayed_asked_) {
        // Connection-wide, and live data still flows where it is permitted.
        (void)pace_.try_take(now_());  // counted; sent before the repeated request
        auto sent = feed_->set_market_data_type(3);
        if (!sent) say("[ibkr] market data type not set: " + sent.error().payload());
        delayed_asked_ = true;
      }
      return true;  // the next reconcile requests it again
    }
    slot.dead = true;
    say(fmt::format("[ibkr] {} for {} ended: {}", what(ended.kind), ended.symbol, m.text));
    return true;
  }

  // ---- TWS's link ----

  bool on_link_notice(const MdNotice& m) {
    const LinkActions actions = link_.on_notice(-1, m.code, m.text);
    if (actions.resubscribe_all) {
      // Data lost: every live line is asked again on a new id.
      std::vector<std::pair<std::string, Kind>> all;
      for (const auto& [id, line] : lines_) all.emplace_back(line.symbol, line.kind);
      for (const auto& [symbol, kind] : all) renew(symbol, kind);
      say(fmt::format("[ibkr] TWS restored its link, data lost: {} market-data lines asked again",
                      all.size()));
      farm_check_.reset();
    }
    if (actions.farm_back) {
      // Checked once the farm has had time to send; a later OK moves the check.
      farm_back_at_ = now_();
      farm_check_ = *farm_back_at_ + limits_.farm_settle;
    }
    return true;
  }

  // The line of `symbol` and `kind` ends here and is requested again on a
  // new id by the next reconcile; what was sent on it starts afresh.
  void renew(const std::string& symbol, Kind kind) {
    SymbolState& state = symbol_state(symbol);
    Slot& slot = slot_of(state, kind);
    if (slot.line == 0) return;
    lines_.erase(slot.line);
    replaced_.push_back(slot.line);
    slot = Slot{};
    if (kind == Kind::Quotes) {
      state.sent = PriceQuote{};
      state.withdrawn_told[0] = state.withdrawn_told[1] = false;
    } else if (kind == Kind::Depth) {
      state.book.clear();
    }
  }

  // After a farm came back: each line that has received nothing since is
  // asked again, once.
  void renew_silent_after_farm() {
    if (!farm_check_ || now_() < *farm_check_) return;
    farm_check_.reset();
    std::vector<std::pair<std::string, Kind>> silent;
    for (const auto& [id, line] : lines_) {
      if (line.last_item < *farm_back_at_ && line.started < *farm_back_at_) {
        silent.emplace_back(line.symbol, line.kind);
      }
    }
    for (const auto& [symbol, kind] : silent) {
      say(fmt::format("[ibkr] {} for {} silent since the data farm came back: asked again",
                      what(kind), symbol));
      renew(symbol, kind);
    }
  }

  // A quote line that got no answer at all within the limit is cancelled.
  bool expire_silent_lines() {
    const auto now = now_();
    for (auto it = lines_.begin(); it != lines_.end();) {
      Line& line = it->second;
      if (line.kind != Kind::Quotes || line.answered || now - line.started < limits_.no_data) {
        ++it;
        continue;
      }
      say(fmt::format("[ibkr] no market data for {} within {} ms{}", line.symbol,
                      limits_.no_data.count(), line.notice.empty() ? "" : ": " + line.notice));
      feed_->cancel(it->first);
      symbols_[line.symbol].quotes = Slot{0, true};
      it = lines_.erase(it);
    }
    return true;
  }

  std::shared_ptr<IbkrHandle> handle_;
  EventSender events_;
  const MarketDataLimits limits_;
  RateLimiter pace_;
  std::unique_ptr<MarketDataFeed> feed_;
  bool used_ = false;
  bool delayed_asked_ = false;
  std::map<std::string, SymbolState> symbols_;
  std::map<std::string, ResolvedContract> contracts_;
  std::map<int, Line> lines_;
  SteadyNow now_;
  LinkTracker link_;
  std::deque<int> replaced_;  // line ids to cancel
  std::optional<Clock::time_point> farm_back_at_, farm_check_;
  ContractCache& contracts_cache_;  // the handle's, shared with instrument info
};

}  // namespace

void market_data_thread(std::shared_ptr<IbkrHandle> handle, EventSender events,
                        std::shared_ptr<std::atomic<bool>> shutdown, SteadyNow now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  Streamer streamer(handle, std::move(events), std::move(now));
  while (!shutdown->load()) {
    if (!streamer.step(handle->market_data_wanted().snapshot())) break;
  }
  if (streamer.used()) handle->diagnostics()("[ibkr] market data thread exited");
}

}  // namespace lodestar::ibkr
