#include "shell/windows.h"

namespace lumetra::shell::windows {

void on_second_instance(GtkWindow* main_window) {
  if (!main_window) return;
  gtk_window_deiconify(main_window);
  gtk_widget_show(GTK_WIDGET(main_window));
  gtk_window_present(main_window);
}

}  // namespace lumetra::shell::windows
