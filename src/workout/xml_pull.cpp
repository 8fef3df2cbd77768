/*
 * Splits an XML document into events and checks that its tags nest. PullReader::next moves pos_
 * over one piece of markup or text per call and keeps the names of open elements in open_, so an
 * end tag must match the latest one. Text and attributes come out raw: parse_attributes cuts an
 * attribute area into pairs, and unescape resolves references. Fault offsets count from the start
 * of whatever was handed in, so those from the last two are not positions in the document.
 */
#include "workout/xml_pull.hpp"

#include "common/bytes.hpp"

#include <fmt/format.h>

namespace quillmost::workout::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Attribute keys and end tag names reach messages without having been checked as UTF-8.
std::string printable(std::string_view name) { return bytes::utf8_lossy(name); }


}  // namespace

// The reader keeps a view of the document, whose bytes must outlive it.
PullReader::PullReader(std::string_view document) : doc_(document) {
  // A UTF-8 byte order mark is not part of the document's content.
  if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Answers Eof again on each call after the first one. An element still open at the end is a fault
// instead, and done_ stays false, so asking again gives the same fault.
std::expected<Event, Fault> PullReader::next() {
  Event event;
  if (done_ || pos_ >= doc_.size()) {
    if (!done_ && !open_.empty()) {
      return std::unexpected(Fault{doc_.size(), fmt::format("element <{}> is not closed at the end of the document",
                                                            printable(open_.back()))});
    }
    done_ = true;
    event.kind = EventKind::Eof;
    event.end = doc_.size();
    return event;
  }

  if (doc_[pos_] != '<') {
    const std::size_t start = pos_;
    const std::size_t lt = doc_.find('<', pos_);
    pos_ = lt == std::string_view::npos ? doc_.size() : lt;
    event.kind = EventKind::Text;
    event.text = doc_.substr(start, pos_ - start);
    event.text_start = start;
    event.end = pos_;
    return event;
  }

  const std::size_t start = pos_;
  const std::string_view rest = doc_.substr(pos_);
  // pos_ already stands past the opener, so the terminator cannot share characters with it. Only
  // kind and end are filled in, not the text between.
  auto skip_to = [&](std::string_view terminator, EventKind kind, std::string_view what) -> std::expected<Event, Fault> {
    const std::size_t at = doc_.find(terminator, pos_);
    if (at == std::string_view::npos) {
      return std::unexpected(Fault{doc_.size(), fmt::format("{} starting at byte {} is not closed", what, start)});
    }
    pos_ = at + terminator.size();
    event.kind = kind;
    event.end = pos_;
    return event;
  };

  // Comments and CDATA sections must be tried before the general declaration opener, whose branch
  // accepts nothing but DOCTYPE and would refuse them.
  if (rest.starts_with("<!--")) {
    pos_ += 4;
    return skip_to("-->", EventKind::Comment, "comment");
  }
  if (rest.starts_with("<![CDATA[")) {
    pos_ += 9;
    return skip_to("]]>", EventKind::CData, "CDATA section");
  }
  if (rest.starts_with("<?")) {
    pos_ += 2;
    // The sixth character decides: xml-stylesheet starts with the same three letters but is an
    // ordinary instruction.
    const bool declaration = rest.size() >= 6 && rest.substr(2, 3) == "xml" && (is_space(rest[5]) || rest[5] == '?');
    return skip_to("?>", declaration ? EventKind::Declaration : EventKind::Instruction, "processing instruction");
  }
  if (rest.starts_with("<!")) {
    if (rest.size() < 9 || rest.substr(2, 7) != "DOCTYPE") {
      return std::unexpected(Fault{start, "unknown markup declaration"});
    }
    // Skip the whole document type, internal subset included: nothing in it
    // is read, so no declared entity ever takes effect.
    std::size_t i = pos_ + 9;
    // A '>' ends the document type only outside quotes and brackets, as the declarations within
    // the brackets contain their own. A bracket inside quotes is not counted either.
    int brackets = 0;
    char quote = 0;
    for (; i < doc_.size(); ++i) {
      const char c = doc_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        break;
      }
    }
    if (i >= doc_.size()) {
      return std::unexpected(Fault{doc_.size(), fmt::format("document type starting at byte {} is not closed", start)});
    }
    pos_ = i + 1;
    event.kind = EventKind::DocType;
    event.end = pos_;
    return event;
  }

  if (rest.starts_with("</")) {
    std::size_t i = pos_ + 2;
    const std::size_t name_start = i;
    while (i < doc_.size() && !is_space(doc_[i]) && doc_[i] != '>') ++i;
    const std::string_view name = doc_.substr(name_start, i - name_start);
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size()) {
      return std::unexpected(Fault{doc_.size(), fmt::format("end tag starting at byte {} is not closed", start)});
    }
    if (doc_[i] != '>') return std::unexpected(Fault{i, "unexpected character in an end tag"});
    if (open_.empty()) {
      return std::unexpected(Fault{start, fmt::format("end tag </{}> has no matching start tag", printable(name))});
    }
    if (open_.back() != name) {
      return std::unexpected(Fault{start, fmt::format("end tag </{}> does not match start tag <{}>", printable(name),
                                                      printable(open_.back()))});
    }
    open_.pop_back();
    pos_ = i + 1;
    event.kind = EventKind::End;
    event.name = name;
    event.end = pos_;
    return event;
  }

  // Start or empty-element tag.
  std::size_t i = pos_ + 1;
  const std::size_t name_start = i;
  while (i < doc_.size() && !is_space(doc_[i]) && doc_[i] != '/' && doc_[i] != '>') ++i;
  const std::string_view name = doc_.substr(name_start, i - name_start);
  if (auto valid = bytes::validate_utf8(name); !valid) {
    return std::unexpected(Fault{name_start + valid.error().offset, "an element name is not valid UTF-8"});
  }
  const std::size_t area_start = i;
  char quote = 0;
  for (; i < doc_.size(); ++i) {
    const char c = doc_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= doc_.size()) {
    return std::unexpected(Fault{doc_.size(), fmt::format("start tag <{}> starting at byte {} is not closed",
                                                          printable(name), start)});
  }
  // The loop stops outside quotes, so a '/' just before the '>' is never part of a quoted value.
  // It is left out of the attribute area, as parse_attributes would refuse it.
  const bool empty = i > area_start && doc_[i - 1] == '/';
  event.kind = empty ? EventKind::Empty : EventKind::Start;
  event.name = name;
  event.attributes = doc_.substr(area_start, (empty ? i - 1 : i) - area_start);
  pos_ = i + 1;
  event.end = pos_;
  // An empty element gets no End event, so its name must not wait for one.
  if (!empty) open_.push_back(name);
  return event;
}

// Expects the area as next gives it, without the tag's name or closing slash. Values keep their
// references unresolved, and an empty area yields an empty list.
std::expected<std::vector<Attribute>, Fault> parse_attributes(std::string_view area) {
  std::vector<Attribute> out;
  std::size_t i = 0;
  while (true) {
    while (i < area.size() && is_space(area[i])) ++i;
    if (i >= area.size()) break;
    const std::size_t key_start = i;
    while (i < area.size() && !is_space(area[i]) && area[i] != '=') ++i;
    const std::string_view key = area.substr(key_start, i - key_start);
    if (key.empty()) return std::unexpected(Fault{key_start, "an attribute has no name"});
    while (i < area.size() && is_space(area[i])) ++i;
    if (i >= area.size() || area[i] != '=') {
      return std::unexpected(Fault{i, fmt::format("attribute {} has no value", printable(key))});
    }
    ++i;
    while (i < area.size() && is_space(area[i])) ++i;
    if (i >= area.size() || (area[i] != '"' && area[i] != '\'')) {
      return std::unexpected(Fault{i, fmt::format("the value of attribute {} is not quoted", printable(key))});
    }
    const char quote = area[i++];
    const std::size_t value_start = i;
    while (i < area.size() && area[i] != quote) ++i;
    if (i >= area.size()) {
      return std::unexpected(Fault{i, fmt::format("the value of attribute {} is not closed", printable(key))});
    }
    const std::string_view value = area.substr(value_start, i - value_start);
    ++i;
    // Stops two attributes from running together, as in a="1"b="2"; the end of the area needs no
    // space.
    if (i < area.size() && !is_space(area[i])) {
      return std::unexpected(Fault{i, fmt::format("attribute {} is not followed by white space", printable(key))});
    }
    for (const Attribute& seen : out) {
      if (seen.key == key) {
        return std::unexpected(Fault{key_start, fmt::format("attribute {} is given twice", printable(key))});
      }
    }
    out.push_back({key, value});
  }
  return out;
}

// Copies the stretches between references and replaces each reference by what it names. The whole
// input is checked as UTF-8 first, so ref can go into a message as it is.
std::expected<std::string, Fault> unescape(std::string_view raw, UnknownEntity unknown) {
  if (auto valid = bytes::validate_utf8(raw); !valid) {
    return std::unexpected(Fault{valid.error().offset, "text is not valid UTF-8"});
  }
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::unexpected(Fault{amp, "a reference is not closed with ';'"});
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref.empty()) return std::unexpected(Fault{amp, "an empty reference"});
    if (ref[0] == '#') {
      std::string_view digits = ref.substr(1);
      int base = 10;
      if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
      }
      // Eight digits are at most FFFFFFFF in hexadecimal, so cp cannot overflow before its range
      // is checked. Leading zeros count towards the eight.
      if (digits.empty() || digits.size() > 8) return std::unexpected(Fault{amp, "an invalid character reference"});
      char32_t cp = 0;
      for (char c : digits) {
        const int d = bytes::hex_digit_value(c);
        // The second test is what refuses a letter in a decimal reference. The digits 41 after an
        // x give 4 * 16 + 1 = 65, the letter A.
        if (d < 0 || d >= base) return std::unexpected(Fault{amp, "an invalid character reference"});
        cp = cp * static_cast<char32_t>(base) + static_cast<char32_t>(d);
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::unexpected(Fault{amp, "a character reference names no character"});
      }
      bytes::append_utf8(out, cp);
    } else if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref == "quot") {
      out.push_back('"');
    } else {
      // Holds under either policy: a stray ampersand picks up text as far as some later ';', and a
      // space or another '&' in between gives it away.
      for (char c : ref) {
        if (is_space(c) || c == '&' || c == '<') return std::unexpected(Fault{amp, "an invalid reference"});
      }
      // Declared entities are never expanded.
      if (unknown == UnknownEntity::Refuse) {
        return std::unexpected(Fault{amp, fmt::format("unknown entity &{};", ref)});
      }
    }
    // Goes on behind the ';' and never rereads the output, so an escaped ampersand followed by lt;
    // stays text and does not turn into '<'.
    i = semi + 1;
  }
  return out;
}

}  // namespace quillmost::workout::xml
