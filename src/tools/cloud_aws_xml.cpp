// AWS replies read with pugixml, which never reads a DTD, expands no entity and loads nothing,
// so no outside entity or entity bomb reaches us. Its own reference decoding is off: references
// in text are decoded here, as these replies need. Neither building nor freeing the tree recurses.
#include "tools/cloud_aws.hpp"

#include <pugixml.hpp>

#include "base/text.hpp"

namespace cloud {

namespace {

bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
         c == ':' || c >= 0x80;
}

// The code point of a character reference body ("#65", "#x41"), or nothing when it names none.
std::optional<uint32_t> char_ref(std::string_view body) {
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const auto digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t cp = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Character data with its references decoded; other named references are dropped.
std::expected<void, std::string> append_decoded(std::string& out, std::string_view raw) {
  size_t i = 0;
  while (i < raw.size()) {
    const auto amp = raw.find('&', i);
    out.append(raw.substr(i, amp - i));
    if (amp == std::string_view::npos) break;
    size_t end = amp + 1;
    while (end < raw.size() && (name_char(static_cast<unsigned char>(raw[end])) || (end == amp + 1 && raw[end] == '#'))) ++end;
    if (end >= raw.size() || raw[end] != ';' || end == amp + 1) return std::unexpected("a stray \"&\" in the text");
    const auto body = raw.substr(amp + 1, end - amp - 1);
    if (body[0] == '#') {
      const auto cp = char_ref(body);
      if (!cp) return std::unexpected("the reference &" + std::string(body) + "; names no character");
      out += text::encode_utf8(std::u32string(1, static_cast<char32_t>(*cp)));
    } else if (body == "lt") {
      out += '<';
    } else if (body == "gt") {
      out += '>';
    } else if (body == "quot") {
      out += '"';
    } else if (body == "apos") {
      out += '\'';
    } else if (body == "amp") {
      out += '&';
    }
    i = end + 1;
  }
  return {};
}

std::string local_name(const char* tag) {
  const std::string_view n(tag);
  const auto colon = n.find(':');
  return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

std::unexpected<std::string> failure(std::string_view reason) { return std::unexpected(std::string(kUnexpectedAws) + std::string(reason)); }

}  // namespace

XmlNode::~XmlNode() {
  if (children.empty()) return;
  std::vector<XmlNode> pending = std::move(children);
  while (!pending.empty()) {
    XmlNode last = std::move(pending.back());
    pending.pop_back();
    for (auto& c : last.children) pending.push_back(std::move(c));
    last.children.clear();
  }
}

const XmlNode* XmlNode::child(std::string_view n) const {
  for (const auto& c : children)
    if (c.name == n) return &c;
  return nullptr;
}

std::optional<std::string> XmlNode::text_at(std::initializer_list<std::string_view> path) const {
  const XmlNode* at = this;
  for (auto n : path)
    if (!(at = at->child(n))) return std::nullopt;
  const auto t = text::trim_chars(at->text, text::kAsciiSpace);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<const XmlNode*> items(const XmlNode* node) {
  std::vector<const XmlNode*> out;
  if (node)
    for (const auto& c : node->children)
      if (c.name == "item") out.push_back(&c);
  return out;
}

std::expected<XmlNode, std::string> parse_xml(std::string_view text) {
  pugi::xml_document doc;
  const unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata | pugi::parse_fragment;
  const auto r = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!r) {
    // A reply cut after a complete tag ends with elements still open: pugixml calls that a
    // mismatch at the last byte of the input.
    const bool cut = r.status == pugi::status_end_element_mismatch && !text.empty() && r.offset == static_cast<ptrdiff_t>(text.size() - 1);
    return failure(cut ? "the document ended early" : r.description());
  }
  // pugixml takes a "<" at the very end after white space at the top level as nothing; in a
  // whole document every "<" is followed by a ">".
  if (const auto lt = text.rfind('<'); lt != std::string_view::npos) {
    const auto gt = text.rfind('>');
    if (gt == std::string_view::npos || gt < lt) return failure("the document ended early");
  }
  XmlNode root("#document");
  // Depth-first with an explicit stack: (source element, node being filled, its parent).
  struct Frame {
    pugi::xml_node source;
    XmlNode node;
  };
  std::vector<Frame> stack;
  stack.push_back({doc, std::move(root)});
  std::vector<pugi::xml_node> next{doc.first_child()};
  while (!stack.empty()) {
    pugi::xml_node& cursor = next.back();
    if (!cursor) {
      next.pop_back();
      Frame done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) return std::move(done.node);
      stack.back().node.children.push_back(std::move(done.node));
      continue;
    }
    const pugi::xml_node current = cursor;
    cursor = cursor.next_sibling();
    switch (current.type()) {
      case pugi::node_element:
        stack.push_back({current, XmlNode(local_name(current.name()))});
        next.push_back(current.first_child());
        break;
      case pugi::node_pcdata:
        if (auto ok = append_decoded(stack.back().node.text, current.value()); !ok) return failure(ok.error());
        break;
      case pugi::node_cdata:
        stack.back().node.text += current.value();
        break;
      default:
        break;
    }
  }
  return failure("unbalanced tags");
}

}  // namespace cloud
