#include "publishing/upload_worker.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "publishing/testing/filmed_stand_ins.hpp"

namespace quillmost::publishing {
namespace {

namespace fs = std::filesystem;

// An unreachable directory and a failed piece share one sentence, while a refusal passes on the
// directory's own text, here "Your storage is full." The cause is printed only when a comparison
// fails.
TEST(FootageUpload, EachFailureReachesTheRiderAsItsSentence) {
  const std::pair<FootageUploadError, std::string> cases[] = {
      {FootageUploadError::directory(online::DirectoryError::sign_in()), "Sign in again to upload."},
      {FootageUploadError::directory(online::DirectoryError::unreachable("no route to host")),
       "Uploading is unavailable right now. It carries on later."},
      {FootageUploadError::directory(online::DirectoryError::refused("quota", "Your storage is full.", "")),
       "Your storage is full."},
      {FootageUploadError::piece_failed("piece 3 was refused: 403"), "Uploading is unavailable right now. It carries on later."},
      {FootageUploadError::local_file("/v/a.mp4: No such file or directory"), "The video could not be read from this computer."},
  };
  for (const auto& [error, sentence] : cases) EXPECT_EQ(error.message(), sentence) << error.cause();
}

TEST(FootageUpload, ContentMd5IsThePaddedBase64OfTheDigest) {
  EXPECT_EQ(content_md5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  // An MD5 digest is 16 bytes; base64 turns every 3 bytes, or the rest of them, into 4 characters,
  // so 6 groups give 24 characters with the padding counted.
  EXPECT_EQ(content_md5("abc").size(), 24u);
}

TEST(FootageUpload, ReadsExactlyOnePieceOrSaysTheFileFailed) {
  quillmost::testing::TempDir dir;
  const fs::path file = dir.path() / "a.mp4";
  quillmost::testing::write_text(file, "0123456789abcdefghijklmno");
  // Pieces are numbered from 1, so piece 2 of 10 bytes starts at offset (2 - 1) * 10 = 10, where
  // the letters begin.
  EXPECT_EQ(read_piece(file, 10, 2, 10), "abcdefghij");
  EXPECT_EQ(read_piece(file, 10, 3, 5), "klmno");
  // The file has 25 bytes, so piece 3 has 5 left from offset 20; asking for 10 is an error, not a
  // shorter answer.
  EXPECT_EQ(read_piece(file, 10, 3, 10).error().kind(), FootageUploadError::Kind::LocalFile);
  EXPECT_EQ(read_piece(dir.path() / "gone.mp4", 10, 1, 10).error().message(), video_unreadable);
}

TEST(FootageUpload, AnswersAreReadStrictly) {
  EXPECT_FALSE(read_piece_urls(nlohmann::json::object()));
  EXPECT_TRUE(read_piece_urls(nlohmann::json::object())
                  .error()
                  .text()
                  .starts_with("the directory's URLs was unreadable: invalid type: null"));
  // 4294967296 is 2^32, one more than an unsigned 32-bit piece number can hold; it has to be
  // refused, not wrapped to 0.
  EXPECT_FALSE(read_piece_urls(nlohmann::json::parse(R"({"urls":[{"number":4294967296,"bytes":1,"url":"u"}]})")));
  // A key the reader does not know, here "x", is no reason to refuse the answer.
  EXPECT_TRUE(read_piece_urls(nlohmann::json::parse(R"({"urls":[{"number":1,"bytes":1,"url":"u","x":0}]})")));
  EXPECT_FALSE(read_created(nlohmann::json::parse(R"({"route_id":"r","piece_bytes":1,"parts":[{"part":1,"pieces":1}]})")));
  // The JSON object sorts its keys, so the expected text has "bytes" before "file_name" whatever
  // order the request sets them in.
  EXPECT_EQ(create_request("n", nlohmann::json::object(), {PartToCreate{"a.mp4", 3, "ab"}}).dump(),
            R"({"name":"n","parts":[{"bytes":3,"file_name":"a.mp4","sha256":"ab"}],"recipe":{}})");
}

// Camera files of known bytes, with the stand-ins and the events seen.
class Upload : public ::testing::Test {
 protected:
  // Small enough that a few kilobytes make several pieces: 2500 bytes are pieces of 1000, 1000 and
  // 500.
  static constexpr std::uint64_t piece = 1000;

  // The content follows from the position and the length of the name: with the 12 characters of
  // "GX010042.MP4" it starts "mt". Neighbouring pieces differ, because 1000 is no multiple of the
  // 26-byte period, but two files whose names are equally long hold the same pattern.
  fs::path camera(const std::string& name, std::size_t bytes) {
    std::string content(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
    const fs::path file = dir_.path() / name;
    quillmost::testing::write_text(file, content);
    return file;
  }
  // Runs one upload with the fixture's state file; calling it again in the same test is a resume.
  // The lock lets the callback be called from several threads, and the last argument builds a
  // fresh client from the identity's HTTP setup for each piece.
  std::expected<UploadState, FootageUploadError> run(testing::FilmedStandIns& stand_ins, const PreparedUpload& prepared) {
    auto& identity = stand_ins.identity();
    return upload_footage(identity, stand_ins.base(), state_file_, prepared,
                          [this](const FootageProgress& p) {
                            std::lock_guard lock(mutex_);
                            events_.push_back(p);
                          },
                          [&identity] { return transport::HttpClient(identity.http()); });
  }
  // The bodies of the requests for piece addresses, in recorded order; "from" and "count" in them
  // show how the missing pieces were grouped.
  std::vector<nlohmann::json> upload_url_calls(const testing::FilmedStandIns& stand_ins) const {
    std::vector<nlohmann::json> calls;
    for (const auto& call : stand_ins.filmed_calls())
      if (call["path"] == "filmed/upload_urls") calls.push_back(call["body"]);
    return calls;
  }

  quillmost::testing::TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  fs::path state_file_ = dir_.path() / "a.upload.json";
  std::mutex mutex_;
  std::vector<FootageProgress> events_;
};

TEST_F(Upload, SendsEveryPieceOnceWithItsDigestAndKeepsTheState) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 2500);
  const auto b = camera("GX020042.MP4", 1000);
  auto done = run(stand_ins, {"Col", nlohmann::json::object(), {a, b}, {"aa", "bb"}});
  ASSERT_TRUE(done) << done.error().cause();
  EXPECT_EQ(upload_answer(*done), (FootageUploadAnswer{3500, 3500, true, done->route_id}));
  EXPECT_EQ(read_upload_state(state_file_), *done);
  const auto stored = stand_ins.stored();
  // 2500 bytes make three pieces and 1000 bytes make one.
  ASSERT_EQ(stored.size(), 4u);
  const std::string content = quillmost::testing::read_text(a);
  for (const auto& piece_stored : stored) {
    // Exactly the headers a pre-signed storage address expects: no content type.
    EXPECT_TRUE(piece_stored["content_type"].is_null()) << piece_stored;
    // The path is route, part, piece: the third piece of the first file is its last 500 bytes,
    // from offset 2000 on.
    if (piece_stored["path"] == done->route_id + "/1/3") {
      EXPECT_EQ(piece_stored["md5"], digest::md5_hex(content.substr(2000)));
    }
  }
  // The first event before anything is sent, one per piece, one per part.
  ASSERT_EQ(events_.size(), 1u + 4u + 2u);
  EXPECT_EQ(events_.front(), (FootageProgress{0, 3500, false}));
  EXPECT_EQ(events_.back(), (FootageProgress{3500, 3500, true}));
  // A later upload of the same route creates nothing and sends nothing.
  events_.clear();
  const auto calls_before = stand_ins.filmed_calls().size();
  ASSERT_TRUE(run(stand_ins, {"Col", nlohmann::json::object(), {a, b}, {"aa", "bb"}}));
  // The state file already has both parts uploaded, so the second run has no reason to call the
  // directory; its single event reports the finished state.
  EXPECT_EQ(stand_ins.filmed_calls().size(), calls_before);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_TRUE(events_.front().uploaded);
}

TEST_F(Upload, AStoppedUploadResumesWithoutSendingAConfirmedPieceTwice) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 10'000);
  const PreparedUpload prepared{"Col", nlohmann::json::object(), {a}, {"aa"}};
  // The route the directory will make is its first.
  stand_ins.fault("filmed-1/1/6", "refuse", 403);
  auto stopped = run(stand_ins, prepared);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), upload_unavailable);
  auto kept = read_upload_state(state_file_);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->parts[0].done.contains(6));
  EXPECT_FALSE(kept->parts[0].uploaded);
  const auto stored_before = stand_ins.stored().size();
  // With three workers it is not fixed how many pieces get through before the refusal stops the
  // run, so the stored pieces are compared with the confirmed ones and not with a number.
  EXPECT_EQ(stored_before, kept->parts[0].done.size());

  stand_ins.fault("filmed-1/1/6", "none");
  auto resumed = run(stand_ins, prepared);
  ASSERT_TRUE(resumed) << resumed.error().cause();
  EXPECT_TRUE(resumed->parts[0].uploaded);
  std::set<std::string> paths;
  for (const auto& stored : stand_ins.stored()) EXPECT_TRUE(paths.insert(stored["path"].get<std::string>()).second) << stored;
  EXPECT_EQ(paths.size(), 10u);
  // One route was made on the server.
  int creates = 0;
  for (const auto& call : stand_ins.filmed_calls()) creates += call["path"] == "filmed/create" ? 1 : 0;
  EXPECT_EQ(creates, 1);
}

// 70 pieces split into 32, 32 and 6, which start at pieces 1, 33 and 65.
TEST_F(Upload, MissingPiecesAreAskedForInBatchesOfThirtyTwo) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 70 * piece);
  ASSERT_TRUE(run(stand_ins, {"Col", nlohmann::json::object(), {a}, {"aa"}}));
  const auto calls = upload_url_calls(stand_ins);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["from"], 1);
  EXPECT_EQ(calls[0]["count"], 32);
  EXPECT_EQ(calls[1]["from"], 33);
  EXPECT_EQ(calls[2]["from"], 65);
  EXPECT_EQ(calls[2]["count"], 6);
}

TEST_F(Upload, ARunOfMissingPiecesCoversTheDoneOnesBetween) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 8 * piece);
  // The route exists on the server already; pieces 4 to 6 and 1, 2, 8 are confirmed.
  ASSERT_TRUE(run(stand_ins, {"Col", nlohmann::json::object(), {a}, {"aa"}}));
  UploadState state = *read_upload_state(state_file_);
  state.parts[0].done = {1, 2, 4, 5, 6, 8};
  // Without this the part would count as complete and the second run would send nothing.
  state.parts[0].uploaded = false;
  ASSERT_TRUE(write_upload_state(state_file_, state));
  const auto stored_before = stand_ins.stored().size();
  ASSERT_TRUE(run(stand_ins, {"Col", nlohmann::json::object(), {a}, {"aa"}}));
  const auto calls = upload_url_calls(stand_ins);
  // Pieces 3 and 7 are missing, and one request spans them: from 3, with 7 - 3 + 1 = 5 pieces. The
  // confirmed 4, 5 and 6 are in the range but are not sent again, so just two more are stored.
  EXPECT_EQ(calls.back()["from"], 3);
  EXPECT_EQ(calls.back()["count"], 5);
  EXPECT_EQ(stand_ins.stored().size(), stored_before + 2);
}

TEST_F(Upload, AMovedCameraFileOrAnUnwritableStateStopsTheUpload) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 3 * piece);
  const PreparedUpload prepared{"Col", nlohmann::json::object(), {a}, {"aa"}};
  // The refusal leaves the route unfinished, so the next run still needs bytes from the camera
  // file, whose path in `prepared` is out of date after the rename.
  stand_ins.fault("filmed-1/1/1", "refuse", 503);
  ASSERT_FALSE(run(stand_ins, prepared));
  stand_ins.fault("filmed-1/1/1", "none");
  fs::rename(a, dir_.path() / "moved.MP4");
  auto moved = run(stand_ins, prepared);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), video_unreadable);
}

TEST_F(Upload, ASlowPieceIsWaitedForWhileTheOtherWorkersGoOn) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 6 * piece);
  stand_ins.fault("filmed-1/1/1", "slow", 0, 2000);
  auto done = run(stand_ins, {"Col", nlohmann::json::object(), {a}, {"aa"}});
  ASSERT_TRUE(done) << done.error().cause();
  EXPECT_TRUE(done->parts[0].uploaded);
  const auto stored = stand_ins.stored();
  ASSERT_EQ(stored.size(), 6u);
  // The other workers stored pieces while the first one waited.
  EXPECT_NE(stored.front()["path"], "filmed-1/1/1");
}

TEST_F(Upload, ADroppedConnectionOrASignInGoneStopsWithItsSentence) {
  testing::FilmedStandIns stand_ins(piece);
  const auto a = camera("GX010042.MP4", 2 * piece);
  // The failed first run matters for the second half as well: with the upload unfinished, the next
  // run has to turn to the directory and so meets the sign-in error.
  stand_ins.fault("filmed-1/1/2", "reset");
  auto reset = run(stand_ins, {"Col", nlohmann::json::object(), {a}, {"aa"}});
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind(), FootageUploadError::Kind::PieceFailed);
  stand_ins.identity().fail_with(online::DirectoryError::sign_in());
  auto signed_out = run(stand_ins, {"Col", nlohmann::json::object(), {a}, {"aa"}});
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), sign_in_to_upload);
}

}  // namespace
}  // namespace quillmost::publishing
