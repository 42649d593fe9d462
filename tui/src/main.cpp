// lodestar-tui: parse the command line, run the screen, map the outcome to
// the exit code (2 usage, 1 start-up failure, 0 quit).
#include <clocale>
#include <exception>
#include <iostream>

#include "options.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
  // The wide-character terminal layer needs the user's character set (UTF-8);
  // only LC_CTYPE, so numbers keep being read and written with a '.'.
  std::setlocale(LC_CTYPE, "");
  lodestar::tui::TuiParse parsed =
      lodestar::tui::parse_tui_options(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_code;
  try {
    return lodestar::tui::run_program(*parsed.options);
  } catch (const std::exception& e) {
    // Unwinding has closed the screen (Terminal's destructor) by now.
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
