// The global shortcut on a real X display: another client's grab of the same key makes the
// registration fail and leaves no shortcut, an unparsable text keeps the current one, and the
// settings command puts the saved shortcut back after a refusal.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <initializer_list>

#include "commands/settings_commands.h"
#include "shell/asset_grants.h"
#include "shell/bridge.h"
#include "shell/shell_services.h"
#include "shell/shortcut.h"
#include "tests/support/temp_dir.h"

// Last: Xlib's macros (Bool, Status, None...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumetra::shell::windows {
namespace {

bool refused = false;

int note_error(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}

// A second X client grabbing one key combination, with and without Caps Lock and Num Lock.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(note_error); }
  ~OtherClient() { XCloseDisplay(display_); }

  // Whether the grab holds; it is kept until release or the client's end.
  bool grab(KeySym key, unsigned int modifiers) {
    refused = false;
    for_each_lock(key, modifiers, [&](KeyCode code, unsigned int mods) {
      XGrabKey(display_, code, mods, DefaultRootWindow(display_), True, GrabModeAsync,
               GrabModeAsync);
    });
    XSync(display_, False);
    return !refused;
  }
  void release(KeySym key, unsigned int modifiers) {
    for_each_lock(key, modifiers, [&](KeyCode code, unsigned int mods) {
      XUngrabKey(display_, code, mods, DefaultRootWindow(display_));
    });
    XSync(display_, False);
  }
  // Whether the combination is free: grabbed and released again at once.
  bool can_grab(KeySym key, unsigned int modifiers) {
    const bool held = grab(key, modifiers);
    release(key, modifiers);
    return held;
  }

 private:
  template <typename F>
  void for_each_lock(KeySym key, unsigned int modifiers, F each) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    for (unsigned int locks :
         {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
      each(code, modifiers | locks);
    }
  }
  Display* display_;
};

constexpr unsigned int kAltShift = Mod1Mask | ShiftMask;
constexpr unsigned int kControlAlt = ControlMask | Mod1Mask;

TEST(ShortcutDisplay, ARefusedGrabLeavesNoShortcutAndAnUnparsableTextKeepsTheCurrentOne) {
  OtherClient other;
  WindowSet windows;

  ASSERT_TRUE(other.grab(XK_space, kAltShift));
  Result<void> taken = register_quick_shortcut(windows, "Alt+Shift+Space");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), AppError::Kind::kShortcutTaken);
  EXPECT_FALSE(windows.shortcut);
  other.release(XK_space, kAltShift);

  ASSERT_TRUE(register_quick_shortcut(windows, "Control+Alt+K"));
  EXPECT_EQ(windows.shortcut, "<Control><Alt>k");
  EXPECT_FALSE(other.can_grab(XK_k, kControlAlt));

  Result<void> unparsable = register_quick_shortcut(windows, "Control+Nothing");
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().kind(), AppError::Kind::kShortcutTaken);
  EXPECT_EQ(windows.shortcut, "<Control><Alt>k");
  EXPECT_FALSE(other.can_grab(XK_k, kControlAlt));

  // A well-formed combination another client holds: the earlier shortcut is gone too.
  ASSERT_TRUE(other.grab(XK_space, kAltShift));
  EXPECT_FALSE(register_quick_shortcut(windows, "Alt+Shift+Space"));
  EXPECT_FALSE(windows.shortcut);
  EXPECT_TRUE(other.can_grab(XK_k, kControlAlt));
  other.release(XK_space, kAltShift);

  ASSERT_TRUE(register_quick_shortcut(windows, "Alt+Shift+Space"));
  EXPECT_FALSE(other.can_grab(XK_space, kAltShift));
  EXPECT_TRUE(register_quick_shortcut(windows, std::nullopt));
  EXPECT_FALSE(windows.shortcut);
  EXPECT_TRUE(other.can_grab(XK_space, kAltShift));
}

TEST(ShortcutDisplay, TheSettingsCommandPutsTheSavedShortcutBackAfterARefusal) {
  test::TempDir dir;
  settings::Settings saved;
  saved.quick_search_shortcut = "Control+Alt+K";
  settings::SettingsStore store(dir.path() / "settings.json", dir.path() / "data", saved,
                                settings::SettingsRecovery::kNone);
  Bridge bridge([](BridgeRequest, Responder) {});
  AssetGrants grants;
  WindowSet windows;
  GtkShellServices services(bridge, grants, windows);
  ASSERT_TRUE(services.register_quick_search_shortcut(saved.quick_search_shortcut));

  OtherClient other;
  ASSERT_TRUE(other.grab(XK_space, kAltShift));
  commands::IpcReply reply = commands::set_quick_search_shortcut(
      store, services, commands::Json{{"shortcut", "Alt+Shift+Space"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), AppError::Kind::kShortcutTaken);
  EXPECT_EQ(store.snapshot().quick_search_shortcut, "Control+Alt+K");
  EXPECT_EQ(windows.shortcut, "<Control><Alt>k");
  EXPECT_FALSE(other.can_grab(XK_k, kControlAlt));
  (void)register_quick_shortcut(windows, std::nullopt);
}

}  // namespace
}  // namespace lumetra::shell::windows

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The shell's calls run at once on the thread that owns the main context.
  g_main_context_acquire(g_main_context_default());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
