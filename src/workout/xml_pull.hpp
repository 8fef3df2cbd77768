#pragma once
// A small XML pull reader for workout files. It reports tags, text and the
// other pieces of a document in order with the byte position it has reached,
// and nothing more: it loads no DTD and expands no declared entity (a
// document type, internal subset included, is skipped whole), so a file can
// never make it read elsewhere or grow its output.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::workout::xml {

enum class EventKind {
  Start,        // <name ...>
  Empty,        // <name .../>
  End,          // </name>
  Text,         // character data between tags, references unresolved
  CData,        // <![CDATA[...]]>
  Comment,      // <!--...-->
  Declaration,  // <?xml ...?>
  Instruction,  // <?target ...?>
  DocType,      // <!DOCTYPE ...>
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;        // qualified name as written (tags)
  std::string_view attributes;  // the raw attribute area (Start, Empty)
  std::string_view text;        // raw character data (Text)
  std::size_t text_start = 0;   // byte offset of `text` in the document
  std::size_t end = 0;          // byte offset just after the event
};

// What is wrong with a document and the byte offset where it was found.
struct Fault {
  std::size_t position = 0;
  std::string text;
  const std::string& message() const { return text; }
};
static_assert(RiderFacingError<Fault>);

class PullReader {
 public:
  explicit PullReader(std::string_view document);

  // The next event; after Eof it keeps answering Eof. Checks that end tags
  // match their start tags and that every element is closed.
  std::expected<Event, Fault> next();

 private:
  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool done_ = false;
};

struct Attribute {
  std::string_view key;
  std::string_view raw_value;
};

// Splits a raw attribute area into key/value pairs (values still escaped).
// Refuses a malformed list and a key given twice; the fault's position is
// the offset within the area.
std::expected<std::vector<Attribute>, Fault> parse_attributes(std::string_view area);

// How an entity other than the five predefined ones is treated.
enum class UnknownEntity { Drop, Refuse };

// Resolves character references and the five predefined entities. The
// result is checked to be UTF-8. On failure: the offset within `raw` and a
// message.
std::expected<std::string, Fault> unescape(std::string_view raw, UnknownEntity unknown);

}  // namespace quillmost::workout::xml
