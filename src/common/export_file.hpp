#pragma once
// Files the rider exports (a ride's TCX, a device report): each created new,
// readable and writable by the rider alone (0600), never replacing a file
// that is there, whoever made it, and never following a link planted under
// the name. The first free name of `name_for(1)`, `name_for(2)`, ... is
// taken; the bytes are written and flushed, and a partly written file is
// removed.

#include "common/errors.hpp"
#include "common/sentence_error.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillmost {

struct ExportFileErrorTag;
using ExportFileError = SentenceError<ExportFileErrorTag>;
static_assert(RiderFacingError<ExportFileError>);

// The path written, or "could not save <path>: <the system's reason>".
std::expected<std::filesystem::path, ExportFileError> write_new_file(
    const std::filesystem::path& folder, const std::function<std::string(unsigned copy)>& name_for,
    std::string_view bytes, unsigned most_copies);

// The folder of a rider's exports without a Downloads folder: `exports` in
// the rider's own data folder (which must be there), made 0700 when missing.
// Empty when it cannot be made.
std::filesystem::path own_exports_folder(const std::filesystem::path& data);

}  // namespace quillmost
