/*
 * Wraps ncurses for the screen; NCURSES_WIDECHAR is set before curses.h so its wide-character
 * calls (cchar_t, wget_wch, setcchar) are declared. open() checks that both ends are terminals,
 * saves the terminal modes, makes a screen on stdout/stdin and installs the crash restore before
 * changing input modes and colour pairs. draw() copies a Grid to the screen, sending only cells
 * that differ from the last grid shown unless a full repaint is due, and read_keys() drains the
 * non-blocking wget_wch into KeyEvents. close(), also run by the destructor, ends curses once;
 * drawing and reading do nothing after it.
 */
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "terminal/terminal.hpp"

#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/signals.hpp"

namespace lodestar::tui {

namespace {

SCREEN* as_screen(void* p) {
  return static_cast<SCREEN*>(p);
}

// The terminal's own strings for leaving the screen, for the crash handler.
std::string reset_sequence() {
  std::string out;
  // The terminfo strings that reset attributes, show the cursor, leave keypad-transmit mode and
  // leave the alternate screen, concatenated in that order.
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* value = tigetstr(cap);
    // tigetstr returns null for an absent capability and (char*)-1 for a name that is not a string
    // capability; both are skipped.
    if (value != nullptr && value != reinterpret_cast<char*>(-1)) out += value;
  }
  return out;
}

attr_t curses_attrs(std::uint8_t bits) {
  attr_t a = A_NORMAL;
  if (bits & kAttrBold) a |= A_BOLD;
  if (bits & kAttrReverse) a |= A_REVERSE;
  if (bits & kAttrDim) a |= A_DIM;
  if (bits & kAttrUnderline) a |= A_UNDERLINE;
  return a;
}

std::optional<SpecialKey> special_of(wint_t code) {
  // Relies on F1..F12 being consecutive in SpecialKey: KEY_F(5) gives F1 + 4, which is F5.
  if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(12))) {
    return static_cast<SpecialKey>(static_cast<int>(SpecialKey::F1) +
                                   static_cast<int>(code - KEY_F(1)));
  }
  switch (code) {
    case KEY_UP:
      return SpecialKey::Up;
    case KEY_DOWN:
      return SpecialKey::Down;
    case KEY_LEFT:
      return SpecialKey::Left;
    case KEY_RIGHT:
      return SpecialKey::Right;
    case KEY_HOME:
      return SpecialKey::Home;
    case KEY_END:
      return SpecialKey::End;
    case KEY_PPAGE:
      return SpecialKey::PageUp;
    case KEY_NPAGE:
      return SpecialKey::PageDown;
    case KEY_IC:
      return SpecialKey::Insert;
    case KEY_DC:
      return SpecialKey::Delete;
    case KEY_BACKSPACE:
      return SpecialKey::Backspace;
    case KEY_ENTER:
      return SpecialKey::Enter;
    case KEY_BTAB:
      return SpecialKey::BackTab;
    case KEY_RESIZE:
      return SpecialKey::Resize;
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::open(const Theme& configured, int saved_stderr) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return Error::io("standard input and output must be a terminal");
  }
  termios saved{};
  // Taken before newterm changes the modes, so the crash handler can put back what the shell had.
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return Error::io("cannot read the terminal modes");

  std::unique_ptr<Terminal> term(new Terminal());
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    const char* name = std::getenv("TERM");
    // An unset TERM is shown as "TERM=)".
    return Error::io(std::string("cannot open the terminal (TERM=") + (name ? name : "") + ")");
  }
  set_term(screen);
  term->screen_ = screen;
  term->open_ = true;
  // Installed as soon as a screen exists, before cbreak and the other mode changes below, so a
  // crash from here on restores the terminal.
  install_crash_restore(saved, reset_sequence(), saved_stderr);

  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // Makes wget_wch return ERR at once when no key is waiting, which is how read_keys knows to
  // stop.
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  // The same delay KeyDecoder uses for pairing Esc with a following key.
  set_escdelay(static_cast<int>(kEscapeDelay.count()));
  curs_set(0);

  const bool colours = has_colors();
  if (colours) {
    start_color();
    use_default_colors();
  }
  term->theme_ = &effective_theme(configured, no_color_requested(std::getenv("NO_COLOR")), colours);
  if (term->theme_->uses_color) {
    // One colour pair per role, numbered by color_pair_number, which draw() selects again per
    // cell.
    for (std::size_t i = 0; i < kRoleCount; ++i) {
      const auto role = static_cast<Role>(i);
      const RoleStyle& style = term->theme_->style(role);
      init_pair(color_pair_number(role), style.fg, style.bg);
    }
  }
  return term;
}

Terminal::~Terminal() {
  close();
}

void Terminal::close() {
  if (!open_) return;
  open_ = false;
  endwin();
  delscreen(as_screen(screen_));
  screen_ = nullptr;
  std::fflush(stdout);
}

int Terminal::input_fd() const {
  return STDIN_FILENO;
}

int Terminal::width() const {
  return getmaxx(stdscr);
}

int Terminal::height() const {
  return getmaxy(stdscr);
}

void Terminal::invalidate() {
  repaint_ = true;
}

void Terminal::draw(const Grid& grid) {
  if (!open_) return;
  // A size change or invalidate() forces every cell to be sent; clearok on curscr makes the next
  // refresh clear and redraw the whole screen rather than trust its contents.
  const bool all = repaint_ || grid.width() != shown_.width() || grid.height() != shown_.height();
  if (all) clearok(curscr, TRUE);
  // Clipped to the smaller of grid and terminal, so a grid larger than a just-shrunk terminal
  // never writes off-screen.
  const int w = std::min(grid.width(), width());
  const int h = std::min(grid.height(), height());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Cell& cell = grid.at(x, y);
      // The right half of a wide character is covered by the character drawn at its head, so it
      // gets no cell of its own.
      if (cell.ch == Cell::kWideTail) continue;
      if (!all && cell == shown_.at(x, y)) continue;
      const RoleStyle& role = theme_->style(cell.style.role);
      wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
      cchar_t out;
      // Pair 0 is the terminal's default colours, used when the theme has no colour.
      const short pair = theme_->uses_color ? color_pair_number(cell.style.role) : 0;
      setcchar(&out, text, curses_attrs(role.attrs | cell.style.attrs), pair, nullptr);
      // The bottom-right cell reports an error (the cursor cannot move past
      // it) yet is drawn.
      mvwadd_wch(stdscr, y, x, &out);
    }
  }
  // The copy is what the next draw compares against; with the flag cleared, only changed cells are
  // sent after this.
  shown_ = grid;
  repaint_ = false;
  // Both calls together refresh stdscr and send the output to the terminal in one update.
  wnoutrefresh(stdscr);
  doupdate();
}

void Terminal::read_keys(std::vector<KeyEvent>& out, std::size_t limit) {
  if (!open_) return;
  // At most `limit` events per call, so a flood of input cannot keep the caller here indefinitely.
  for (std::size_t n = 0; n < limit; ++n) {
    wint_t ch = 0;
    const int got = wget_wch(stdscr, &ch);
    if (got == ERR) return;
    KeyEvent key = KeyEvent::character(static_cast<char32_t>(ch));
    if (got == KEY_CODE_YES) {
      auto special = special_of(ch);
      // A key code with no SpecialKey is dropped, yet still counts toward `limit`.
      if (!special) continue;
      key = KeyEvent::named(*special);
    }
    key.at = std::chrono::steady_clock::now();
    out.push_back(key);
  }
}

// Discards keys typed ahead that curses has not yet returned.
void Terminal::flush_input() {
  if (open_) flushinp();
}

}  // namespace lodestar::tui
