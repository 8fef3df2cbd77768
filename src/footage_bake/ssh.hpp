#pragma once
// The SSH executor's command lines: every remote command is one script
// handed to `sh -c` on the host as a single quoted word, and every word and
// path inside it is quoted for the shell, so no configured text or file name
// can change what the remote shell runs. Hosts that ssh could read as an
// option, and footage names outside the footage library's shape, are refused
// before ssh is started.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/process.hpp"
#include "footage_bake/config.hpp"

namespace quillmost::footage_bake {

// One single-quoted shell word for any text: it's -> 'it'\''s'.
std::string shell_quote(std::string_view word);

// "~" and "~/rest" expand the remote home folder ("$HOME" then the quoted
// rest); any other path is quoted whole.
std::string remote_home_path(std::string_view path);

// One line per path: "if [ -e {path} ]; then echo {first + k}; fi\n".
std::string probe_script(std::span<const std::string> remote_paths, std::size_t first);

// "{work}/footage/{digest}/{file}" with `work` without trailing slashes;
// refuses a digest that is not 64 lower-case hexadecimal digits and a file
// name that is not one plain path component.
std::expected<std::string, std::string> remote_footage_path(const SshConfig& settings, std::string_view sha256,
                                                            std::string_view file_name);

// Refuses an empty host, one that begins with "-" (ssh would read it as an
// option), and one holding white space or control characters.
std::expected<void, std::string> check_ssh_host(std::string_view host);

// ssh {ssh_options} -o BatchMode=yes -o ConnectTimeout=15
//     -o ServerAliveInterval=15 -o ServerAliveCountMax=4 {host} "exec sh -c {quoted script}"
std::expected<process::Command, std::string> ssh_command(const SshConfig& settings, std::string_view script);

}  // namespace quillmost::footage_bake
