/*
 * Builds the pieces of a non-interactive ssh run: key files on disk, checked user and host names,
 * quoted remote scripts and the full argument list. A private key is written to its own file in
 * the key folder, and its path can then reach the command through the connection info.
 * batch_command sets the fixed options and lets append_key_and_target add the key, the route, the
 * target and the remote line, in that order. Failures come back as error texts, except in the
 * sweep and the removal of key files, which ignore them.
 */
#include "ssh/ssh.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ssh/hostkey.hpp"
#include "platform/paths.hpp"
#include "base/text.hpp"

namespace ssh {

std::expected<std::filesystem::path, std::string> key_file_dir() {
  auto root = platform::private_temp_root();
  if (!root) return std::unexpected(root.error());
  auto dir = *root / "keys";
  if (auto r = platform::ensure_private_dir(dir, 0700); !r) return std::unexpected(r.error());
  return dir;
}

void sweep_key_files() {
  auto dir = key_file_dir();
  if (!dir) return;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(*dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code rm;
    if (!it->is_directory(rm)) std::filesystem::remove(it->path(), rm);
  }
}

std::expected<std::filesystem::path, std::string> write_private_key(std::string_view key) {
  auto dir = key_file_dir();
  if (!dir) return std::unexpected("Could not create key directory: " + dir.error());
  auto path = *dir / (hostkey::new_request_id() + ".key");
  // O_EXCL and O_NOFOLLOW make the open fail instead of reusing an existing file or following a
  // link; O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string("Could not write key file: ") + std::strerror(errno));
  std::string body(text::trim(key));
  body += '\n';
  // Callers pass errno in as an argument, because the close and the removal here may overwrite it.
  auto fail = [&](int err) -> std::expected<std::filesystem::path, std::string> {
    ::close(fd);
    remove_key_file(path);
    return std::unexpected(std::string("Could not write key file: ") + std::strerror(err));
  };
  // The umask may only take bits away; make the mode exact anyway.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  for (std::size_t off = 0; off < body.size();) {
    // A write may take fewer bytes than offered: if 400 of 1000 go out, the next call starts at
    // 400 with 600 left. A result of zero sets no errno, so EIO stands in for it.
    auto n = ::write(fd, body.data() + off, body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    off += static_cast<std::size_t>(n);
  }
  // A failed close does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    remove_key_file(path);
    return std::unexpected(std::string("Could not write key file: ") + std::strerror(err));
  }
  return path;
}

void remove_key_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

namespace {

// Unicode White_Space code points beyond ASCII, as UTF-8 sequences.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
    "\u202f", "\u205f", "\u3000"};

bool has_space(std::string_view s) {
  for (char c : s)
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  for (auto w : kWideSpaces)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

// C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8; invalid UTF-8 is refused as well.
bool has_control_bytes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C2 85 is refused here, while C2 A0, the no-break space, passes and is left to has_space.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) return true;
  }
  // The lossy conversion changes malformed bytes, so any difference means the input was not valid
  // UTF-8.
  return text::lossy_utf8(s) != s;
}

}  // namespace

std::expected<void, std::string> validate_ssh_token(std::string_view label, std::string_view value) {
  if (value.empty()) return std::unexpected(std::string(label) + " is empty");
  if (value.front() == '-' || has_space(value) || has_control_bytes(value))
    return std::unexpected(std::string(label) + " contains invalid characters");
  return {};
}

namespace {
constexpr std::string_view kExpandPrefix =
    "expand() { case \"$1\" in \"~\") printf %s \"$HOME\";; \"~/\"*) printf %s "
    "\"$HOME/${1#??}\";; *) printf %s \"$1\";; esac; }; ";
}

std::string remote_sh(std::string_view script, const std::vector<std::string>& args) {
  std::string body(kExpandPrefix);
  body += script;
  // The last "sh" becomes $0 of the script, so that the first argument lands in $1.
  std::string line = "sh -c " + sh_quote(body) + " sh";
  for (const auto& a : args) line += " " + sh_quote(a);
  return line;
}

std::expected<void, std::string> append_key_and_target(std::vector<std::string>& args,
                                                      const HostConnectionInfo& info,
                                                      const std::string& remote) {
  if (auto r = validate_ssh_token("Username", info.user); !r) return r;
  if (auto r = validate_ssh_token("Host", info.host); !r) return r;
  // The terminal's own way to the host: its key file and jump chain, so that these runs reach
  // the same host, sign in the same way and check the host keys the terminal's ssh checked.
  // Agent forwarding stays with the terminal.
  auto route = info.options;
  route.agent_forwarding = false;
  // The temporary key file takes the place of the configured key path, so the route's options do
  // not name another one.
  if (info.temp_key_file) route.key_path.reset();
  // The last step that can fail; until here args is untouched, so an error leaves the caller's
  // list as it was.
  auto option_args = ssh_extras::openssh_args(route);
  if (!option_args) return std::unexpected(option_args.error());
  if (info.temp_key_file) {
    args.push_back("-i");
    args.push_back(info.temp_key_file->string());
  }
  args.insert(args.end(), option_args->begin(), option_args->end());
  // Ends the options: ssh reads what follows as the target and the remote command.
  args.push_back("--");
  args.push_back(info.user + "@" + info.host);
  args.push_back(remote);
  return {};
}

std::expected<Command, std::string> batch_command(const HostConnectionInfo& info, const std::string& remote) {
  // With nobody there to answer, BatchMode makes ssh fail instead of asking for a password, and
  // strict checking refuses unknown host keys. ssh keeps the first value it gets for an option, so
  // these precede the route's.
  Command c{"ssh", {"-T", "-p", std::to_string(info.port), "-o", "BatchMode=yes", "-o",
                    "ConnectTimeout=" + std::to_string(kSshConnectTimeoutSecs), "-o",
                    "StrictHostKeyChecking=yes"}};
  if (auto r = append_key_and_target(c.args, info, remote); !r) return std::unexpected(r.error());
  return c;
}

}  // namespace ssh
