// Outgoing messages for server version 176, as framed bytes (length prefix
// included). Pure: the client sends what these return. Text fields must be
// printable ASCII; anything else is an Invalid error, never sent.
#pragma once

#include <string>
#include <string_view>

#include "lodestar/tws/error.hpp"
#include "lodestar/tws/messages.hpp"

namespace lodestar::tws {

TwsResult<std::string> encode_start_api(int client_id, std::string_view optional_capabilities = {});
TwsResult<std::string> encode_req_ids();
TwsResult<std::string> encode_req_managed_accounts();
TwsResult<std::string> encode_req_account_summary(int req_id, std::string_view group,
                                                  std::string_view tags);
TwsResult<std::string> encode_cancel_account_summary(int req_id);
TwsResult<std::string> encode_req_positions();
TwsResult<std::string> encode_cancel_positions();
TwsResult<std::string> encode_req_all_open_orders();
TwsResult<std::string> encode_req_pnl(int req_id, std::string_view account,
                                      std::string_view model_code);
TwsResult<std::string> encode_cancel_pnl(int req_id);
TwsResult<std::string> encode_req_contract_data(int req_id, const Contract& contract);
// REQ_EXECUTIONS (7, version 3) with its filter.
TwsResult<std::string> encode_req_executions(int req_id, const ExecutionFilter& filter);
TwsResult<std::string> encode_req_matching_symbols(int req_id, std::string_view pattern);
// Stock-style orders (no combo legs, conditions, algos, PEG or scale
// blocks): the fields of `order` that are set, the protocol's defaults for
// the rest. `order.order_id` is ignored; `order_id` is written.
TwsResult<std::string> encode_place_order(int order_id, const Contract& contract,
                                          const Order& order);
// Without a manual cancel time.
TwsResult<std::string> encode_cancel_order(int order_id);

// Market data. `type`: 1 live, 2 frozen, 3 delayed, 4 delayed-frozen.
TwsResult<std::string> encode_req_market_data_type(int type);
// Streaming (snapshot 0, regulatory snapshot 0); `generic_ticks` e.g. "233,236".
TwsResult<std::string> encode_req_mkt_data(int req_id, const Contract& contract,
                                           std::string_view generic_ticks);
TwsResult<std::string> encode_cancel_mkt_data(int req_id);
TwsResult<std::string> encode_req_mkt_depth(int req_id, const Contract& contract, int num_rows,
                                            bool smart_depth);
TwsResult<std::string> encode_cancel_mkt_depth(int req_id, bool smart_depth);
// `tick_type`: "Last", "AllLast", "BidAsk" or "MidPoint"; no history first.
TwsResult<std::string> encode_req_tick_by_tick(int req_id, const Contract& contract,
                                               std::string_view tick_type);
TwsResult<std::string> encode_cancel_tick_by_tick(int req_id);

}  // namespace lodestar::tws
