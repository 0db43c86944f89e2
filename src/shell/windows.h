// What the windows do when the application is asked for from outside.
//
// Thread contract: main thread only.
#pragma once

#include <gtk/gtk.h>

namespace lumetra::shell::windows {

// A second launch of the program: unminimises, shows and focuses the main window.
void on_second_instance(GtkWindow* main_window);

}  // namespace lumetra::shell::windows
