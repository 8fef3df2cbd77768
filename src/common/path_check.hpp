#pragma once
// Paths that come from outside the program: the page, a file, a peer or a
// catalogue. The system call that opens a path stops at its first NUL byte
// while every check on its name reads the whole string, so a path holding
// one could pass a check of its ending and open another file; a path that
// is not UTF-8 cannot be shown or compared as the rider sees it; and a
// relative path would be taken from the program's working folder, a place
// the rider never chose. Every such path is taken through this one check.

#include "common/errors.hpp"
#include "common/sentence_error.hpp"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quillmost {

struct PathCheckErrorTag;
using PathCheckError = SentenceError<PathCheckErrorTag>;
static_assert(RiderFacingError<PathCheckError>);

// Absolute: a file anywhere the rider chose. InsideFolder: a file a
// catalogue or a folder's own record names for one of its files, relative to
// that folder and never leaving it (no root, no "..").
enum class PathForm { Absolute, AnyForm, InsideFolder };

// The path the text names, or why it is refused: "the path holds a NUL
// byte", "the path is not valid UTF-8", "the path is empty", "the path is
// not absolute" (for PathForm::Absolute), "the path leaves its folder" (for
// PathForm::InsideFolder).
std::expected<std::filesystem::path, PathCheckError> checked_path(std::string_view text,
                                                                  PathForm form = PathForm::Absolute);

}  // namespace quillmost
