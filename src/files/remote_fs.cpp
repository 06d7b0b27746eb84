// The records of the session file commands and the pure functions that build and read them:
// listing order, date text, names and parents of remote paths, the text check, and the readers
// of the OpenSSH engine's scripts.
#include "files/remote_fs.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

namespace remote_fs {

namespace {
// The conditional operator needs both branches to have one type, so each is wrapped as
// `ordered_json`. An empty optional becomes an explicit null.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// The keys in the records' own order.
void to_json(nlohmann::ordered_json& j, const RemoteFileItem& v) {
  // Starting from an empty object discards whatever `j` held. `ordered_json` keeps insertion
  // order, so the order of the assignments below is the order of the keys in the output.
  j = nlohmann::ordered_json::object();
  j["name"] = v.name;
  j["path"] = v.path;
  j["is_directory"] = v.is_directory;
  j["size"] = v.size;
  j["permissions"] = v.permissions;
  j["modified"] = v.modified;
  j["mtime"] = or_null(v.mtime);
  j["owner"] = v.owner;
  j["extension"] = or_null(v.extension);
}

void to_json(nlohmann::ordered_json& j, const DirectoryListing& v) {
  j = nlohmann::ordered_json::object();
  j["path"] = v.path;
  j["parent"] = or_null(v.parent);
  // Converts each element through the `RemoteFileItem` overload above. An empty folder gives an
  // empty array, not null.
  j["items"] = v.items;
}

void to_json(nlohmann::ordered_json& j, const PathInfo& v) {
  j = nlohmann::ordered_json::object();
  j["path"] = v.path;
  j["is_directory"] = v.is_directory;
  j["size"] = v.size;
  j["mtime"] = or_null(v.mtime);
  j["mode"] = or_null(v.mode);
}

namespace {
// The root locale makes the key the same on every machine; a Turkish locale, for instance, would
// lower "I" to a dotless letter and change the order.
std::string lower_key(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}
}  // namespace

void sort_items(std::vector<RemoteFileItem>& items) {
  // Each key is built once here, not in every comparison. Sorting indices rather than items keeps
  // `keys[i]` matched to `items[i]` throughout.
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& i : items) keys.push_back(lower_key(i.name));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (items[a].is_directory != items[b].is_directory) return items[a].is_directory;
    if (int c = keys[a].compare(keys[b]); c != 0) return c < 0;
    return a < b;  // stable: equal names keep the back end's order
  });
  std::vector<RemoteFileItem> sorted;
  sorted.reserve(items.size());
  // The items may be moved only now, since the comparator reads them. `order` holds each index
  // once, so no item is moved from twice.
  for (auto i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Traced for 1700000000: 19675 days and 80000 seconds; `z` 739143, `era` 5, `doe` 8658, `yoe` 23,
// `doy` 258, `mp` 8, so 2023-11-14 22:13.
std::string format_unix_time(uint64_t seconds) {
  // Days to a civil date, counted from 0000-03-01 in eras of 400 years.
  const uint64_t days = seconds / 86400, secs = seconds % 86400;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. Starting years in March puts the
  // leap day at the end of the year, so it never shifts the months before it.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. Day 1460, the 29 February closing
  // the first four years, gives 1459 / 365 = 3 and so stays in year 3 instead of opening year 4.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint64_t year = yoe + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // `mp` counts months from March as 0 to February as 11. Five months in a row from March have 153
  // days, which is where both 153 formulas come from.
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began the previous March, so the calendar year is one
  // higher.
  if (month <= 2) ++year;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02llu %02llu:%02llu", static_cast<unsigned long long>(year),
                static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs % 3600 / 60));
  return buf;
}

std::optional<std::string> extension_of(std::string_view name) {
  // On this host only "/" separates; "\" is a name character.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot in front marks a hidden name, not an extension: ".bashrc" has none, while "a.tar.gz"
  // gives "gz". A name ending in a dot gives an empty string, which is distinct from none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::lossy_utf8(name.substr(dot + 1));
}

std::string join_remote(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // Adds a slash only when there is none, so "/" and "etc" give "/etc", not "//etc".
  if (!out.ends_with('/')) out.push_back('/');
  return out.append(name);
}

std::optional<std::string> parent_of_remote(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are already gone, so the root is empty here and has no parent. "/var/log/"
  // gives "/var", "/etc" gives "/", and a bare name without a slash gives none.
  if (path.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

// `kReadScript` prints the same sentence from the shell; change the two together.
std::string too_large(uint64_t size) {
  return "File is too large to edit (" + std::to_string(size) + " bytes, limit " + std::to_string(kEditLimit) + ")";
}

std::expected<std::string, std::string> check_text(std::string_view bytes) {
  // A zero byte is valid UTF-8, so the encoding check alone would not stop it.
  if (bytes.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("This looks like a binary file and can't be opened in the editor"));
  if (!text::valid_utf8(bytes)) return std::unexpected(std::string("File is not valid UTF-8 text"));
  return std::string(bytes);
}

// The output of `pwd` comes first because `parse_listing` takes the folder's path from line one.
// Where `ls` accepts `--version`, dates come as epoch seconds in one field; otherwise in the
// default form. `LC_ALL=C` keeps month names and layout the same whatever the account's language.
const std::string_view kListScript =
    "p=$(expand \"$1\"); cd -- \"$p\" || exit 3; pwd; if ls --version >/dev/null 2>&1; then LC_ALL=C ls -la "
    "--time-style=+%s; else LC_ALL=C ls -la; fi";
// Prints kind, size and path, in the order `read_stat_output` expects. The path comes last and
// without a newline, so one containing line breaks can still be read whole. `-L` is tested too
// because `-e` is false for a dangling link.
const std::string_view kStatScript =
    "p=$(expand \"$1\"); if [ -d \"$p\" ]; then printf 'd\\n0\\n'; elif [ -f \"$p\" ]; then echo f; wc -c < \"$p\"; "
    "elif [ -e \"$p\" ] || [ -L \"$p\" ]; then printf 'f\\n0\\n'; else printf 'n\\n0\\n'; fi; printf %s \"$p\"";
// `$2` is the size limit in bytes. The size is checked before `cat`, so an oversized file sends no
// content; exit 3 means not a regular file, exit 4 too large.
const std::string_view kReadScript =
    "p=$(expand \"$1\"); [ -f \"$p\" ] || { echo \"$p is not a regular file\" >&2; exit 3; }; s=$(wc -c < \"$p\"); "
    "[ \"$s\" -le \"$2\" ] || { echo \"File is too large to edit ($s bytes, limit $2)\" >&2; exit 4; }; cat -- \"$p\"";
// The content arrives on standard input. Unless `$2` is 1, `set -C` makes the redirection itself
// refuse a regular file that appeared after the existence test.
const std::string_view kWriteScript =
    "p=$(expand \"$1\"); if [ \"$2\" != 1 ]; then if [ -e \"$p\" ] || [ -L \"$p\" ]; then "
    "echo \"EEXIST: $p already exists\" >&2; exit 6; fi; set -C; fi; cat > \"$p\"";
// A replacing write goes to a hidden partial beside the target, owner-only, and takes the
// target's name only once complete: $1 the path, $2 "1" to replace an existing file.
const std::string_view kPartWriteScript =
    R"~(p=$(expand "$1"); if [ "$2" != 1 ] && { [ -e "$p" ] || [ -L "$p" ]; }; then echo "EEXIST: $p already exists" )~"
    R"~(>&2; exit 6; fi; if [ -d "$p" ]; then echo "$p is a folder" >&2; exit 5; fi; d=$(dirname -- "$p"); )~"
    R"~(case "$d" in */) ;; *) d="$d/";; esac; t="$d.${p##*/}.quenvel-part"; umask 077; rm -f -- "$t" && )~"
    R"~((set -C; exec cat > "$t"))~";
// The partial of $1 becomes the file once it holds $3 bytes: with the old file's permission
// bits, else $4 (empty: what the account's umask gives a new file); $2 as above. A partial of another size is removed.
const std::string_view kCommitScript =
    R"~(p=$(expand "$1"); d=$(dirname -- "$p"); case "$d" in */) ;; *) d="$d/";; esac; t="$d.${p##*/}.quenvel-part"; )~"
    R"~(n=$(wc -c < "$t") || exit 3; n=$((n + 0)); if [ "$n" != "$3" ]; then rm -f -- "$t"; )~"
    R"~(echo "$p: only $n of $3 bytes arrived" >&2; exit 1; fi; if [ -L "$p" ] && [ -f "$p" ]; then )~"
    R"~(p=$(readlink -f -- "$p"); fi; m=${4:-$(printf %o $((0666 & ~0$(umask))))}; if [ -e "$p" ] || [ -L "$p" ]; then if [ "$2" != 1 ]; then )~"
    R"~(rm -f -- "$t"; echo "EEXIST: $p already exists" >&2; exit 6; fi; if [ -d "$p" ]; then rm -f -- "$t"; )~"
    R"~(echo "$p is a folder" >&2; exit 5; fi; [ -e "$p" ] && m=$(stat -c %a -- "$p" 2>/dev/null || )~"
    R"~(stat -f %Lp -- "$p" 2>/dev/null || echo 600); fi; chmod "$m" "$t" && mv -f -- "$t" "$p")~";
// A path with a leading dash gets "./" in front, so that `chmod` doesn't take it for an option.
const std::string_view kChmodScript = R"~(p=$(expand "$1"); case "$p" in -*) p="./$p";; esac; chmod "$2" "$p")~";
// Exit 5 means refused, 3 that the source is missing, 6 that the target exists. On success the
// only output is the expanded new path, without a newline.
const std::string_view kRenameScript =
    R"~(a=$(expand "$1"); b=$(expand "$2"); case "$a" in ""|/|"$HOME"|"$HOME/") echo "Refusing to move $a" >&2; )~"
    R"~(exit 5;; esac; if [ ! -e "$a" ] && [ ! -L "$a" ]; then echo "$a: No such file or directory" >&2; exit 3; )~"
    R"~(fi; if [ -e "$b" ] || [ -L "$b" ]; then echo "EEXIST: $b already exists" >&2; exit 6; fi; mv -- "$a" "$b" )~"
    R"~(&& printf %s "$b")~";
// A link to a folder passes `-d`, so the `-L` test sends it to plain `rm -f`, which removes the
// link and leaves the folder's contents. A path that doesn't exist counts as success.
const std::string_view kDeleteScript =
    R"~(p=$(expand "$1"); case "$p" in ""|/|"$HOME"|"$HOME/") echo "Refusing to delete $p" >&2; exit 5;; esac; )~"
    R"~(if [ -d "$p" ] && [ ! -L "$p" ]; then rm -rf -- "$p"; else rm -f -- "$p"; fi)~";
// With `-p`, missing parents are created and an existing folder is no error.
const std::string_view kMkdirScript = R"~(p=$(expand "$1"); mkdir -p -- "$p")~";
// The marker is printed before anything can fail, so `copy_script_result` can tell a failed copy
// from a script that never started. The slash added in `"$b/"` makes the self-copy test work on
// whole names: copying /srv/x to /srv/x/y is refused, to /srv/xy allowed.
const std::string_view kCopyScript =
    R"~(printf 'quenvel-copy\n'; a=$(expand "$1"); b=$(expand "$2"); case "$a" in ""|/) echo "Refusing to copy )~"
    R"~(the whole filesystem" >&2; exit 5;; esac; a=${a%/}; b=${b%/}; if [ ! -e "$a" ] && [ ! -L "$a" ]; then )~"
    R"~(echo "$a: No such file or directory" >&2; exit 3; fi; if [ -z "$b" ]; then echo "Choose a name for the )~"
    R"~(copy" >&2; exit 5; fi; if [ -e "$b" ] || [ -L "$b" ]; then echo "EEXIST: $b already exists" >&2; exit 6; )~"
    R"~(fi; case "$b/" in "$a"/*) echo "Can't copy $a into itself" >&2; exit 5;; esac; cp -a -- "$a" "$b" && )~"
    R"~(printf %s "$b")~";

namespace {

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// An unsigned decimal number of at most 64 bits, with an optional leading "+".
std::optional<uint64_t> read_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requires the whole string to be consumed, so "12x" is rejected, as is a value past 64 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Sets no limit on length, so a string accepted here can still overflow in `read_u64`.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `start` is the field's offset in the line; `parse_ls_line` uses it to cut the name from the raw
// line.
struct Field {
  size_t start;
  std::string_view text;
};

std::vector<Field> ls_fields(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<size_t> starts;
  for (size_t i = 0; i < line.size(); ++i)
    if (!blank(line[i]) && (i == 0 || blank(line[i - 1]))) starts.push_back(i);
  std::vector<Field> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : line.size();
    out.push_back({starts[k], text::trim_chars(line.substr(starts[k], end - starts[k]), text::kAsciiSpace)});
  }
  return out;
}

}  // namespace

std::optional<RemoteFileItem> parse_ls_line(std::string_view line, std::string_view folder) {
  const auto f = ls_fields(line);
  // Also drops the "total 12" line that `ls` prints first.
  if (f.size() < 7) return std::nullopt;
  const auto perms = f[0].text;
  if (perms.empty() || std::string_view("-dlbcps").find(perms[0]) == std::string_view::npos) return std::nullopt;
  // A device shows "1, 3" (major and minor numbers) where others show a size. That is one field
  // more, so the date moves from index 5 to 6.
  const bool device = f[4].text.ends_with(',');
  const size_t date = device ? 6 : 5;  // 0-based
  if (date >= f.size()) return std::nullopt;
  const auto d = f[date].text;
  // The date's shape decides where the name starts: "1700000000" is one field, "2024-01-05 10:20"
  // two, "Jan 5 10:20" three.
  size_t date_fields = 3;
  if (all_digits(d)) date_fields = 1;
  else if (d.size() == 10 && d[4] == '-' && d[7] == '-') date_fields = 2;
  const size_t name_at = date + date_fields;
  if (name_at >= f.size()) return std::nullopt;
  // Taken from the line itself, not joined from fields, so runs of spaces inside a name survive.
  std::string_view name = line.substr(f[name_at].start);
  // `ls` shows a link as "name -> target"; only the part before the arrow belongs to the name.
  if (perms[0] == 'l')
    if (auto arrow = name.find(" -> "); arrow != std::string_view::npos) name = name.substr(0, arrow);
  if (name == "." || name == "..") return std::nullopt;
  RemoteFileItem item;
  item.name = std::string(name);
  item.path = join_remote(folder, item.name);
  item.is_directory = perms[0] == 'd';
  item.size = device ? 0 : read_u64(f[4].text).value_or(0);
  item.permissions = std::string(perms);
  item.owner = std::string(f[2].text) + ":" + std::string(f[3].text);
  if (date_fields == 1) {
    if (auto secs = read_u64(d)) {
      item.mtime = *secs;
      item.modified = format_unix_time(*secs);
    } else {
      // Reached when the digits don't fit in 64 bits: the text is shown as it came and `mtime`
      // stays empty.
      item.modified = std::string(d);
    }
  } else {
    // Without epoch seconds `mtime` stays empty, and the date fields are joined with single
    // spaces, so "Jan  5 10:20" becomes "Jan 5 10:20".
    for (size_t k = date; k < name_at; ++k) {
      if (k > date) item.modified += ' ';
      item.modified += text::trim(f[k].text);
    }
  }
  if (!item.is_directory) item.extension = extension_of(item.name);
  return item;
}

std::expected<DirectoryListing, std::string> parse_listing(std::string_view output) {
  const auto lines = split_lines(output);
  const auto first = lines.empty() ? std::string_view() : text::trim(lines[0]);
  // The first line must be an absolute path, so empty output or a leading message is an error and
  // not an empty folder.
  if (first.empty() || first[0] != '/') return std::unexpected(std::string("Unexpected directory listing output"));
  DirectoryListing out;
  out.path = std::string(first);
  // Lines that don't parse are skipped without an error, among them the total and the "." and ".."
  // entries.
  for (size_t i = 1; i < lines.size(); ++i)
    if (auto item = parse_ls_line(lines[i], out.path)) out.items.push_back(std::move(*item));
  sort_items(out.items);
  out.parent = parent_of_remote(out.path);
  return out;
}

std::optional<PathInfo> read_stat_output(std::string_view output, std::string_view path) {
  const std::string text = text::lossy_utf8(output);
  std::string_view rest(text);
  std::string_view parts[3];
  size_t n = 0;
  // Splits at the first two newlines only, so a path with line breaks stays whole in the third
  // part: "f\n120\n/etc/hosts" gives "f", "120", "/etc/hosts".
  while (n < 2) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    parts[n++] = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
  }
  const bool has_third = n == 2;
  parts[n] = rest;
  const auto kind = text::trim(parts[0]);
  // The script's "n" for nothing there ends here too, as does any unknown output.
  if (kind != "d" && kind != "f") return std::nullopt;
  PathInfo info;
  info.is_directory = kind == "d";
  info.size = n >= 1 ? read_u64(text::trim(parts[1])).value_or(0) : 0;
  // Falls back to the path the caller asked for when the output carries none. `mtime` and `mode`
  // stay empty, since the script doesn't report them.
  info.path = has_third && !parts[2].empty() ? std::string(parts[2]) : std::string(path);
  return info;
}

std::optional<std::expected<std::string, std::string>> copy_script_result(std::optional<uint32_t> status,
                                                                          std::string_view out,
                                                                          std::string_view err) {
  constexpr std::string_view kMarker = "quenvel-copy\n";
  if (!out.starts_with(kMarker)) return std::nullopt;
  // An absent status doesn't equal 0, so a run without an exit code counts as a failure.
  if (status == 0u) return text::lossy_utf8(out.substr(kMarker.size()));
  std::string joined;
  // Needs a name of its own: the views from `split_lines` point into it during the loop.
  const std::string err_text = text::lossy_utf8(err);
  for (auto line : split_lines(err_text)) {
    line = text::trim(line);
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  if (joined.empty())
    joined = "Copy failed (exit code " + (status ? std::to_string(*status) : std::string("unknown")) + ")";
  return std::unexpected(joined);
}

}  // namespace remote_fs
