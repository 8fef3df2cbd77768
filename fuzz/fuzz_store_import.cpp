// What an import reads from outside: the ride file the rider picked, read
// from disk and sent encoded (the directory must get back the file's bytes
// exactly), and the directory's answer about it (here the same bytes read as
// JSON, when they are).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "store/your_rides.hpp"

using namespace quillmost;

namespace {

class CheckingImporter final : public store::RideImporter {
 public:
  explicit CheckingImporter(bytes::ByteView file) : file_(file) {}
  bool called = false;

  store::DirectoryResult<nlohmann::json> import_ride(std::string_view, std::string_view file_b64) override {
    called = true;
    auto back = bytes::base64_decode(file_b64);
    if (!back || !std::equal(back->begin(), back->end(), file_.begin(), file_.end())) __builtin_trap();
    auto answer = json::parse_value(std::string_view(reinterpret_cast<const char*>(file_.data()), file_.size()));
    if (!answer) return std::unexpected(store::DirectoryFailure{.kind = store::DirectoryFailure::Kind::Unreachable});
    return *answer;
  }

 private:
  bytes::ByteView file_;
};

// A folder of its own for each input, gone before the next one (libFuzzer
// ends a timed run without running exit handlers).
class InputFolder {
 public:
  InputFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-store-import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    path_ = pattern;
  }
  ~InputFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bytes::ByteView file(data, size);
  const InputFolder folder;
  const std::filesystem::path path = folder.path() / (size % 2 == 0 ? "ride.fit" : "Ride.GPX");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) __builtin_trap();
  }
  CheckingImporter importer(file);
  auto answer = store::import_ride(path, importer);
  if (!importer.called) __builtin_trap();  // every small regular file is sent
  if (answer) {
    auto value = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value || answer->uid != (*value)["uid"].get<std::string>()) __builtin_trap();
  }
  return 0;
}
