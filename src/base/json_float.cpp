#include "base/json_float.h"

#include <charconv>
#include <cmath>

namespace lumetra {

nlohmann::ordered_json json_float(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The float's shortest text, read back as the double nearest to it: the JSON writer prints
  // doubles in their own shortest form, which for this double is that same text.
  char text[32];
  auto written = std::to_chars(text, text + sizeof(text), value);
  double as_double = 0.0;
  std::from_chars(text, written.ptr, as_double);
  return as_double;
}

}  // namespace lumetra
