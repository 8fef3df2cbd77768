#pragma once
// File names made from text a rider typed (a ride's name, a device's model).

#include <string>
#include <string_view>

namespace quillmost {

// ASCII letters, digits, "_" and "-" stay; every other character (each byte
// of a multi-byte one's sequence counts once: one character, one "-")
// becomes "-"; dashes at both ends are removed. Nothing left: `fallback`.
// The result can never name another folder or be hidden.
std::string file_name_slug(std::string_view text, std::string_view fallback);

}  // namespace quillmost
