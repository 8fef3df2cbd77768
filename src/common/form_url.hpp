#pragma once
// application/x-www-form-urlencoded text, as HTML forms, OAuth token
// requests and redirect queries write it: pairs joined by "&", "=" between a
// key and its value; letters, digits and "*", "-", ".", "_" stay as they are,
// a space becomes "+", and every other byte becomes "%" and two capital
// hexadecimal digits.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::form {

using Pair = std::pair<std::string, std::string>;

// One key or value, encoded.
std::string encode_component(std::string_view text);

// Pairs in their order: "k1=v1&k2=v2".
std::string encode(std::span<const Pair> pairs);

// Splits text at "&" and each piece at its first "=" (a piece without one is
// a key with an empty value; empty pieces are skipped), then decodes "+" to a
// space and "%XX" (either case) to its byte. A "%" not followed by two
// hexadecimal digits stays as it is. The decoded bytes are not checked for
// UTF-8. Pairs keep the order of the text, repeats included.
std::vector<Pair> decode(std::string_view text);

// One component decoded by the rules above.
std::string decode_component(std::string_view text);

}  // namespace quillmost::form
