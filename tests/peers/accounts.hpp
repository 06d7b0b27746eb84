#pragma once
// Local accounts with a chosen login shell, for tests that need a server-side user other than
// root (file modes that bind, a shell of its own). Made once per machine and reused.
#include <filesystem>
#include <string>

namespace peers {

struct Account {
  std::string name;
  std::filesystem::path home;
};
// The account, created with `shell` (and a home) when missing; it can sign in with a key.
Account account(const std::string& name, const std::string& shell);

// A folder of this process in the account's home, owned by the account, removed with the object.
class AccountDir {
 public:
  AccountDir(const Account& a, const std::string& name);
  ~AccountDir();
  AccountDir(const AccountDir&) = delete;
  AccountDir& operator=(const AccountDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace peers
