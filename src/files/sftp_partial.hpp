#pragma once
// Writes over SFTP that replace a file only once complete: a hidden partial beside the target,
// created owner-only, then renamed over it with the OpenSSH server's replacing rename.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "sshclient/sftp.hpp"

namespace remote_fs {

inline constexpr const char* kPartSuffix = ".quenvel-part";
// ".name.quenvel-part" in the folder of `path`.
std::string remote_partial(const std::string& path);

// OPEN with the permission bits a new file gets.
boost::asio::awaitable<sshclient::sftp::Result<std::string>> sftp_open_with_mode(
    std::shared_ptr<sshclient::sftp::Client> client, std::string path, uint32_t flags, uint32_t mode);
// The rename that replaces an existing target in one step; none when the server does not offer it.
boost::asio::awaitable<std::optional<sshclient::sftp::Result<void>>> sftp_posix_rename(
    std::shared_ptr<sshclient::sftp::Client> client, std::string from, std::string to);
// The whole of `bytes` in place of `path`: the old file's permission bits, for a new file
// `mode`; a failure leaves the old file as it was and removes the partial.
boost::asio::awaitable<sshclient::sftp::OpResult<void>> sftp_replace(std::shared_ptr<sshclient::sftp::Client> client,
                                                                     std::string path, std::string bytes,
                                                                     uint32_t mode);

}  // namespace remote_fs
