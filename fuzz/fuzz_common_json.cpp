// The strict JSON reader and the record layer on arbitrary bytes: nothing may
// crash, hang or leak, and whatever reads must write and read back the same.

#include "common/json.hpp"
#include "common/json_write.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_records {

// The record read from the fuzzed text, with one member for each way the reader fills a field:
// required, optional, defaulted, and the leftovers kept in extra.
struct Item {
  std::uint16_t id = 0;
  std::optional<double> weight;
  std::string name;
  std::vector<std::int32_t> values;
  std::map<std::string, nlohmann::json> extra;
};

// The tag is read first because it decides the rest: its index in kinds, 0 for "plain" and 1 for
// "heavy", picks the record's name and how unknown members are treated.
std::expected<Item, quillmost::json::Error> json_read(quillmost::json::Tag<Item>, const quillmost::json::Node& node) {
  static constexpr std::array<std::string_view, 2> kinds = {"plain", "heavy"};
  auto kind = quillmost::json::read_tag(node, "kind", kinds, "internally tagged enum Item");
  if (!kind) return std::unexpected(kind.error());
  quillmost::json::RecordReader r(node, *kind == 0 ? "struct Plain" : "struct Heavy", {.tag_key = "kind"});
  Item item;
  r.required("id", item.id);
  r.optional("weight", item.weight);
  r.defaulted("name", item.name, std::string("none"));
  r.defaulted("values", item.values, std::vector<std::int32_t>{});
  // Only a plain item collects its leftover members, and it must do so before finish, which is
  // told to refuse unknown ones. A heavy item skips them and leaves extra empty. The field reads
  // above are not checked one by one; the outcome is what finish returns.
  if (*kind == 0) {
    r.rest(item.extra);
    return r.finish(quillmost::json::UnknownMembers::Refuse, std::move(item));
  }
  return r.finish(quillmost::json::UnknownMembers::Skip, std::move(item));
}

}  // namespace fuzz_records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto strict = quillmost::json::parse_strict(text)) {
    // What reads must write and read back as the same value.
    const std::string compact = quillmost::json::write_compact(*strict);
    auto again = quillmost::json::parse_strict(compact);
    // The two compact texts are compared, not the values, so writing must settle after one round:
    // the text may differ from the input but not from its own rewriting.
    if (!again || quillmost::json::write_compact(*again) != compact) std::abort();
    (void)quillmost::json::write_pretty(*strict);
  } else {
    (void)strict.error().message();
  }

  auto items = quillmost::json::read_text<std::vector<fuzz_records::Item>>(text);
  // The message is built and dropped so that the error path runs on fuzzed input too.
  if (!items) (void)items.error().message();

  // The same records read from an already parsed value instead of from text; the two results are
  // not compared.
  if (auto value = quillmost::json::parse_value(text)) {
    auto from_value = quillmost::json::read_value<std::vector<fuzz_records::Item>>(*value);
    if (!from_value) (void)from_value.error().message();
  }
  return 0;
}
