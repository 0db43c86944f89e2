// Named events from the core to the web pages ("index-progress", "library-changed", ...). The
// window shell implements EventSink and delivers each event to every window; the core only sees
// this interface. Implementations must accept calls from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends the event `name` with `payload_json`, a complete JSON text ("null" for no payload), to
  // every window. Errors: AppError::Shell when the window shell cannot deliver it.
  virtual Result<void> emit(std::string_view name, std::string payload_json) = 0;
};

}  // namespace lumetra
