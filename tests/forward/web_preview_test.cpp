// Preview addresses, labels, the window's geometry and reading screenshots back, and the
// commands of a served core that has no display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/preview_geometry.hpp"
#include "support/process.hpp"
#include "forward/web_preview.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace geo = shell::preview;

namespace {
constexpr uint16_t kAppPort = 47123;
const std::string kOwn = " is part of Quenvel itself and can't be previewed";
const std::string kOnlyWeb = "Only http and https addresses can be previewed: ";
}  // namespace

TEST(WebPreview, AddressesAreNormalisedAndChecked) {
  const std::string p = std::to_string(kAppPort);
  struct Case {
    std::string typed;
    std::string result;  // the address, or the whole error
    bool ok;
  } cases[] = {
      {"localhost:5173", "http://localhost:5173/", true},
      {"  http://127.0.0.1:3000/app?x=1  ", "http://127.0.0.1:3000/app?x=1", true},
      {"https://Example.com", "https://Example.com/", true},
      {"localhost", "http://localhost/", true},  // port 80 is not ours
      {"ftp://files.example/x", kOnlyWeb + "ftp://files.example/x", false},
      {" file:///etc/passwd ", kOnlyWeb + "file:///etc/passwd", false},
      // Our own page, bridge and assets, under any loopback name, in any case, with dots.
      {"127.0.0.1:" + p, "127.0.0.1:" + p + kOwn, false},
      {"http://LOCALHOST:" + p + "/ipc/x", "http://LOCALHOST:" + p + "/ipc/x" + kOwn, false},
      {"localhost.:" + p, "localhost.:" + p + kOwn, false},
      {"http://Localhost..:" + p + "/", "http://Localhost..:" + p + "/" + kOwn, false},
      {"app.localhost:" + p, "app.localhost:" + p + kOwn, false},
      {"127.8.9.10:" + p, "127.8.9.10:" + p + kOwn, false},
      {"http://[::1]:" + p, "http://[::1]:" + p + kOwn, false},
      {"0.0.0.0:" + p, "0.0.0.0:" + p + kOwn, false},
      // Other ports of this computer are what the preview is for.
      {"127.0.0.1:" + std::to_string(kAppPort + 1), "http://127.0.0.1:" + std::to_string(kAppPort + 1) + "/", true},
  };
  for (const auto& c : cases) {
    auto r = web_preview::preview_target(c.typed, kAppPort);
    ASSERT_EQ(r.has_value(), c.ok) << c.typed << " -> " << (r ? *r : r.error());
    EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.typed;
  }
  auto bad = web_preview::preview_target("http://exa mple.com:99999", kAppPort);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid address http://exa mple.com:99999: ")) << bad.error();
  EXPECT_GT(bad.error().size(), std::string("Invalid address http://exa mple.com:99999: ").size());
}

TEST(WebPreview, PageViewsShowWebPagesOfOtherOriginsOnly) {
  const std::string p = std::to_string(kAppPort);
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:5173/", true},  {"https://example.com/a", true},
      {"http://127.0.0.1:" + p + "/", false}, {"http://localhost:" + p + "/#token=x", false},
      {"about:blank", false},            {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},    {"data:text/html,hi", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_preview::is_allowed_page(c.url, kAppPort), c.allowed) << c.url;
}

TEST(WebPreview, LabelsAndStartData) {
  EXPECT_TRUE(web_preview::is_preview_label("webpreview-1"));
  for (const char* l : {"main", "webpreview", "webpreview-1/x", "webpreview-1\\x", "Webpreview-1"})
    EXPECT_FALSE(web_preview::is_preview_label(l)) << l;
  EXPECT_EQ(web_preview::bar_label("webpreview-4"), "webpreview-4-bar");
  EXPECT_EQ(web_preview::page_label("webpreview-4"), "webpreview-4-page");
  const auto script = web_preview::start_data_script("webpreview-4", "http://a/</script>",
                                                     "http://127.0.0.1:1");
  EXPECT_NE(script.find(R"(window.__QUENVEL_WEB_PREVIEW__ = {"label":"webpreview-4","url":"http://a/</script>"};)"),
            std::string::npos)
      << script;
  EXPECT_TRUE(script.starts_with(R"(if (location.origin === "http://127.0.0.1:1"))")) << script;
  EXPECT_EQ(web_preview::screenshot_name(1700000000123), "preview-1700000000123.png");
  EXPECT_EQ(web_preview::screenshot_name(-5), "preview-0.png");
}

TEST(WebPreview, LayoutDividesThePhysicalSizeByTheScale) {
  auto l = geo::layout_for(1500, 1200, 1.5);
  EXPECT_EQ(l.toolbar, (geo::Rect{0, 0, 1000, 44}));
  EXPECT_EQ(l.page, (geo::Rect{0, 44, 1000, 756}));
  // An unreadable scale counts as 1; a window lower than the toolbar leaves no page.
  l = geo::layout_for(640, 30, 0);
  EXPECT_EQ(l.toolbar, (geo::Rect{0, 0, 640, 44}));
  EXPECT_EQ(l.page, (geo::Rect{0, 44, 640, 0}));
}

TEST(WebPreview, ScreenshotsKeepThePartOnTheMonitor) {
  const geo::Rect monitor{0, 0, 1920, 1080};
  struct Case {
    geo::Rect page;
    std::optional<geo::Rect> part;
  } cases[] = {
      {{100, 100, 800, 600}, geo::Rect{0, 0, 800, 600}},
      {{1520, 200, 800, 600}, geo::Rect{0, 0, 400, 600}},  // half off the right edge
      {{100, 700, 800, 600}, geo::Rect{0, 0, 800, 380}},
      {{-300, 100, 800, 600}, geo::Rect{300, 0, 500, 600}},
      {{1920, 100, 800, 600}, std::nullopt},
      {{100, 1080, 800, 600}, std::nullopt},
      {{100, 100, 0, 600}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto part = geo::visible_part(c.page, monitor);
    EXPECT_EQ(part, c.part) << c.page.x << "," << c.page.y;
  }
  // A second monitor to the right: positions are relative to it.
  EXPECT_EQ(geo::visible_part({2000, 50, 800, 600}, {1920, 0, 1280, 1024}),
            (geo::Rect{0, 0, 800, 600}));
}

TEST(WebPreview, ReadImageReadsOnlyFilesOfTheScreenshotFolder) {
  const fs::path home = testsupport::scratch_dir("preview-read");
  const fs::path dir = home / "web-previews";
  fs::create_directories(dir);
  fs::create_directories(home / "web-previews-old");
  auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  write(dir / "preview-1.png", std::string("\x89PNG\r\n\x1a\n\xff", 9));
  write(home / "secret.txt", "secret");
  write(home / "web-previews-old" / "preview-2.png", "old");
  fs::create_symlink(home / "secret.txt", dir / "preview-3.png");

  auto ok = web_preview::read_image(dir, (dir / "preview-1.png").string());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, "iVBORw0KGgr/");
  const std::string outside = "Only preview screenshots can be read";
  for (const fs::path& p : {home / "secret.txt", dir / ".." / "secret.txt", dir / "preview-3.png",
                            home / "web-previews-old" / "preview-2.png", dir})
    EXPECT_EQ(web_preview::read_image(dir, p.string()).error(), outside) << p;
  auto missing = web_preview::read_image(dir, (dir / "preview-9.png").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Screenshot not found: No such file or directory");
}

// Without a display the commands answer with their texts; nothing opens.
TEST(WebPreview, ServedWithoutADisplay) {
  testsupport::ServedCore core("preview-headless");
  auto open = core.call("web_preview_open", R"({"url":"localhost:5173"})");
  EXPECT_EQ(open.status, 400);
  EXPECT_EQ(json::parse(open.body),
            "Couldn't open the preview window: preview windows need a display, and this "
            "Quenvel runs without one");
  const std::string own = core.origin().substr(std::string("http://").size());
  auto self = core.call("web_preview_open", json{{"url", own}}.dump());
  EXPECT_EQ(json::parse(self.body), own + kOwn);
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  } cases[] = {
      {"web_preview_state", R"({"label":"main"})", "Unknown preview"},
      {"web_preview_state", R"({"label":"webpreview-7"})", "This preview window is closed"},
      {"web_preview_navigate", R"({"label":"webpreview-7","url":"ftp://x"})",
       "Only http and https addresses can be previewed: ftp://x"},
      {"web_preview_navigate", R"({"label":"webpreview-7","url":"x.example"})",
       "This preview window is closed"},
      {"web_preview_history", R"({"label":"webpreview-7","action":"back"})",
       "This preview window is closed"},
      {"web_preview_set_size", R"({"label":"webpreview-7","width":1,"height":1})",
       "This preview window is closed"},
      {"web_preview_open_external", R"({"label":"webpreview-7"})", "This preview window is closed"},
      {"web_preview_screenshot", R"({"label":"webpreview-7","attach":false})",
       "This preview window is closed"},
  };
  for (const auto& c : cases) {
    auto r = core.call(c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command;
    EXPECT_EQ(json::parse(r.body), c.error) << c.command << " " << r.body;
  }
  EXPECT_FALSE(fs::exists(core.home() / "data" / "com.brastonel.client" / "web-previews"));

  auto port = core.call("web_preview_free_port");
  ASSERT_EQ(port.status, 200);
  const auto n = json::parse(port.body).get<int>();
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 65535);
  EXPECT_EQ(core.terminate(), 0);
}
