#include "program.hpp"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/app_loop.hpp"
#include "broker/session.hpp"
#include "broker/worker.hpp"
#include "keys/key_map.hpp"
#include "lodestar/frontend/startup.hpp"
#include "terminal/log_sink.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal.hpp"
#include "trading/lockout.hpp"
#include "trading/risk_gate.hpp"
#include "trading/trading_desk.hpp"
#include "view/theme.hpp"
#include "view/wall_clock.hpp"
#include "watch/watchlist.hpp"

namespace lodestar::tui {

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// After a failed start-up the diagnostics kept in memory go where the
// command line would have written them, followed by the failure.
int fail_start(LogSink& sink, const std::string& text) {
  std::vector<std::string> lines;
  const bool kept = sink.in_memory();
  sink.restore();
  if (kept) {
    sink.take_new_lines(lines);
    for (const auto& line : lines) write_all(STDERR_FILENO, line + "\n");
  }
  write_all(STDERR_FILENO, text + "\n");
  return 1;
}

}  // namespace

int run_program(const TuiOptions& options) {
  std::optional<Config> config =
      frontend::load_startup_config(options.config, options.broker, std::cerr);
  if (!config) return 1;
  auto theme = theme_from_config(config->theme);
  if (!theme) {
    std::cerr << "Error loading config: " << theme.error().to_string() << "\n";
    return 1;
  }
  auto keys = KeyMap::build(config->hotkeys);
  if (!keys) {
    std::cerr << "Error loading config: " << keys.error().to_string() << "\n";
    return 1;
  }

  AppOptions app_options;
  app_options.watch_flags = options.watch;
  app_options.keys = std::move(keys).value();
  if (auto path = default_watchlist_path()) {
    app_options.watchlist_file = *path;
  } else {
    app_options.watchlist_error = "watch list not kept: " + path.error().to_string();
  }
  // The [risk] limits and the day's lock-out, kept beside the watch list. A
  // lock file that cannot be read stops the start rather than trade unguarded.
  std::optional<std::filesystem::path> lock_file;
  if (app_options.watchlist_file) {
    lock_file = lockout_path(app_options.watchlist_file->parent_path());
  }
  auto risk = RiskGate::open(config->risk.value_or(RiskSettings{}), lock_file);
  if (!risk) {
    std::cerr << "Error: " << risk.error().to_string() << "\n";
    return 1;
  }

  // From here on nothing the core writes reaches the terminal.
  auto redirected = LogSink::redirect(config->tui.debug_log);
  if (!redirected) {
    std::cerr << "Error: " << redirected.error().to_string() << "\n";
    return 1;
  }
  std::unique_ptr<LogSink> sink = std::move(redirected).value();
  write_all(sink->saved_stderr(), frontend::connecting_line(*config) + "\n");

  Worker worker;
  Session session(*config, frontend::connect_broker, worker);
  auto connected = frontend::connect_broker(*config);
  if (!connected) return fail_start(*sink, "Connection failed: " + connected.error().to_string());
  auto first_state = session.adopt(std::move(connected).value());
  if (!first_state) {
    return fail_start(*sink, "Connection failed: " + first_state.error().to_string());
  }

  const int quit_fd = install_quit_signals();
  auto opened = Terminal::open(*theme, sink->saved_stderr());
  if (!opened) {
    uninstall_signal_handlers();
    return fail_start(*sink, "Error: " + opened.error().to_string());
  }
  std::unique_ptr<Terminal> terminal = std::move(opened).value();

  int code = 0;
  {
    // Hotkeys, `c` and `?`: the trading desk (declared first: it outlives the app).
    // Every order from the screen passes the risk gate (declared first: the
    // desk's check refers to it).
    RiskGate risk_gate = std::move(risk).value();
    TradingDesk desk(app_options.keys.hotkeys(),
                     OrderGate(risk_gate.check_function(), risk_gate.describe_function(),
                               risk_gate.preview_function()));
    App app(session, worker, app_options);
    app.set_desk(desk.hooks());
    app.set_state_hook([&risk_gate](const AppState& state, std::int64_t now_ms) {
      Effects fx;
      if (auto locked = risk_gate.observe(state, now_ms)) {
        fx.say(*locked, MessageKind::Error, now_ms);
      }
      fx.day_loss = risk_gate.header_line(now_ms);
      return fx;
    });
    app.start(std::move(first_state).value(), epoch_ms());
    code = run_loop(app, *terminal, sink->in_memory() ? sink.get() : nullptr,
                    std::chrono::milliseconds(config->tui.refresh_ms), quit_fd);
    // The terminal first: whatever ending the session takes, the trader has
    // the shell back.
    terminal->close();
    uninstall_signal_handlers();
  }
  return code;
}

}  // namespace lodestar::tui
