/*
 * Asks the user for a folder, files or a save path and hands the answer to a callback as plain
 * UTF-8 paths. Each pick function packs its request into a Shown and calls show, which either
 * posts the dialog to the main loop or, in a headless run, takes the next line of an answers file.
 * The raw answer then goes through picked_text, which also accepts file URLs. An error, a
 * cancelled dialog and a choice stay distinct all the way to the callback.
 */
#include "shell/dialogs.hpp"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "base/text.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace shell::dialogs {

namespace {

std::string needs_window(Kind kind) {
  return kind == Kind::Folder ? kNeedsWindow : kFileDialogsNeedWindow;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    parts.push_back(line.substr(from, tab - from));
  // The remainder is added even without a tab, so the result has at least one element.
  parts.push_back(line.substr(from));
  return parts;
}

// The nth call in the process takes the nth line, whatever kind of dialog asks. An empty line
// stands for a cancelled dialog; a missing file or too few lines gives the error that a window is
// needed.
RawAnswer next_queued_answer(Kind kind) {
  // Shared by the whole process and advanced even when no answer is left; the file itself is read
  // afresh on each call.
  static std::atomic<std::size_t> taken{0};
  const char* file = std::getenv(kAnswersVariable);
  std::vector<std::string> answers;
  if (file && *file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) answers.push_back(line);
  }
  const std::size_t i = taken.fetch_add(1);
  if (i >= answers.size()) return std::unexpected(needs_window(kind));
  if (answers[i].empty()) return std::vector<std::string>{};
  if (kind == Kind::Files) return split_tabs(answers[i]);
  return std::vector<std::string>{answers[i]};
}

void show(App& app, Shown shown, std::function<void(RawAnswer)> done) {
  if (!app.headless()) {
    app.main_loop().post([shown = std::move(shown), done = std::move(done)]() mutable {
      show_dialog_in_window(shown, std::move(done));
    });
    return;
  }
  // Here the callback runs before show returns, whereas with a window it runs later, so callers
  // must cope with both.
  done(next_queued_answer(shown.kind));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: a cut-off or non-hex escape rejects the whole text instead of being kept as written.
std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;  // no NUL in a path
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// "scheme:" in front, by the URL grammar; a plain path here always begins with "/".
bool has_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// An empty list becomes an empty optional, meaning cancelled, and not an error. Otherwise only the
// first entry counts.
FolderAnswer one_path(RawAnswer raw) {
  if (!raw) return std::unexpected(raw.error());
  if (raw->empty()) return std::optional<std::string>{};
  auto text = picked_text(raw->front());
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::expected<std::string, std::string> picked_text(const std::string& picked) {
  // Text without a scheme is not percent-decoded, so a file really named "/a%20b" keeps its name.
  if (!has_scheme(picked)) return text::lossy_utf8(picked);
  const std::string_view s(picked);
  const std::size_t colon = s.find(':');
  if (!ascii_iequals(s.substr(0, colon), "file")) return std::unexpected(kUnsupportedPath);
  std::string_view rest = s.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (slash == std::string_view::npos || (!host.empty() && !ascii_iequals(host, "localhost")))
      return std::unexpected(kUnsupportedPath);
    rest.remove_prefix(slash);
  }
  // A query or a fragment has no place in a file name.
  if (!rest.starts_with("/") || rest.find_first_of("?#") != std::string_view::npos)
    return std::unexpected(kUnsupportedPath);
  // Decoding comes after the check for '?' and '#', so a file name that contains one can still
  // arrive escaped, as "%3F" or "%23".
  auto path = percent_decoded(rest);
  if (!path) return std::unexpected(kUnsupportedPath);
  return text::lossy_utf8(*path);
}

void pick_folder(App& app, FolderRequest request, std::function<void(FolderAnswer)> done) {
  Shown shown{Kind::Folder, std::move(request.title), std::move(request.start), {},
              std::move(request.owner)};
  show(app, std::move(shown), [done = std::move(done)](RawAnswer raw) { done(one_path(std::move(raw))); });
}

void pick_files(App& app, FolderRequest request, std::function<void(FilesAnswer)> done) {
  Shown shown{Kind::Files, std::move(request.title), std::move(request.start), {},
              std::move(request.owner)};
  // One path that cannot be converted fails the whole selection, so the caller never gets a
  // partial list. A cancelled dialog arrives as an empty list.
  show(app, std::move(shown), [done = std::move(done)](RawAnswer raw) {
    if (!raw) return done(std::unexpected(raw.error()));
    std::vector<std::string> paths;
    for (const auto& one : *raw) {
      auto text = picked_text(one);
      if (!text) return done(std::unexpected(text.error()));
      paths.push_back(std::move(*text));
    }
    done(std::move(paths));
  });
}

void pick_save_path(App& app, SaveRequest request, std::function<void(PathAnswer)> done) {
  Shown shown{Kind::Save, std::move(request.title), std::move(request.start),
              std::move(request.name), std::move(request.owner)};
  show(app, std::move(shown), [done = std::move(done)](RawAnswer raw) { done(one_path(std::move(raw))); });
}

}  // namespace shell::dialogs
