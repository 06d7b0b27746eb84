// The bridge commands of session logging: nine on the main loop, the search on the blocking pool.
#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/local_path.hpp"
#include "base/text.hpp"
#include "terminal/session_log.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace session_log {

namespace {

// A log folder as the commands use it. The flag travels with the path because starting a log,
// appending a line and opening the folder are told whether the folder is the default one; listing,
// reading, deleting and searching take the path alone.
struct Folder {
  fs::path dir;
  bool is_default = false;
};

// Turns the optional folder argument into a path. A missing or blank value, such as "  ", selects
// kLogsFolder under the data directory and sets is_default; any other value must first pass
// ensure_local, whose error becomes the command's.
Result<Folder> folder_of(shell::CommandCall& c, const std::optional<std::string>& folder) {
  const bool given = folder && !text::is_blank(*folder);
  if (given)
    if (auto local = local_path::ensure_local("folder", *folder); !local) return std::unexpected(local.error());
  // resolve_dir receives the argument even when it is blank, while is_default is decided here, so
  // both have to agree on what counts as no folder.
  return Folder{resolve_dir(folder, c.app.data_dir() / kLogsFolder), !given};
}

// ordered_json keeps keys in insertion order where plain nlohmann::json sorts them, so the order
// of these pairs is the order in the answer's text.
ojson to_ordered(const LogFileInfo& f) {
  return ojson{{"name", f.name}, {"path", f.path}, {"size", f.size}, {"modified", f.modified}, {"kind", f.kind}, {"active", f.active}};
}

// Built from the inside out: the matches of a file, then the file, then the whole result. Finished
// arrays are moved into their parent, as a search can return many lines.
ojson to_ordered(const LogSearchResult& r) {
  ojson files = ojson::array();
  for (const auto& f : r.files) {
    ojson matches = ojson::array();
    for (const auto& m : f.matches) matches.push_back(ojson{{"line", m.line}, {"text", m.text}});
    files.push_back(ojson{{"name", f.name}, {"kind", f.kind}, {"modified", f.modified}, {"matches", std::move(matches)}, {"more", f.more}});
  }
  return ojson{{"files", std::move(files)}, {"filesSearched", r.filesSearched}, {"truncated", r.truncated}};
}

// Writes compact JSON on one line and leaves non-ASCII text unescaped. With the replace handler,
// bytes that are not valid UTF-8 become U+FFFD; the default handler would throw on them.
std::string dumped(const ojson& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Records whose key order is part of their form go out as written.
shell::CommandResult answer(shell::CommandCall& c, const ojson& j) {
  c.responder->answer_json_text(dumped(j));
  return nullptr;
}

// Runs `then` only when there is a value, and otherwise turns the error into the command's error.
// The callers pass a temporary Result, so `then` may use the reference it gets during the call but
// must not keep it.
template <class T>
shell::CommandResult failed_or(const Result<T>& r, auto then) {
  if (!r) return shell::command_error(r.error());
  return then(*r);
}

shell::CommandResult unit(const Result<void>& r) { return shell::done(r); }

// Here and in the structs below, fields() ties the key of an argument to the member that receives
// it. The two may differ in spelling, as with caseSensitive and case_sensitive.
struct StartArgs {
  std::optional<std::string> folder;
  std::string name, ext;
  std::optional<std::string> header;
  static constexpr auto fields() {
    return std::tuple{shell::arg("folder", &StartArgs::folder), shell::arg("name", &StartArgs::name),
                      shell::arg("ext", &StartArgs::ext), shell::arg("header", &StartArgs::header)};
  }
};
struct WriteArgs {
  uint64_t id = 0;
  std::string data;
  static constexpr auto fields() { return std::tuple{shell::arg("id", &WriteArgs::id), shell::arg("data", &WriteArgs::data)}; }
};
struct IdArgs {
  uint64_t id = 0;
  static constexpr auto fields() { return std::tuple{shell::arg("id", &IdArgs::id)}; }
};
struct LineArgs {
  std::optional<std::string> folder;
  std::string name, line;
  static constexpr auto fields() {
    return std::tuple{shell::arg("folder", &LineArgs::folder), shell::arg("name", &LineArgs::name),
                      shell::arg("line", &LineArgs::line)};
  }
};
struct FolderArgs {
  std::optional<std::string> folder;
  static constexpr auto fields() { return std::tuple{shell::arg("folder", &FolderArgs::folder)}; }
};
struct NameArgs {
  std::optional<std::string> folder;
  std::string name;
  static constexpr auto fields() { return std::tuple{shell::arg("folder", &NameArgs::folder), shell::arg("name", &NameArgs::name)}; }
};
struct SearchArgs {
  std::optional<std::string> folder;
  std::string query;
  // Kept optional so that the handler can choose the default: a missing value searches without
  // regard to case.
  std::optional<bool> case_sensitive;
  // A missing value becomes kMaxResults. search_dir then bounds whatever it gets: 0 is raised to 1
  // and larger values are cut to kMaxResults.
  std::optional<uint64_t> max_results;
  static constexpr auto fields() {
    return std::tuple{shell::arg("folder", &SearchArgs::folder), shell::arg("query", &SearchArgs::query),
                      shell::arg("caseSensitive", &SearchArgs::case_sensitive),
                      shell::arg("maxResults", &SearchArgs::max_results)};
  }
};

}  // namespace

// Handlers that take a folder resolve it first and return its error before they touch a log.
// Writing and stopping need no folder: they go by the id that session_log_start answered with.
void register_commands(shell::Registrar& r) {
  r.sync("session_log_default_dir", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    // A path may hold bytes that are not UTF-8, and a JSON string holding them could not be dumped
    // with the default settings, so they are replaced first.
    return nlohmann::json(text::lossy_utf8((c.app.data_dir() / kLogsFolder).string()));
  });
  r.sync<StartArgs>("session_log_start", [](shell::CommandCall& c, StartArgs& a) -> shell::CommandResult {
    const auto f = folder_of(c, a.folder);
    if (!f) return shell::command_error(f.error());
    return failed_or(start(f->dir, f->is_default, a.name, a.ext, a.header), [&](const StartedLog& s) {
      return answer(c, ojson{{"id", s.id}, {"path", s.path}, {"name", s.name}});
    });
  });
  r.sync<WriteArgs>("session_log_write", [](shell::CommandCall&, WriteArgs& a) { return unit(write(a.id, a.data)); });
  r.sync<IdArgs>("session_log_stop", [](shell::CommandCall&, IdArgs& a) { return unit(stop(a.id)); });
  r.sync<LineArgs>("session_log_append_line", [](shell::CommandCall& c, LineArgs& a) -> shell::CommandResult {
    const auto f = folder_of(c, a.folder);
    if (!f) return shell::command_error(f.error());
    return unit(append_line(f->dir, f->is_default, a.name, a.line));
  });
  r.sync<FolderArgs>("session_log_list", [](shell::CommandCall& c, FolderArgs& a) -> shell::CommandResult {
    const auto f = folder_of(c, a.folder);
    if (!f) return shell::command_error(f.error());
    return failed_or(list_dir(f->dir), [&](const std::vector<LogFileInfo>& files) {
      ojson out = ojson::array();
      // Inside this loop f is a list entry and hides the folder of the same name.
      for (const auto& f : files) out.push_back(to_ordered(f));
      return answer(c, out);
    });
  });
  r.sync<NameArgs>("session_log_read", [](shell::CommandCall& c, NameArgs& a) -> shell::CommandResult {
    const auto f = folder_of(c, a.folder);
    if (!f) return shell::command_error(f.error());
    return failed_or(read(f->dir, a.name), [&](const LogTail& t) {
      // read_answer already yields the JSON text, so it goes to the responder without passing
      // through ojson.
      c.responder->answer_json_text(read_answer(t));
      return shell::CommandResult(nullptr);
    });
  });
  r.sync<NameArgs>("session_log_delete", [](shell::CommandCall& c, NameArgs& a) -> shell::CommandResult {
    const auto f = folder_of(c, a.folder);
    if (!f) return shell::command_error(f.error());
    return unit(remove(f->dir, a.name));
  });
  r.sync<FolderArgs>("session_log_open_folder", [](shell::CommandCall& c, FolderArgs& a) -> shell::CommandResult {
    const auto f = folder_of(c, a.folder);
    if (!f) return shell::command_error(f.error());
    return unit(open_folder(f->dir, f->is_default));
  });
  r.async<SearchArgs>("session_log_search", [](shell::CommandCall& c, SearchArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
    const auto f = folder_of(c, a.folder);
    if (!f) co_return shell::command_error(f.error());
    // The job owns copies of the path and the trimmed query, so the work on the other thread holds
    // no reference into this coroutine or its arguments.
    auto job = shell::run_blocking(c.app.runtime().blocking(),
                                   [dir = f->dir, query = std::string(text::trim(a.query)),
                                    sensitive = a.case_sensitive.value_or(false),
                                    limit = a.max_results.value_or(kMaxResults)]() -> Result<std::string> {
                                     auto found = search_dir(dir, query, sensitive, limit);
                                     if (!found) return std::unexpected(found.error());
                                     // The result is also turned into text on the pool; the main
                                     // loop only hands over the finished string, however many
                                     // matches there are.
                                     return dumped(to_ordered(*found));
                                   });
    auto found = co_await std::move(job);
    if (!found) co_return shell::command_error(found.error());
    c.responder->answer_json_text(std::move(*found));
    co_return nullptr;
  });
}

}  // namespace session_log
