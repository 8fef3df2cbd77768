#pragma once
// Opening an address in the user's default browser with xdg-open.
//
// Only "https://" addresses are handed over, and only without white space or
// control characters: the address comes from a server, and xdg-open would
// otherwise open local files, other schemes' handlers, or an address split
// or disguised by such characters. The program is started from an argument
// vector (no shell), waited for a moment, and collected when it ends.

#include <expected>
#include <string>
#include <string_view>

#include "common/sentence_error.hpp"

namespace quillmost::platform::links {

// Why an address was not opened, as the sentence the rider sees.
struct LinkErrorTag;
using LinkError = SentenceError<LinkErrorTag>;
static_assert(RiderFacingError<LinkError>);

// Whether `address` may be handed to the browser: it begins with exactly
// "https://" (letter case counts), is UTF-8, and holds no white space and no
// control character (U+0000 to U+001F, U+007F to U+009F).
bool openable_link(std::string_view address);

// Starts xdg-open with the address as its one argument. Errors:
// "{address} is not an https address, so it is not opened." for an address
// that openable_link refuses, or "xdg-open: " and the system's error text
// when the program cannot be started, or "xdg-open found no browser that
// would open it ({status})" when it ends with a failure within three seconds
// (it is waited for that long, then collected when it ends).
std::expected<void, LinkError> open_in_browser(std::string_view address);

}  // namespace quillmost::platform::links
