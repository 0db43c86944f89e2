// The shell's own commands the pages call ("plugin:group|command"): the table of those granted to
// the pages of both windows, and their bodies: the application's version, the window controls,
// the file dialogs, the opener and the updater. Any other "plugin:" name is refused before it runs.
//
// Thread contract: main thread only. Bodies answer their Responder later where they wait on the
// user (dialogs) or on the desktop (opener calls run on a thread of their own).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "shell/bridge.h"
#include "shell/updater.h"

namespace lumetra::shell::plugin {

inline constexpr std::string_view kPrefix = "plugin:";

// The window a call came from. `window` is null when that window is gone.
struct Caller {
  GtkWindow* window = nullptr;
  std::string_view version;    // the application's version, "0.3.1"
  std::string_view label;      // the calling window's label
  Updater* updater = nullptr;  // null: the updater commands fail
};

// Whether the page of the window labelled `window` may call the shell command `name`.
bool granted(std::string_view name, std::string_view window);

// Runs the command of `request` ("plugin:..." by name) when it is granted to the calling window;
// otherwise refuses it with refusal(name) without running anything.
void run(const Caller& caller, const BridgeRequest& request, Responder responder);

// What refuses a "plugin:" name outside the table: "Command NAME not allowed by ACL".
std::string refusal(std::string_view name);

// The file-name pattern matching `extension` in any letter case: "jpg" gives "*.[jJ][pP][gG]".
std::string any_case_pattern(std::string_view extension);

// Whether the opener may open `url`: mailto: and tel: links, http:// and https:// addresses, the
// scheme compared without regard to case.
bool url_allowed(std::string_view url);

}  // namespace lumetra::shell::plugin
