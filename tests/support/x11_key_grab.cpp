// A second X client that holds a global key grab, so the program's own grab of the same key is
// refused. Usage: x11_key_grab (grabs Alt+Shift+Space on the root window of $DISPLAY). Prints
// "grabbed" once the grab holds, then keeps it until it is killed; exits 1 when the grab fails.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <initializer_list>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x11_key_grab: no display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(display);
  const KeyCode space = XKeysymToKeycode(display, XK_space);
  // The same modifier sets the program grabs: with and without Caps Lock and Num Lock.
  for (const unsigned int locks :
       {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
        static_cast<unsigned>(LockMask | Mod2Mask)}) {
    XGrabKey(display, space, Mod1Mask | ShiftMask | locks, root, True, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(display, False);
  if (refused) {
    std::fprintf(stderr, "x11_key_grab: the grab was refused\n");
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  XSelectInput(display, root, KeyPressMask);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress) {
      std::printf("key\n");
      std::fflush(stdout);
    }
  }
}
