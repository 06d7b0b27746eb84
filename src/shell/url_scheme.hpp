#pragma once
// The ssh:// scheme registration. `SchemeStore` is what the link-handler rules need of the
// desktop's association store; `XdgSchemeStore` is the real one: a desktop entry with
// MimeType=x-scheme-handler/ssh in $XDG_DATA_HOME/applications, made the user's default in
// $XDG_CONFIG_HOME/mimeapps.list, looked up the way xdg-open and GLib do.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class SchemeStore {
 public:
  virtual ~SchemeStore() = default;
  // Whether links open with this program's command line; an error when that cannot be told.
  virtual std::expected<bool, std::string> is_registered() = 0;
  // Writes our handler and makes it the user's; the first failing step ends it.
  virtual std::expected<void, std::string> register_handler() = 0;
  // The command the desktop runs for ssh:// links for this user, as stored.
  virtual std::optional<std::string> open_command() = 0;
  // A choice made in the desktop's own settings that comes before the association store.
  virtual std::optional<std::string> user_choice() = 0;

  // The user's own association for the scheme (what registration writes).
  virtual bool has_user_class() = 0;
  virtual std::optional<std::string> user_command() = 0;
  virtual std::expected<void, std::string> set_user_command(const std::string& command) = 0;
  virtual std::expected<void, std::string> delete_user_class() = 0;
  // True when `command` names this program's own handler.
  virtual bool is_own(const std::string& command) = 0;

  // The handler we replaced, kept until the links are handed back.
  virtual std::optional<std::string> previous() = 0;
  virtual std::expected<void, std::string> set_previous(const std::string& command) = 0;
  virtual std::expected<void, std::string> delete_previous() = 0;
};

// A text value counts when it is not empty or only white space.
std::optional<std::string> text_value(std::optional<std::string> v);

class XdgSchemeStore final : public SchemeStore {
 public:
  inline static const std::string kMimeType = "x-scheme-handler/ssh";

  // `program` is the executable's full path; `memo` the file that keeps the replaced handler.
  XdgSchemeStore(std::filesystem::path program, std::string identifier,
                 std::filesystem::path memo);
  // From the environment: this executable, the XDG folders, our data folder.
  static XdgSchemeStore for_this_program(const std::string& identifier,
                                         const std::filesystem::path& data_dir);

  std::expected<bool, std::string> is_registered() override;
  std::expected<void, std::string> register_handler() override;
  std::optional<std::string> open_command() override;
  std::optional<std::string> user_choice() override { return std::nullopt; }
  bool has_user_class() override;
  std::optional<std::string> user_command() override;
  std::expected<void, std::string> set_user_command(const std::string& command) override;
  std::expected<void, std::string> delete_user_class() override;
  bool is_own(const std::string& command) override;
  std::optional<std::string> previous() override;
  std::expected<void, std::string> set_previous(const std::string& command) override;
  std::expected<void, std::string> delete_previous() override;

  const std::string& desktop_id() const { return desktop_id_; }
  std::filesystem::path desktop_file() const;
  std::filesystem::path mimeapps_file() const;
  // The Exec line of our desktop entry, as stored in the file.
  std::expected<std::string, std::string> own_exec() const;

 private:
  struct Resolved {
    std::filesystem::path file;
    std::string exec;
  };
  // The default handler as the desktop finds it: nothing, the entry, or a read error.
  std::expected<std::optional<Resolved>, std::string> resolve() const;
  std::optional<std::filesystem::path> find_desktop_file(const std::string& id) const;

  std::filesystem::path program_;
  std::string identifier_;
  std::string desktop_id_;
  std::filesystem::path memo_;
  std::filesystem::path config_home_, data_home_;
  std::vector<std::filesystem::path> config_dirs_, data_dirs_;
  std::vector<std::string> desktops_;  // XDG_CURRENT_DESKTOP, lower-cased
};

}  // namespace shell
