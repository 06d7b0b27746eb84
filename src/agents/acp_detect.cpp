/*
 * Finds the installed agent adapters and answers the page with a command line for each. The
 * session decides the route: a built-in SSH session runs the detection script on its host, a local
 * one searches this computer's PATH on a blocking thread, and a System OpenSSH one gets an empty
 * list. Both searches end in parse_detection, which picks the arguments that start each adapter.
 */
#include "agents/acp_detect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "agents/acp.hpp"
#include "base/blocking.hpp"
#include "base/text.hpp"
#include "platform/child.hpp"
#include "registry/conn.hpp"
#include "registry/state.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"

namespace acp {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kHelpOutputLimit = 1024 * 1024;

// Calls f for each non-empty piece: "a::b" split at ':' gives "a" and "b". In PATH an empty entry
// means the current folder, so skipping it keeps that folder out of the search. The walk can't be
// ended early, so callers that want one hit ignore the later pieces.
template <class F>
void each_entry(std::string_view list, char sep, F f) {
  while (true) {
    const auto cut = list.find(sep);
    const auto entry = list.substr(0, cut);
    if (!entry.empty()) f(entry);
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
}

std::string join(std::string_view folder, std::string_view file) {
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  out += file;
  return out;
}

// stat follows links, so a link to a program counts. The regular-file test is needed because a
// folder can pass the X_OK check too.
bool executable_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// Lines without a tab or with an unknown key are ignored, so stray output does no harm to the
// list. For a repeated name the first path wins.
std::vector<AcpAdapter> parse_detection(std::string_view text) {
  std::map<std::string, std::string, std::less<>> paths;
  bool gemini_acp = false;
  each_entry(text, '\n', [&](std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    const auto key = line.substr(0, tab);
    const std::string value(text::trim(line.substr(tab + 1)));
    // Only the key counts here, not its value. The line may come before or after gemini's path, so
    // the arguments are chosen once all lines are read.
    if (key == "gemini-flag") {
      gemini_acp = true;
      return;
    }
    for (const auto* c : kCandidates)
      if (key == c && !value.empty()) paths.try_emplace(std::string(key), value);
  });
  std::vector<AcpAdapter> out;
  auto found = [&](const char* k) -> const std::string* {
    auto it = paths.find(k);
    return it == paths.end() ? nullptr : &it->second;
  };
  // Both names stand for the same agent, so at most one "claude" entry is listed, and
  // claude-agent-acp wins when both are installed.
  const std::string* claude = found("claude-agent-acp");
  if (!claude) claude = found("claude-code-acp");
  if (claude) out.push_back({"claude", "Claude Code", {*claude}});
  if (auto* p = found("codex-acp")) out.push_back({"codex", "Codex", {*p}});
  // Help that doesn't list "--acp" leads to the "--experimental-acp" spelling.
  if (auto* p = found("gemini")) out.push_back({"gemini", "Gemini CLI", {*p, gemini_acp ? "--acp" : "--experimental-acp"}});
  if (auto* p = found("opencode")) out.push_back({"opencode", "OpenCode", {*p, "acp"}});
  return out;
}

std::string detect_script() {
  std::string candidates;
  for (const auto* c : kCandidates) {
    if (!candidates.empty()) candidates += ' ';
    candidates += c;
  }
  // The login shell prints its PATH behind a marker, since a profile may print text of its own;
  // the line feed before the marker puts it at the start of a line. That PATH comes first, then
  // the current one, the extra folders and the nvm folders. When P is empty, ${P:+$P:} adds
  // nothing, not even a colon. Only answers of command -v that start with "/" are kept, which
  // leaves out aliases and functions.
  return std::string("L=; case \"${SHELL##*/}\" in bash|zsh|sh|dash|ksh|ash) L=$SHELL;; esac\n") +
         "P=; if [ -n \"$L\" ]; then P=$(\"$L\" -lc 'printf \"\\n@@QUENVEL_PATH@@%s\\n\" \"$PATH\"' </dev/null "
         "2>/dev/null | sed -n 's/^@@QUENVEL_PATH@@//p' | tail -n 1); fi\n" +
         "PATH=\"${P:+$P:}$PATH:" + kExtraFolders +
         "\"; for d in \"$HOME\"/.nvm/versions/node/*/bin; do [ -d \"$d\" ] && PATH=\"$PATH:$d\"; done; export PATH\n" +
         "for c in " + candidates +
         "; do p=$(command -v \"$c\" 2>/dev/null) && case \"$p\" in /*) printf '%s\\t%s\\n' \"$c\" \"$p\";; esac; done\n" +
         "if command -v gemini >/dev/null 2>&1; then gemini --help </dev/null 2>/dev/null | grep -q -- '--acp' && "
         "printf 'gemini-flag\\t--acp\\n'; fi\n" +
         "exit 0";
}

std::optional<std::string> search_with_extensions(std::string_view path_text, char separator,
                                                  std::string_view pathext, std::string_view name,
                                                  const std::function<bool(const std::string&)>& is_file) {
  std::vector<std::string> exts;
  // Extensions are tried in this order within each folder, and folders come first: with
  // ".com;.exe", /a/x.exe is found before /b/x.com if /a is listed earlier. An empty list finds
  // nothing.
  each_entry(pathext, ';', [&](std::string_view e) { exts.push_back(text::ascii_lower(e)); });
  std::optional<std::string> hit;
  each_entry(path_text, separator, [&](std::string_view folder) {
    if (hit) return;
    for (const auto& e : exts) {
      auto p = join(folder, std::string(name) + e);
      if (is_file(p)) {
        hit = text::lossy_utf8(p);
        return;
      }
    }
  });
  return hit;
}

std::optional<std::string> which_local(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::optional<std::string> hit;
  each_entry(path, ':', [&](std::string_view folder) {
    if (hit) return;
    auto p = join(folder, name);
    if (executable_file(p)) hit = text::lossy_utf8(p);
  });
  return hit;
}

// Writes the same lines as the host's script, so one parser reads both.
std::string detect_local() {
  std::string out;
  for (const auto* c : kCandidates)
    if (auto p = which_local(c)) out += std::string(c) + "\t" + *p + "\n";
  if (auto gemini = which_local("gemini")) {
    platform::ChildSpec spec;
    spec.program = *gemini;
    spec.args = {"--help"};
    spec.output_limit = kHelpOutputLimit;
    spec.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kHelpProbeLimit);
    // A probe that fails or runs out of time only leaves the flag line out; gemini itself stays
    // listed.
    auto ran = platform::run_child(spec);
    if (ran && !ran->timed_out && text::lossy_utf8(ran->out).find("--acp") != std::string::npos)
      out += "gemini-flag\t--acp\n";
  }
  return out;
}

namespace {

struct DetectArgs {
  std::string session_id;
  static constexpr auto fields() { return std::tuple{shell::arg("sessionId", &DetectArgs::session_id)}; }
};

// Starting from an array makes an empty list come out as [] and not as null.
nlohmann::ordered_json listed(const std::vector<AcpAdapter>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& a : list) {
    nlohmann::ordered_json j;
    j["agent"] = a.agent;
    j["name"] = a.name;
    j["argv"] = a.argv;
    out.push_back(std::move(j));
  }
  return out;
}

asio::awaitable<shell::CommandResult> detect(shell::App* app, std::shared_ptr<const DetectArgs> a,
                                             std::shared_ptr<shell::Responder> responder) {
  auto found = conn::lookup(app->state<AppState>(), a->session_id);
  if (!found) co_return shell::command_error(found.error());
  // An empty list, not an error, although start_agent refuses these sessions with a message.
  if (std::holds_alternative<conn::OpenSsh>(*found)) co_return answer_ordered(*responder, listed({}));
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    auto session = b->session;
    auto line = ssh::remote_sh(detect_script(), {});
    auto running = session->exec(line, kHostDetectLimit);
    auto ran = co_await std::move(running);
    if (!ran) co_return shell::command_error(ran.error());
    // The script's exit status isn't looked at; whatever it printed is parsed.
    auto on_host = parse_detection(text::lossy_utf8(ran->out));
    co_return answer_ordered(*responder, listed(on_host));
  }
  // The search touches the disk and may wait up to kHelpProbeLimit for gemini's help, so it is
  // kept off the event loop.
  auto searching = shell::run_blocking(app->runtime().blocking(), [] { return detect_local(); });
  auto found_text = co_await std::move(searching);
  auto here = parse_detection(found_text);
  co_return answer_ordered(*responder, listed(here));
}

}  // namespace

void register_detect_commands(shell::Registrar& r) {
  r.async<DetectArgs>("acp_detect", [](shell::CommandCall& call, const DetectArgs& a) {
    return detect(&call.app, std::make_shared<const DetectArgs>(a), call.responder);
  });
}

}  // namespace acp
