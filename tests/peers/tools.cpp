/*
 * Gives the test peers their shell commands, file access, quoting and port choice. sh_out() builds
 * on sh_ok() and that on sh(), each adding one step: run, report a failure, trim the end.
 */
#include "peers/tools.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace peers {

RunResult sh(const std::string& command) {
  RunResult r;
  // The parentheses make the redirection cover the whole command, so in "a; b" the errors of both
  // are caught.
  std::string full = "(" + command + ") 2>&1";
  FILE* f = popen(full.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.output.append(buf, n);
  int st = pclose(f);
  // A shell ended by a signal has no exit code and gives -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string sh_ok(const std::string& command) {
  auto r = sh(command);
  // Does not stop the test: the caller goes on with whatever output there is.
  if (r.status != 0) ADD_FAILURE() << "command failed (" << r.status << "): " << command << "\n" << r.output;
  return r.output;
}

std::string sh_out(const std::string& command) {
  auto out = sh_ok(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Moving on by one character counts overlaps: "aa" is found twice in "aaa".
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A file that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text, int mode) {
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope closes the file before its mode is set, so a script is complete and no
    // longer open for writing when it is run.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped one and opens
    // them again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

namespace {

// Free for every address family and address: a forward may listen on 127.0.0.1, ::1 or all.
bool port_free(int port) {
  for (const int family : {AF_INET, AF_INET6}) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    // A family the machine lacks cannot hold the port.
    if (fd < 0) continue;
    int bound;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      // Without this the IPv6 bind could also claim the IPv4 side, and the two checks would not be
      // separate.
      int only = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
    if (bound != 0 && !(family == AF_INET6 && errno == EADDRNOTAVAIL)) return false;
  }
  return true;
}

}  // namespace

int free_port() {
  // Below the kernel's ephemeral range: a port from bind(0) could be handed to another test's
  // listener or outgoing connection between this pick and its use. A random start keeps tests
  // running side by side from picking the same one.
  int low = 32768;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int hi = 0;
    // The first number may have been stored even if the second failed, so the default is put back.
    if (std::fscanf(f, "%d %d", &low, &hi) != 2) low = 32768;
    std::fclose(f);
  }
  const int first = 10000;
  // With a low of 32768 the picks run from 10000 to 32767. Fewer than 1000 candidates, or 200
  // misses, lead to the kernel's choice below.
  if (low - first >= 1000) {
    thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> in(first, low - 1);
    for (int tries = 0; tries < 200; ++tries)
      if (const int port = in(pick); port_free(port)) return port;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  // The port is not reserved, so the caller should bind it soon.
  return port;
}

}  // namespace peers
