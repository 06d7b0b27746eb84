#pragma once
// Wire helpers of the engine: Base64, hex and SSH buffers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sshclient::wire {

std::string base64_encode(std::string_view bytes, bool pad = true);
// Standard alphabet; padding optional unless `strict`, then canonical padding is required.
std::optional<std::string> base64_decode(std::string_view b64, bool strict = false);
std::string hex_decode_or_empty(std::string_view hex);

// SSH wire format (RFC 4251): uint32, string, mpint.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  std::optional<uint32_t> u32();
  std::optional<std::string_view> str();
  std::optional<std::string_view> raw(size_t n);
  bool empty() const { return d_.empty(); }
  std::string_view rest() const { return d_; }

 private:
  std::string_view d_;
};

class Writer {
 public:
  Writer& u32(uint32_t v);
  Writer& str(std::string_view s);
  Writer& raw(std::string_view s);
  const std::string& data() const { return out_; }

 private:
  std::string out_;
};

}  // namespace sshclient::wire
