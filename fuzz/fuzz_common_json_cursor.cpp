// The text cursor on arbitrary bytes: walking a document value by value
// (the outer container by hand, inner values read or passed over) meets the
// same fault at the same place as the tree reader, and reads the same values.

#include "common/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using quillmost::json::Error;
using quillmost::json::TextCursor;

// The message of the first fault, or the values read written back compactly.
std::string walk(std::string_view text, bool read_values) {
  TextCursor c(text);
  std::string seen;
  auto step = [&]() -> std::expected<void, Error> {
    if (!read_values) return c.skip();
    auto v = c.value();
    if (!v) return std::unexpected(v.error());
    seen += quillmost::json::to_value(*v).dump();
    return {};
  };
  const char first = c.peek();
  if (first == '{' || first == '[') {
    if (auto e = c.enter(); !e) return e.error().message();
    while (true) {
      if (first == '{') {
        auto key = c.next_key();
        if (!key) return key.error().message();
        if (!*key) break;
        seen += **key;
      } else {
        auto more = c.next_element();
        if (!more) return more.error().message();
        if (!*more) break;
      }
      if (auto e = step(); !e) return e.error().message();
    }
  } else if (auto e = step(); !e) {
    return e.error().message();
  }
  if (auto e = c.finish(); !e) return e.error().message();
  return "ok:" + seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = quillmost::json::parse_document(text);
  const std::string skipped = walk(text, false);
  const std::string read = walk(text, true);
  if (!tree) {
    if (skipped != tree.error().message() || read != tree.error().message()) std::abort();
    return 0;
  }
  if (skipped.rfind("ok:", 0) != 0 || read.rfind("ok:", 0) != 0) std::abort();
  // The values read are those of the tree.
  std::string expected = "ok:";
  const auto& root = *tree;
  if (root.kind() == quillmost::json::Kind::Object) {
    for (const auto& m : root.members()) expected += m.key + quillmost::json::to_value(m.value).dump();
  } else if (root.kind() == quillmost::json::Kind::Array) {
    for (const auto& item : root.items()) expected += quillmost::json::to_value(item).dump();
  } else {
    expected += quillmost::json::to_value(root).dump();
  }
  if (read != expected) std::abort();
  return 0;
}
