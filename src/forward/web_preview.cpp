/*
 * Opens web pages in preview windows and lets commands navigate, resize and inspect them by label.
 * An address is parsed with libcurl and refused when it isn't http or https, or when it points at
 * the application's own loopback port; the same rule is handed to the window for later pages.
 * Opening runs on the main loop, where a window gets a numbered label, a token for its toolbar and
 * callbacks that record page loads in the shared WebPreviewState. Later commands check the label
 * through page_webview before they use the window module. Destroying a window removes its token
 * and its record again.
 */
#include "forward/web_preview.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "shell/links.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/preview_geometry.hpp"
#include "shell/window.hpp"
#include "shell/window_module.hpp"
#include "forward/web_preview_main.hpp"

namespace web_preview {

namespace geo = shell::preview;

namespace {

constexpr std::string_view kOwnAddress = " is part of Quenvel itself and can't be previewed";
// A window larger than this is no window the toolkit can make.
constexpr double kMaxSide = 32767;

// text is the whole address as libcurl writes it back, which is what gets loaded. port stays empty
// when no usable number was found.
struct ParsedUrl {
  std::string text, scheme, host;
  std::optional<uint16_t> port;
};

// Copies the part out and frees libcurl's buffer. A missing part and a failed call both give an
// empty string, so callers test for emptiness.
std::string curl_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::unexpected(std::string("out of memory"));
  // Lets schemes that libcurl doesn't support parse as well, so preview_target can refuse them
  // with its own message.
  const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  ParsedUrl p;
  p.text = curl_part(h.get(), CURLUPART_URL);
  p.scheme = text::ascii_lower(curl_part(h.get(), CURLUPART_SCHEME));
  p.host = curl_part(h.get(), CURLUPART_HOST);
  const std::string port = curl_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port.empty()) {
    const long v = std::strtol(port.c_str(), nullptr, 10);
    // A number outside 1 to 65535 leaves the port unset, and an unset port equals no application
    // port.
    if (v > 0 && v <= 65535) p.port = static_cast<uint16_t>(v);
  }
  return p;
}

bool web_scheme(const ParsedUrl& p) {
  return (p.scheme == "http" || p.scheme == "https") && !p.host.empty();
}

// Judges the text alone, without a name lookup. It expects lower case and no trailing dots, which
// is_app_host sees to, and an IPv6 address in brackets.
bool loopback_host(std::string host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    // The brackets are cut off first, as inet_pton doesn't take them: "[::1]" has five characters
    // and leaves "::1".
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  const uint32_t v = ntohl(a4.s_addr);
  return (v >> 24) == 127 || v == 0;
}


// --- commands -------------------------------------------------------------------------------

struct OpenArgs {
  // The one value that isn't optional; open_window fills in default sizes and a title for the
  // others.
  std::string url;
  std::optional<double> width, height;
  std::optional<std::string> title;
  // Ties the argument names of the command to the members, so a changed string here changes what
  // callers have to send.
  static constexpr auto fields() {
    return std::tuple{shell::arg("url", &OpenArgs::url), shell::arg("width", &OpenArgs::width),
                      shell::arg("height", &OpenArgs::height),
                      shell::arg("title", &OpenArgs::title)};
  }
};

struct LabelArgs {
  std::string label;
  static constexpr auto fields() { return std::tuple{shell::arg("label", &LabelArgs::label)}; }
};

struct NavigateArgs {
  std::string label, url;
  static constexpr auto fields() {
    return std::tuple{shell::arg("label", &NavigateArgs::label),
                      shell::arg("url", &NavigateArgs::url)};
  }
};

struct HistoryArgs {
  // One of "back", "forward" or "reload"; the command refuses other words.
  std::string label, action;
  static constexpr auto fields() {
    return std::tuple{shell::arg("label", &HistoryArgs::label),
                      shell::arg("action", &HistoryArgs::action)};
  }
};

struct SizeArgs {
  std::string label;
  double width = 0, height = 0;
  static constexpr auto fields() {
    return std::tuple{shell::arg("label", &SizeArgs::label),
                      shell::arg("width", &SizeArgs::width),
                      shell::arg("height", &SizeArgs::height)};
  }
};

// Gives the fallback for a missing side, otherwise the value limited to smallest..kMaxSide and cut
// to a whole number. The limit comes before the cast because a double too large for int can't be
// converted: 1e10 becomes 32767.
int side(std::optional<double> given, int smallest, int fallback) {
  if (!given) return fallback;
  return static_cast<int>(std::clamp(*given, static_cast<double>(smallest), kMaxSide));
}

// Destroyed at once: a close request would wait for an idle turn of the loop, which may come
// only after the program's state is gone, and the windows' callbacks reach into that state.
void close_every_preview() {
  if (!module()) return;
  // Labels without the preview form are passed over, so this leaves other windows alone.
  for (const auto& label : module()->labels())
    if (is_preview_label(label)) (void)shell::window_op(label, shell::WindowOp::Destroy);
}

// On the main thread: builds the window and its views and records the page.
std::expected<std::string, std::string> open_window(shell::App& app, const std::string& target,
                                                    const OpenArgs& a) {
  auto& state = app.state<WebPreviewState>();
  // exchange returns the old value, so the closing hook goes in at most once however many previews
  // are opened.
  if (!state.main_hook_installed.exchange(true) && shell::window_exists("main"))
    shell::when_main_window_closes(close_every_preview);
  // The counter only goes up, also when opening fails, so the label of a closed window isn't
  // handed to the next one. The first window is "webpreview-1" and its toolbar "webpreview-1-bar".
  const std::string label = std::string(kLabelPrefix) + std::to_string(++state.window_counter);
  const std::string bar = bar_label(label);
  const int width = side(a.width, geo::kMinPageWidth, geo::kDefaultPageWidth);
  const int height = side(a.height, geo::kMinPageHeight, geo::kDefaultPageHeight);
  // A blank title counts as none, and the address takes its place.
  const std::string title =
      a.title && !text::is_blank(*a.title) ? *a.title : target;
  if (!module())
    return std::unexpected(std::string(kOpenFailed) +
                           "preview windows need a display, and this Quenvel runs without one");

  const std::string origin = app.origin();
  const uint16_t port = app.port();
  shell::PreviewSpec spec;
  spec.label = label;
  spec.title = "Preview - " + title;
  spec.page_width = width;
  spec.page_height = height;
  spec.origin = origin;
  // The bridge token is issued for the toolbar's label. The page view shows outside content and
  // gets neither the token nor this script.
  spec.toolbar_script = shell::bridge_init_script(bar, app.tokens().token_for(bar), origin) +
                        start_data_script(label, target, origin);
  spec.page_url = target;
  // preview_target has checked the first address only; this gives the module the same rule for
  // later ones.
  spec.allowed = [port](const std::string& url) { return is_allowed_page(url, port); };
  // Replaces the whole record on a load event. The state is held by reference, so it must outlive
  // the window.
  spec.on_load = [&state, label](const std::string& url, bool loading) {
    (void)state.pages.with([&](auto& pages) { pages[label] = PageState{url, loading}; });
  };
  // A page that asks for a new window is sent to the external opener instead of getting another
  // preview.
  spec.on_new_window = [](const std::string& url) { (void)links::open_external_url(url); };
  // Takes back what opening set up, the toolbar's token and the page record, so both go with the
  // window.
  spec.on_destroyed = [&app, &state, label, bar] {
    app.tokens().forget(bar);
    (void)state.pages.with([&](auto& pages) { pages.erase(label); });
  };
  // No window came of it, so the token issued for the toolbar is taken back by hand.
  if (auto made = module()->open_preview(std::move(spec)); !made) {
    app.tokens().forget(bar);
    return std::unexpected(std::string(kOpenFailed) + made.error());
  }
  // Recorded as loading from the start, so a state query before the first load event gets the
  // target address and not an empty one.
  auto recorded =
      state.pages.with([&](auto& pages) { pages[label] = PageState{target, true}; });
  if (!recorded) return std::unexpected(recorded.error());
  return label;
}

// Puts the answer together from two sources: the record left by load events, and what the module
// says about the page right now. The module's address wins where it has one.
shell::CommandResult state_of(shell::CommandCall& call, const std::string& label) {
  shell::App& app = call.app;
  if (auto found = page_webview(label); !found) return shell::command_error(found.error());
  // The record is copied under the lock and changed outside it. A label with no record gives an
  // empty state, not an error.
  auto copy = app.state<WebPreviewState>().pages.with([&](auto& pages) {
    auto it = pages.find(label);
    return it == pages.end() ? PageState{} : it->second;
  });
  if (!copy) return shell::command_error(copy.error());
  if (auto uri = module()->page_uri(label)) copy->url = *uri;
  // A step through the history is loading from the call on; its start event comes later, and
  // until then the last page's finish would read as this one's.
  if (module()->page_loading(label)) copy->loading = true;
  nlohmann::ordered_json j;
  // The JSON library throws on invalid UTF-8 when it writes text, so bad bytes are replaced first.
  j["url"] = text::lossy_utf8(copy->url);
  j["loading"] = copy->loading;
  // The record keeps its key order.
  call.responder->answer_json_text(j.dump());
  // The responder already has the reply, so there is no value left to return.
  return nullptr;
}

// Lets the system pick a loopback port, reads its number and closes the socket. The number was
// free at that moment but isn't reserved, so the caller should use it soon.
std::expected<uint16_t, std::string> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Zeroed, so the port stays 0, which asks the kernel to choose one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The result, error text included, is settled before close, which could change errno.
  std::expected<uint16_t, std::string> out = std::unexpected(std::string());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    out = std::unexpected(std::string(std::strerror(errno)));
  else
    out = ntohs(addr.sin_port);
  ::close(fd);
  return out;
}

}  // namespace

shell::WindowModule* module() { return shell::window_module(); }

// Commands call this before they use module() directly: success also proves that the module is
// loaded, and without that check the pointer could be null.
std::expected<void, std::string> page_webview(const std::string& label) {
  if (!is_preview_label(label)) return std::unexpected(std::string("Unknown preview"));
  if (!module() || !module()->has_page_view(label))
    return std::unexpected(std::string(kPreviewClosed));
  return {};
}

// Tests the form, not whether the window exists. "webpreview-3" passes and "webpreview-a/b"
// doesn't; toolbar and page labels share the prefix and pass as well.
bool is_preview_label(std::string_view label) {
  return label.starts_with(kLabelPrefix) && label.find_first_of("/\\") == std::string_view::npos;
}
std::string bar_label(std::string_view label) { return std::string(label) + "-bar"; }
std::string page_label(std::string_view label) { return std::string(label) + "-page"; }

// With the application on 8000, "LOCALHOST." and port 8000 match, since case and final dots don't
// change the name. Port 3000 on the same host doesn't match, which leaves forwarded web apps open
// to preview.
bool is_app_host(std::string_view host, std::optional<uint16_t> port, uint16_t app_port) {
  std::string h = text::ascii_lower(host);
  while (h.ends_with('.')) h.pop_back();
  return port == app_port && loopback_host(h);
}

std::expected<std::string, std::string> preview_target(std::string_view text, uint16_t app_port) {
  const std::string trimmed(text::trim(text));
  const std::string full =
      trimmed.find("://") == std::string::npos ? "http://" + trimmed : trimmed;
  auto parsed = parse_url(full);
  if (!parsed) return std::unexpected("Invalid address " + trimmed + ": " + parsed.error());
  if (!web_scheme(*parsed))
    return std::unexpected("Only http and https addresses can be previewed: " + trimmed);
  if (is_app_host(parsed->host, parsed->port, app_port))
    return std::unexpected(trimmed + std::string(kOwnAddress));
  return parsed->text;
}

// Refuses whatever can't be parsed, and addresses such as "about:blank" that aren't web pages.
bool is_allowed_page(std::string_view url, uint16_t app_port) {
  auto parsed = parse_url(std::string(url));
  return parsed && web_scheme(*parsed) && !is_app_host(parsed->host, parsed->port, app_port);
}

// Writes the values as JSON, which doubles as script literals, so quotes or backslashes in an
// address can't end the string early.
std::string start_data_script(const std::string& label, const std::string& url,
                              const std::string& origin) {
  nlohmann::ordered_json start;
  start["label"] = label;
  start["url"] = url;
  // Our page only: a view that somehow left it learns nothing.
  return "if (location.origin === " + nlohmann::json(origin).dump() + ") {\n"
         "  window.__QUENVEL_WEB_PREVIEW__ = " + start.dump() + ";\n}\n";
}

void register_commands(shell::Registrar& r) {
  r.async<OpenArgs>("web_preview_open", [](shell::CommandCall& call, OpenArgs& a)
                                            -> boost::asio::awaitable<shell::CommandResult> {
    auto target = preview_target(a.url, call.app.port());
    if (!target) co_return shell::command_error(target.error());
    shell::App* app = &call.app;
    // Copies shared with the posted step. When the wait for the main loop runs out, the command
    // ends while that step may still be queued, and it must not refer to the command's own
    // arguments then.
    auto work = std::make_shared<std::pair<std::string, OpenArgs>>(*target, a);
    // The wait takes place on the blocking pool, which leaves the main loop free to run
    // open_window.
    auto opening = on_main_loop_awaitable<std::string>(
        *app, [app, work] { return open_window(*app, work->first, work->second); });
    auto made = co_await std::move(opening);
    if (!made) co_return shell::command_error(made.error());
    co_return nlohmann::json(*made);
  });

  r.sync<LabelArgs>("web_preview_state", [](shell::CommandCall& call, LabelArgs& a) {
    return state_of(call, a.label);
  });

  r.sync<NavigateArgs>("web_preview_navigate", [](shell::CommandCall& call, NavigateArgs& a)
                                                   -> shell::CommandResult {
    // The address is checked before the label, so a bad address is reported even when the window
    // is gone.
    auto target = preview_target(a.url, call.app.port());
    if (!target) return shell::command_error(target.error());
    if (auto found = page_webview(a.label); !found) return shell::command_error(found.error());
    if (auto r = module()->page_act(a.label, shell::PreviewAct::Load, *target); !r)
      return shell::command_error(r.error());
    // Answers with the normalised address, which may differ from the text that was sent.
    return nlohmann::json(*target);
  });

  r.sync<HistoryArgs>("web_preview_history", [](shell::CommandCall&, HistoryArgs& a)
                                                 -> shell::CommandResult {
    if (auto found = page_webview(a.label); !found) return shell::command_error(found.error());
    // Starts out as success, but each known action overwrites it and an unknown one returns early.
    std::expected<void, std::string> done;
    if (a.action == "back")
      done = module()->page_act(a.label, shell::PreviewAct::Back, {});
    else if (a.action == "forward")
      done = module()->page_act(a.label, shell::PreviewAct::Forward, {});
    else if (a.action == "reload")
      done = module()->page_act(a.label, shell::PreviewAct::Reload, {});
    else
      return shell::command_error("Unknown action " + a.action);
    return shell::done(done);
  });

  r.sync<SizeArgs>("web_preview_set_size", [](shell::CommandCall&, SizeArgs& a)
                                               -> shell::CommandResult {
    if (auto found = page_webview(a.label); !found) return shell::command_error(found.error());
    if (!shell::window_exists(a.label)) return shell::command_error(std::string(kPreviewClosed));
    // Both sides are plain numbers here, so the fallback of 0 isn't used and small values rise to
    // the smallest page size.
    return shell::done(module()->set_page_size(a.label, side(a.width, geo::kMinPageWidth, 0),
                                               side(a.height, geo::kMinPageHeight, 0)));
  });

  r.sync<LabelArgs>("web_preview_open_external", [](shell::CommandCall&, LabelArgs& a)
                                                     -> shell::CommandResult {
    if (auto found = page_webview(a.label); !found) return shell::command_error(found.error());
    // Takes the address the page shows now, which may no longer be the one the preview was opened
    // with.
    auto uri = module()->page_uri(a.label);
    if (!uri) return shell::command_error("The preview window has no page address yet");
    return shell::done(links::open_external_url(*uri));
  });

  r.sync("web_preview_free_port", [](shell::CommandCall&, shell::NoArgs&) -> shell::CommandResult {
    auto port = free_port();
    if (!port) return shell::command_error(port.error());
    return nlohmann::json(*port);
  });

  register_screenshot_commands(r);
}

}  // namespace web_preview
