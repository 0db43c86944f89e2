// What the shell tells a window's page about the window and its view: "shell://resized" after
// every change of the window's size or maximized state, and "shell://drag-drop" while files
// from another application are dragged over the view and dropped on it. Such a drag is the
// shell's alone: WebKit never sees it, so a dropped file cannot make the view navigate.
//
// Thread contract: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace lumetra::shell {

inline constexpr std::string_view kResizedEvent = "shell://resized";
inline constexpr std::string_view kDragDropEvent = "shell://drag-drop";

// Emits kResizedEvent {width, height} to the page of the window labelled `label`.
void watch_resizes(Bridge& bridge, GtkWindow* window, const std::string& label);

// Relays drags of files from other applications over `view` to the page labelled `label`.
void watch_drops(Bridge& bridge, WebKitWebView* view, const std::string& label);

// The drag of files over one view, as the page hears it: the first motion is "enter" with the
// paths, later motions "over", the drop "drop" with the paths, and "leave" only when no drop
// follows (GTK reports a leave just before every drop, so a leave waits a moment first). The
// paths come with the drag's data, asked for by `ask` and handed back to `received`.
class DropRelay {
 public:
  using Emit = std::function<void(std::string payload_json)>;
  using Ask = std::function<void()>;

  explicit DropRelay(Emit emit) : emit_(std::move(emit)) {}
  DropRelay(const DropRelay&) = delete;
  DropRelay& operator=(const DropRelay&) = delete;
  ~DropRelay();

  // Whether a drag is being relayed or its data is still awaited (its signals are the relay's).
  bool active() const { return stage_ != Stage::kIdle || asked_ > 0; }

  void motion(double x, double y, const Ask& ask);
  void leave();
  void drop(double x, double y, const Ask& ask);
  // The drag's text/uri-list; true when it completes a drop.
  bool received(const std::vector<std::string>& uris);

 private:
  enum class Stage { kIdle, kEntering, kOver, kDropping };
  void send(const char* type, const std::vector<std::string>& paths);
  void cancel_leave();

  Emit emit_;
  Stage stage_ = Stage::kIdle;
  double x_ = 0;
  double y_ = 0;
  int asked_ = 0;  // data requests not answered yet
  guint pending_leave_ = 0;
};

}  // namespace lumetra::shell
