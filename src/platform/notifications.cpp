#include "platform/notifications.h"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>
#include <string>

namespace lumetra::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using NotificationPtr = std::unique_ptr<NotifyNotification, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::mutex notify_mutex;

}  // namespace

Result<void> show_notification(std::string_view title, std::string_view body) {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(kNotificationAppName)) {
    return fail(AppError::shell("the notification library could not start"));
  }
  const std::string title_text(title);
  const std::string body_text(body);
  NotificationPtr notification(
      notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (notify_notification_show(notification.get(), &raw_error)) return {};
  ErrorPtr error(raw_error);
  return fail(AppError::shell(error ? error->message : "the notification service did not answer"));
}

}  // namespace lumetra::platform
