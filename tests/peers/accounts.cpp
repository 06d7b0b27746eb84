#include "peers/accounts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "peers/tools.hpp"

namespace peers {

Account account(const std::string& name, const std::string& shell) {
  // Test processes run side by side: one makes the account, the others wait for it.
  int lock = ::open("/tmp/quenvel-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  if (sh("id " + q(name) + " >/dev/null 2>&1").status != 0) sh_ok("useradd -m -s " + q(shell) + " " + q(name));
  else sh_ok("usermod -s " + q(shell) + " " + q(name));
  // "*" signs in with keys only; useradd's "!" is a locked account, which sshd refuses.
  sh_ok("usermod -p '*' " + q(name));
  if (lock >= 0) ::close(lock);
  auto home = sh_ok("getent passwd " + q(name) + " | cut -d: -f6");
  while (!home.empty() && home.back() == '\n') home.pop_back();
  return {name, home};
}

AccountDir::AccountDir(const Account& a, const std::string& name) {
  path_ = a.home / (name + "-" + std::to_string(::getpid()));
  sh("rm -rf " + q(path_.string()));
  sh_ok("mkdir -p " + q(path_.string()) + " && chown " + q(a.name) + ": " + q(path_.string()));
}

AccountDir::~AccountDir() {
  // Folders a test made unreadable go too.
  sh("chmod -R u+rwx " + q(path_.string()) + " 2>/dev/null; rm -rf " + q(path_.string()));
}

}  // namespace peers
