#pragma once
// The built-in configuration: identity, the main window, the content security policy and the
// updater settings. Nothing is read from a file at run time.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/permissions.hpp"

namespace shell {

class AssetStore;

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Quenvel";
  double width = 1280, height = 820;
  double min_width = 720, min_height = 480;
  bool center = false;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorations = false;  // the page draws the title bar
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false, maximized = false;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = false;  // drags reach the page as HTML drag and drop
  bool incognito = false;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // minisign public key file, Base64
  bool require_signed_version = true;
  std::string install_mode = "passive";
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name = "Quenvel";
  SemVer version;
  std::string authors = "Quenvel";
  std::string description = "Quenvel - SSH client";
  std::string package_name = "quenvel";
};

struct AppConfig {
  std::string product_name = "Quenvel";
  std::string version = QUENVEL_VERSION;
  std::string identifier = "com.brastonel.client";
  std::vector<WindowConfig> windows;
  std::vector<std::pair<std::string, std::string>> csp;  // directive, sources
  std::string dev_url = "http://localhost:1420";
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons;
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const AssetStore* assets = nullptr;
  // The resolved grants; a context without them lets no call through.
  std::shared_ptr<const CommandAuthority> authority;
};

AppConfig builtin_config();
SemVer parse_version(std::string_view v);  // fatal on a malformed constant
AppContext make_context(const AssetStore& assets);

// The header value: "name sources" joined by "; ", with the document's script hashes after
// "'self'" in script-src.
std::string content_security_policy(const std::vector<std::pair<std::string, std::string>>& csp,
                                    const std::vector<std::string>& script_hashes);

}  // namespace shell
