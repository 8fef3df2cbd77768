// A camera track on arbitrary bytes: nothing may crash, and a track that
// reads and passes its check is written in a form that reads back the same.

#include "footage/recipe/camera_track.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto track = quillmost::footage::read_camera_track(bytes);
  if (!track) {
    (void)track.error().message();
    return 0;
  }
  auto again = quillmost::footage::read_camera_track(quillmost::footage::serialize_camera_track(*track));
  if (!again || !(*again == *track)) std::abort();
  return 0;
}
