// The one JSON writer of single-precision values: the shortest decimal that reads back as the
// same float (0.1f is written 0.1, not 0.10000000149011612), null when the value is not finite.
// Pure; safe on any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace lumetra {

nlohmann::ordered_json json_float(float value);

}  // namespace lumetra
