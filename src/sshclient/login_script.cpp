/*
 * Turns terminal output and the passing of time into the texts a login script types, with no I/O
 * of its own. start and feed both lead into advance, which runs the steps in order until one has
 * to wait for its text; feed first strips escape sequences and bounds the output it remembers.
 * Without a call to start, a host that stays silent gets no deadline, because only advance sets
 * one. Once check_timeout has reported a stop, feed returns nothing more.
 */
#include "sshclient/login_script.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace sshclient::login_script {

namespace {

// Where an escape sequence starts that the text's end cuts off, else npos.
std::size_t unfinished_escape(std::string_view t) {
  auto p = t.rfind('\x1b');
  if (p == std::string_view::npos || p + 1 == t.size()) return p;
  if (t[p + 1] == '[') {
    // A byte from 0x40 to 0x7e ends the sequence: "\x1b[33m" is complete at its 'm', while
    // "\x1b[33" is reported as unfinished.
    for (auto i = p + 2; i < t.size(); ++i)
      if (t[i] >= 0x40 && t[i] <= 0x7e) return std::string_view::npos;
    return p;
  }
  if (t[p + 1] == ']') return t.find('\x07', p + 2) == std::string_view::npos ? p : std::string_view::npos;
  return std::string_view::npos;
}

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

uint32_t step_limit_secs(const ScriptStep& step) {
  if (!step.timeout_secs || *step.timeout_secs == 0) return kDefaultStepSecs;
  return std::min(*step.timeout_secs, kMaxStepSecs);
}

std::string stop_notice(std::string_view message) {
  return "\r\n\x1b[33m" + std::string(message) + "\x1b[0m\r\n";
}

LoginScript::LoginScript(std::vector<ScriptStep> steps) {
  for (auto& s : steps) {
    // Only-space text to send still counts: it is typed as it is.
    if (text::trim_lossy(s.expect).empty() && s.send.empty()) continue;
    steps_.push_back(std::move(s));
  }
}

std::vector<ScriptEvent> LoginScript::start(TimePoint now) {
  std::vector<ScriptEvent> events;
  advance(now, events);
  return events;
}

void LoginScript::advance(TimePoint now, std::vector<ScriptEvent>& events) {
  while (!failed_ && current_ < steps_.size()) {
    const auto& step = steps_[current_];
    const auto expect = text::trim_lossy(step.expect);
    if (!expect.empty()) {
      auto at = seen_.find(expect);
      if (at == std::string::npos) {
        // Set once per step, so output that doesn't match can't push the deadline back.
        if (!deadline_) deadline_ = now + std::chrono::seconds(step_limit_secs(step));
        return;
      }
      // What follows the match stays: it may satisfy the next step.
      seen_.erase(0, at + expect.size());
    }
    events.push_back(ScriptEvent::send_text(step.send + "\r"));
    ++current_;
    deadline_.reset();
  }
}

std::vector<ScriptEvent> LoginScript::feed(std::string_view chunk, TimePoint now) {
  std::vector<ScriptEvent> events;
  if (done() || failed_) return events;
  // Output arrives cut anywhere: a sequence split over two chunks is removed whole.
  std::string text = std::move(held_);
  held_.clear();
  text += chunk;
  // A fragment over the limit isn't held; it goes on to strip_ansi with the rest.
  if (auto cut = unfinished_escape(text);
      cut != std::string::npos && text.size() - cut <= kHeldEscapeLimit) {
    held_ = text.substr(cut);
    text.resize(cut);
  }
  seen_ += text::strip_ansi(text);
  if (seen_.size() > kSeenLimit) {
    // At 8193 bytes the cut starts at 4097 and moves on past continuation bytes, so the kept tail
    // doesn't begin inside a UTF-8 character.
    std::size_t cut = seen_.size() - kSeenKeep;
    while (cut < seen_.size() && continuation_byte(seen_[cut])) ++cut;
    seen_.erase(0, cut);
  }
  advance(now, events);
  return events;
}

std::vector<ScriptEvent> LoginScript::check_timeout(TimePoint now) {
  if (failed_ || done() || !deadline_ || now < *deadline_) return {};
  failed_ = true;
  deadline_.reset();
  const auto& step = steps_[current_];
  return {ScriptEvent::stopped("Login script stopped: \"" + text::trim_lossy(step.expect) +
                               "\" didn't appear within " +
                               std::to_string(step_limit_secs(step)) + "s.")};
}

}  // namespace sshclient::login_script
