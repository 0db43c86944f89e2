#include "shell/shell_commands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "commands/args.h"
#include "platform/file_opener.h"
#ifdef LUMETRA_TEST_BUILD
#include "shell/dialog_stand_in.h"
#endif

namespace lumetra::shell::plugin {
namespace {

using Json = commands::Json;

constexpr std::string_view kPageWindows[] = {"main", "quick"};

using Body = void (*)(const Caller&, const Json& args, Responder&);

struct Command {
  std::string_view name;
  Body body;
};

void refuse_args(Responder& responder, const commands::ArgumentRefusal& refusal) {
  responder.reject(refusal.text);
}

void version(const Caller& caller, const Json&, Responder& responder) {
  responder.resolve(Json(caller.version).dump());
}

// The window commands act on the calling window; one that is gone is left alone.
void minimize(const Caller& caller, const Json&, Responder& responder) {
  if (caller.window) gtk_window_iconify(caller.window);
  responder.resolve("null");
}

void toggle_maximize(const Caller& caller, const Json&, Responder& responder) {
  if (caller.window) {
    if (gtk_window_is_maximized(caller.window)) {
      gtk_window_unmaximize(caller.window);
    } else {
      gtk_window_maximize(caller.window);
    }
  }
  responder.resolve("null");
}

// As the window manager's close: the window's delete-event handling decides.
void close(const Caller& caller, const Json&, Responder& responder) {
  if (caller.window) gtk_window_close(caller.window);
  responder.resolve("null");
}

void is_maximized(const Caller& caller, const Json&, Responder& responder) {
  const bool maximized = caller.window && gtk_window_is_maximized(caller.window);
  responder.resolve(maximized ? "true" : "false");
}

// A move started after the button went up would hold the pointer grab with no release to end
// it, swallowing the next clicks; so it starts only while button 1 is still down.
void start_dragging(const Caller& caller, const Json&, Responder& responder) {
  GdkWindow* surface = caller.window ? gtk_widget_get_window(GTK_WIDGET(caller.window)) : nullptr;
  if (surface) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType state{};
    if (pointer) gdk_device_get_state(pointer, surface, nullptr, &state);
    if (state & GDK_BUTTON1_MASK) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(caller.window, 1, x, y, GDK_CURRENT_TIME);
    }
  }
  responder.resolve("null");
}

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

// The `options` object of a dialog call; an absent one reads as all defaults.
Reasoned<DialogOptions> read_options(const Json* value) {
  DialogOptions options;
  if (value == nullptr || value->is_null()) return options;
  if (!value->is_object())
    return tl::unexpected("expected a map, got " + commands::describe_json(*value));
  auto text = [&](const char* key, std::optional<std::string>& out) -> Reasoned<void> {
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) return {};
    if (!it->is_string()) {
      return tl::unexpected(std::string("`") + key + "` expected a string, got " +
                            commands::describe_json(*it));
    }
    out = it->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Reasoned<void> {
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) return {};
    if (!it->is_boolean()) {
      return tl::unexpected(std::string("`") + key + "` expected a boolean, got " +
                            commands::describe_json(*it));
    }
    out = it->get<bool>();
    return {};
  };
  LM_TRY(text("title", options.title));
  LM_TRY(text("defaultPath", options.default_path));
  LM_TRY(flag("directory", options.directory));
  LM_TRY(flag("multiple", options.multiple));
  auto filters = value->find("filters");
  if (filters == value->end() || filters->is_null()) return options;
  const char* shape = "`filters` expected a sequence of {name, extensions}";
  if (!filters->is_array()) return tl::unexpected(std::string(shape));
  for (const Json& entry : *filters) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("extensions") || !entry["extensions"].is_array()) {
      return tl::unexpected(std::string(shape));
    }
    Filter filter{entry["name"].get<std::string>(), {}};
    for (const Json& extension : entry["extensions"]) {
      if (!extension.is_string()) return tl::unexpected(std::string(shape));
      filter.extensions.push_back(extension.get<std::string>());
    }
    options.filters.push_back(std::move(filter));
  }
  return options;
}

// One dialog on screen: answered from its response signal, then freed.
struct OpenDialog {
  GtkFileChooserNative* dialog;  // owned reference
  bool multiple;
  Responder responder;
};

void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    Json paths = Json::array();
    for (GSList* at = names; at; at = at->next) {
      paths.push_back(static_cast<const char*>(at->data));
    }
    g_slist_free_full(names, g_free);
    if (open->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  open->responder.resolve(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  g_object_unref(open->dialog);
}

// The page's add-folder flow and the restore ask under these titles.
constexpr std::string_view kAddFolderTitle = "Add folder";
constexpr std::string_view kRestoreTitle = "Restore library";

// The desktop's folder of that kind, as the user's folder list (user-dirs.dirs) names it, when
// it exists; else the home folder.
std::filesystem::path user_folder_or_home(GUserDirectory kind) {
  const char* named = g_get_user_special_dir(kind);
  std::error_code error;
  if (named != nullptr && std::filesystem::is_directory(named, error)) return named;
  return g_get_home_dir();
}

// Where a dialog opens when the page names no folder. Left alone, GTK opens a picker on its
// Recent list, which holds files only, so a folder picker would offer nothing to pick; and a save
// dialog in the program's working folder, which is no place of the user's. The folders people
// add to the library mostly hold their photos: that picker opens in Pictures; any other folder
// picker in the home folder. What the pages save is a backup, the user's document: a save
// dialog, and the restore's file picker, open in Documents. Null for the other file pickers (the
// search by a photo), which keep GTK's Recent list.
std::optional<std::filesystem::path> first_folder(GtkFileChooserAction action,
                                                  const std::optional<std::string>& title) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
      if (title == kAddFolderTitle) return user_folder_or_home(G_USER_DIRECTORY_PICTURES);
      return g_get_home_dir();
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      return user_folder_or_home(G_USER_DIRECTORY_DOCUMENTS);
    default:
      if (title == kRestoreTitle) return user_folder_or_home(G_USER_DIRECTORY_DOCUMENTS);
      return std::nullopt;
  }
}

// Opens the chooser at the page's default path: a folder is opened; a file's folder is opened
// and the file named (save) or selected (open, when it exists). A bare file name names no
// folder: the chooser opens in `start` then, when there is one.
void apply_default_path(GtkFileChooser* chooser, const std::string& given, bool save,
                        const std::optional<std::filesystem::path>& start) {
  const std::filesystem::path path(given);
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path()) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  } else if (start) {
    gtk_file_chooser_set_current_folder(chooser, start->c_str());
  }
  if (save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::exists(path, error)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
}

void show_dialog(const Caller& caller, const char* command, const Json& args, Responder& responder,
                 bool save) {
  auto options = commands::Args(command, args).optional_parsed("options", read_options);
  if (!options) return refuse_args(responder, options.error());
#ifdef LUMETRA_TEST_BUILD
  const DialogAsk ask{save                 ? "save"
                      : options->directory ? "folder"
                                           : "open",
                      options->title, options->default_path};
  if (answer_from_stand_in(ask, responder)) return;
#endif
  const GtkFileChooserAction action = save                 ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
  const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const bool adding = folder && options->title == kAddFolderTitle;
  // The pick adds the folder to the library, which GTK's own "Open" would not tell.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options->title ? options->title->c_str() : nullptr, caller.window,
                                  action, adding ? "_Add" : nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const bool multiple = !save && options->multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::optional<std::filesystem::path> start = first_folder(action, options->title);
  if (options->default_path) {
    apply_default_path(chooser, *options->default_path, save, start);
  } else if (start) {
    gtk_file_chooser_set_current_folder(chooser, start->c_str());
  }
  for (const Filter& wanted : options->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* open = new OpenDialog{dialog, multiple, std::move(responder)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_dialog(const Caller& caller, const Json& args, Responder& responder) {
  show_dialog(caller, "open", args, responder, false);
}

void save_dialog(const Caller& caller, const Json& args, Responder& responder) {
  show_dialog(caller, "save", args, responder, true);
}

// The desktop calls may wait on the session bus or a launch; they run off the main loop.
void answer_off_main(Responder& responder, std::function<Result<void>()> work) {
  std::thread([held = std::move(responder), work = std::move(work)]() mutable {
    if (auto done = work(); done) {
      held.resolve("null");
    } else {
      held.reject(done.error().message());
    }
  }).detach();
}

void open_url(const Caller&, const Json& args, Responder& responder) {
  auto url = commands::Args("open_url", args).text("url");
  if (!url) return refuse_args(responder, url.error());
  if (!url_allowed(*url)) return responder.reject("Not allowed to open url " + *url);
  answer_off_main(responder, [url = std::move(*url)] { return platform::open_uri(url); });
}

void reveal_item_in_dir(const Caller&, const Json& args, Responder& responder) {
  auto paths = commands::Args("reveal_item_in_dir", args).optional_texts("paths");
  if (!paths) return refuse_args(responder, paths.error());
  answer_off_main(responder,
                  [paths = paths->value_or(std::vector<std::string>())]() -> Result<void> {
                    for (const std::string& path : paths)
                      LM_TRY(platform::reveal_in_file_manager(path));
                    return {};
                  });
}

void check_update(const Caller& caller, const Json&, Responder& responder) {
  if (!caller.updater) return responder.reject("The updater is not available.");
  caller.updater->check(std::move(responder));
}

void has_update_feed(const Caller& caller, const Json&, Responder& responder) {
  responder.resolve(caller.updater && caller.updater->has_feed() ? "true" : "false");
}

void download_and_install(const Caller& caller, const Json& args, Responder& responder) {
  auto rid = commands::Args("download_and_install", args).int64("rid");
  if (!rid) return refuse_args(responder, rid.error());
  if (!caller.updater) return responder.reject("The updater is not available.");
  if (*rid < 0 || *rid > UINT32_MAX)
    return responder.reject("no update is offered under this handle");
  caller.updater->download_and_install(static_cast<uint32_t>(*rid), std::string(caller.label),
                                       std::move(responder));
}

constexpr Command kCommands[] = {
    {"plugin:app|version", version},
    {"plugin:window|minimize", minimize},
    {"plugin:window|toggle_maximize", toggle_maximize},
    {"plugin:window|close", close},
    {"plugin:window|is_maximized", is_maximized},
    {"plugin:window|start_dragging", start_dragging},
    {"plugin:dialog|open", open_dialog},
    {"plugin:dialog|save", save_dialog},
    {"plugin:opener|open_url", open_url},
    {"plugin:opener|reveal_item_in_dir", reveal_item_in_dir},
    {"plugin:updater|check", check_update},
    {"plugin:updater|download_and_install", download_and_install},
    {"plugin:updater|has_feed", has_update_feed},
};

const Command* find(std::string_view name) {
  auto it = std::ranges::find(kCommands, name, &Command::name);
  return it == std::end(kCommands) ? nullptr : it;
}

}  // namespace

bool granted(std::string_view name, std::string_view window) {
  return std::ranges::find(kPageWindows, window) != std::end(kPageWindows) && find(name);
}

std::string refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

void run(const Caller& caller, const BridgeRequest& request, Responder responder) {
  if (!granted(request.name, request.window)) return responder.reject(refusal(request.name));
  const Command* command = find(request.name);
  const Json args = Json::parse(request.args_json, nullptr, false);
  command->body(caller, args.is_discarded() ? Json::object() : args, responder);
}

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

bool url_allowed(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto" || scheme == "tel") return true;
  return (scheme == "http" || scheme == "https") && rest.starts_with("//");
}

}  // namespace lumetra::shell::plugin
