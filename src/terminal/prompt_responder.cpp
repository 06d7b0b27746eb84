/*
 * Watches terminal output for a login prompt and returns the saved secret as keystrokes. The
 * constructor builds the expected prompts in lower case; feed strips and lower-cases each chunk,
 * appends it to a bounded tail and compares the tail's end with those prompts. Once done_ is set,
 * feed ignores further output and the secrets are gone.
 */
#include "terminal/prompt_responder.hpp"

#include <cctype>

#include "base/text.hpp"

namespace {

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The first `n` code points of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size(); ++count) {
    if (count == n) break;
    ++i;
    while (i < s.size() && continuation(s[i])) ++i;
  }
  return s.substr(0, i);
}

// Cursor moves and erases that start a new line on the console's screen.
bool breaks_line(char final_byte) {
  // A prompt painted after a cursor move has no newline before it. In "Welcome\x1b[5;1Hbob@h's
  // password:" the H becomes one, so ends_with_prompt sees '\n' before "bob" rather than 'e'.
  switch (final_byte) {
    case 'A': case 'B': case 'E': case 'F': case 'H': case 'J': case 'd': case 'f':
      return true;
    default:
      return false;
  }
}

std::string normalise(std::string_view chunk) {
  std::string out;
  while (true) {
    auto esc = chunk.find("\x1b[");
    if (esc == std::string_view::npos) {
      out += text::strip_ansi(chunk);
      return out;
    }
    out += text::strip_ansi(chunk.substr(0, esc));
    std::size_t i = esc + 2;
    while (i < chunk.size() && !(chunk[i] >= 0x40 && chunk[i] <= 0x7e)) ++i;
    if (i >= chunk.size()) return out;  // cut off inside the sequence
    if (breaks_line(chunk[i])) out += '\n';
    chunk.remove_prefix(i + 1);
  }
}

constexpr std::string_view kLoginMarkers[] = {"\x1b[?2004h", "last login:", "authenticated to ",
                                              "authentication succeeded"};

}  // namespace

PromptResponder::PromptResponder(std::string_view user, std::string_view host,
                                 const std::optional<std::filesystem::path>& key_path,
                                 const std::optional<std::string>& password,
                                 const std::optional<std::string>& passphrase,
                                 Clock::time_point started)
    : started_(started) {
  auto account =
      text::ascii_lower(std::string(text::trim(user)) + "@" + std::string(text::trim(host)));
  // User "Bob" on "Web1" gives "bob@web1's password:" and "(bob@web1) password:".
  password_prompts_[0] = account + "'s password:";
  password_prompts_[1] = "(" + account + ") password:";
  // Empty secrets count as absent, which lets feed stop early when nothing is left to answer.
  if (password && !password->empty()) password_ = password;
  if (passphrase && !passphrase->empty()) passphrase_ = passphrase;
  if (key_path)
    passphrase_prompt_ = "enter passphrase for key '" +
                         first_chars(text::ascii_lower(slashes(key_path->string())), kKeyPathChars) + "':";
}

PromptResponder PromptResponder::disabled() {
  PromptResponder r("", "", std::nullopt, std::nullopt, std::nullopt);
  r.done_ = true;
  return r;
}

void PromptResponder::stop() {
  done_ = true;
  password_.reset();
  passphrase_.reset();
  tail_.clear();
}

bool PromptResponder::ends_with_prompt(std::string_view text, std::string_view prompt) {
  if (!text.ends_with(prompt)) return false;
  auto at = text.size() - prompt.size();
  if (at == 0) return true;
  auto before = static_cast<unsigned char>(text[at - 1]);
  // Non-ASCII letters count as part of a name: better to miss a prompt than answer another's.
  if (before >= 0x80) return false;
  // With the prompt "bob@h's password:", text ending in "jimbob@h's password:" is refused because
  // 'm' precedes the match.
  return !(std::isalnum(before) || before == '-' || before == '.' || before == '@' ||
           before == '_');
}

std::optional<std::string> PromptResponder::feed(std::string_view chunk) {
  if (done_) return std::nullopt;
  auto low = text::ascii_lower(chunk);
  // A passphrase without a key path has no prompt to match, so it doesn't keep the responder
  // listening.
  bool nothing_left = !password_ && (!passphrase_ || !passphrase_prompt_ || passphrase_sent_);
  if (Clock::now() - started_ > kListenLimit || nothing_left) {
    stop();
    return std::nullopt;
  }
  // Searched in the raw chunk, since normalise would strip the \x1b[?2004h marker.
  for (auto m : kLoginMarkers) {
    if (low.find(m) != std::string::npos) {
      stop();
      return std::nullopt;
    }
  }
  tail_ += text::ascii_lower(normalise(chunk));
  if (tail_.size() > kTailMax) {
    // A tail of 600 bytes is cut at 344, or a little later so that it doesn't begin inside a
    // character.
    std::size_t from = tail_.size() - kTailKeep;
    while (from < tail_.size() && continuation(tail_[from])) ++from;
    tail_.erase(0, from);
  }
  // Trailing blanks are trimmed from a copy only; tail_ keeps them for the text that follows.
  auto probe = tail_;
  while (!probe.empty() && std::isspace(static_cast<unsigned char>(probe.back()))) probe.pop_back();
  probe = slashes(std::move(probe));

  if (passphrase_ && !passphrase_sent_ && passphrase_prompt_ &&
      ends_with_prompt(probe, slashes(*passphrase_prompt_))) {
    passphrase_sent_ = true;
    // Clearing the tail keeps the answered prompt out of later matches; listening goes on only if
    // a password may still be asked for.
    tail_.clear();
    std::string answer = *passphrase_ + "\r";
    if (!password_) stop();
    return answer;
  }
  if (password_ && (ends_with_prompt(probe, password_prompts_[0]) ||
                    ends_with_prompt(probe, password_prompts_[1]))) {
    // Copied before stop(), which resets password_.
    std::string answer = *password_ + "\r";
    stop();
    return answer;
  }
  return std::nullopt;
}
