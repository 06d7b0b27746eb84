/*
 * Builds the configuration from constants and turns parts of it into usable form. make_context
 * takes the built-in settings, parses their version and attaches the assets and the command
 * grants; content_security_policy later joins the policy pairs into a header value for each HTML
 * document.
 */
#include "shell/config.hpp"

#include <charconv>

#include "shell/assets.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"

namespace shell {

AppConfig builtin_config() {
  AppConfig c;
  c.windows.push_back(WindowConfig{});
  c.csp = {
      {"base-uri", "'self'"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:* "
       "ws://localhost:*"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' blob: data:"},
      {"object-src", "'none'"},
      // Compiling WebAssembly only (the picture decoders); string eval stays refused.
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  // The endpoint and key are the program's build settings, set by its entry point (app/main.cpp).
  return c;
}

SemVer parse_version(std::string_view v) {
  SemVer s;
  unsigned* parts[] = {&s.major, &s.minor, &s.patch};
  const char* p = v.data();
  const char* end = v.data() + v.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // The first two numbers must be followed by a dot and the third must end the text: "1.2.3"
    // passes, while "1.2", "1.2.3-beta" and a number too large for unsigned are fatal.
    if (ec != std::errc{} || (i < 2 && (next == end || *next != '.')) || (i == 2 && next != end))
      fatal("invalid version " + std::string(v));
    p = next + (i < 2 ? 1 : 0);
  }
  return s;
}

AppContext make_context(const AssetStore& assets) {
  AppContext ctx;
  ctx.config = builtin_config();
  ctx.package.version = parse_version(ctx.config.version);
  // Only the address is kept, so the store must outlive the context.
  ctx.assets = &assets;
  // The empty deleter lets a shared_ptr refer to an object it does not own; the default one would
  // delete it.
  ctx.authority = std::shared_ptr<const CommandAuthority>(&builtin_authority(), [](auto*) {});
  return ctx;
}

std::string content_security_policy(const std::vector<std::pair<std::string, std::string>>& csp,
                                    const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& [name, sources] : csp) {
    std::string value = sources;
    if (name == "script-src" && !script_hashes.empty()) {
      // 'self' first, then the hashes, then the rest of the configured sources.
      std::string_view rest = value;
      // Removes the six characters of 'self' so that it is not written twice. With one hash H,
      // "'self' 'wasm-unsafe-eval'" becomes "'self' H 'wasm-unsafe-eval'".
      if (rest.starts_with("'self'")) rest.remove_prefix(6);
      rest = text::trim_chars(rest, " ");
      std::string ordered = "'self'";
      for (const auto& h : script_hashes) ordered += " " + h;
      if (!rest.empty()) ordered += " " + std::string(rest);
      value = std::move(ordered);
    }
    if (!out.empty()) out += "; ";
    out += name + " " + value;
  }
  return out;
}

}  // namespace shell
