#include "common/state_file.hpp"

#include "common/json_record.hpp"
#include "common/json_write.hpp"
#include "common/log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillmost::json {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

}  // namespace

namespace {

// Reads an opened file whole, up to `limit` bytes (EFBIG past it), only when
// it is a regular file (EISDIR for a folder, EINVAL for anything else: a
// FIFO would hang the reader, a device like /dev/zero would never end).
std::expected<std::string, int> read_opened(int fd, std::size_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return std::unexpected(EFBIG);
  }
  std::string text;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > limit) {  // it grew while read
      ::close(fd);
      return std::unexpected(EFBIG);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return read_opened(fd, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, int> read_state_text(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  return read_opened(fd, limit);
}

bool refused_state_file(int error) { return error == ELOOP || error == EINVAL || error == EFBIG; }

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

namespace detail {

std::expected<int, StateFileError> write_temporary(const std::filesystem::path& temporary, std::string_view bytes,
                                                Sync sync) {
  // Created new, never through a link: whatever holds the name already (a
  // stale file of an interrupted write, or a link planted there) is removed
  // first, and a name taken again between the two is a failure.
  constexpr int attempts = 3;
  int fd = -1;
  for (int attempt = 0; attempt < attempts && fd < 0; ++attempt) {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    if (errno != EEXIST) return std::unexpected(StateFileError(os_error(errno)));
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(StateFileError(os_error(errno)));
  }
  if (fd < 0) return std::unexpected(StateFileError(os_error(EEXIST)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(StateFileError(os_error(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync == Sync::Yes && ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(StateFileError(os_error(e)));
  }
  return fd;
}

std::expected<void, StateFileError> rename_temporary(const std::filesystem::path& temporary,
                                                  const std::filesystem::path& target, int fd) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());  // a failure to remove it changes nothing for the caller
    ::close(fd);
    return std::unexpected(StateFileError(os_error(e)));
  }
  ::close(fd);
  return {};
}

}  // namespace detail

std::expected<void, ReplaceError> replace_file_in_steps(const std::filesystem::path& target, std::string_view bytes,
                                                        const std::filesystem::path& temporary, Sync sync) {
  auto fd = detail::write_temporary(temporary, bytes, sync);
  if (!fd) return std::unexpected(ReplaceError{ReplaceStep::Write, std::move(fd.error())});
  auto renamed = detail::rename_temporary(temporary, target, *fd);
  if (!renamed) return std::unexpected(ReplaceError{ReplaceStep::Rename, std::move(renamed.error())});
  return {};
}

std::expected<void, StateFileError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              const std::filesystem::path& temporary, Sync sync) {
  auto replaced = replace_file_in_steps(target, bytes, temporary, sync);
  if (!replaced) return std::unexpected(std::move(replaced.error().error));
  return {};
}

std::expected<void, StateFileError> write_state_file(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file(target, bytes, temporary_path(target), Sync::Yes);
}

std::expected<std::filesystem::path, StateFileError> set_aside(const std::filesystem::path& target) {
  std::filesystem::path aside = target;
  aside += ".corrupt";
  auto text = read_state_text(target);
  if (!text && refused_state_file(text.error())) {
    // A link, a FIFO, a device or a file past the bound: the entry itself is
    // moved aside, and what it points to is never read.
    if (::rename(target.c_str(), aside.c_str()) != 0) return std::unexpected(StateFileError(os_error(errno)));
    return aside;
  }
  if (!text) return std::unexpected(StateFileError(os_error(text.error())));
  std::filesystem::path temporary = aside;
  temporary += ".tmp";
  auto copied = replace_file(aside, *text, temporary, Sync::Yes);
  if (!copied) return std::unexpected(std::move(copied.error()));
  return aside;
}

void set_aside_logged(std::string_view target, const std::filesystem::path& path) {
  const log::Logger logger{std::string(target)};
  if (auto copy = set_aside(path); copy) {
    logger.info("kept a copy of the unread state file", {{"path", path.string()}, {"copy", copy->string()}});
  } else {
    logger.warn("could not keep a copy of the unread state file",
                {{"path", path.string()}, {"error", copy.error().message()}});
  }
}

namespace {
struct VersionOnly {
  std::uint32_t format_version = 1;
};
constexpr auto json_record(Tag<VersionOnly>) {
  return record<VersionOnly>("VersionOnly", {}, field("format_version", &VersionOnly::format_version));
}
}  // namespace

nlohmann::ordered_json state_document(const StateFile& file) {
  return to_ordered_json(VersionOnly{file.format_version});
}

std::expected<void, StateFileError> save_state_file(const StateFile& file, const nlohmann::ordered_json& document) {
  auto written = write_state_file(file.path, write_pretty(document));
  if (!written) {
    log::Logger(std::string(file.target))
        .warn(file.texts.write_failed, {{"path", file.path.string()}, {"error", written.error().message()}});
  }
  return written;
}

LoadOutcome load_state_members(const StateFile& file, const MemberReader& read_members) {
  const log::Logger logger{std::string(file.target)};
  const std::string path = file.path.string();
  const bool three_texts = file.texts.other_version.has_value();

  auto text = read_state_text(file.path);
  if (!text) {
    if (text.error() == ENOENT) return LoadOutcome::Missing;
    if (refused_state_file(text.error())) {
      // Not a file this program wrote (a link, a FIFO, a device, or far too
      // large): logged and moved out of the way unread, so that the next
      // write makes a plain file in its place.
      logger.warn(file.texts.unreadable, {{"path", path}, {"error", os_error(text.error())}});
      set_aside_logged(file.target, file.path);
      return LoadOutcome::Unreadable;
    }
    logger.warn(file.texts.unreadable, {{"path", path}, {"error", os_error(text.error())}});
    return LoadOutcome::Unreadable;
  }

  // A document this build cannot read is still somebody's data (a newer
  // build's, or one damaged by a crash of the disk): the owner's next change
  // overwrites the file, so a copy is kept aside first.
  const auto keep_copy = [&] { set_aside_logged(file.target, file.path); };
  const auto corrupt = [&](const Error& error) {
    keep_copy();
    if (three_texts) {
      logger.warn(file.texts.corrupt, {{"path", path}, {"error", error.message()}});
    } else {
      logger.warn(file.texts.corrupt, {{"path", path}});
    }
    return LoadOutcome::Corrupt;
  };
  // `found` is none when the document names no version number at all.
  const auto other_version = [&](std::optional<std::uint64_t> found) {
    keep_copy();
    if (three_texts && found) {
      logger.warn(*file.texts.other_version, {{"path", path}, {"version", *found}});
    } else if (three_texts) {
      logger.warn(*file.texts.other_version, {{"path", path}});
    } else {
      logger.warn(file.texts.corrupt, {{"path", path}});
    }
    return LoadOutcome::OtherVersion;
  };

  auto doc = parse_document(*text);
  if (!doc) return corrupt(doc.error());

  if (file.version_check == VersionCheck::BeforeRecord) {
    // Read on only from an object whose `format_version` is our number; any
    // other document ("1", 1.0, none, not an object) is of another format,
    // named by its number when it carries a non-negative integer.
    const Node* version = doc->kind() == Kind::Object ? doc->find("format_version") : nullptr;
    const bool integer = version != nullptr && version->kind() == Kind::UnsignedInteger;
    if (!integer) return other_version(std::nullopt);
    if (version->unsigned_value() != file.format_version) return other_version(version->unsigned_value());
  }

  RecordReader reader(*doc, file.record);
  const auto found = reader.required<std::uint32_t>("format_version");
  read_members(reader);
  if (auto done = reader.finish(UnknownMembers::Skip); !done) return corrupt(done.error());
  if (found != file.format_version) return other_version(found);
  return LoadOutcome::Loaded;
}

}  // namespace quillmost::json
