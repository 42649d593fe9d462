#include <cstdio>

int main() {
  std::puts("lodestar-cli");
  return 0;
}
