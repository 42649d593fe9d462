// TWS's ERR_MSG codes that do not fail a request, in one list: the client
// routes by it and the IBKR adapter acts on the connection-level ones.
#pragma once

namespace lodestar::tws {

// Connection-level notices (id -1) about TWS's own link to IB's servers.
inline constexpr int kServersLost = 1100;         // orders cannot be routed, data stops
inline constexpr int kRestoredDataLost = 1101;    // every market-data line must be asked again
inline constexpr int kRestoredDataKept = 1102;    // lines kept; fills may have happened
inline constexpr int kMarketFarmDown = 2103;      // a market data farm broken
inline constexpr int kMarketFarmOk = 2104;        // ... and back
inline constexpr int kHistoricalFarmDown = 2105;  // historical data farm broken
inline constexpr int kHistoricalFarmOk = 2106;    // ... and back
inline constexpr int kSecDefFarmDown = 2157;      // security-definition farm broken
inline constexpr int kSecDefFarmOk = 2158;        // ... and back

// Warnings and informational notices: never the failure of a request or an
// order (2100-2199 farm and account notices, 399 order warnings, the link
// notices above, 10167 delayed data instead of live, ...).
constexpr bool is_notice_code(int code) {
  if (code >= 2100 && code <= 2199) return true;
  switch (code) {
    case 105:
    case 165:
    case 329:
    case 399:
    case 404:
    case 434:
    case 492:
    case kServersLost:
    case kRestoredDataLost:
    case kRestoredDataKept:
    case 10167:
      return true;
    default:
      return false;
  }
}

}  // namespace lodestar::tws
