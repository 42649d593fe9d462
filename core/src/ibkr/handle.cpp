// IbkrHandle: the shared client slot, the current account and the shutdown flag.
#include <unistd.h>

#include <string>
#include <utility>

#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {

// A process-wide atomic counter that starts at zero.
std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

// Copies the line and appends a newline, then writes it with ::write in a loop, because one call
// may write only part of the buffer.
void stderr_sink(std::string_view line) {
  std::string out(line);
  out += '\n';
  // One write per line, so lines of different threads do not interleave.
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // A failed or zero-byte write ends the loop, and the rest of the line is dropped rather than
    // retried.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The contract cache's loader calls client() on every look-up, so a look-up after disconnect()
// gets the Disconnected error instead of a released gateway; the cache is owned by this handle, so
// the captured this outlives it.
IbkrHandle::IbkrHandle(std::shared_ptr<std::atomic<bool>> shutdown, SharedGateway client,
                       std::string account_id, DiagnosticSink diagnostics,
                       MarketDataLimits market_data)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_id_(std::move(account_id)),
      diagnostics_(std::move(diagnostics)),
      wanted_(market_data),
      contracts_(std::make_unique<ContractCache>(
          [this](const std::string& symbol) -> Result<ContractCache::Records> {
            auto gateway = this->client();
            if (!gateway) return std::move(gateway).error();
            return (*gateway)->contract_details(StockContract{symbol});
          })) {}

// Hands out a copy of the shared gateway taken under client_mutex_, so a caller keeps its gateway
// alive even if disconnect() runs meanwhile.
Result<SharedGateway> IbkrHandle::client() {
  std::lock_guard lock(client_mutex_);
  if (!client_) {
    return Error::config("IBKR client disconnected").with_cause(Error::Cause::Disconnected);
  }
  return client_;
}

std::string IbkrHandle::account_id() const {
  std::shared_lock lock(account_mutex_);
  return account_id_;
}

// Takes the write side of account_mutex_ against account_id()'s shared lock; any string is
// accepted and the call always succeeds.
Status IbkrHandle::switch_account(const std::string& account_id) {
  std::unique_lock lock(account_mutex_);
  account_id_ = account_id;
  return {};
}

// Only checks that a client exists, then replaces the wanted quote set; no request goes to TWS
// here.
Status IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  if (auto gateway = client(); !gateway) return std::move(gateway).error();
  wanted_.set_quotes(symbols);
  return {};
}

// Unlike quotes, depth is changed by adding and removing symbols, and change_depth's own status is
// passed back.
Status IbkrHandle::subscribe_depth(const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove) {
  if (auto gateway = client(); !gateway) return std::move(gateway).error();
  return wanted_.change_depth(add, remove);
}

Status IbkrHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove) {
  if (auto gateway = client(); !gateway) return std::move(gateway).error();
  return wanted_.change_prints(add, remove);
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
  auto gateway = client();
  if (!gateway) return std::move(gateway).error();
  // The account is read once here, so a concurrent switch_account affects only later calls.
  return fetch_positions(**gateway, account_id(), diagnostics_);
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
  auto gateway = client();
  if (!gateway) return std::move(gateway).error();
  return fetch_open_orders(**gateway, diagnostics_);
}

// The shutdown flag is set before the client is released, and a second call finds client_ empty
// and only logs; holders of earlier client() copies keep the gateway until they drop them.
void IbkrHandle::disconnect() {
  diagnostics_("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  SharedGateway released;
  {
    std::lock_guard lock(client_mutex_);
    released = std::move(client_);
    client_.reset();
  }
  if (!released) {
    diagnostics_("[ibkr] disconnect: client already gone");
    return;
  }
  // Dropped outside the lock: closing the session may take a moment.
  released.reset();
  diagnostics_("[ibkr] disconnect: client dropped, subscriptions will unblock");
}

}  // namespace lodestar::ibkr
