// The agent line framer: any text cut into any chunks gives the frames of the whole text.
#include <string>
#include <vector>

#include "agents/acp_frame.hpp"
#include "input.hpp"

namespace {

std::vector<std::string> frames(acp::LineFramer& f, const std::vector<std::string_view>& chunks) {
  std::vector<std::string> out;
  auto show = [&](const acp::Frame& fr) {
    if (auto* m = std::get_if<acp::MessageFrame>(&fr)) out.push_back("M" + m->message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    else if (auto* l = std::get_if<acp::LogFrame>(&fr)) out.push_back("L" + l->line);
    else out.push_back("D" + std::to_string(std::get<acp::DroppedFrame>(fr).bytes));
  };
  for (auto c : chunks)
    for (auto& fr : f.push(c)) show(fr);
  if (auto last = f.finish()) show(*last);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  // The first byte picks the cuts: every (k+1)-th byte starts a new chunk, and NULs cut too.
  if (in.empty()) return 0;
  const std::size_t step = static_cast<unsigned char>(in[0]) % 17 + 1;
  in.remove_prefix(1);
  std::vector<std::string_view> cut;
  for (std::size_t i = 0; i < in.size(); i += step) cut.push_back(in.substr(i, step));
  acp::LineFramer whole, pieces;
  if (frames(whole, {in}) != frames(pieces, cut)) __builtin_trap();
  for (auto line : fuzz::parts(in, 8))
    if (auto f = acp::parse_line(line); f && std::holds_alternative<acp::LogFrame>(*f) &&
                                        std::get<acp::LogFrame>(*f).line.size() > acp::kMaxLogLine + 3)
      __builtin_trap();
  return 0;
}
