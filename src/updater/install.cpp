/*
 * Unpacks an update package into a folder beside the installed program and hands over to an
 * installer process. Control runs from install_package through extract_update_archive, which first
 * checks the whole list of entries and only then writes to disk, so a refused name or link leaves
 * nothing behind. The list of Entry values made by checked_entries is the only view of the archive
 * that unpack and write_file act on. The order matters: the staged folder has to be complete and
 * hold the program before the hand-off, because with ExitingHandOff a successful hand-off never
 * returns.
 */
#include "updater/install.hpp"

#include "updater/logging.hpp"
#include "common/state_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string_view>

namespace quillmost::updater {

namespace fs = std::filesystem;

namespace {

// A link's target is a path, and no longer than a path may be.
constexpr std::uint64_t max_link_target = 4096;
constexpr std::size_t copy_chunk = 64 * 1024;

// The archive is only read, so it is discarded instead of closed: zip_discard frees it without
// trying to write anything back.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Anything that is none of these, such as a device or a socket, is refused in checked_entries and
// never becomes an Entry.
enum class EntryKind { File, Folder, Symlink };

// One archive entry after its checks. The index is what later reads open it by; link_target is
// filled for symlinks only, and size is the stated size that write_file holds the real content to.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // without a folder's trailing "/"
  EntryKind kind = EntryKind::File;
  std::uint64_t size = 0;
  mode_t mode = 0644;
  std::string link_target;
};

// Keeps empty parts so that callers can refuse or skip them: "a//b" gives "a", "", "b", and an
// empty path gives one empty part. The parts are views into the given path, so that string must
// outlive them and stay unchanged.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes path.size() itself, so a path ending in "/" still yields its last, empty
  // part.
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Rebuilds the first `count` parts as a path: for "a/b/c", a count of 2 gives "a/b". This is the
// form in which link names are looked up.
std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Reads a small entry into memory; used for link targets, which have to be known before anything
// is written. The limit is held against the bytes really read, not the stated size.
std::expected<std::string, UpdaterError> read_entry(zip_t* archive, const Entry& e, std::uint64_t limit) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, e.index, 0));
  if (!file) return std::unexpected(UpdaterError(fmt::format("the update archive's entry {} cannot be read", e.name)));
  std::string out;
  char chunk[1024];
  for (;;) {
    const auto n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) return std::unexpected(UpdaterError(fmt::format("the update archive's entry {} cannot be read", e.name)));
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
    // Checked after each chunk, so with a limit of 4096 at most 5120 bytes are ever held; exactly
    // 4096 still passes.
    if (out.size() > limit) {
      return std::unexpected(UpdaterError(fmt::format("the update archive's link {} is too long", e.name)));
    }
  }
}

// The archive's entries, checked: names stay inside, links stay inside and
// no entry lies below a link, sizes within the bounds.
std::expected<std::vector<Entry>, UpdaterError> checked_entries(zip_t* archive, const ExtractLimits& limits) {
  // The count is compared before the loop, so an archive with too many entries costs no work for
  // each of them. A negative count, libzip's answer on failure, gets the same message.
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return std::unexpected(UpdaterError(fmt::format("the update archive holds more than {} entries", limits.max_entries)));
  }
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  // Names of all links, gathered in the first pass and used in the second. Two passes are needed
  // because an entry may come before the link that it lies below or points through.
  std::set<std::string, std::less<>> links;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
      return std::unexpected(UpdaterError("the update archive has an entry without a name"));
    }
    Entry e{.index = i, .name = st.name};
    if (e.name.empty()) return std::unexpected(UpdaterError("the update archive has an entry without a name"));
    if (e.name.front() == '/') {
      return std::unexpected(
          UpdaterError(fmt::format("the update archive holds an entry with an absolute path: {}", e.name)));
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
    // The upper 16 bits hold the Unix mode only when the entry was made on Unix. Otherwise the
    // mode counts as 0, and the trailing "/" alone tells a folder from a file.
    const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    // The trailing "/" decides before the mode does, so such an entry is a folder whatever its
    // mode says.
    if (e.name.back() == '/') {
      e.kind = EntryKind::Folder;
      e.name.pop_back();
    } else if (S_ISLNK(unix_mode)) {
      e.kind = EntryKind::Symlink;
    } else if (unix_mode != 0 && !S_ISREG(unix_mode) && !S_ISDIR(unix_mode)) {
      return std::unexpected(UpdaterError(fmt::format("the update archive holds a special file: {}", e.name)));
    } else if (S_ISDIR(unix_mode)) {
      e.kind = EntryKind::Folder;
    }
    // Owner, group and others' read and execute bits only: never set-id.
    if ((unix_mode & 0777) != 0) e.mode = (unix_mode & 0755) | 0600;
    if (e.kind == EntryKind::Folder) e.mode = 0755;
    // Runs after one trailing "/" was taken off, so "lib/" passes as "lib", while "lib//" still
    // has an empty part and is refused.
    for (auto part : components(e.name)) {
      if (part == ".." || part == "." || part.empty()) {
        return std::unexpected(
            UpdaterError(fmt::format("the update archive holds an entry that leaves its folder: {}", e.name)));
      }
    }
    // An entry that states no size counts as 0 here; write_file then refuses it as soon as it
    // yields a byte.
    e.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    total += e.size;
    if (total > limits.max_bytes) {
      return std::unexpected(
          UpdaterError(fmt::format("the update archive is larger than {} bytes unpacked", limits.max_bytes)));
    }
    if (e.kind == EntryKind::Symlink) {
      QUILLMOST_TRY(target, read_entry(archive, e, max_link_target));
      e.link_target = std::move(target);
      links.insert(e.name);
    }
    entries.push_back(std::move(e));
  }
  // Shared by the ways in which a link can fail below; the name in the message is the link's, not
  // its target's.
  const auto leaves = [](const Entry& e) {
    return std::unexpected(UpdaterError(fmt::format("the update archive holds a link that leaves its folder: {}", e.name)));
  };
  for (const auto& e : entries) {
    // Nothing is written through a link: no entry lies below one.
    const auto parts = components(e.name);
    // Tests each proper prefix of the name: for "a/b/c" these are "a" and "a/b". The full name is
    // left out, as a link may of course bear its own name.
    for (std::size_t n = 1; n < parts.size(); ++n) {
      if (links.contains(joined(parts, n))) {
        return std::unexpected(UpdaterError(fmt::format("the update archive holds an entry below a link: {}", e.name)));
      }
    }
    if (e.kind != EntryKind::Symlink) continue;
    // An absolute target would point into the running system instead of the unpacked folder, and
    // would not follow the folder when it is renamed.
    if (e.link_target.empty() || e.link_target.front() == '/') return leaves(e);
    // Resolved by name from the link's folder, through no other link.
    std::vector<std::string_view> at(parts.begin(), parts.end() - 1);
    for (auto part : components(e.link_target)) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Already at the top of the unpacked folder, so one more ".." would step out of it.
        if (at.empty()) return leaves(e);
        at.pop_back();
        continue;
      }
      at.push_back(part);
      // A target that reaches or passes another link is refused even if that link stays inside,
      // because ".." after a link leads to the parent of the link's target, which names alone
      // don't show. With "d/l" a link, "d/l/.." stops here at "d/l".
      if (links.contains(joined(at, at.size()))) return leaves(e);
    }
  }
  return entries;
}

// Writes one file's content and adds its bytes to `total`, which the caller carries across all
// files. A failure may leave a partial file; extract_update_archive removes it along with the
// folder. The mode is set again at the end because open() applies the umask to it.
std::expected<void, UpdaterError> write_file(zip_t* archive, const Entry& e, const fs::path& path,
                                         std::uint64_t& total, const ExtractLimits& limits) {
  std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(archive, e.index, 0));
  if (!in) return std::unexpected(UpdaterError(fmt::format("the update archive's entry {} cannot be read", e.name)));
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and
  // O_NOFOLLOW refuses a link as the last part of the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode);
  if (fd < 0) {
    return std::unexpected(
        UpdaterError(fmt::format("the update's file {} cannot be written: {}", e.name, std::strerror(errno))));
  }
  std::vector<char> chunk(copy_chunk);
  // Errors are kept here and the loop is left with break, so that the descriptor is closed on each
  // path.
  std::expected<void, UpdaterError> result;
  std::uint64_t written = 0;
  for (;;) {
    const auto n = zip_fread(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      result = std::unexpected(UpdaterError(fmt::format("the update archive's entry {} cannot be read", e.name)));
      break;
    }
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    total += static_cast<std::uint64_t>(n);
    // The sizes the archive states were checked; what it really holds is
    // counted too.
    if (written > e.size || total > limits.max_bytes) {
      result = std::unexpected(
          UpdaterError(fmt::format("the update archive is larger than {} bytes unpacked", limits.max_bytes)));
      break;
    }
    // A short write counts as a failure as well; the rest is not retried.
    if (::write(fd, chunk.data(), static_cast<std::size_t>(n)) != n) {
      result = std::unexpected(
          UpdaterError(fmt::format("the update's file {} cannot be written: {}", e.name, std::strerror(errno))));
      break;
    }
  }
  ::fchmod(fd, e.mode);
  ::close(fd);
  return result;
}

// Expects entries that passed checked_entries, since the names are joined to the folder without
// another look. On failure it leaves what it has made so far to its caller.
std::expected<void, UpdaterError> unpack(zip_t* archive, const std::vector<Entry>& entries, const fs::path& folder,
                                     const ExtractLimits& limits) {
  std::error_code ec;
  // create_directory answers false without an error when the folder is there already; that is
  // refused too, so an update never mixes with older files.
  if (!fs::create_directory(folder, ec) || ec) {
    return std::unexpected(UpdaterError(fmt::format("the folder {} for the update cannot be made: {}", folder.string(),
                                                ec ? ec.message() : std::string("it exists already"))));
  }
  std::uint64_t total = 0;
  // Folders and files first; links last, so that nothing is written through one.
  for (const auto& e : entries) {
    if (e.kind == EntryKind::Symlink) continue;
    const fs::path path = folder / e.name;
    const fs::path parent = e.kind == EntryKind::Folder ? path : path.parent_path();
    // Parents are made for each entry because an archive need not list its folders, or may list
    // them after their files. Folders that exist already are no error.
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(UpdaterError(fmt::format("the update's folder {} cannot be made: {}", e.name, ec.message())));
    }
    if (e.kind == EntryKind::File) {
      if (auto written = write_file(archive, e, path, total, limits); !written) return written;
    }
  }
  for (const auto& e : entries) {
    if (e.kind != EntryKind::Symlink) continue;
    const fs::path path = folder / e.name;
    fs::create_directories(path.parent_path(), ec);
    if (ec || ::symlink(e.link_target.c_str(), path.c_str()) != 0) {
      return std::unexpected(UpdaterError(fmt::format("the update's link {} cannot be made", e.name)));
    }
  }
  return {};
}

// Looks only at the leading bytes, which sorts out other formats early with a clear message. Bytes
// that merely begin like an archive pass here and fail when libzip opens them.
bool is_zip(bytes::ByteView b) {
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8))) {
    return true;
  }
  static constexpr std::uint8_t spanned_signature[] = {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
  return b.size() >= 8 && std::equal(std::begin(spanned_signature), std::end(spanned_signature), b.begin());
}

// Returns only when the installer could not be started, and then the program goes on running.
class ExitingHandOff final : public InstallHandOff {
 public:
  std::expected<void, UpdaterError> hand_over(const process::Command& installer) override {
    auto child = process::Child::spawn(installer);
    if (!child) return std::unexpected(UpdaterError(child.error().message()));
    logger().info("the installer runs; Zembrane ends for the update",
                                    {{"installer", installer.program.string()}});
    // The installer outlives us on purpose: dropping its handle would stop it.
    (void)new process::Child(std::move(*child));
    // _exit skips the usual flushing of stdio buffers, so pending output would be lost without
    // this.
    std::fflush(nullptr);
    ::_exit(0);
  }
};

}  // namespace

std::expected<void, UpdaterError> extract_update_archive(bytes::ByteView archive, const fs::path& folder,
                                                     const ExtractLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from the caller's bytes directly, so they
  // must stay valid until `zip` is gone.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) return std::unexpected(UpdaterError("the update archive cannot be read"));
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    std::string why = zip_error_strerror(&error);
    // zip_open_from_source takes over the source only when it succeeds; after a failure it still
    // has to be freed here.
    zip_source_free(source);
    zip_error_fini(&error);
    return std::unexpected(UpdaterError("the update archive cannot be read: " + why));
  }
  QUILLMOST_TRY(entries, checked_entries(zip.get(), limits));
  // Noted before unpack runs: a folder that was there already makes unpack fail, and its contents
  // are not ours to delete.
  const bool existed = fs::exists(folder);
  auto done = unpack(zip.get(), entries, folder, limits);
  if (!done && !existed) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return done;
}

// Takes everything from /proc, so it describes the process as it was really started, whatever the
// working folder is.
InstallSettings running_install_settings() {
  InstallSettings s;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  s.program_folder = exe.parent_path();
  s.program_name = exe.filename().string();
  s.installer = s.program_folder / "quillmost-installer";
  s.wait_pid = ::getpid();
  if (auto cmdline = json::read_whole_file("/proc/self/cmdline")) {
    std::string_view rest = *cmdline;
    bool first = true;
    // Each argument ends with a NUL. "quillmost\0--from\0x\0" gives "--from" and "x": the first is
    // skipped as the program's name, and the loop ends when nothing follows the last NUL. An empty
    // argument between two NULs is kept.
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      if (!first) s.program_args.emplace_back(rest.substr(0, end));
      first = false;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return s;
}

std::shared_ptr<InstallHandOff> exiting_hand_off() { return std::make_shared<ExitingHandOff>(); }

fs::path staged_folder(const InstallSettings& settings, const std::string& version) {
  fs::path folder = settings.program_folder;
  // A path with a trailing "/" has an empty filename. Without this step "/opt/app/" would give a
  // folder inside the program folder; with it the result is "/opt/app.update-1.2.0", a sibling
  // that a rename can swap in.
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + ".update-" + version);
}

// Each failure after unpacking removes the staged folder, so the installed program stays as it was
// and a later attempt starts afresh.
std::expected<void, UpdaterError> install_package(const InstallSettings& settings, const std::string& version,
                                              bytes::ByteView package, InstallHandOff& hand_off) {
  if (package.size() < 2 || !is_zip(package)) return std::unexpected(UpdaterError("invalid updater binary format"));
  const fs::path staged = staged_folder(settings, version);
  std::error_code ec;
  // Needed because unpack refuses an existing folder. An error here is not reported by itself: if
  // the folder remains, the extraction fails on it.
  fs::remove_all(staged, ec);  // what an earlier attempt left
  if (auto done = extract_update_archive(package, staged, settings.limits); !done) return done;
  const auto drop_staged = [&staged] {
    std::error_code ignored;
    fs::remove_all(staged, ignored);
  };
  const auto program = staged / settings.program_name;
  // symlink_status does not follow links, so a link under the program's name is refused as well as
  // a missing file or a folder.
  if (!fs::is_regular_file(fs::symlink_status(program, ec))) {
    drop_staged();
    return std::unexpected(UpdaterError("binary for the current target not found in the archive"));
  }
  // The program's own arguments come after "--", which keeps one such as "--from" apart from the
  // installer's options. No shell is involved, so spaces need no quoting.
  process::Command command{.program = settings.installer,
                           .args = {"--wait-pid", std::to_string(settings.wait_pid), "--current",
                                    settings.program_folder.string(), "--staged", staged.string(), "--program",
                                    settings.program_name, "--"}};
  command.args.insert(command.args.end(), settings.program_args.begin(), settings.program_args.end());
  command.stdout_to = process::Output::null();
  logger().debug("starting the installer", {{"installer", settings.installer.string()}});
  // A hand-off that returns success leaves the staged folder in place, as the started installer
  // still needs it.
  if (auto handed = hand_off.hand_over(command); !handed) {
    drop_staged();
    return std::unexpected(handed.error());
  }
  return {};
}

}  // namespace quillmost::updater
