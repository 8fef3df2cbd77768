#pragma once
// The script the shell puts into every page before the interface's own: it
// defines the global object through which the interface reaches the native
// side (command calls, events, the window, the open-file dialog).

#include <string_view>

namespace quillmost::shell {

inline constexpr std::string_view host_script_path = "/__zembrane/host.js";

std::string_view host_script();

}  // namespace quillmost::shell
