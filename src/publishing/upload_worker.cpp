/*
 * Uploads a route's camera files piece by piece and keeps a state file from which an interrupted
 * upload can resume. upload_footage reads that state or creates the route on the directory, then
 * takes the parts in order: it gathers the missing pieces, asks for their addresses a batch at a
 * time, and lets several workers read and PUT them. Each stored piece is recorded in the shared
 * state and its file under one lock before an event goes out. A part is declared to the directory
 * once its batches are through, and the first step that fails ends the upload.
 */
#include "publishing/upload_worker.hpp"

#include <algorithm>
#include <limits>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <string>
#include <thread>

#include "common/overload.hpp"
#include "online/calls.hpp"

namespace quillmost::publishing {

namespace fs = std::filesystem;

// Only a refusal shows the directory's own text; the other failures become fixed sentences, so
// details such as a file path or a piece's status stay out of the message. The last return covers
// a kind that matches no case.
std::string FootageUploadError::message() const {
  switch (kind_) {
    case Kind::Directory:
      switch (directory_->kind()) {
        case online::DirectoryError::Kind::SignIn: return std::string(sign_in_to_upload);
        case online::DirectoryError::Kind::Unreachable: return std::string(upload_unavailable);
        case online::DirectoryError::Kind::Refused: return directory_->text();
      }
      break;
    case Kind::PieceFailed: return std::string(upload_unavailable);
    case Kind::LocalFile: return std::string(video_unreadable);
  }
  return std::string(upload_unavailable);
}

FootageUploadAnswer upload_answer(const UploadState& state) {
  const auto figures = measure_upload_progress(state);
  return FootageUploadAnswer{figures.done_bytes, figures.total_bytes, figures.uploaded, state.route_id};
}

// Piece numbers start at 1, so with pieces of 10 bytes number 3 is read from offset 20. The length
// is given separately because the last piece is usually shorter: 5 bytes in a file of 25.
std::expected<std::string, FootageUploadError> read_piece(const fs::path& file, std::uint64_t piece_bytes,
                                                          std::uint32_t number, std::uint64_t length) {
  const auto failed = [&](const std::string& why) {
    return std::unexpected(FootageUploadError::local_file(file.string() + ": " + why));
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return failed(std::error_code(errno, std::generic_category()).message());
  std::uint64_t offset = 0;
  // Number 0 is read as the first piece, since subtracting 1 from it would wrap to 4294967295. The
  // product must also fit the signed stream offset, or the cast below would turn it negative.
  if (__builtin_mul_overflow(piece_bytes, std::uint64_t{number == 0 ? 0u : number - 1}, &offset) ||
      offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
    return failed("the piece lies beyond any file");
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return failed("the file could not be read at the piece");
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // A short read means the file has fewer bytes than the piece needs, for instance because it was
  // cut since the upload began. Without this check the zero bytes that filled the buffer would be
  // sent as footage.
  if (static_cast<std::uint64_t>(in.gcount()) != length) return failed("the file ends before the piece does");
  return bytes;
}

namespace {

using Failure = FootageUploadError;

// What the workers of one batch share.
struct Batch {
  // Held by reference, and take() hands out pointers into it, so the vector must outlive the
  // workers and stay unchanged while they run.
  const std::vector<PieceUrl>& jobs;
  std::mutex index_mutex;
  std::size_t next = 0;
  std::mutex error_mutex;
  std::optional<Failure> error;

  // A later failure replaces an earlier one, so with several the last to arrive is reported.
  void fail(Failure failure) {
    std::lock_guard lock(error_mutex);
    error = std::move(failure);
  }
  // Workers ask this between pieces; a PUT already under way is not interrupted.
  bool failed() {
    std::lock_guard lock(error_mutex);
    return error.has_value();
  }
  // Hands each job to one worker only, and null when none are left. A job is never put back, so a
  // failed piece is not tried again within the batch.
  const PieceUrl* take() {
    std::lock_guard lock(index_mutex);
    if (next >= jobs.size()) return nullptr;
    return &jobs[next++];
  }
};

// The in-memory state, its file and the event, under one lock so that file
// and events follow the order pieces were confirmed in.
struct Shared {
  std::mutex mutex;
  UploadState state;
  const fs::path& file;
  // Called by the workers while the mutex is held, so a slow listener holds up the others'
  // bookkeeping, and one that takes this mutex again would deadlock.
  const UploadEvents& emit;
};

// Takes jobs until none are left or some worker has failed. Each failure is put in the batch, and
// the loop condition then ends this worker and, after their current piece, the others.
void piece_worker(Batch& batch, Shared& shared, std::size_t part_index, const fs::path& camera_file,
                  std::uint64_t piece_bytes, const PieceClient& client) {
  while (!batch.failed()) {
    const PieceUrl* job = batch.take();
    if (job == nullptr) return;
    auto bytes = read_piece(camera_file, piece_bytes, job->number, job->bytes);
    if (!bytes) {
      batch.fail(bytes.error());
      continue;
    }
    const auto outcome = put_piece(client(), job->url, *bytes);
    if (const auto* refused = std::get_if<piece::Refused>(&outcome)) {
      batch.fail(Failure::piece_failed("piece " + std::to_string(job->number) + " was refused: " +
                                       std::to_string(refused->status)));
      continue;
    }
    if (const auto* failed = std::get_if<piece::Failed>(&outcome)) {
      batch.fail(Failure::piece_failed(failed->description));
      continue;
    }
    // Taken only after the read and the PUT, so transfers run side by side and just the recording
    // waits its turn.
    std::lock_guard lock(shared.mutex);
    // A piece is recorded only once storage has accepted it. An interruption just before this
    // costs a second upload of the piece, never a gap in the footage.
    shared.state.parts[part_index].done.insert(job->number);
    auto written = write_upload_state(shared.file, shared.state);
    shared.emit(measure_upload_progress(shared.state));
    // The piece is stored even if the file could not be written, so the event above still counts
    // it; the batch then stops.
    if (!written) batch.fail(Failure::local_file(written.error().message()));
  }
}

// Three workers over one batch's jobs; the failure left in the slot, if any.
std::optional<Failure> upload_piece_workers(const std::vector<PieceUrl>& jobs, Shared& shared, std::size_t part_index,
                                            const fs::path& camera_file, std::uint64_t piece_bytes,
                                            const PieceClient& client) {
  Batch batch{.jobs = jobs, .index_mutex = {}, .next = 0, .error_mutex = {}, .error = std::nullopt};
  {
    // The threads join when this scope closes. They capture the batch and the other arguments by
    // reference, so nothing they use may go away earlier.
    std::vector<std::jthread> workers;
    workers.reserve(piece_workers);
    for (std::size_t i = 0; i < piece_workers; ++i) {
      // The thread constructor throws when the system cannot start another thread. Workers already
      // running see the failure and stop after their current piece.
      try {
        workers.emplace_back([&] { piece_worker(batch, shared, part_index, camera_file, piece_bytes, client); });
      } catch (const std::system_error& error) {
        // The batch ends with the workers that did start, or with this failure.
        batch.fail(Failure::piece_failed(std::string("a piece worker could not start: ") + error.what()));
        break;
      }
    }
  }
  // Read without its lock because every worker has been joined.
  return std::move(batch.error);
}

// Creates the route on the directory and writes its state before any piece is sent, so an upload
// interrupted later resumes the same route instead of creating another.
std::expected<UploadState, Failure> create_upload(online::DirectoryIdentity& identity, std::string_view base,
                                                  const fs::path& state_file, const PreparedUpload& prepared) {
  std::vector<PartToCreate> parts;
  const std::size_t walked = std::min(prepared.camera_files.size(), prepared.part_hashes.size());
  for (std::size_t i = 0; i < walked; ++i) {
    const auto& file = prepared.camera_files[i];
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::unexpected(Failure::local_file(file.string() + ": " + error.message()));
    parts.push_back(PartToCreate{file.filename().string(), size, prepared.part_hashes[i]});
  }
  auto created = create_filmed_route(identity, base, prepared.name, prepared.recipe, parts);
  if (!created) return std::unexpected(Failure::directory(std::move(created).error()));
  UploadState state{.route_id = created->route_id, .piece_bytes = created->piece_bytes, .parts = {}};
  const std::size_t paired = std::min(created->parts.size(), parts.size());
  for (std::size_t i = 0; i < paired; ++i) {
    const auto& server = created->parts[i];
    // Parts are matched by position, with the number and piece count from the directory and the
    // path and size from the local file. A reused part starts as uploaded, so its bytes count as
    // done and the upload loop skips it.
    state.parts.push_back(PartState{.part = server.part,
                                    .path = prepared.camera_files[i].string(),
                                    .bytes = parts[i].bytes,
                                    .pieces = server.pieces,
                                    .done = {},
                                    .uploaded = server.reused});
  }
  if (auto written = write_upload_state(state_file, state); !written)
    return std::unexpected(Failure::local_file(written.error().message()));
  return state;
}

}  // namespace

std::expected<UploadState, FootageUploadError> upload_footage(online::DirectoryIdentity& identity,
                                                              std::string_view base, const fs::path& state_file,
                                                              const PreparedUpload& prepared,
                                                              const UploadEvents& emit, const PieceClient& client) {
  // When a state is found, the prepared upload is not used at all: the paths, sizes and route id
  // come from the file.
  auto begun = read_upload_state(state_file);
  if (!begun) {
    auto created = create_upload(identity, base, state_file, prepared);
    if (!created) return std::unexpected(std::move(created).error());
    begun = std::move(*created);
  }
  Shared shared{.mutex = {}, .state = std::move(*begun), .file = state_file, .emit = emit};
  // Sent before any transfer, so a listener of a resumed upload starts from the bytes already
  // stored.
  emit(measure_upload_progress(shared.state));

  for (std::size_t index = 0; index < shared.state.parts.size(); ++index) {
    // Only this thread changes the part list; the workers add to `done`.
    const PartState part = shared.state.parts[index];
    if (part.uploaded) continue;
    std::vector<std::uint32_t> missing;
    // The second condition ends the loop when a part has 4294967295 pieces, where ++n wraps to 0
    // and would otherwise never pass the limit.
    for (std::uint32_t n = 1; n <= part.pieces && n != 0; ++n)
      if (!part.done.contains(n)) missing.push_back(n);
    for (std::size_t first = 0; first < missing.size(); first += batch_pieces) {
      const std::size_t last = std::min(missing.size(), first + batch_pieces) - 1;
      const std::uint32_t from = missing[first];
      // The request covers one unbroken run, gaps included: for missing pieces 2, 5 and 6 in one
      // batch it asks from 2 with count 5, which also brings addresses for 3 and 4.
      const std::uint32_t count = missing[last] - from + 1;
      std::string route_id;
      {
        std::lock_guard lock(shared.mutex);
        route_id = shared.state.route_id;
      }
      auto urls = piece_urls(identity, base, route_id, part.part, from, count);
      if (!urls) return std::unexpected(Failure::directory(std::move(urls).error()));
      // Only the batch's own numbers; other addresses are dropped.
      std::vector<PieceUrl> jobs;
      for (auto& url : *urls) {
        // The search needs sorted numbers, which holds because missing was filled in ascending
        // order.
        if (std::binary_search(missing.begin() + static_cast<std::ptrdiff_t>(first),
                               missing.begin() + static_cast<std::ptrdiff_t>(last) + 1, url.number))
          jobs.push_back(std::move(url));
      }
      if (auto failed = upload_piece_workers(jobs, shared, index, part.path, shared.state.piece_bytes, client))
        return std::unexpected(std::move(*failed));
    }
    // Declared before the flag is set: if this fails, the file still shows the part as not
    // uploaded, and the next run finds no piece missing and only declares it again. The state is
    // read without the lock here because no worker is running between batches.
    if (auto declared = declare_part_uploaded(identity, base, shared.state.route_id, part.part); !declared)
      return std::unexpected(Failure::directory(std::move(declared).error()));
    shared.state.parts[index].uploaded = true;
    if (auto written = write_upload_state(state_file, shared.state); !written)
      return std::unexpected(Failure::local_file(written.error().message()));
    emit(measure_upload_progress(shared.state));
  }
  return std::move(shared.state);
}

}  // namespace quillmost::publishing
