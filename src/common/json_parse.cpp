// The strict JSON text reader: our own tokenizer over the bytes, producing a
// Node tree with positions, and the conversions between trees and nlohmann
// values. Positions follow the usual reader convention: a fault found after
// consuming a byte is reported at that byte's column (1-based); a fault found
// while looking at the next byte is reported at the next byte's column.

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace quillmost::json {

// ---------------------------------------------------------------------------
// Error

std::string Error::message() const {
  if (!position_.known()) return reason_;
  std::string out = reason_;
  out += " at line ";
  out += std::to_string(position_.line);
  out += " column ";
  out += std::to_string(position_.column);
  return out;
}

// A position already known wins, so an outer caller can offer its own without hiding the more
// exact inner one. The original error is left as it was.
Error Error::placed(Position position) const {
  Error copy = *this;
  if (!copy.position_.known()) copy.position_ = position;
  return copy;
}

// ---------------------------------------------------------------------------
// Node

static_assert(sizeof(Node) <= 40, "a document holds one Node per value");

// The scalar is copied as it is, but the heap payload has to be cloned: two nodes holding one
// pointer would both delete it.
Node::Node(const Node& other)
    : start_(other.start_), end_(other.end_), scalar_(other.scalar_), kind_(Kind::Null) {
  copy_heap(other);
  kind_ = other.kind_;
}

// The payload changes owner without allocation. The source must end as a Null node with a null
// pointer, or its destructor would free what this node now holds.
Node::Node(Node&& other) noexcept
    : start_(other.start_), end_(other.end_), scalar_(other.scalar_), heap_(other.heap_), kind_(other.kind_) {
  other.heap_.none = nullptr;
  other.kind_ = Kind::Null;
}

// The copy is finished before this node is touched, so an allocation that throws leaves the old
// value in place.
Node& Node::operator=(const Node& other) {
  if (this != &other) {
    Node copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Without the self check, release() would free the very payload that is about to be taken over.
Node& Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    release();
    start_ = other.start_;
    end_ = other.end_;
    scalar_ = other.scalar_;
    heap_ = other.heap_;
    kind_ = other.kind_;
    other.heap_.none = nullptr;
    other.kind_ = Kind::Null;
  }
  return *this;
}

Node::~Node() { release(); }

// The kind says which pointer type to delete, so kind_ and heap_ must agree at all times. Empty
// strings and containers hold a null pointer, which delete accepts. Deleting a vector runs the
// destructors of its nodes, so a whole subtree goes. kind_ is not reset here; move assignment sets
// it afterwards.
void Node::release() noexcept {
  switch (kind_) {
    case Kind::String:
      delete heap_.string;
      break;
    case Kind::Array:
      delete heap_.items;
      break;
    case Kind::Object:
      delete heap_.members;
      break;
    default:
      break;
  }
  heap_.none = nullptr;
}

// Clones the payload named by the other node's kind, recursing through the vector copy. The
// current heap_ is overwritten without being freed, so this is meant for a node that owns nothing
// yet, as in the copy constructor. kind_ is left for the caller to set.
void Node::copy_heap(const Node& other) {
  if (other.heap_.none == nullptr) {
    heap_.none = nullptr;
    return;
  }
  switch (other.kind_) {
    case Kind::String:
      heap_.string = new std::string(*other.heap_.string);
      break;
    case Kind::Array:
      heap_.items = new std::vector<Node>(*other.heap_.items);
      break;
    case Kind::Object:
      heap_.members = new std::vector<Member>(*other.heap_.members);
      break;
    default:
      heap_.none = nullptr;
      break;
  }
}

// A null pointer stands for the empty string, and a node of another kind also yields the shared
// empty one, so the reference is valid whatever the kind. Callers that must tell the two cases
// apart check kind().
const std::string& Node::string() const {
  static const std::string empty;
  return kind_ == Kind::String && heap_.string != nullptr ? *heap_.string : empty;
}

// As with string(), an empty array and a node that is no array both give the same static empty
// vector, so loops need no kind check.
const std::vector<Node>& Node::items() const {
  static const std::vector<Node> empty;
  return kind_ == Kind::Array && heap_.items != nullptr ? *heap_.items : empty;
}

const std::vector<Member>& Node::members() const {
  static const std::vector<Member> empty;
  return kind_ == Kind::Object && heap_.members != nullptr ? *heap_.members : empty;
}

Node Node::make_bool(bool v) {
  Node n;
  n.kind_ = Kind::Boolean;
  n.scalar_.boolean = v;
  return n;
}

Node Node::make_unsigned(std::uint64_t v) {
  Node n;
  n.kind_ = Kind::UnsignedInteger;
  n.scalar_.unsigned_ = v;
  return n;
}

// Zero and positive values become UnsignedInteger, so 5 has the same kind whether it came from
// text or from a signed nlohmann number. SignedInteger made here therefore means a negative value.
Node Node::make_signed(std::int64_t v) {
  if (v >= 0) return make_unsigned(static_cast<std::uint64_t>(v));
  Node n;
  n.kind_ = Kind::SignedInteger;
  n.scalar_.signed_ = v;
  return n;
}

Node Node::make_float(double v) {
  Node n;
  n.kind_ = Kind::Floating;
  n.scalar_.floating = v;
  return n;
}

// Empty text allocates nothing; string() supplies the empty value for the null pointer. make_array
// and make_object follow the same rule.
Node Node::make_string(std::string v) {
  Node n;
  if (!v.empty()) n.heap_.string = new std::string(std::move(v));
  n.kind_ = Kind::String;
  return n;
}

Node Node::make_array(std::vector<Node> items) {
  Node n;
  if (!items.empty()) n.heap_.items = new std::vector<Node>(std::move(items));
  n.kind_ = Kind::Array;
  return n;
}

Node Node::make_object(std::vector<Member> members) {
  Node n;
  if (!members.empty()) n.heap_.members = new std::vector<Member>(std::move(members));
  n.kind_ = Kind::Object;
  return n;
}

// Integers beyond 2^53 may be rounded by the conversion to double. A node that is no number gives
// 0, which looks like a real zero, so check the kind first where that matters.
double Node::number() const {
  switch (kind_) {
    case Kind::UnsignedInteger:
      return static_cast<double>(scalar_.unsigned_);
    case Kind::SignedInteger:
      return static_cast<double>(scalar_.signed_);
    case Kind::Floating:
      return scalar_.floating;
    default:
      return 0;
  }
}

// A linear scan in which the first of several equal keys wins, whereas to_basic lets the last one
// win. On a node that is no object, members() is empty and the result is null.
const Node* Node::find(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// How messages quote a text: in double quotes, with the quote, the backslash
// and control characters escaped.
void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  // The bytes are taken as unsigned so that those of 0x80 and above are not negative and do not
  // fall under the control character test; UTF-8 text passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string Node::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return scalar_.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::UnsignedInteger:
      return "integer `" + std::to_string(scalar_.unsigned_) + "`";
    case Kind::SignedInteger:
      return "integer `" + std::to_string(scalar_.signed_) + "`";
    case Kind::Floating: {
      std::string digits = plain_real(scalar_.floating);
      // A finite value whose digits have no point gets one, so that 3 is shown as 3.0 and cannot
      // be mistaken for an integer. Infinities and NaN are left as they are.
      if (std::isfinite(scalar_.floating) && digits.find('.') == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case Kind::String: {
      std::string out = "string ";
      append_debug_string(out, string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

// ---------------------------------------------------------------------------
// The text reader

namespace {

struct Fault {
  Error error;
};

// A recursive descent reader over one index, i_. Its steps return an empty Result on success and
// the Error otherwise, and the first error ends the read: nothing is rewound. value() dispatches
// on the first byte, and array() and object() call back into it with a greater depth. White space
// is skipped between tokens by the callers, not by value() itself.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Node, Error> document() {
    skip_whitespace();
    Node root;
    if (auto e = value(root, 0)) return std::unexpected(std::move(*e));
    skip_whitespace();
    if (i_ < s_.size()) return std::unexpected(Error("trailing characters", peek_position()));
    return root;
  }

 private:
  using Result = std::optional<Error>;

  // The reader's position after consuming the bytes before `i_`. Line feeds
  // are counted as white space is skipped; the only other line feed the
  // reader ever consumes is the one it stops at (a control character in a
  // string, a broken literal or escape), which puts the fault at column 0 of
  // the next line.
  Position position() const {
    // Inside a line this is the column of the last byte consumed. The first test keeps a line feed
    // that skip_whitespace() has already counted from being counted twice, since line_start_ then
    // equals i_; it also guards the read of the byte before i_.
    if (i_ > line_start_ && s_[i_ - 1] == '\n') return Position{line_ + 1, 0};
    // Columns count bytes, so a two-byte UTF-8 character moves the column by two.
    return Position{line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }
  // The position of the byte at `i_` (1-based column), or the end.
  Position peek_position() const {
    // At the end there is no next byte to point at, so the column is that of the last byte
    // consumed.
    if (i_ >= s_.size()) return position();
    if (s_[i_] == '\n') return Position{line_ + 1, 0};
    return Position{line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)};
  }
  Error at_peek(const char* reason) const { return Error(reason, peek_position()); }
  Error at_consumed(const char* reason) const { return Error(reason, position()); }

  bool at_end() const { return i_ >= s_.size(); }
  // Does no bounds check: at_end() must be false. The cast lets callers compare against 0x80.
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

  // The one place where line_ and line_start_ move. Both must change together, since columns are
  // computed as the distance from line_start_.
  void skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  // Expects i_ on the first byte of the value, with white space already skipped, and leaves it
  // just past the value. On failure the node is not given positions.
  Result value(Node& out, std::size_t depth) {
    if (at_end()) return at_peek("EOF while parsing a value");
    // Taken before the first byte is consumed, so it is the column just before the value: in "[7]"
    // the 7 starts at column 1 and ends at column 2.
    const Position start = position();
    const unsigned char c = peek();
    Result r;
    switch (c) {
      case 'n':
        r = literal("null");
        if (!r) out = Node::make_null();
        break;
      case 't':
        r = literal("true");
        if (!r) out = Node::make_bool(true);
        break;
      case 'f':
        r = literal("false");
        if (!r) out = Node::make_bool(false);
        break;
      case '"': {
        std::string text;
        r = string(text);
        if (!r) out = Node::make_string(std::move(text));
        break;
      }
      case '[':
        r = array(out, depth);
        break;
      case '{':
        r = object(out, depth);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          r = number(out);
        } else {
          return at_peek("expected value");
        }
    }
    if (r) return r;
    // Positions go in last because assigning the finished node to out replaces its positions too.
    out.set_positions(start, position());
    return std::nullopt;
  }

  // A wrong letter is consumed before it is reported, so "nulx" fails at column 4. What follows a
  // complete word is not looked at here: in "nullx" the caller finds the stray x.
  Result literal(std::string_view word) {
    ++i_;  // the first letter was seen
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at_end()) return at_consumed("EOF while parsing a value");
      const char c = s_[i_++];
      if (c != word[k]) return at_consumed("expected ident");
    }
    return std::nullopt;
  }

  // Reads exactly four digits, most significant first, so "00e9" gives 0xE9. A byte that is no
  // digit is consumed first, which puts the fault at its own column.
  Result hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return at_consumed("EOF while parsing a string");
      const int d = bytes::hex_digit_value(s_[i_]);
      ++i_;
      if (d < 0) return at_consumed("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return std::nullopt;
  }


  // Decodes into out by appending, so the caller passes an empty string. i_ starts on the opening
  // quote and ends just past the closing one.
  Result string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      // Copy a run of plain bytes at once.
      const std::size_t run_start = i_;
      // The run stops at each byte that needs a decision: quote, backslash, control character or
      // the start of a multi-byte sequence. The loop may also stop at the end of the text, which
      // has to be checked before the next peek().
      while (i_ < s_.size()) {
        const unsigned char c = peek();
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + run_start, i_ - run_start);
      if (at_end()) return at_consumed("EOF while parsing a string");
      const unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c < 0x20) {
        // Consuming the byte first matters for a raw line feed: position() then reports column 0
        // of the next line.
        ++i_;
        return at_consumed("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        // A length of 0 marks a malformed sequence. Otherwise the bytes are copied unchanged, so
        // valid UTF-8 is not decoded and encoded again.
        const std::size_t n = bytes::utf8_sequence_length(s_, i_);
        if (n == 0) {
          ++i_;
          return at_consumed("invalid unicode code point");
        }
        out.append(s_.data() + i_, n);
        i_ += n;
        continue;
      }
      // Backslash escape.
      ++i_;
      if (at_end()) return at_consumed("EOF while parsing a string");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (auto r = hex4(cp)) return r;
          // A trailing surrogate with no leading one before it names no character and cannot be
          // written as UTF-8.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return at_consumed("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (at_end()) return at_consumed("EOF while parsing a string");
              return at_consumed("lone leading surrogate in hex escape");
            }
            i_ += 2;
            std::uint32_t low = 0;
            if (auto r = hex4(low)) return r;
            if (low < 0xDC00 || low > 0xDFFF) return at_consumed("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          bytes::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return at_consumed("invalid escape");
      }
    }
  }

  // Checks the JSON grammar by hand first and converts afterwards, because from_chars alone would
  // accept forms that JSON forbids, such as leading zeros. Scanning stops at the first byte that
  // cannot continue the number, and the caller judges that byte.
  Result number(Node& out) {
    const std::size_t begin = i_;
    const bool negative = peek() == '-';
    if (negative) {
      ++i_;
      if (at_end()) return at_consumed("EOF while parsing a value");
    }
    // Integer part.
    if (peek() == '0') {
      ++i_;
      // A zero may not be followed by another digit: "01" fails at column 2.
      if (!at_end() && peek() >= '0' && peek() <= '9') return at_peek("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return at_peek("invalid number");
    }
    const std::size_t int_end = i_;
    // A fraction or an exponent makes the value a float even when it is whole, so 1.0 and 1e2 do
    // not become integers.
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return at_peek("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return at_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return at_peek("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return at_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    const std::string_view text = s_.substr(begin, i_ - begin);
    if (!is_float) {
      // The sign is left out because the magnitude is read as unsigned, which lets one conversion
      // serve both the full unsigned range and the negative range.
      const std::string_view digits = s_.substr(begin + (negative ? 1 : 0), int_end - begin - (negative ? 1 : 0));
      std::uint64_t magnitude = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      (void)p;
      if (ec == std::errc()) {
        if (!negative) {
          out = Node::make_unsigned(magnitude);
          return std::nullopt;
        }
        if (magnitude == 0) {
          out = Node::make_float(-0.0);  // "-0" reads as a float
          return std::nullopt;
        }
        // The bound 2^63 admits the lowest signed value. The unsigned subtraction wraps, so
        // magnitude 5 becomes 2^64 - 5 and the cast gives -5; magnitude 2^63 gives
        // -9223372036854775808. One step lower falls through and is read as a float.
        if (magnitude <= (std::uint64_t{1} << 63)) {
          out = Node::make_signed(static_cast<std::int64_t>(0 - magnitude));
          return std::nullopt;
        }
      }
      // Too big for a 64-bit integer: read as a float.
    }
    return floating(out, text);
  }

  Result floating(Node& out, std::string_view text) {
    double v = 0;
    // The text has already passed the grammar check, so the failure left to handle is a value
    // outside the range of double. from_chars reports the same code for too large and too small,
    // hence the separate look at the exponent below.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    (void)p;
    if (ec == std::errc()) {
      if (std::isinf(v)) return at_consumed("number out of range");
      out = Node::make_float(v);
      return std::nullopt;
    }
    // Out of range: too large is an error, too small reads as zero.
    if (decimal_exponent(text) > 0) return at_consumed("number out of range");
    // The sign survives underflow: -1e-400 reads as -0.0.
    out = Node::make_float(text.front() == '-' ? -0.0 : 0.0);
    return std::nullopt;
  }

  // Roughly the power of ten of a number's first significant digit (enough
  // to tell overflow from underflow).
  static long long decimal_exponent(std::string_view text) {
    std::size_t k = 0;
    if (k < text.size() && text[k] == '-') ++k;
    long long int_digits = 0;
    long long leading_fraction_zeros = 0;
    bool significant = false;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
      if (text[k] != '0') significant = true;
      // Leading zeros do not count, so "0.5" has no integer digits and "123" has three.
      if (significant) ++int_digits;
    }
    if (k < text.size() && text[k] == '.') {
      ++k;
      for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
        if (!significant && text[k] == '0') ++leading_fraction_zeros;
        if (text[k] != '0') significant = true;
      }
    }
    long long exponent = 0;
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
      ++k;
      bool neg = false;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) neg = text[k++] == '-';
      for (; k < text.size(); ++k) {
        // Stops taking in digits once the exponent reaches a thousand million, so a very long
        // exponent cannot overflow the integer. The value is by then far beyond what a double can
        // hold.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[k] - '0');
      }
      if (neg) exponent = -exponent;
    }
    // A number made of zeros alone is zero whatever its exponent, so it must land on the side that
    // reads as zero.
    if (!significant) return -1;
    // For 123e400 this is 400 + 2 = 402, too large. For 0.0012e5 there are two leading fraction
    // zeros, so it is 5 - 3 = 2, matching 1.2e2.
    return exponent + (int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1));
  }

  // Before the next element of an array whose '[' is consumed: takes the
  // ',' before it, or the closing ']' (then `done`).
  Result element_step(bool first, bool& done) {
    // Shared by array() and the cursor's next_element(). When done stays false, i_ is on the first
    // byte of an element, or at the end of the text, which value() then reports.
    done = false;
    skip_whitespace();
    if (at_end()) return at_peek("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      done = true;
      return std::nullopt;
    }
    if (!first) {
      if (peek() != ',') return at_peek("expected `,` or `]`");
      ++i_;
      skip_whitespace();
      // Caught here because value() would otherwise see the bracket and say only "expected value".
      // "[1,]" fails at column 4.
      if (!at_end() && peek() == ']') return at_peek("trailing comma");
    }
    return std::nullopt;
  }

  // Before the next member of an object whose '{' is consumed: takes the
  // ',' before it, its key and the ':', or the closing '}' (then `done`).
  Result member_step(bool first, bool& done, std::string& key, Position& key_end) {
    // The key is appended to, so it must come in empty. On success without done, i_ is past the
    // colon and its white space, ready for value().
    done = false;
    skip_whitespace();
    if (at_end()) return at_peek("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      done = true;
      return std::nullopt;
    }
    if (!first) {
      if (peek() != ',') return at_peek("expected `,` or `}`");
      ++i_;
      skip_whitespace();
    }
    if (at_end()) return at_peek("EOF while parsing a value");
    // Reached only after a comma, since a closing brace without one has already ended the object
    // above.
    if (peek() == '}') return at_peek("trailing comma");
    if (peek() != '"') return at_peek("key must be a string");
    if (auto r = string(key)) return r;
    // Recorded before white space is skipped, so it is the column of the closing quote: 4 in
    // {"a":1}. Duplicate key errors are reported at this place.
    key_end = position();
    skip_whitespace();
    if (at_end()) return at_peek("EOF while parsing an object");
    if (peek() != ':') return at_peek("expected `:`");
    ++i_;
    skip_whitespace();
    return std::nullopt;
  }

  Result array(Node& out, std::size_t depth) {
    // Bounds the recursion, and with it the stack. Were max_depth 4, arrays at depths 0 to 2 would
    // pass and one at depth 3 would be refused, at the column of its bracket.
    if (depth + 1 >= max_depth) return at_peek("recursion limit exceeded");
    ++i_;  // '['
    std::vector<Node> items;
    for (bool first = true;; first = false) {
      bool done = false;
      if (auto r = element_step(first, done)) return r;
      if (done) break;
      // While discarding, each element goes through the full check but into a node dropped at
      // once, so a skipped array does not grow in memory.
      if (discard_) {
        Node scratch;
        if (auto r = value(scratch, depth + 1)) return r;
        continue;
      }
      // The element is built in place. The reference stays good during the nested call because
      // nested arrays fill vectors of their own.
      items.emplace_back();
      if (auto r = value(items.back(), depth + 1)) return r;
    }
    if (!discard_) out = Node::make_array(std::move(items));
    return std::nullopt;
  }

  // Members are kept in the order of the text, repeated keys included; refusing repeats is left to
  // first_duplicate() or to the cursor's caller.
  Result object(Node& out, std::size_t depth) {
    if (depth + 1 >= max_depth) return at_peek("recursion limit exceeded");
    ++i_;  // '{'
    std::vector<Member> members;
    for (bool first = true;; first = false) {
      bool done = false;
      Member m;
      if (auto r = member_step(first, done, m.key, m.key_end)) return r;
      if (done) break;
      if (auto r = value(m.value, depth + 1)) return r;
      if (!discard_) members.push_back(std::move(m));
    }
    if (!discard_) out = Node::make_object(std::move(members));
    return std::nullopt;
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view s_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Index of the first byte of the current line, against which columns are measured.
  std::size_t line_start_ = 0;
  bool discard_ = false;  // values are checked but not kept (a cursor's skip)

  friend class quillmost::json::TextCursor;
};

// Keys seen in one object: a short list for small objects, a hash set for
// large ones, so hostile objects with many members stay linear.
class KeySet {
 public:
  bool insert(std::string_view key) {
    // An empty set_ means the list is still in use. Up to 16 keys are compared one by one, which
    // needs no hashing.
    if (set_.empty() && list_.size() < 16) {
      for (std::string_view k : list_) {
        if (k == key) return false;
      }
      list_.push_back(key);
      return true;
    }
    // The seventeenth key moves the reader over to the set, which must first take in the listed
    // keys or repeats of them would go unnoticed. From then on set_ is not empty and the list is
    // no longer consulted.
    if (set_.empty()) set_.insert(list_.begin(), list_.end());
    return set_.insert(key).second;
  }

 private:
  // Both containers hold views, so the key strings must stay alive and unmoved as long as the
  // KeySet is used.
  std::vector<std::string_view> list_;
  std::unordered_set<std::string_view> set_;
};

// Walks depth first in the order of the text, testing each key before entering its value. In
// {"a":{"b":1,"b":2},"a":3} the repeated b is thus the one reported, at its second occurrence.
// Each object has its own KeySet, so equal keys on different levels do not clash.
std::optional<Error> first_duplicate(const Node& node) {
  if (node.kind() == Kind::Array) {
    for (const Node& item : node.items()) {
      if (auto e = first_duplicate(item)) return e;
    }
  } else if (node.kind() == Kind::Object) {
    KeySet seen;
    for (const Member& m : node.members()) {
      if (!seen.insert(m.key)) return duplicate_field(m.key, m.key_end);
      if (auto e = first_duplicate(m.value)) return e;
    }
  }
  return std::nullopt;
}

template <class J>
J to_basic(const Node& node) {
  switch (node.kind()) {
    case Kind::Null:
      return J(nullptr);
    case Kind::Boolean:
      return J(node.boolean());
    case Kind::UnsignedInteger:
      return J(node.unsigned_value());
    case Kind::SignedInteger:
      return J(node.signed_value());
    case Kind::Floating:
      return J(node.number());
    case Kind::String:
      return J(node.string());
    case Kind::Array: {
      J out = J::array();
      for (const Node& item : node.items()) out.push_back(to_basic<J>(item));
      return out;
    }
    case Kind::Object: {
      J out = J::object();
      // A repeated key overwrites the earlier value, so the last one wins; the strict entry points
      // rule out repeats beforehand.
      for (const Member& m : node.members()) out[m.key] = to_basic<J>(m.value);
      return out;
    }
  }
  return J(nullptr);
}

std::expected<Node, Error> from_value_at(const nlohmann::json& value, std::size_t depth) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return Node::make_null();
    case T::boolean:
      return Node::make_bool(value.get<bool>());
    case T::number_integer:
      // make_signed() turns a nonnegative value into UnsignedInteger, so the signed or unsigned
      // storage in nlohmann does not show in the tree.
      return Node::make_signed(value.get<std::int64_t>());
    case T::number_unsigned:
      return Node::make_unsigned(value.get<std::uint64_t>());
    case T::number_float:
      return Node::make_float(value.get<double>());
    case T::string:
      return Node::make_string(value.get_ref<const std::string&>());
    case T::binary: {
      std::vector<Node> items;
      // JSON has no binary type, so the bytes become an array of integers: the bytes 1 and 255
      // give [1,255].
      for (std::uint8_t b : value.get_binary()) items.push_back(Node::make_unsigned(b));
      return Node::make_array(std::move(items));
    }
    case T::array: {
      // Same limit as in the text reader, so a deeply nested value cannot exhaust the stack. There
      // is no text behind the value, hence no position in the error.
      if (depth + 1 >= max_depth) return std::unexpected(Error("recursion limit exceeded"));
      std::vector<Node> items;
      items.reserve(value.size());
      for (const auto& item : value) {
        auto n = from_value_at(item, depth + 1);
        if (!n) return n;
        items.push_back(std::move(*n));
      }
      return Node::make_array(std::move(items));
    }
    case T::object: {
      if (depth + 1 >= max_depth) return std::unexpected(Error("recursion limit exceeded"));
      std::vector<Member> members;
      members.reserve(value.size());
      for (const auto& [key, item] : value.items()) {
        auto n = from_value_at(item, depth + 1);
        if (!n) return n;
        // The key gets an empty position, as there is no text it could point into.
        members.push_back(Member{key, Position{}, std::move(*n)});
      }
      return Node::make_object(std::move(members));
    }
  }
  return Node::make_null();
}

}  // namespace

// ---------------------------------------------------------------------------
// TextCursor

struct TextCursor::Impl {
  explicit Impl(std::string_view text) : parser(text) {}
  Parser parser;
  // The containers entered: object or array, and whether the next member
  // or element is the first.
  struct Level {
    bool object;
    bool first;
  };
  // One entry per container entered and not yet closed. Its size is also the depth handed to the
  // parser, so containers read through the cursor and those read by value() count towards one
  // limit.
  std::vector<Level> levels;
  Position key_end;
};

// The parser keeps a view of the text, which must outlive the cursor.
TextCursor::TextCursor(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
// Defined here rather than in the class because unique_ptr needs the complete Impl to delete it.
TextCursor::~TextCursor() = default;

// Skips white space but consumes nothing of the value, so it can be asked repeatedly. The end of
// the text gives '\0'.
char TextCursor::peek() {
  Parser& p = impl_->parser;
  p.skip_whitespace();
  return p.at_end() ? '\0' : static_cast<char>(p.peek());
}

std::expected<void, Error> TextCursor::enter() {
  Parser& p = impl_->parser;
  const char c = peek();
  QUILLMOST_INVARIANT(c == '{' || c == '[', "a cursor enters only an object or an array");
  // Matches the check in Parser::array() and Parser::object(), so a document meets the limit at
  // the same depth whichever way it is read.
  if (impl_->levels.size() + 1 >= max_depth) return std::unexpected(p.at_peek("recursion limit exceeded"));
  ++p.i_;
  impl_->levels.push_back({c == '{', true});
  return {};
}

// An empty optional means the closing brace was consumed and the level left. After a key, the
// caller must take its value with value(), skip() or enter() before asking again, since the parser
// then stands on that value.
std::expected<std::optional<std::string>, Error> TextCursor::next_key() {
  QUILLMOST_INVARIANT(!impl_->levels.empty() && impl_->levels.back().object, "next_key is asked inside an object");
  auto& level = impl_->levels.back();
  bool done = false;
  std::string key;
  if (auto r = impl_->parser.member_step(level.first, done, key, impl_->key_end)) return std::unexpected(std::move(*r));
  level.first = false;
  if (done) {
    // Ends the lifetime of what level refers to, so it has to come after the last use of level.
    impl_->levels.pop_back();
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(key));
}

Position TextCursor::key_end() const { return impl_->key_end; }

// True means an element is waiting and must be read, skipped or entered before the next call;
// false means the closing bracket was consumed and the level left.
std::expected<bool, Error> TextCursor::next_element() {
  QUILLMOST_INVARIANT(!impl_->levels.empty() && !impl_->levels.back().object, "next_element is asked inside an array");
  auto& level = impl_->levels.back();
  bool done = false;
  if (auto r = impl_->parser.element_step(level.first, done)) return std::unexpected(std::move(*r));
  level.first = false;
  if (done) {
    impl_->levels.pop_back();
    return false;
  }
  return true;
}

std::expected<Node, Error> TextCursor::value() {
  Parser& p = impl_->parser;
  p.skip_whitespace();
  Node out;
  // The number of open levels is the depth of this value: inside two entered containers it is read
  // at depth 2.
  if (auto r = p.value(out, impl_->levels.size())) return std::unexpected(std::move(*r));
  return out;
}

// Runs the same parser as value(), so malformed text is still refused, but arrays and objects are
// not built.
std::expected<void, Error> TextCursor::skip() {
  Parser& p = impl_->parser;
  p.skip_whitespace();
  Node scratch;
  p.discard_ = true;
  auto r = p.value(scratch, impl_->levels.size());
  // Cleared before the result is examined, so that a failed skip does not leave later reads
  // discarding their contents.
  p.discard_ = false;
  if (r) return std::unexpected(std::move(*r));
  return {};
}

// Completes the check that document() makes for a whole tree: after the root only white space may
// remain.
std::expected<void, Error> TextCursor::finish() {
  Parser& p = impl_->parser;
  QUILLMOST_INVARIANT(impl_->levels.empty(), "a cursor finishes outside every object and array");
  p.skip_whitespace();
  if (!p.at_end()) return std::unexpected(Error("trailing characters", p.peek_position()));
  return {};
}

Position TextCursor::position() const { return impl_->parser.position(); }

// Repeated keys are accepted and stay in the tree, where a caller can see them along with their
// positions.
std::expected<Node, Error> parse_document(std::string_view text) { return Parser(text).document(); }

std::expected<Node, Error> from_value(const nlohmann::json& value) { return from_value_at(value, 0); }

nlohmann::json to_value(const Node& node) { return to_basic<nlohmann::json>(node); }

nlohmann::ordered_json to_ordered_value(const Node& node) { return to_basic<nlohmann::ordered_json>(node); }

// Lenient about repeated keys: {"a":1,"a":2} gives {"a":2}.
std::expected<nlohmann::json, Error> parse_value(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return to_value(*doc);
}

std::expected<nlohmann::json, Error> parse_strict(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Has to run on the tree, because to_value() merges equal keys and would hide the repeat.
  if (auto e = first_duplicate(*doc)) return std::unexpected(std::move(*e));
  return to_value(*doc);
}

// As strict as parse_strict(), but the result keeps the members in the order of the text instead
// of sorting them by key.
std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (auto e = first_duplicate(*doc)) return std::unexpected(std::move(*e));
  return to_ordered_value(*doc);
}

}  // namespace quillmost::json
