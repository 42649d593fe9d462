// The real terminal, through ncurses (wide-character build): opening and
// restoring it, copying the in-memory grid to it (only the cells that changed
// since the previous copy), and reading keys. The only file that knows curses.
#pragma once

#include <memory>
#include <vector>

#include "keys/keys.hpp"
#include "lodestar/core/error.hpp"
#include "view/grid.hpp"
#include "view/theme.hpp"

namespace lodestar::tui {

class Terminal {
 public:
  // Opens the screen on standard input/output, which must be a terminal.
  // The theme drawn with is `configured`, or mono under NO_COLOR or without
  // colours. `saved_stderr` (or -1) is put back on fd 2 by the crash handler.
  static Result<std::unique_ptr<Terminal>> open(const Theme& configured, int saved_stderr);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Ends the screen and puts the terminal modes back. Idempotent.
  void close();

  // The descriptor to poll for input.
  int input_fd() const;
  int width() const;
  int height() const;
  const Theme& theme() const { return *theme_; }

  // Copies `grid` to the terminal: every cell after a size change or
  // invalidate(), otherwise only the cells that differ from the last copy.
  void draw(const Grid& grid);
  // The next draw repaints every cell (Ctrl+L, after anything else wrote).
  void invalidate();

  // Throws away every key typed but not read yet.
  void flush_input();

  // Appends every key available now, without waiting (at most `limit`).
  void read_keys(std::vector<KeyEvent>& out, std::size_t limit = 256);

 private:
  Terminal() = default;

  void* screen_ = nullptr;  // SCREEN*
  const Theme* theme_ = nullptr;
  Grid shown_;
  bool repaint_ = true;
  bool open_ = false;
};

}  // namespace lodestar::tui
