// The SSH executor's transfers: footage parts one by one through `cat` with a
// length check at the far end, inputs and outputs each in one tar stream
// whose last entry is a marker that proves the stream came whole. Only what
// the other side lacks travels, and nothing is moved over a file that is
// already there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "common/bytes.hpp"
#include "common/float_text.hpp"
#include "footage_bake/ssh.hpp"

namespace quillmost::footage_bake {

namespace {

namespace fs = std::filesystem;

std::string system_error_text(const std::error_code& error) { return error.message(); }

std::string counted(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// Both directions use this name for the marker, and the scripts insert it without quotes, so the
// run's token may hold only characters that a shell takes literally.
std::string marker_name(const SshUnitJob& job) { return ".sending-" + job.run.token; }

// Uses symlink_status, so a link counts as present even when its target is gone, and no file is
// then placed over it. A lookup that fails for another reason counts as absent.
bool exists_in(const fs::path& folder, std::string_view relative) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(folder / fs::path(std::string(relative)), ignored));
}

// The remote paths of the footage parts, in part order.
std::vector<std::string> remote_footage_paths(const SshUnitJob& job) {
  std::vector<std::string> paths;
  for (const auto& part : job.footage) {
    auto path = remote_footage_path(job.run.settings, part.key, bytes::utf8_lossy(part.path.filename().string()));
    // A part without a valid remote path breaks a rule of the job and is not skipped: send_footage
    // pairs paths[i] with footage[i], and a gap would send later parts under the wrong names.
    QUILLMOST_INVARIANT(path.has_value(), "a job's footage names were checked when it was made");
    paths.push_back(*path);
  }
  return paths;
}

// Runs one ssh call to its end with its error collected: the footage upload.
StepResult<void> run_single_ssh(const SshUnitJob& job, process::Command command, std::string_view step) {
  command.stdout_to = process::Output::null();
  command.stderr_to = process::Output::pipe();
  auto child = process::Child::spawn(command);
  if (!child) return bake_failure(job.run.label + ": ssh: " + child.error().reason());
  // Collection of stderr is set up before the wait, because a child that fills a pipe nobody reads
  // would block and never end. The text is used only when the step fails.
  auto err = PipeReader::gather(child->stderr_fd());
  process::Child* children[] = {&*child};
  QUILLMOST_TRY(statuses, wait_for_step(job.run.settings.silent_after_s, *job.run.stop, children, nullptr));
  if (!statuses.front().success()) {
    return bake_failure(step_failure_text(job.run.label, step, statuses.front(), err.take()));
  }
  return {};
}

// Megabytes with one decimal: 1,234,567 bytes are "1.2".
std::string megabytes(std::uintmax_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(size) / 1e6);
  return text;
}

}  // namespace

// Builds the far end's script: the bytes go to a temporary name beside the final one, and only a
// file of exactly `size` bytes is renamed. With final name "work/a.mp4" and token "t1", the upload
// is written to "work/a.mp4.sending-t1".
std::string footage_upload_script(const std::string& final_name, std::string_view token, std::uintmax_t size) {
  const std::string temporary = final_name + ".sending-" + std::string(token);
  const auto slash = final_name.rfind('/');
  // A name without a slash lies in the starting folder, for which "." makes the mkdir do nothing.
  const std::string folder = slash == std::string::npos ? "." : final_name.substr(0, slash);
  // Under `set -e` a failed length test ends the script before the mv, and the EXIT trap removes
  // the partial file. After a good mv the trap finds nothing to remove. The arithmetic around wc
  // drops the leading blanks that some versions print.
  return "set -e\nt=" + remote_home_path(temporary) + "\ntrap 'rm -f \"$t\"' EXIT\nmkdir -p " +
         remote_home_path(folder) + "\ncat > \"$t\"\n[ $(($(wc -c < \"$t\"))) -eq " + std::to_string(size) +
         " ]\nmv \"$t\" " + remote_home_path(final_name) + "\n";
}

StepResult<void> send_footage(const SshUnitJob& job) {
  const auto paths = remote_footage_paths(job);
  // One probe answers for all parts, and present[i] belongs to paths[i].
  QUILLMOST_TRY(present, probe_remote(job.run, paths));
  for (std::size_t i = 0; i < job.footage.size(); ++i) {
    if (present[i]) continue;
    const auto& local = job.footage[i].path;
    const std::string local_text = bytes::utf8_lossy(local.string());
    std::error_code error;
    // The size is taken before the upload starts, so a local file that grows or shrinks while it
    // is sent fails the length check at the far end.
    const auto size = fs::file_size(local, error);
    if (error) return bake_failure(job.run.label + ": reading " + local_text + ": " + system_error_text(error));
    const std::string& final_name = paths[i];
    const std::string script = footage_upload_script(final_name, job.run.token, size);
    console_line(job.run.settings.name + ": sending " + local_text + " (" + megabytes(size) + " MB)");
    const int file = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      return bake_failure(job.run.label + ": reading " + local_text + ": " +
                          system_error_text(std::error_code(errno, std::generic_category())));
    }
    auto command = ssh_command(job.run.settings, script);
    // The descriptor is still owned here, so this early return has to close it too.
    if (!command) {
      ::close(file);
      return std::unexpected(command.error());
    }
    command->stdin_from = process::Input::Descriptor;
    // The child reads the part as its standard input. Our own descriptor stays open until the call
    // has ended and is then closed, whether the call succeeded or not.
    command->stdin_descriptor = file;
    auto sent = run_single_ssh(job, std::move(*command), "sending " + local_text);
    ::close(file);
    // The first failure ends the loop. Parts already sent keep their final names, so a later call
    // finds them in the probe and skips them.
    if (!sent) return sent;
  }
  return {};
}

// Sends the manifest, the unit's inputs and the optional proxy, as far as they exist here and are
// absent there. A candidate missing from the local store is passed over without an error.
StepResult<void> send_inputs(const SshUnitJob& job, const std::optional<std::string>& proxy) {
  std::vector<std::string> candidates;
  auto consider = [&](const std::string& relative) {
    if (exists_in(job.store, relative)) candidates.push_back(relative);
  };
  consider(job.unit.manifest);
  for (const auto& input : job.unit.inputs) consider(input);
  if (proxy) consider(*proxy);
  std::vector<std::string> remote;
  for (const auto& c : candidates) remote.push_back(remote_store_path(job.run.settings, c));
  QUILLMOST_TRY(present, probe_remote(job.run, remote));
  std::vector<std::string> send;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!present[i]) send.push_back(candidates[i]);
  }
  // Returns before the marker is made, so a unit whose inputs are all there costs only the probe.
  if (send.empty()) return {};
  console_line(job.run.settings.name + ": sending " + counted(send.size(), "input") + " for " + job.unit.what);

  const std::string marker = marker_name(job);
  const fs::path local_marker = job.store / marker;
  {
    // The marker is an empty file in the local store, since tar can only pack what exists. Its
    // presence is the whole message.
    const int fd = ::open(local_marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      return bake_failure(job.run.label + ": " + bytes::utf8_lossy(local_marker.string()) + ": " +
                          system_error_text(std::error_code(errno, std::generic_category())));
    }
    ::close(fd);
  }
  const std::string store = remote_store(job.run.settings);
  // The stream is unpacked into a folder of its own within the remote store, and files move to
  // their places only once the marker is found there. A stream cut short therefore places nothing,
  // and the trap removes the folder either way. "$i" is used before and after the cd, so its path
  // must not depend on the current folder.
  std::string script = "set -e\ni=" + remote_home_path(store + "/.incoming-" + job.run.token) +
                       "\ntrap 'rm -rf \"$i\"' EXIT\nmkdir -p \"$i\"\ntar -xf - -C \"$i\"\n[ -e \"$i\"/" + marker +
                       " ]\ncd " + remote_home_path(store) + "\n";
  for (const auto& file : send) {
    const std::string q = shell_quote(file);
    script += "mkdir -p \"$(dirname " + q + ")\"\n";
    // The test is repeated for each file just before its move, because another run may have placed
    // the same file since the probe.
    script += "[ -e " + q + " ] || mv \"$i\"/" + q + " " + q + "\n";
  }
  process::Command tar;
  tar.program = "tar";
  // Keeps macOS tar from adding "._" companion files to the stream.
  tar.environment.emplace_back("COPYFILE_DISABLE", "1");
  tar.args = {"--no-xattrs", "-cf", "-", "-C", job.store.string()};
  tar.args.insert(tar.args.end(), send.begin(), send.end());
  // tar writes its entries in argument order, so the marker must stay the last argument: finding
  // it then shows that every file before it arrived.
  tar.args.push_back(marker);
  tar.stdin_from = process::Input::Null;
  auto ssh = ssh_command(job.run.settings, script);
  if (!ssh) {
    std::error_code ignored;
    fs::remove(local_marker, ignored);
    return std::unexpected(ssh.error());
  }
  auto sent = run_piped_step(job.run, std::move(tar), std::move(*ssh), "sending the inputs");
  std::error_code ignored;
  // The local marker is removed whatever the outcome, and only after tar has ended, since tar
  // reads it last.
  fs::remove(local_marker, ignored);
  return sent;
}

namespace {

// Walks the path one component at a time, with an lstat at each step. For "a/b.bin", "a" must be a
// real folder and "a/b.bin" a regular file with a single name. A file that the stream did not
// bring fails at the lstat.
std::expected<void, FootageBakeError> check_unpacked_file(const fs::path& unpacked, const std::string& relative) {
  // The path names come from here, but what they name came from the peer:
  // only a plain file with one name, under real folders of the unpack folder,
  // may be moved into the store. Nothing is followed (lstat), so a link the
  // peer sent, as the file or as a folder on the way, never leads outside.
  auto refuse = [&](const std::string& why) {
    return bake_failure(relative + " came back as " + why + ", not a plain file of its own, and was not placed");
  };
  const fs::path path(relative);
  if (relative.empty() || path.is_absolute()) return refuse("a path outside the store");
  fs::path at = unpacked;
  for (auto it = path.begin(); it != path.end(); ++it) {
    // An empty component comes from a trailing slash: "a/" is walked as "a" and then "".
    if (*it == ".." || *it == "." || it->empty()) return refuse("a path outside the store");
    at /= *it;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      return bake_failure(relative + ": " + system_error_text(std::error_code(errno, std::generic_category())));
    }
    const bool last = std::next(it) == path.end();
    if (S_ISLNK(st.st_mode)) return refuse(last ? "a link" : "a file inside a link");
    if (!last && !S_ISDIR(st.st_mode)) return refuse("a file inside something that is not a folder");
    if (last && !S_ISREG(st.st_mode)) return refuse("something that is not a regular file");
    // A second name for the same file would let a later write through that name change what the
    // store holds.
    if (last && st.st_nlink != 1) return refuse("a file with other names (a hard link)");
  }
  return {};
}

}  // namespace

StepResult<void> place_fetched_outputs(const std::string& label, const fs::path& unpacked, const fs::path& store,
                                       const std::vector<std::string>& relatives) {
  // Every file is checked before any is placed: a hostile stream places nothing.
  for (const auto& relative : relatives) {
    // Files the store already has are skipped in both passes, so their unpacked copies are neither
    // checked nor used.
    if (exists_in(store, relative)) continue;
    if (auto checked = check_unpacked_file(unpacked, relative); !checked) {
      return bake_failure(label + ": " + checked.error().message());
    }
  }
  for (const auto& relative : relatives) {
    const fs::path target = store / fs::path(relative);
    if (exists_in(store, relative)) continue;
    std::error_code e;
    fs::create_directories(target.parent_path(), e);
    if (e) {
      return bake_failure(label + ": " + bytes::utf8_lossy(target.parent_path().string()) + ": " +
                          system_error_text(e));
    }
    // A rename works only within one file system, which is why fetch_outputs unpacks into a folder
    // inside the store.
    fs::rename(unpacked / fs::path(relative), target, e);
    // A failed rename is accepted when the target exists by now, as something else has then put
    // the file in place.
    if (e && !exists_in(store, relative)) {
      return bake_failure(label + ": placing " + relative + ": " + system_error_text(e));
    }
  }
  return {};
}

// Asks for outputs, inputs and the unit's record, as far as the local store lacks them. Only an
// output missing at the far end is an error; a missing input or record is left out of the fetch.
StepResult<void> fetch_outputs(const SshUnitJob& job) {
  const std::string record = "records/" + job.unit.key + ".json";
  std::vector<std::string> candidates;
  for (const auto* list : {&job.unit.outputs, &job.unit.inputs}) {
    for (const auto& path : *list) {
      if (!exists_in(job.store, path)) candidates.push_back(path);
    }
  }
  if (!exists_in(job.store, record)) candidates.push_back(record);
  std::vector<std::string> remote;
  for (const auto& c : candidates) remote.push_back(remote_store_path(job.run.settings, c));
  QUILLMOST_TRY(present, probe_remote(job.run, remote));
  std::vector<std::string> fetch;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (present[i]) {
      fetch.push_back(candidates[i]);
    } else if (std::find(job.unit.outputs.begin(), job.unit.outputs.end(), candidates[i]) != job.unit.outputs.end()) {
      return bake_failure(job.run.label + " ended without writing " + candidates[i] + " there");
    }
  }
  if (fetch.empty()) return {};
  console_line(job.run.settings.name + ": bringing back " + counted(fetch.size(), "output") + " of " + job.unit.what);

  // The token in the name keeps this run's unpack folder apart from those of runs with other
  // tokens.
  const fs::path fetching = job.store / (".fetching-" + job.run.token);
  std::error_code error;
  fs::create_directories(fetching, error);
  if (error) {
    return bake_failure(job.run.label + ": " + bytes::utf8_lossy(fetching.string()) + ": " + system_error_text(error));
  }
  // The work sits in a lambda so that every return in it, also the one hidden in QUILLMOST_TRY,
  // still passes the remove_all below.
  auto result = [&]() -> StepResult<void> {
    const std::string marker = marker_name(job);
    std::string list;
    for (const auto& f : fetch) list += shell_quote(f) + " ";
    // There is no `set -e` here: the marker must be removed at the far end even when tar fails, so
    // tar's status is kept in s and returned after the rm. The `|| exit 1` keeps the marker from
    // being written into another folder when the cd fails.
    const std::string script = "cd " + remote_home_path(remote_store(job.run.settings)) + " || exit 1\n: > " +
                               marker + "\nCOPYFILE_DISABLE=1 tar -cf - " + list + marker +
                               "\ns=$?\nrm -f " + marker + "\nexit $s\n";
    QUILLMOST_TRY(ssh, ssh_command(job.run.settings, script));
    process::Command tar;
    tar.program = "tar";
    tar.args = {"-xf", "-", "-C", fetching.string()};
    // The pipe runs the other way than in send_inputs: ssh produces the stream and the local tar
    // unpacks it.
    auto fetched = run_piped_step(job.run, std::move(ssh), std::move(tar), "bringing back the outputs");
    if (!fetched) return fetched;
    // Both commands may end well on a stream that lacks its tail, so the marker decides before
    // anything is placed.
    if (!exists_in(fetching, marker)) return bake_failure(job.run.label + ": the outputs came back cut short");
    return place_fetched_outputs(job.run.label, fetching, job.store, fetch);
  }();
  fs::remove_all(fetching, error);
  return result;
}

}  // namespace quillmost::footage_bake
