#pragma once
// Web preview windows by label: a toolbar view with our own page over a page view that shows
// a web app (usually one reached through a forward), their addresses and their screenshots.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/guarded.hpp"

namespace shell { class Registrar; }

// The last known state of a preview page.
struct PageState {
  std::string url;
  bool loading = false;
};

struct WebPreviewState {
  shell::Guarded<std::unordered_map<std::string, PageState>> pages;
  std::atomic<uint32_t> window_counter{0};
  std::atomic<bool> main_hook_installed{false};
};

namespace web_preview {

inline constexpr std::string_view kLabelPrefix = "webpreview-";
inline constexpr std::string_view kScreenshotEvent = "web-preview-screenshot";
inline constexpr std::string_view kScreenshotFolder = "web-previews";

bool is_preview_label(std::string_view label);
std::string bar_label(std::string_view label);
std::string page_label(std::string_view label);

// Our own page, bridge and assets: a loopback name or address with the core's port (`port`
// none means the scheme's default). Letters in any case, trailing dots ignored.
bool is_app_host(std::string_view host, std::optional<uint16_t> port, uint16_t app_port);
// The address to preview, normalised ("http://" added, "/" after a bare host), or the error.
std::expected<std::string, std::string> preview_target(std::string_view text, uint16_t app_port);
// Whether a page view may show the address.
bool is_allowed_page(std::string_view url, uint16_t app_port);

// The toolbar view's start data script: {label, url} in that order.
std::string start_data_script(const std::string& label, const std::string& url,
                              const std::string& origin);

// "preview-" + ms + ".png"
std::string screenshot_name(int64_t ms);
// The file's bytes as Base64 when it lies inside `folder`, compared after both are resolved.
std::expected<std::string, std::string> read_image(const std::filesystem::path& folder,
                                                   std::string_view path);

void register_commands(shell::Registrar& r);

}  // namespace web_preview
