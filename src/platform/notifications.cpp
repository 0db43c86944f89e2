/*
 * Sends one desktop notification per call through libnotify, holding one process-wide mutex from
 * the library's start to the end of the send. The library is started on first use and kept for
 * later calls; when the start fails, the next call tries again.
 */
#include "platform/notifications.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "base/c_handle.h"

namespace lumetra::platform {
namespace {

using NotificationPtr = CHandle<NotifyNotification, &g_object_unref>;
using ErrorPtr = CHandle<GError, &g_error_free>;

std::mutex notify_mutex;

}  // namespace

Result<void> show_notification(std::string_view title, std::string_view body) {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(kNotificationAppName)) {
    return fail(AppError::shell("the notification library could not start"));
  }
  // A string_view need not end in a null character, which the C functions rely on, so both texts
  // are copied first.
  const std::string title_text(title);
  const std::string body_text(body);
  NotificationPtr notification(
      notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (notify_notification_show(notification.get(), &raw_error)) return {};
  // Takes over the GError so that it is freed on return; the message is copied into the failure
  // before that. A failure without a GError gets the fixed text.
  ErrorPtr error(raw_error);
  return fail(AppError::shell(error ? error->message : "the notification service did not answer"));
}

}  // namespace lumetra::platform
