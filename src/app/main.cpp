#include "app/lib.hpp"
#include "base/fatal.hpp"

// The build's settings for this program (CMakeLists.txt); a build without a key has no updates.
#ifdef QUENVEL_UPDATE_KEY_HEADER
#include QUENVEL_UPDATE_KEY_HEADER
#endif
#ifndef QUENVEL_PROGRAM_VERSION
#define QUENVEL_PROGRAM_VERSION QUENVEL_VERSION
#endif
#ifndef QUENVEL_UPDATE_ENDPOINT
#define QUENVEL_UPDATE_ENDPOINT ""
#endif
#ifndef QUENVEL_UPDATE_PUBKEY
#define QUENVEL_UPDATE_PUBKEY ""
#endif

int main(int argc, char** argv) {
  shell::install_crash_handlers();
  int code = 101;
  const lib::BuildSettings build{QUENVEL_PROGRAM_VERSION, QUENVEL_UPDATE_ENDPOINT, QUENVEL_UPDATE_PUBKEY};
  // A fatal error on the main thread before the loop takes over ends the process with 101.
  shell::catch_panic([&] { code = lib::run(argc, argv, build); });
  return code;
}
