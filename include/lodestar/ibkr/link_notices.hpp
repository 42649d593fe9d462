// TWS's connection-level notices (ERR_MSG id -1) turned into what the adapter
// does about them. Pure: each notice in, its actions out, once.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lodestar/core/events.hpp"

namespace lodestar::ibkr {

struct LinkActions {
  std::optional<LinkStatus> status;  // the link changed: tell the consumer
  bool resubscribe_all = false;      // 1101: every market-data line again, new ids
  bool reread_account = false;       // 1101: account values lost too
  bool reread_orders = false;        // 1101/1102: positions, open orders, executions
  bool farm_back = false;            // a farm that was down is OK again
  bool unexpected = false;           // not a notice acted on: log it, do nothing
};

class LinkTracker {
 public:
  // `id`: the ERR_MSG id (-1 for connection notices).
  LinkActions on_notice(int id, int code, std::string_view text);
  const LinkStatus& status() const { return status_; }

 private:
  LinkStatus status_;
  std::set<std::string> farms_down_;  // farm kind and name ("2103:usfarm")
};

}  // namespace lodestar::ibkr
