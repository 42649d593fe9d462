#include "lodestar/ibkr/link_notices.hpp"

#include "lodestar/tws/codes.hpp"

namespace lodestar::ibkr {

namespace {

// The OK code's matching "down" code, or 0 when `code` is no farm OK code.
int down_code_of(int ok_code) {
  switch (ok_code) {
    case tws::kMarketFarmOk:
      return tws::kMarketFarmDown;
    case tws::kHistoricalFarmOk:
      return tws::kHistoricalFarmDown;
    case tws::kSecDefFarmOk:
      return tws::kSecDefFarmDown;
    default:
      return 0;
  }
}

bool is_farm_down(int code) {
  return code == tws::kMarketFarmDown || code == tws::kHistoricalFarmDown ||
         code == tws::kSecDefFarmDown;
}

// "Market data farm connection is broken:usfarm" -> "usfarm" (TWS names the
// farm after the last colon; "" when it does not).
std::string_view farm_name(std::string_view text) {
  const auto colon = text.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
}

// Connection notices that need nothing: farm connecting / inactive / account
// data unsubscribed.
bool is_quiet_notice(int code) {
  return code == 2100 || code == 2107 || code == 2108 || code == 2119;
}

}  // namespace

LinkActions LinkTracker::on_notice(int id, int code, std::string_view text) {
  LinkActions actions;
  const LinkStatus before = status_;
  if (id != -1) {
    actions.unexpected = true;
    return actions;
  }
  if (code == tws::kServersLost) {
    status_.servers_lost = true;
  } else if (code == tws::kRestoredDataLost) {
    status_.servers_lost = false;
    actions.resubscribe_all = true;
    actions.reread_account = true;
    actions.reread_orders = true;
  } else if (code == tws::kRestoredDataKept) {
    status_.servers_lost = false;
    actions.reread_orders = true;
  } else if (is_farm_down(code)) {
    farms_down_.insert(std::to_string(code) + ":" + std::string(farm_name(text)));
  } else if (const int down = down_code_of(code); down != 0) {
    actions.farm_back =
        farms_down_.erase(std::to_string(down) + ":" + std::string(farm_name(text))) != 0;
  } else if (!is_quiet_notice(code)) {
    actions.unexpected = true;
    return actions;
  }
  status_.data_farm_down = !farms_down_.empty();
  if (status_ != before) actions.status = status_;
  return actions;
}

}  // namespace lodestar::ibkr
