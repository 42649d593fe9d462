/*
 * Shortens a broker's answer or error to one line of message-line text. answer_summary reads order
 * ids out of a JSON object, or shortens an "Order N ..." sentence, or falls back to the first
 * line. failure_summary puts a phrase for the error's cause in front of its payload.
 */
#include "trading/answer_text.hpp"

#include <nlohmann/json.hpp>

#include "keys/keys_text.hpp"

namespace lodestar::tui {

namespace {

std::string first_line(std::string_view text) {
  const auto end = text.find_first_of("\r\n");
  return one_line(text.substr(0, end));
}

// Ids may be strings or integers. Any other type gives an empty string, which passes on to the
// next key or to "accepted".
std::string id_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return {};
}

}  // namespace

std::string answer_summary(std::string_view answer) {
  const auto begin = answer.find_first_not_of(" \t\r\n");
  // An empty or blank answer counts as accepted.
  if (begin == std::string_view::npos) return "accepted";
  answer.remove_prefix(begin);
  if (answer.front() == '{') {
    // Parsing with exceptions off turns malformed JSON into a discarded value, so it falls through
    // to the text rules.
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    if (json.is_object()) {
      // The chain id wins over the plain order id when both are present.
      for (const char* key : {"orderChainId", "orderId"}) {
        if (auto it = json.find(key); it != json.end()) {
          if (std::string id = id_text(*it); !id.empty()) return "order " + one_line(id);
        }
      }
      return "accepted";
    }
  }
  constexpr std::string_view kOrder = "Order ";
  if (answer.starts_with(kOrder)) {
    std::string text = "order " + first_line(answer.substr(kOrder.size()));
    constexpr std::string_view kSubmitted = " submitted";
    // "Order 12 submitted" -> "order 12"; other endings such as "cancelled" are kept.
    if (text.ends_with(kSubmitted)) text.resize(text.size() - kSubmitted.size());
    return text;
  }
  return first_line(answer);
}

std::string failure_summary(const Error& error) {
  // Live-account guard errors keep their full text, prefix included.
  if (error.kind() == Error::Kind::LiveAccountGuard) return one_line(error.to_string());
  std::string why;
  switch (error.cause()) {
    case Error::Cause::Refused:
      why = "refused by the broker: ";
      break;
    case Error::Cause::Disconnected:
      why = "not connected: ";
      break;
    case Error::Cause::TimedOut:
      why = "no answer in time: ";
      break;
    case Error::Cause::NotSupported:
      why = "not offered by this broker: ";
      break;
    case Error::Cause::InvalidInput:
    case Error::Cause::Unknown:
      break;
  }
  return one_line(why + error.payload());
}

}  // namespace lodestar::tui
