#pragma once
// Signing keys, signatures and packages for the updater's tests, made with Debian's minisign and
// Python's tarfile, as a vendor's release scripts would.
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "peers/https_peer.hpp"
#include "test_paths.hpp"

namespace updatetest {

namespace fs = std::filesystem;

inline std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

inline std::string base64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct Key {
  fs::path secret, pub;
  std::string pubkey;  // Base64 of the public-key file, as the build setting holds it
};

inline Key make_key(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  Key k{dir / (name + ".key"), dir / (name + ".pub"), {}};
  sh("minisign -G -W -f -p " + quote(k.pub.string()) + " -s " + quote(k.secret.string()) + " >/dev/null");
  k.pubkey = base64(read(k.pub));
  return k;
}

// The key the test programs were built with.
inline Key build_key() {
  const fs::path dir = QUENVEL_UPDATE_TEST_KEY_DIR;
  return {dir / "test.key", dir / "test.pub", base64(read(dir / "test.pub"))};
}

// The Base64 of the .minisig file for `file`, with `comment` as its trusted comment.
inline std::string sign(const Key& k, const fs::path& file, const std::string& comment, bool legacy = false) {
  const fs::path sig = file.string() + ".minisig";
  fs::remove(sig);
  sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(k.secret.string()) + " -m " +
     quote(file.string()) + " -x " + quote(sig.string()) + " -t " + quote(comment) + " >/dev/null");
  return base64(read(sig));
}

// A gzip tar at `out` of `entries`: (name, kind, content) with kind "file", "exe", "dir",
// "symlink" (content is the target) or "hardlink".
struct TarEntry {
  std::string name, kind, content;
};
inline std::string py(const std::string& s) { return nlohmann::json(s).dump(); }
// Gzip tars of `entries` each, made by one Python run: (name, kind, content) with kind "file",
// "exe", "dir", "symlink" or "hardlink" (content is the target) or "fifo".
inline void make_tars(const std::vector<std::pair<fs::path, std::vector<TarEntry>>>& tars) {
  std::string code = "import io,tarfile\n";
  for (const auto& [out, entries] : tars) {
    code += "t=tarfile.open(" + py(out.string()) + ",'w:gz')\n";
    for (const auto& e : entries) {
      code += "i=tarfile.TarInfo(" + py(e.name) + ")\n";
      if (e.kind == "dir") code += "i.type=tarfile.DIRTYPE;i.mode=0o755;t.addfile(i)\n";
      else if (e.kind == "symlink") code += "i.type=tarfile.SYMTYPE;i.linkname=" + py(e.content) + ";t.addfile(i)\n";
      else if (e.kind == "hardlink") code += "i.type=tarfile.LNKTYPE;i.linkname=" + py(e.content) + ";t.addfile(i)\n";
      else if (e.kind == "fifo") code += "i.type=tarfile.FIFOTYPE;t.addfile(i)\n";
      else
        code += "d=" + py(e.content) + ".encode();i.size=len(d);i.mode=" + std::string(e.kind == "exe" ? "0o755" : "0o644") +
                ";t.addfile(i,io.BytesIO(d))\n";
    }
    code += "t.close()\n";
  }
  if (tars.empty()) return;
  const fs::path script = tars.front().first.string() + ".py";
  write(script, code);
  sh("python3 " + quote(script.string()));
}
inline void make_tar(const fs::path& out, const std::vector<TarEntry>& entries) { make_tars({{out, entries}}); }

// A gzip tar of the folder `tree` (names relative to it), as a release script packs an install.
inline void pack_tree(const fs::path& tree, const fs::path& out) {
  sh("tar -C " + quote(tree.string()) + " -I 'gzip -1' -cf " + quote(out.string()) + " .");
}

inline const std::string kHost = "updates.quenvel.app";

// The update host answered by one HTTPS server behind a CONNECT proxy, with a test CA; each test
// scripts the answers by request target.
class UpdatePeers {
 public:
  explicit UpdatePeers(const fs::path& dir)
      : ca_(dir, "update-ca"),
        https_(ca_.issue("updates", {kHost}), [this](const peers::HttpRequest& r) { return answer(r); }),
        proxy_(https_.port()) {}
  std::vector<std::string> env() const {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    return {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "no_proxy=", "NO_PROXY=", "all_proxy=", "ALL_PROXY=",
            "SSL_CERT_FILE=" + ca_.cert().string(), "SSL_CERT_DIR="};
  }
  // For a test that drives the updater library in its own process.
  void use_in_this_process() const {
    for (const auto& kv : env()) {
      auto eq = kv.find('=');
      ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
  void script(std::map<std::string, peers::HttpAnswer> answers) {
    std::lock_guard lk(m_);
    answers_ = std::move(answers);
    https_.clear();
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : https_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  peers::HttpAnswer answer(const peers::HttpRequest& r) {
    std::lock_guard lk(m_);
    auto it = answers_.find(r.target);
    return it == answers_.end() ? peers::HttpAnswer{404, "no such file", "text/plain"} : it->second;
  }
  std::mutex m_;
  std::map<std::string, peers::HttpAnswer> answers_;
  peers::TestCa ca_;
  peers::HttpsPeer https_;
  peers::ConnectProxy proxy_;
};

// A manifest offering `version` for this platform.
inline std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"notes", "Fixes"},
                        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

}  // namespace updatetest
