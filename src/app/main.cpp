#include "app/lib.hpp"
#include "base/fatal.hpp"

int main(int argc, char** argv) {
  shell::install_crash_handlers();
  int code = 101;
  // A fatal error on the main thread before the loop takes over ends the process with 101.
  shell::catch_panic([&] { code = lib::run(argc, argv); });
  return code;
}
