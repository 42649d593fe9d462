/*
 * For each typed symbol: upper-cases it, searches, prints the first suggestion, then fetches
 * instrument info and prints the borrow status and increments. Failures are reported on err per
 * symbol and the loop moves on.
 */
#include "lookup.hpp"

#include <fmt/format.h>

#include "lodestar/core/debug.hpp"
#include "text.hpp"

namespace lodestar::cli {

std::string borrow_line(const Instrument& instrument) {
  if (instrument.additional_fields) {
    const auto& fields = *instrument.additional_fields;
    // Keys are tried in this order. The first one present decides, even when its value is
    // unrecognised.
    for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
      const auto it = fields.find(key);
      if (it == fields.end()) continue;
      const std::string& v = it->second;
      // Exact match: "TRUE" or "yes" falls through to the raw line.
      if (v == "true" || v == "1" || v == "Y") return "Borrow:      ETB (Easy to Borrow)\n";
      if (v == "false" || v == "0" || v == "N") return "Borrow:      HTB (Hard to Borrow)\n";
      return fmt::format("Borrow:      {} (raw)\n", v);
    }
  }
  return "Borrow:      --\n";
}

int run_lookup(BrokerHandle& handle, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err) {
  bool first = true;
  for (const auto& typed : symbols) {
    // Blank-line separators go to out even for symbols that failed and printed only to err.
    if (!first) out << "\n";
    first = false;
    const std::string symbol = unicode_upper(typed);

    auto suggests = handle.search_symbol(symbol);
    if (!suggests) {
      err << fmt::format("Symbol search failed for '{}': {}\n", symbol,
                         suggests.error().to_string());
      continue;
    }
    if (suggests->empty()) {
      err << fmt::format("No results for '{}'\n", symbol);
      continue;
    }
    const SymbolSuggest& best = suggests->front();
    out << fmt::format("=== {} ===\n", best.symbol.value_or(symbol));
    if (best.description) out << fmt::format("Description: {}\n", *best.description);
    if (best.instrument_type) out << fmt::format("Type:        {}\n", *best.instrument_type);
    if (best.exchange) out << fmt::format("Exchange:    {}\n", *best.exchange);

    // Uses the upper-cased typed symbol, not the suggestion's symbol.
    auto info = handle.get_instrument_info(symbol);
    if (!info) {
      // Flushes the partial block first, so it appears before the error when both streams share a
      // terminal.
      out << std::flush;
      err << fmt::format("Instrument info failed for '{}': {}\n", symbol, info.error().to_string());
      continue;
    }
    out << borrow_line(*info);
    if (info->quantity_increment) {
      out << fmt::format("Qty Incr:    {}\n", format_float(*info->quantity_increment));
    }
    if (info->price_increment) {
      out << fmt::format("Price Incr:  {}\n", format_float(*info->price_increment));
    }
    if (info->multiplier) out << fmt::format("Multiplier:  {}\n", format_float(*info->multiplier));
    if (info->open) out << fmt::format("Market Open: {}\n", *info->open ? "Yes" : "No");
  }
  out << std::flush;
  return 0;
}

}  // namespace lodestar::cli
