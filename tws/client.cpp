// Temporary: filled in by the following commits.
#include "lodestar/tws/client.hpp"

namespace lodestar::tws {

struct TwsClient::Impl {};

TwsResult<std::shared_ptr<TwsClient>> TwsClient::connect(const std::string&, std::uint16_t, int,
                                                         const ConnectOptions&) {
  return TwsError::make(TwsError::Kind::NotConnected, "not implemented yet");
}
TwsClient::TwsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TwsClient::~TwsClient() = default;
int TwsClient::server_version() const {
  return 0;
}
const std::string& TwsClient::connection_time() const {
  static const std::string empty;
  return empty;
}
int TwsClient::client_id() const {
  return 0;
}
bool TwsClient::is_connected() const {
  return false;
}
std::vector<std::string> TwsClient::managed_accounts() const {
  return {};
}
TwsResult<std::vector<std::string>> TwsClient::request_managed_accounts(std::chrono::milliseconds) {
  return TwsError::make(TwsError::Kind::NotConnected, "not implemented yet");
}
int TwsClient::next_order_id() {
  return 0;
}
#define LODESTAR_TWS_STUB(T, call)                                              \
  TwsResult<T> TwsClient::call {                                                \
    return TwsError::make(TwsError::Kind::NotConnected, "not implemented yet"); \
  }
LODESTAR_TWS_STUB(Subscription<AccountSummaryRow>,
                  request_account_summary(std::string_view, std::string_view))
LODESTAR_TWS_STUB(Subscription<Position>, request_positions())
LODESTAR_TWS_STUB(Subscription<OpenOrdersItem>, request_all_open_orders())
LODESTAR_TWS_STUB(Subscription<OrderUpdate>, order_updates())
LODESTAR_TWS_STUB(Subscription<Pnl>, request_pnl(std::string_view, std::string_view))
LODESTAR_TWS_STUB(Subscription<ContractDetails>, request_contract_details(const Contract&))
LODESTAR_TWS_STUB(Subscription<ContractDescription>, request_matching_symbols(std::string_view))
LODESTAR_TWS_STUB(Subscription<CancelReply>, cancel_order(int))
TwsStatus TwsClient::place_order(int, const Contract&, const Order&) {
  return TwsError::make(TwsError::Kind::NotConnected, "not implemented yet");
}
void TwsClient::disconnect() {}
TwsResult<std::pair<std::string, std::uint16_t>> parse_address(std::string_view) {
  return TwsError::make(TwsError::Kind::Invalid, "not implemented yet");
}

}  // namespace lodestar::tws
