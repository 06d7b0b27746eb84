/*
 * Offers the session table's setter as a command: the named arguments sessionId and encoding fill
 * a struct, and the setter's result, refusal text included, is handed to shell::done.
 */
#include "shell/dispatcher.hpp"
#include "terminal/term_encoding.hpp"

namespace term_encoding {

namespace {
struct EncodingArgs {
  std::string session_id;
  std::string encoding;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &EncodingArgs::session_id),
                      shell::arg("encoding", &EncodingArgs::encoding)};
  }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<EncodingArgs>("set_terminal_encoding", [](shell::CommandCall&, EncodingArgs& a) {
    return shell::done(set_terminal_encoding(a.session_id, a.encoding));
  });
}

}  // namespace term_encoding
