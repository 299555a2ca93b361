#pragma once

#include <nlohmann/json.hpp>

namespace pravel {

// Objects keep their members in insertion order: request bodies and results are written in a
// fixed member order.
using Json = nlohmann::ordered_json;

}  // namespace pravel
