#pragma once
// The identities of the models and data providers that the heavy stages use
// ("identities.json" in this folder, compiled in). The heavy key digests the
// identities of the models a bake runs and of the providers whose fuse
// source is on, so new weights or new data give a new key; the settings
// validation takes the registered mappers from the same text.
//
// The checkpoint digests of the models are null until the heavy tool's
// model set is at hand; they enter the key as they stand.
//
//   const nlohmann::json& id = footage::model_identity("depth", "vda-small");  // null when not listed

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

// The parsed identities, parsed once on first use by any thread and shared
// read-only afterwards.
const nlohmann::json& model_identities();

// models → family → name: the model's identity, or null when the family or
// the name is not listed.
const nlohmann::json& model_identity(std::string_view family, std::string_view name);

// The model names of a family in byte order; empty for a family that is not
// there or is no object.
std::vector<std::string> registered_models(std::string_view family);

}  // namespace quillmost::footage
