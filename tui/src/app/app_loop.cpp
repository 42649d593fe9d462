#include "app/app_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "terminal/signals.hpp"
#include "view/render.hpp"
#include "view/wall_clock.hpp"

namespace lodestar::tui {

namespace {

using Clock = std::chrono::steady_clock;

// An order confirmation the trader has not been shown yet: it takes no key.
bool confirmation_unseen(const App& app) {
  const auto& dialog = app.model().dialog;
  if (dialog && dialog->kind == Dialog::Kind::Confirm && !dialog->armed) return true;
  // A live account's ticket review is the order's confirmation.
  const auto& ticket = app.model().ticket;
  return ticket && ticket->confirm && !ticket->armed;
}

}  // namespace

int run_loop(App& app, Terminal& terminal, LogSink* sink, std::chrono::milliseconds refresh,
             int quit_fd) {
  if (refresh.count() <= 0) refresh = std::chrono::milliseconds(1);
  KeyDecoder decoder;
  Grid grid(terminal.width(), terminal.height());
  bool dirty = true;
  auto last_draw = Clock::now() - refresh;
  std::int64_t last_second = -1;
  std::vector<KeyEvent> keys;
  std::vector<std::string> lines;

  while (!app.quit_requested()) {
    auto now = Clock::now();
    auto wait = refresh;
    if (dirty) {
      wait = std::max(
          std::chrono::milliseconds(0),
          std::chrono::duration_cast<std::chrono::milliseconds>(last_draw + refresh - now));
    }
    if (auto esc = decoder.deadline()) {
      wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         *esc - now + std::chrono::milliseconds(1))));
    }
    pollfd fds[2] = {{terminal.input_fd(), POLLIN, 0}, {quit_fd, POLLIN, 0}};
    (void)::poll(fds, quit_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));

    // Keys are read (and stamped) as soon as the wait ends, before the
    // channel is drained, so each key's time is close to when it came.
    keys.clear();
    terminal.read_keys(keys);
    now = Clock::now();
    const std::int64_t now_ms = epoch_ms();
    if (const int sig = take_quit_signal(); sig != 0) return 128 + sig;

    // The channel first, so a key acts on the freshest state.
    dirty = app.pump(now, now_ms) || dirty;
    if (sink) {
      lines.clear();
      sink->take_new_lines(lines);
      if (!lines.empty()) {
        app.add_log_lines(lines);
        dirty = dirty || app.model().log.open;
      }
    }

    // Type-ahead: every key read while an order confirmation is open but not
    // yet on the screen is dropped (the rest of the read that opened it, and
    // every later read until its frame is out).
    for (const KeyEvent& key : keys) {
      if (key.is_special && key.special == SpecialKey::Resize) {
        dirty = true;
        continue;
      }
      for (const Chord& chord : decoder.feed(key, key.at)) {
        if (confirmation_unseen(app)) continue;
        dirty = app.handle_chord(chord, now, now_ms) || dirty;
      }
    }
    if (auto chord = decoder.poll(now); chord && !confirmation_unseen(app)) {
      dirty = app.handle_chord(*chord, now, now_ms) || dirty;
    }
    if (app.take_repaint_request()) {
      terminal.invalidate();
      dirty = true;
    }
    if (terminal.width() != grid.width() || terminal.height() != grid.height()) {
      grid.resize(terminal.width(), terminal.height());
      dirty = true;
    }
    // The clock, the ages and the countdown move once a second.
    if (now_ms / 1000 != last_second) {
      last_second = now_ms / 1000;
      dirty = true;
    }

    if (dirty && now - last_draw >= refresh) {
      ScreenModel& model = app.model();
      model.now_ms = now_ms;
      model.utc_offset_s = local_utc_offset_s(now_ms);
      app.update_connection(now, now_ms);
      render_screen(model, grid);
      terminal.draw(grid);
      last_draw = now;
      dirty = false;
      if (confirmation_unseen(app)) {
        // The trader can see it now. What the terminal still holds was typed
        // before: thrown away, with a half-read Esc.
        terminal.flush_input();
        decoder.reset();
        if (model.dialog && model.dialog->kind == Dialog::Kind::Confirm) model.dialog->armed = true;
        if (model.ticket && model.ticket->confirm) model.ticket->armed = true;
      }
    }
  }
  return 0;
}

}  // namespace lodestar::tui
