/*
 * Maps a parsed subcommand to its display name and to the code that runs it, each by visiting the
 * Subcommand variant with one lambda per alternative. The four report commands render from the
 * session's state and return 0. The others hand the session, or only its handle, to their own
 * runners and pass back those exit codes.
 */
#include "commands.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "history.hpp"
#include "locate.hpp"
#include "lookup.hpp"
#include "reports.hpp"

namespace lodestar::cli {

namespace {

// The lambdas become base classes, and the using-declaration puts every operator() into one
// overload set. std::visit then picks the one that matches the active alternative.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// This deduction guide lets the brace form Overloaded{...} deduce Ts from the lambdas passed in.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string command_name(const Subcommand& subcommand) {
  // std::visit must find a callable for every alternative, so adding a type to Subcommand without
  // a lambda here fails to compile rather than falling through.
  return std::visit(Overloaded{
                        [](const StatusCommand&) -> std::string { return "status"; },
                        [](const PositionsCommand&) -> std::string { return "positions"; },
                        [](const OrdersCommand&) -> std::string { return "orders"; },
                        [](const AccountsCommand&) -> std::string { return "accounts"; },
                        [](const ProbeHistoryCommand&) -> std::string { return "probe-history"; },
                        [](const OrderHistoryCommand&) -> std::string { return "order-history"; },
                        [](const LookupCommand&) -> std::string { return "lookup"; },
                        [](const LocateCommand& c) -> std::string {
                          // The inner lambdas all return const char*, which std::visit needs to be
                          // one type; the outer lambda's std::string return type converts it. A
                          // locate action is named by both words, e.g. "locate request".
                          return std::visit(
                              Overloaded{
                                  [](const LocateDestinations&) { return "locate destinations"; },
                                  [](const LocateList&) { return "locate list"; },
                                  [](const LocateRequest&) { return "locate request"; },
                                  [](const LocateAccept&) { return "locate accept"; },
                                  [](const LocateDecline&) { return "locate decline"; },
                              },
                              c.action);
                        },
                    },
                    subcommand);
}

// The session is taken by value so that the branches which own the connection can move it into
// their runners.
int run_command(BrokerSession session, const Subcommand& subcommand, std::ostream& out,
                std::ostream& err) {
  // This reference points into session. Only one lambda runs, and the lambdas that read state
  // never move the session, so it is never read after a move.
  const AppState& state = session.state;
  return std::visit(Overloaded{
                        [&](const StatusCommand&) {
                          out << render_status(state);
                          return 0;
                        },
                        [&](const PositionsCommand&) {
                          out << render_positions(state);
                          return 0;
                        },
                        [&](const OrdersCommand&) {
                          out << render_orders(state);
                          return 0;
                        },
                        [&](const AccountsCommand&) {
                          out << render_accounts(state);
                          return 0;
                        },
                        [&](const ProbeHistoryCommand&) {
                          return run_probe_history(std::move(session), out, err);
                        },
                        [&](const OrderHistoryCommand& c) {
                          return run_order_history(std::move(session), c, out, err);
                        },
                        [&](const LookupCommand& c) {
                          // Lookup only borrows the handle. The session, and with it the
                          // connection, ends when run_command returns.
                          return run_lookup(*session.handle, c.symbols, out, err);
                        },
                        [&](const LocateCommand& c) {
                          return run_locate(std::move(session), c, out, err);
                        },
                    },
                    subcommand);
}

}  // namespace lodestar::cli
