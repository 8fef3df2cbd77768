/*
 * Builds the file description that both loading and rewriting use, so a store's file is read and
 * written under the same rules and its warnings go to one log target.
 */
#include "plan/kept_answers.hpp"

namespace quillmost::plan {

json::StateFile kept_answers_file(const std::filesystem::path& path) {
  return json::StateFile{.path = path,
                         .target = training_progress_target,
                         .texts = {.unreadable = "kept answers unreadable; none are kept",
                                   .corrupt = "kept answers corrupt or in another format; none are kept",
                                   .other_version = std::nullopt,
                                   .write_failed = "could not keep an answer"},
                         .record = "struct KeptFile"};
}

}  // namespace quillmost::plan
