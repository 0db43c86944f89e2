// Desktop notifications on Linux: the freedesktop notification service (org.freedesktop.
// Notifications on the session bus) through libnotify. The window shell shows the end-of-run
// notification with it.
//
// Thread contract: show_notification may be called from any thread; calls are serialised, as
// libnotify itself is not thread-safe.
#pragma once

#include <string_view>

#include "base/result.h"

namespace lumetra::platform {

// The application name the notification service is told.
inline constexpr const char* kNotificationAppName = "Lumetra";

// Shows a notification with `title` and `body`, all other fields at the service's defaults.
// Errors: AppError::Shell with the bus's or libnotify's text when no notification service answers
// (no session bus, nobody owning the service's name, or a refusal).
Result<void> show_notification(std::string_view title, std::string_view body);

}  // namespace lumetra::platform
