// The shell's own commands, the resize and drag-and-drop events and pasted pictures, in real
// windows and web views on the real web context, called from page script through the bridge.
// Needs a display, a window manager (maximizing) and a session bus: ctest runs it through
// tests/support/display_run.sh --window-manager.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/asset_grants.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/page_events.h"
#include "shell/page_fixture.h"
#include "shell/shell_commands.h"
#include "shell/web_context.h"
#include "tests/support/page_script.h"
#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

using nlohmann::json;
using test::spin_until;

using test_pages::Page;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Missing parent folders are made first, because std::ofstream does not create them. An existing
// file is replaced, and the stream is a temporary that closes at the end of its statement, so the
// text is written out before the next step reads or runs the file.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// One home folder, bridge, web context and pair of windows serve all tests of the suite, because
// GTK and the web context are set up once per process. Whatever a test leaves in a page or a
// window is still there for the next one, so each test restores the window state it changes and
// starts its own page variables afresh.
class ShellCommandsDisplay : public ::testing::Test {
 protected:
  // The order matters: the private home and its files come before GTK starts, the bridge and the
  // grants before the web context that is built with them, and the pages last. A failed ASSERT
  // returns early and leaves the later pointers null.
  static void SetUpTestSuite() {
    home_ = new test::TempDir;
    const auto& root = home_->path();
    // A private desktop: the only handler of web, mail and phone links records what it gets.
    opened_ = new std::filesystem::path(root / "opened.txt");
    const auto recorder = root / "record-url";
    // The script appends its first argument as one line, so several runs add up in the same file.
    // printf takes the address as data for %s, so percent signs in it are kept as they are. The
    // path stands in single quotes and must not hold one itself.
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_->string() + "'\n");
    ::chmod(recorder.c_str(), 0755);
    // %u hands the script a single address, which arrives as its $1.
    write_file(root / "data/applications/record-url.desktop",
               "[Desktop Entry]\nType=Application\nName=Record URL\nExec=" + recorder.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                   "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    write_file(root / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=record-url.desktop\n"
               "x-scheme-handler/https=record-url.desktop\n"
               "x-scheme-handler/mailto=record-url.desktop\n"
               "x-scheme-handler/tel=record-url.desktop\n");
    // Before GTK starts, which reads the home folder once: the folder picker starts from there.
    test_pages::use_private_home(root);
    // Without the portal the file chooser is a GTK window of this process, which chooser_titled
    // can find and the tests can answer.
    setenv("GTK_USE_PORTAL", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under display_run.sh";

    auto context = build_app_context(embedded_assets());
    ASSERT_TRUE(context) << context.error().message();
    // A copy on the heap, because `context` ends with this function while the bridge's handler
    // reads the version on every plugin command.
    version_ = new std::string(context->package.version);
    // The handler reads the static members when a request comes in, not when it is built, so it
    // can be made before the two windows exist. The request's label picks the window; a label
    // other than main or quick gives a null window.
    bridge_ = new Bridge([](BridgeRequest request, Responder responder) {
      if (request.name.starts_with(plugin::kPrefix)) {
        GtkWidget* window = request.window == "main"    ? main_.window
                            : request.window == "quick" ? quick_.window
                                                        : nullptr;
        return plugin::run({GTK_WINDOW(window), *version_}, request, std::move(responder));
      }
      if (request.name == "echo") return responder.resolve(request.args_json);
      responder.reject("Command " + request.name + " not found");
    });
    grants_ = new AssetGrants;
    auto web = make_web_context(embedded_assets(), *bridge_, *grants_);
    ASSERT_TRUE(web) << web.error().message();
    context_ = *web;
    main_ = open_page("main", "index.html");
    quick_ = open_page("quick", "quick.html");
  }

  // The pages go first, then the web context, and only then the bridge and the grants they were
  // built with. This runs after a failed set-up too, hence the null check; deleting a null pointer
  // does nothing.
  static void TearDownTestSuite() {
    for (Page* page : {&main_, &quick_}) test_pages::close_page(*page);
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    // Work that closing the pages left in the main loop runs here, while the bridge and the grants
    // still exist.
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    delete bridge_;
    delete grants_;
    delete version_;
    delete opened_;
    delete home_;
  }

  // A page of the label's window that also hears drops and resizes, as the program's windows do.
  static Page open_page(const std::string& label, std::string_view page) {
    const Page opened = test_pages::open_page(context_, *bridge_, label, page, 500, 400);
    watch_drops(*bridge_, opened.view, label);
    gtk_window_set_title(GTK_WINDOW(opened.window), label.c_str());
    watch_resizes(*bridge_, GTK_WINDOW(opened.window), label);
    return opened;
  }

  // `args` is pasted into the script as a JavaScript expression, so JSON text works as it is.
  // `name` goes between single quotes unescaped and must not hold one. The result is an array:
  // ["resolved", value], or ["rejected", type of the reason, reason].
  static json invoke(const Page& page, const std::string& name, const std::string& args = "{}") {
    return test::run_in_page(
        page.view, test::settle("window.__LUMETRA__.invoke('" + name + "', " + args + ")"));
  }

  // Starts recording the page's events named `event` into window.heard[event].
  static void listen(const Page& page, std::string_view event) {
    // Dumped as JSON, the name is a quoted string that serves both as the key in `heard` and as
    // the argument of the page's listen. The script awaits listen before it returns, so a test can
    // cause its events straight after this call. Lists of other events are kept; this event's list
    // starts empty.
    const std::string name = json(event).dump();
    ASSERT_EQ(test::run_in_page(page.view, "window.heard = window.heard || {}; heard[" + name +
                                               "] = []; await window.__LUMETRA__.listen(" + name +
                                               ", (e) => heard[" + name +
                                               "].push(e.payload)); return null;"),
              nullptr);
  }

  // Waits until the page has heard at least `count` events named `event`; gives them all.
  static json heard(const Page& page, std::string_view event, size_t count) {
    // The waiting is done in the page, and each 5 ms pause lets its event listeners run. listen()
    // must have been called for the event before, or there is no list whose length could be read.
    const std::string name = json(event).dump();
    return test::run_in_page(page.view, "while (heard[" + name + "].length < " +
                                            std::to_string(count) +
                                            ") await new Promise((r) => setTimeout(r, 5));"
                                            "return heard[" +
                                            name + "];");
  }

  // Pointers rather than values, so that nothing is built before SetUpTestSuite has prepared the
  // environment.
  static test::TempDir* home_;
  static std::filesystem::path* opened_;
  static std::string* version_;
  static Bridge* bridge_;
  static AssetGrants* grants_;
  static WebKitWebContext* context_;
  static Page main_;
  static Page quick_;
};

test::TempDir* ShellCommandsDisplay::home_ = nullptr;
std::filesystem::path* ShellCommandsDisplay::opened_ = nullptr;
std::string* ShellCommandsDisplay::version_ = nullptr;
Bridge* ShellCommandsDisplay::bridge_ = nullptr;
AssetGrants* ShellCommandsDisplay::grants_ = nullptr;
WebKitWebContext* ShellCommandsDisplay::context_ = nullptr;
Page ShellCommandsDisplay::main_;
Page ShellCommandsDisplay::quick_;

TEST_F(ShellCommandsDisplay, BothWindowsHaveTheSameGrants) {
  auto not_allowed = [](const std::string& name) {
    return json{"rejected", "string", "Command " + name + " not allowed by ACL"};
  };
  // The refusals by the access list go by the command's name: `message` is turned down although
  // its arguments are well formed. `echo` is no plugin command and shows that a request of the
  // program's own reaches the handler and gets its arguments back.
  const struct {
    std::string name;
    std::string args;
    json expected;
  } kCases[] = {
      {"plugin:app|version", "{}", json{"resolved", "0.3.1"}},
      {"plugin:window|is_maximized", "{}", json{"resolved", false}},
      // No updater is given here: no feed to ask.
      {"plugin:updater|has_feed", "{}", json{"resolved", false}},
      // No button is held, so no move starts.
      {"plugin:window|start_dragging", "{}", json{"resolved", nullptr}},
      // Admitted, then refused by the command's own checks.
      {"plugin:opener|open_url", "{}",
       json{"rejected", "string",
            "invalid args `url` for command `open_url`: command open_url missing required key "
            "url"}},
      {"plugin:opener|reveal_item_in_dir", R"({"paths":"/tmp"})",
       json{"rejected", "string",
            "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string "
            "\"/tmp\", expected a sequence"}},
      {"plugin:dialog|open", R"({"options":{"multiple":"yes"}})",
       json{"rejected", "string",
            "invalid args `options` for command `open`: `multiple` expected a boolean, got "
            "string \"yes\""}},
      {"plugin:dialog|message", R"({"message":"hi"})", not_allowed("plugin:dialog|message")},
      {"plugin:dialog|ask", "{}", not_allowed("plugin:dialog|ask")},
      {"plugin:window|set_size", "{}", not_allowed("plugin:window|set_size")},
      {"plugin:opener|open_path", R"({"path":"/etc/passwd"})",
       not_allowed("plugin:opener|open_path")},
      {"plugin:notification|notify", "{}", not_allowed("plugin:notification|notify")},
      {"plugin:app|exit", "{}", not_allowed("plugin:app|exit")},
      {"echo", R"({"from":"page"})", json{"resolved", {{"from", "page"}}}},
  };
  // The same table runs from both pages, so a command admitted for one label only would fail here.
  // The `is_maximized` case expects false, which holds only while no other test leaves a window
  // maximized.
  for (const Page* page : {&main_, &quick_}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(page == &main_ ? "main " : "quick ") + c.name);
      EXPECT_EQ(invoke(*page, c.name, c.args), c.expected);
    }
  }
  // The page's answer comes from this same string, so a new package version has to be changed here
  // and in the table.
  EXPECT_EQ(*version_, "0.3.1");
}

TEST_F(ShellCommandsDisplay, WindowControlsActOnTheCallingWindowAndReportResizes) {
  // Listening starts before the first change of the window, so that no resize is missed.
  listen(main_, kResizedEvent);
  GtkWindow* window = GTK_WINDOW(main_.window);
  gtk_window_present(window);

  // The starting size is measured rather than taken as the size asked for at opening;
  // un-maximizing has to come back to exactly this one. `normal` holds its own copy, as `width`
  // and `height` are overwritten below.
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const json normal = {{"width", width}, {"height", height}};

  // The window manager's answer comes as a state change and one or more new sizes, in whatever
  // order it sends them, and the state change reports the size the window has at that moment:
  // so the page has caught up once the window has the size `wanted` says and the page's newest
  // event, after the first `seen`, is that size.
  size_t seen = 0;
  auto page_caught_up = [&](auto wanted) {
    return spin_until([&] {
      gtk_window_get_size(window, &width, &height);
      const json size = {{"width", width}, {"height", height}};
      // While the window itself has not reached the size, the page is not asked at all.
      if (!wanted(size)) return false;
      const json events =
          test::run_in_page(main_.view, "return heard[" + json(kResizedEvent).dump() + "];");
      // An old event must not pass for a new one. If the maximizing used up two events, `seen` is
      // 2 and the restore is accepted only from the third event on, even if an earlier one had the
      // same size.
      if (events.size() <= seen || events.back() != size) return false;
      seen = events.size();
      return true;
    });
  };

  ASSERT_EQ(invoke(main_, "plugin:window|toggle_maximize"), (json{"resolved", nullptr}));
  // The command's answer says only that the change was asked for. The window manager carries it
  // out later, so the state is waited for before it is checked.
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_maximized(window); }));
  EXPECT_EQ(invoke(main_, "plugin:window|is_maximized"), (json{"resolved", true}));
  // The quick window stays as it was: the command acts on the window whose page called it.
  EXPECT_EQ(invoke(quick_, "plugin:window|is_maximized"), (json{"resolved", false}));
  // The window was opened 500 wide, so a greater width shows the maximized size without knowing
  // how large the display is.
  EXPECT_TRUE(page_caught_up([](const json& size) { return size["width"].get<int>() > 500; }));

  ASSERT_EQ(invoke(main_, "plugin:window|toggle_maximize"), (json{"resolved", nullptr}));
  ASSERT_TRUE(spin_until([&] { return !gtk_window_is_maximized(window); }));
  EXPECT_EQ(invoke(main_, "plugin:window|is_maximized"), (json{"resolved", false}));
  EXPECT_TRUE(page_caught_up([&](const json& size) { return size == normal; }));

  ASSERT_EQ(invoke(main_, "plugin:window|minimize"), (json{"resolved", nullptr}));
  // GTK 3 has no call that tells whether a window is minimized, so the state bit is read from its
  // GDK window.
  EXPECT_TRUE(spin_until([&] {
    return gdk_window_get_state(gtk_widget_get_window(main_.window)) & GDK_WINDOW_STATE_ICONIFIED;
  }));
  // Brings the window back from its minimized state for the checks below and the tests that
  // follow.
  gtk_window_present(window);

  // Closing goes through the window's own close handling, which here keeps the window.
  int closes = 0;
  // Returning TRUE stops GTK's default handling, which would destroy the window the other tests
  // share. The plus sign turns the lambda into a plain function pointer for G_CALLBACK; it can
  // capture nothing, so the counter comes in through `data`.
  const gulong handler = g_signal_connect(main_.window, "delete-event",
                                          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                                            ++*static_cast<int*>(data);
                                            return TRUE;
                                          }),
                                          &closes);
  EXPECT_EQ(invoke(main_, "plugin:window|close"), (json{"resolved", nullptr}));
  // The handler points at the local `closes`, so it must be gone before the test returns. As
  // nothing waits after the call, the signal has to have come before the page got its answer.
  g_signal_handler_disconnect(main_.window, handler);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(gtk_widget_get_visible(main_.window));
}

TEST_F(ShellCommandsDisplay, OpenerOpensOnlyMailPhoneAndWebAddresses) {
  // These are both the addresses asked for and the lines expected in the record. The upper-case
  // one shows that the scheme is taken in any letter case and that the address is handed on as
  // written.
  const std::vector<std::string> kAccepted = {"https://example.com/a?b=c", "http://example.com/",
                                              "mailto:someone@example.com", "tel:+15550100",
                                              "HTTPS://EXAMPLE.COM/UPPER"};
  for (const std::string& url : kAccepted) {
    // The double braces make a JSON object with one key, such as {"url":"tel:+15550100"}.
    EXPECT_EQ(invoke(quick_, "plugin:opener|open_url", json{{"url", url}}.dump()),
              (json{"resolved", nullptr}))
        << url;
  }
  // Refusal is checked by the answer, and again by the comparison at the end: a line for either
  // address in the record by then would make the lists differ.
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)"}) {
    EXPECT_EQ(invoke(main_, "plugin:opener|open_url", json{{"url", url}}.dump()),
              (json{"rejected", "string", "Not allowed to open url " + url}));
  }
  // Only the length of this text is used: each address plus its newline, 26 + 20 + 27 + 14 + 26 =
  // 113 bytes. Before the first handler has written, read_file gives an empty text and the wait
  // goes on.
  std::string expected;
  for (const std::string& url : kAccepted) expected += url + "\n";
  // The handlers run on their own; all of them have written once the file holds every line.
  ASSERT_TRUE(spin_until([&] { return read_file(*opened_).size() >= expected.size(); }));
  std::vector<std::string> lines;
  std::istringstream in(read_file(*opened_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> sorted_expected = kAccepted;
  // The handlers are separate processes that may finish in any order, so both lists are sorted
  // before they are compared.
  std::ranges::sort(lines);
  std::ranges::sort(sorted_expected);
  EXPECT_EQ(lines, sorted_expected);
}

// The file chooser on screen with `title`: GTK's own dialog, there being no portal here.
GtkFileChooserDialog* chooser_titled(const std::string& title) {
  // The list is the caller's to free, but the windows in it are not, so only the list is freed and
  // the dialog is returned without a reference of its own. Null means that no such dialog is
  // visible yet, which lets callers poll.
  GList* all = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* at = all; at; at = at->next) {
    // A dialog that was answered and is only hidden does not count. If several match, the last in
    // the list is given.
    if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)) &&
        title == gtk_window_get_title(GTK_WINDOW(at->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(at->data);
    }
  }
  g_list_free(all);
  return found;
}

// Asks about a bare name; no such file has to exist. `contains` tells GTK which fields are filled
// in, and a rule that needs another field is passed over.
bool filter_takes(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
  info.filename = name;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

TEST_F(ShellCommandsDisplay, DialogsAnswerTheChoiceOrNullWhenCancelled) {
  // invoke() would not return until the dialog is answered, and the answer has to come from this
  // test. So the script only starts the call and leaves the outcome in `window.chosen`. The answer
  // is wrapped as [v], which keeps a null choice apart from 'pending' and from a rejection.
  ASSERT_EQ(test::run_in_page(
                main_.view,
                "window.chosen = 'pending'; window.__LUMETRA__.invoke('plugin:dialog|open', "
                "{ options: { title: 'Search by photo', multiple: false, filters: [{ name: "
                "'Photos', extensions: ['jpg', 'png'] }] } }).then((v) => { chosen = [v]; }, "
                "(e) => { chosen = ['rejected', e]; }); return null;"),
            nullptr);
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = chooser_titled("Search by photo")) != nullptr; }));
  // GTK hands over a new list but keeps the filters, so only the list is freed; `photos` stays
  // usable while the dialog lives.
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* photos = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(photos), "Photos");
  // The letter case of the ending makes no difference.
  for (const char* name : {"a.jpg", "B.JPG", "c.Png"}) EXPECT_TRUE(filter_takes(photos, name));
  // The ending needs its dot, which the bare name "jpg" lacks, and must close the name, which
  // "a.jpg.txt" fails.
  for (const char* name : {"a.pdf", "jpg", "a.jpg.txt"}) EXPECT_FALSE(filter_takes(photos, name));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(test::run_in_page(main_.view,
                              "while (chosen === 'pending') await new Promise((r) => "
                              "setTimeout(r, 5)); return chosen;"),
            json::array({nullptr}));

  // A full path gives the dialog both its folder and its file name, so accepting it untouched must
  // return the same path. The folder is made first so that the dialog can open there.
  const auto target = home_->path() / "backups" / "Lumetra backup 2025-01-02.lumetra";
  std::filesystem::create_directories(target.parent_path());
  // This call comes from the quick window, whose page has a `window.chosen` of its own.
  ASSERT_EQ(
      test::run_in_page(
          quick_.view,
          "window.chosen = 'pending'; window.__LUMETRA__.invoke('plugin:dialog|save', "
          "{ options: { title: 'Back up library', defaultPath: " +
              json(target.string()).dump() +
              ", filters: [{ name: 'Lumetra backup', extensions: ['lumetra'] }] } }).then("
              "(v) => { chosen = [v]; }, (e) => { chosen = ['rejected', e]; }); return null;"),
      nullptr);
  ASSERT_TRUE(spin_until([&] { return (dialog = chooser_titled("Back up library")) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(test::run_in_page(quick_.view,
                              "while (chosen === 'pending') await new Promise((r) => "
                              "setTimeout(r, 5)); return chosen;"),
            json::array({target.string()}));
}

// A chooser without a folder yet gives null, which becomes "(none)": it equals no expected path,
// so the wait goes on, and it can be printed in a failure message.
std::string current_folder(GtkFileChooserDialog* dialog) {
  gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  std::string text = folder ? folder : "(none)";
  g_free(folder);
  return text;
}

// Which folder a dialog shows first, for the Pictures and Documents folders the user's folder
// list (user-dirs.dirs) names or doesn't, and what its accept button says: the add-folder picker
// starts among the pictures and says "Add"; the backup's save dialog, given a bare file name, and
// the restore's file picker start among the documents; never in the program's working folder.
TEST_F(ShellCommandsDisplay, EachDialogStartsInTheUsersFolderForItAndTheAddFolderPickerSaysAdd) {
  const std::filesystem::path home = home_->path();
  const std::filesystem::path user_dirs = home / "config" / "user-dirs.dirs";
  // GLib keeps the first home and config folders of the process; a repeat needs a process of its
  // own, or these files would not be the ones read.
  ASSERT_EQ(g_get_home_dir(), home.string());
  ASSERT_EQ(g_get_user_config_dir(), user_dirs.parent_path().string());
  // If the program ran in the home folder, a dialog that wrongly started in the working folder
  // would pass the cases that expect home.
  ASSERT_NE(std::filesystem::current_path(), home);
  // GLib's reload keeps a folder the new file no longer names: the fallbacks are checked with a
  // folder that is gone.
  const char* const kNamed =
      "XDG_PICTURES_DIR=\"$HOME/My photos\"\nXDG_DOCUMENTS_DIR=\"$HOME/My papers\"\n";
  // Both named folders have to exist for a dialog to start in them. "Gone" is never made, which is
  // what sends its cases back to home.
  std::filesystem::create_directories(home / "My photos");
  std::filesystem::create_directories(home / "My papers");
  const std::string backup_name = "Lumetra backup 2026-12-24.lumetra";
  // This and the calls below are the arguments of the page's invoke as script text, without the
  // parentheses.
  const std::string add =
      "'plugin:dialog|open', { options: { title: 'Add folder', directory: true } }";
  const std::string save =
      "'plugin:dialog|save', { options: { title: 'Back up library', defaultPath: " +
      json(backup_name).dump() + " } }";
  const std::string restore = "'plugin:dialog|open', { options: { title: 'Restore library' } }";
  // The order counts. The case without a file follows the one that names "Gone"; right after
  // `kNamed`, GLib would still hold "My photos" and the dialog would start there. The calls for
  // "Add folder" and "Choose storage location" differ only in their title, yet expect another
  // folder and another button.
  const struct {
    const char* title;
    std::string call;       // the bridge call: the dialog plugin's command and its arguments
    const char* user_dirs;  // null: no such file
    std::filesystem::path start;
    GtkFileChooserAction action;
    const char* accept;
  } kCases[] = {
      {"Add folder", add, kNamed, home / "My photos", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
       "_Add"},
      {"Add folder", add, "XDG_PICTURES_DIR=\"$HOME/Gone\"\n", home,
       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Add"},
      {"Add folder", add, nullptr, home, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Add"},
      {"Choose storage location",
       "'plugin:dialog|open', { options: { title: 'Choose storage location', directory: true } }",
       kNamed, home, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open"},
      {"Back up library", save, kNamed, home / "My papers", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save"},
      {"Back up library", save, "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", home,
       GTK_FILE_CHOOSER_ACTION_SAVE, "_Save"},
      {"Restore library", restore, kNamed, home / "My papers", GTK_FILE_CHOOSER_ACTION_OPEN,
       "_Open"},
      {"Restore library", restore, "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", home,
       GTK_FILE_CHOOSER_ACTION_OPEN, "_Open"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.title) + " with " + (c.user_dirs ? c.user_dirs : "no user-dirs"));
    // Removed for every case, so that one without a file does not find the file of the case
    // before.
    std::filesystem::remove(user_dirs);
    if (c.user_dirs) write_file(user_dirs, c.user_dirs);
    // GLib keeps the folder list in memory; without the reload the dialog would go by the list
    // read earlier.
    g_reload_user_special_dirs_cache();
    ASSERT_EQ(test::run_in_page(main_.view,
                                "window.chosen = 'pending'; window.__LUMETRA__.invoke(" + c.call +
                                    ").then((v) => { chosen = [v]; }, (e) => { chosen = "
                                    "['rejected', e]; }); return null;"),
              nullptr);
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = chooser_titled(c.title)) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), c.action);
    // The button is found by its response, not by its text, so its label can be checked. The
    // underscore in the label marks the access key.
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(GTK_IS_BUTTON(accept));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), c.accept);
    EXPECT_TRUE(gtk_widget_get_visible(accept));
    // The chooser takes its folder once GIO has looked it up.
    EXPECT_TRUE(spin_until([&] { return current_folder(dialog) == c.start.string(); }))
        << current_folder(dialog) << " is not " << c.start;
    // Only a save dialog has a field for the file name. GTK returns a copy of it that has to be
    // freed.
    if (c.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
      EXPECT_STREQ(name, backup_name.c_str());
      g_free(name);
    }
    // Each case ends with its dialog cancelled and the page's answer in. Otherwise the next case
    // could find this dialog by the same title, or have its `window.chosen` overwritten by a late
    // answer.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(test::run_in_page(main_.view,
                                "while (chosen === 'pending') await new Promise((r) => "
                                "setTimeout(r, 5)); return chosen;"),
              json::array({nullptr}));
  }
}

TEST_F(ShellCommandsDisplay, DroppedFilesReachThePageWithoutALeaveBeforeTheDrop) {
  listen(main_, kDragDropEvent);
  // The relay is driven by hand, so no real drag is needed; what it sends reaches the main page
  // through the bridge like any other event.
  DropRelay relay([](std::string payload) {
    (void)bridge_->emit_to("main", kDragDropEvent, std::move(payload));
  });
  // Three addresses become two paths: "%20" is decoded to a space, the upper-case ending is kept,
  // and the web address is left out because it names no local file.
  const std::vector<std::string> uris = {"file:///tmp/a%20photo.PNG", "https://example.com/x.png",
                                         "file:///tmp/notes.pdf"};
  // The data of a drag arrives after it is asked for, as GTK delivers it.
  auto ask = [&] {
    // The pair is on the heap because the idle callback runs after `ask` has returned, and the
    // callback frees it. It points at the local `relay` and `uris`, so the main loop has to run it
    // before the test ends.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* r = static_cast<std::pair<DropRelay*, const std::vector<std::string>*>*>(data);
          r->first->received(*r->second);
          delete r;
          return G_SOURCE_REMOVE;
        },
        new std::pair<DropRelay*, const std::vector<std::string>*>(&relay, &uris));
  };
  // The enter event carries the paths, so it can go out only once the data has arrived; the wait
  // lets that happen before the next motion.
  relay.motion(10, 20, ask);
  ASSERT_TRUE(spin_until([&] { return !g_main_context_pending(nullptr); }));
  relay.motion(30, 40, ask);
  relay.leave();  // GTK's leave just before its drop
  relay.drop(31, 41, ask);
  // The drop asks for the data again and is finished only when it comes, so the second drag waits
  // for that.
  ASSERT_TRUE(spin_until([&] { return !relay.active(); }));
  // A second drag that leaves without a drop: its leave comes after the first drag's events.
  relay.motion(5, 6, ask);
  ASSERT_TRUE(spin_until([&] { return !g_main_context_pending(nullptr); }));
  // No drop follows this time, so the leave has to reach the page. heard() below keeps waiting
  // until the fifth event is there.
  relay.leave();
  const std::vector<std::string> paths = {"/tmp/a photo.PNG", "/tmp/notes.pdf"};
  const json none = json::array();
  auto event = [](const char* type, const json& carried, double x, double y) {
    return json{{"type", type}, {"paths", carried}, {"position", {{"x", x}, {"y", y}}}};
  };
  // Three events come from the first drag and two from the second; a leave reported before the
  // drop would shift the list. leave() takes no position, so its event repeats the last motion, 5
  // and 6.
  EXPECT_EQ(heard(main_, kDragDropEvent, 5),
            json::array({event("enter", paths, 10, 20), event("over", none, 30, 40),
                         event("drop", paths, 31, 41), event("enter", paths, 5, 6),
                         event("leave", none, 5, 6)}));
}

TEST_F(ShellCommandsDisplay, APastedPictureIsReadInThePasteHandler) {
  // Eight bits per channel, three pixels wide and two high, without alpha. The fill value is read
  // as red, green, blue, alpha, so the picture is plain red.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(picture, 0xff000000);
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), picture);
  g_object_unref(picture);

  // The paste below goes to whatever has the focus, so the window, the web view and the editable
  // box in the page are each given it.
  gtk_window_present(GTK_WINDOW(main_.window));
  gtk_widget_grab_focus(GTK_WIDGET(main_.view));
  // The handler calls clipboard.read() before its first await lets it return, so the read starts
  // while the paste is being handled. `once` removes the listener after one paste, because the
  // page is shared with other tests.
  ASSERT_EQ(
      test::run_in_page(main_.view,
                        "const box = document.createElement('div'); box.contentEditable = 'true';"
                        "box.textContent = 'x'; document.body.append(box); box.focus();"
                        "window.pasted = 'pending';"
                        "document.addEventListener('paste', async (e) => {"
                        "  e.preventDefault();"
                        "  try {"
                        "    const found = [];"
                        "    for (const item of await navigator.clipboard.read()) {"
                        "      for (const type of item.types) {"
                        "        if (!type.startsWith('image/')) continue;"
                        "        const bytes = new Uint8Array(await (await item.getType(type))"
                        "          .arrayBuffer());"
                        "        found.push([type, Array.from(bytes.slice(0, 4))]);"
                        "      }"
                        "    }"
                        "    window.pasted = found;"
                        "  } catch (err) { window.pasted = ['failed', String(err)]; }"
                        "}, { once: true });"
                        "return null;"),
      nullptr);
  // WebKit carries out the paste itself, so the page gets a real paste event and not one made by
  // script.
  webkit_web_view_execute_editing_command(main_.view, WEBKIT_EDITING_COMMAND_PASTE);
  const json pasted = test::run_in_page(
      main_.view,
      "while (window.pasted === 'pending') await new Promise((r) => setTimeout(r, 5));"
      "return window.pasted;");
  // A failed read leaves ['failed', reason], which passes here and is then printed by the
  // comparison below. An empty list means that the clipboard offered no image type.
  ASSERT_TRUE(pasted.is_array() && !pasted.empty()) << pasted;
  // The first four bytes of a PNG file. The characters are stored as numbers, so the list is 137,
  // 80, 78, 71, as the page's byte array gives it.
  EXPECT_EQ(pasted[0], (json{"image/png", {0x89, 'P', 'N', 'G'}})) << pasted;
}

}  // namespace
}  // namespace lumetra::shell
