#include "footage_bake/ssh.hpp"

#include "footage/names.hpp"

namespace quillmost::footage_bake {

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string remote_home_path(std::string_view path) {
  if (path == "~") return "\"$HOME\"";
  if (path.starts_with("~/")) return "\"$HOME\"" + shell_quote(path.substr(1));
  return shell_quote(path);
}

std::string probe_script(std::span<const std::string> remote_paths, std::size_t first) {
  std::string script;
  for (std::size_t k = 0; k < remote_paths.size(); ++k) {
    script += "if [ -e " + remote_home_path(remote_paths[k]) + " ]; then echo " + std::to_string(first + k) + "; fi\n";
  }
  return script;
}

std::expected<std::string, std::string> remote_footage_path(const SshConfig& settings, std::string_view sha256,
                                                            std::string_view file_name) {
  if (sha256.empty() || !footage::is_sha256_text_or_empty(sha256)) {
    return std::unexpected("the footage digest \"" + std::string(sha256) + "\" is not a SHA-256 digest");
  }
  if (!footage::is_plain_file_name(file_name)) {
    return std::unexpected("the footage file name \"" + std::string(file_name) + "\" is not a plain file name");
  }
  std::string_view work = settings.work;
  while (work.size() > 1 && work.ends_with('/')) work.remove_suffix(1);
  return std::string(work) + "/footage/" + std::string(sha256) + "/" + std::string(file_name);
}

std::expected<void, std::string> check_ssh_host(std::string_view host) {
  if (host.empty()) return std::unexpected(std::string("the ssh host is empty"));
  if (host.front() == '-') {
    return std::unexpected("the ssh host \"" + std::string(host) + "\" begins with -, which ssh reads as an option");
  }
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) {
      return std::unexpected("the ssh host \"" + std::string(host) + "\" holds white space or a control character");
    }
  }
  return {};
}

std::expected<process::Command, std::string> ssh_command(const SshConfig& settings, std::string_view script) {
  if (auto host = check_ssh_host(settings.host); !host) return std::unexpected("executor " + settings.name + ": " + host.error());
  process::Command command;
  command.program = "ssh";
  command.args = settings.ssh_options;
  for (const char* a : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=15", "-o",
                        "ServerAliveCountMax=4"}) {
    command.args.emplace_back(a);
  }
  command.args.push_back(settings.host);
  command.args.push_back("exec sh -c " + shell_quote(script));
  return command;
}

}  // namespace quillmost::footage_bake
