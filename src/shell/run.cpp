#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <tbb/global_control.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/app_dirs.h"
#include "base/usable_cores.h"
#include "commands/dispatch.h"
#include "commands/picture_view.h"
#include "commands/video_preview.h"
#include "shell/asset_grants.h"
#include "shell/bridge.h"
#include "shell/first_paint.h"
#include "shell/media_server.h"
#include "shell/page_events.h"
#include "shell/quick_window.h"
#include "shell/setup.h"
#include "shell/shell_commands.h"
#include "shell/shell_services.h"
#include "shell/theme.h"
#include "shell/updater.h"
#include "shell/web_context.h"
#include "shell/window_edges.h"
#include "shell/windows.h"
#ifdef LUMETRA_TEST_BUILD
#include "shell/title_report.h"
#endif

namespace lumetra::shell {
namespace {

constexpr size_t kContextStackBytes = 8u << 20;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct Shell {
  AppContext context;
  bool automation = false;
  GtkApplication* app = nullptr;
  std::unique_ptr<Bridge> bridge;
  AssetGrants grants;                  // what the asset protocol and the media server may serve
  PictureViews views;                  // the asset protocol's views, once the library is open
  std::unique_ptr<MediaServer> media;  // the videos' loopback server, from the first window on
  WebKitWebContext* web = nullptr;
  GtkWindow* main_window = nullptr;
  WebKitWebView* main_view = nullptr;
  bool started = false;
  windows::WindowSet windows;  // what the window, tray and shortcut handlers work on
  std::shared_ptr<GtkShellServices> services;
  std::unique_ptr<Updater> updater;  // the updater plugin, once installed
  // The shared state the commands work on, once the set-up has succeeded.
  std::optional<commands::AppRegistry> registry;
  // Main thread only. Whether the set-up has ended; until then every request of the pages waits
  // in `held`, in arrival order, so none sees a half set-up program.
  bool set_up = false;
  std::vector<std::pair<BridgeRequest, Responder>> held;
  // The core's set-up, which runs beside the main window's first load.
  std::optional<std::thread> core_setup;
  // Main thread only. Whether the main window has painted its first page, and whether the
  // library's remaining start-up work has begun, which waits for that and for the set-up.
  bool page_painted = false;
  bool library_finishing = false;
  // Main thread only. Whether the application has begun to end: a set-up ending meanwhile makes
  // no window.
  bool ending = false;
};

// How long the end waits at most for the web view's storage to be written.
constexpr std::chrono::seconds kStorageWriteLimit{5};

// Begins the library's remaining start-up work once both the set-up and the main window's first
// paint have ended, so that it, which grows with the library, does not compete with that paint.
void finish_library_after_first_paint(Shell& shell) {
  if (shell.library_finishing || !shell.page_painted || !shell.registry) return;
  shell.library_finishing = true;
  (void)commands::start_after_first_page(*shell.registry);
}

// Every request of the pages: held while the set-up runs; then a shell command runs when it is
// granted to the calling window and is refused otherwise; any other name goes to the command
// dispatcher, which leaves unknown names to the not-found answer.
void route(Shell& shell, BridgeRequest request, Responder responder) {
  if (!shell.set_up) {
    shell.held.emplace_back(std::move(request), std::move(responder));
    return;
  }
  if (request.name.starts_with(plugin::kPrefix)) {
    GtkWindow* window = request.window == windows::kMainLabel    ? shell.windows.main
                        : request.window == windows::kQuickLabel ? shell.windows.quick
                                                                 : nullptr;
    return plugin::run({window, shell.context.package.version, request.window, shell.updater.get()},
                       request, std::move(responder));
  }
  if (shell.registry) {
    auto held = std::make_shared<Responder>(std::move(responder));
    commands::CommandRequest call{std::move(request.name), std::move(request.args_json),
                                  std::move(request.bytes), std::move(request.window)};
    commands::Respond respond = [held](commands::IpcPayload payload) {
      if (payload) {
        held->resolve(*payload);
      } else {
        held->reject_json(payload.error());
      }
    };
    if (!commands::dispatch(shell.registry->app, call, respond)) {
      held->reject("Command " + call.name + " not found");
    }
    return;
  }
  responder.reject("Command " + request.name + " not found");
}

void apply_background(GtkWidget* window, const Rgba& colour) {
  char css[96];
  std::snprintf(css, sizeof css, "window.lumetra-window { background-color: rgba(%d,%d,%d,%.3f); }",
                colour.red, colour.green, colour.blue, colour.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, "lumetra-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// A new pixbuf over a copy of `rgba` (side × side, packed rows).
GdkPixbuf* icon_pixbuf(const std::vector<uint8_t>& rgba, int side) {
  GBytes* pixels = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(pixels);
  return icon;
}

// The application's icon at the sizes window managers and task switchers pick from; the window
// manager scales the nearest one, so a large one keeps the switcher's icon sharp.
void set_default_icon(const AppContext& context) {
  GList* icons = g_list_append(nullptr, icon_pixbuf(context.default_icon_rgba, kDefaultIconSide));
  for (const int side : {16, 48, 64, 128}) {
    icons = g_list_append(icons, icon_pixbuf(app_icon_rgba(side), side));
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context.package.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), shell);
}

// Starts the media server before any page loads, so every page API carries its address. Without
// it the pages still run; only their videos cannot play.
void start_media_server(Shell& shell) {
  auto started = MediaServer::start(shell.grants);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return;
  }
  shell.media = std::move(*started);
  shell.bridge->set_media_base(shell.media->base());
}

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.windows.front();
  start_media_server(shell);
  auto made = make_web_context(*shell.context.assets, *shell.bridge, shell.grants, &shell.views);
  if (!made) fatal("Failed to setup app: " + made.error().message());
  shell.web = *made;
  windows::refuse_downloads(shell.web);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(shell.web, TRUE);
    g_signal_connect(shell.web, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  set_default_icon(shell.context);
  GtkWidget* window = gtk_application_window_new(shell.app);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  apply_background(window, config.background);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  shell.bridge->install(ucm, config.label);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web, "user-content-manager", ucm,
                   "is-controlled-by-automation", shell.automation, nullptr));
  g_object_unref(ucm);
  const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                           config.background.blue / 255.0, config.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  windows::keep_on_own_pages(view);
  shell.bridge->attach(view, config.label);
  watch_drops(*shell.bridge, view, config.label);
  watch_resizes(*shell.bridge, GTK_WINDOW(window), config.label);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (!config.decorations) windows::add_resize_edges(GTK_WINDOW(window), GTK_WIDGET(view));

  shell.main_window = GTK_WINDOW(window);
  shell.main_view = view;
  shell.windows.app = shell.app;
  shell.windows.context = &shell.context;
  shell.windows.web = shell.web;
  shell.windows.bridge = shell.bridge.get();
  windows::track(shell.windows.main, shell.main_window);
  windows::watch_window_events(shell.windows, shell.main_window, windows::kMainLabel);
#ifdef LUMETRA_TEST_BUILD
  report_first_paint(view);
  report_page_titles(view, config.label);
#endif
  after_first_paint(view, [&shell] {
    shell.page_painted = true;
    windows::load_quick_page(shell.windows);
    finish_library_after_first_paint(shell);
  });
  webkit_web_view_load_uri(view, page_uri(config.page).c_str());
  gtk_widget_show_all(window);
}

// The set-up's end on the main thread, once the core's set-up has returned `core`: the windows'
// set-up, the media server's video check, then every request held so far, in arrival order.
void finish_setup(Shell& shell, tl::expected<commands::AppRegistry, commands::SetupStop> core) {
  if (shell.ending) return;
  if (!core) fatal(core.error().text());
  if (auto windows = set_up_windows(shell.windows, *core, shell.services); !windows) {
    fatal(windows.error().text());
  }
  shell.registry.emplace(std::move(*core));
  shell.views.make = [index = shell.registry->app.index](const std::filesystem::path& picture,
                                                         const RegularFile& file) {
    return commands::open_picture_view(*index, picture, file);
  };
  if (shell.media) {
    shell.media->set_video_check(
        [index = shell.registry->app.index](const std::filesystem::path& path) {
          return commands::playable_video(*index, path);
        });
  }
  shell.set_up = true;
  if (shell.page_painted) windows::load_quick_page(shell.windows);
  std::vector<std::pair<BridgeRequest, Responder>> held = std::exchange(shell.held, {});
  for (auto& [request, responder] : held) route(shell, std::move(request), std::move(responder));
  finish_library_after_first_paint(shell);
}

// Starts the core's set-up on a thread of its own, so the library's open does not hold up the
// main window's first load; its end comes back to the main loop. Without a thread it runs here.
void start_setup(Shell& shell) {
  auto run_core = [&shell] {
    auto core = std::make_shared<tl::expected<commands::AppRegistry, commands::SetupStop>>(
        set_up_core(shell.services, shell.context.package.version));
    on_main_thread([&shell, core] { finish_setup(shell, std::move(*core)); });
  };
  try {
    shell.core_setup.emplace(run_core);
  } catch (const std::system_error&) {
    finish_setup(shell, set_up_core(shell.services, shell.context.package.version));
  }
}

// The single-instance plugin: the first command line starts the application, every later one
// (a second launch, handed over by GApplication's uniqueness) brings the main window forward.
int on_command_line(GApplication*, GApplicationCommandLine*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->started) {
    windows::on_second_instance(shell->windows);
    return 0;
  }
  shell->started = true;
  create_main_window(*shell);
  shell->services =
      std::make_shared<GtkShellServices>(*shell->bridge, shell->grants, shell->windows);
  start_dark(shell->windows.main, shell->main_view);
  start_setup(*shell);
  return 0;
}

void install_single_instance(Shell& shell) {
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
}

// The application's end, however it comes, while it still owns its name, so that a launch that
// follows starts anew only once this one is done: the windows close, then the web context ends
// once its storage is written.
void on_shutdown(GApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->ending = true;
  if (!shell->web) return;
  for (GtkWindow** window : {&shell->windows.quick, &shell->windows.main}) {
    if (*window) gtk_widget_destroy(GTK_WIDGET(std::exchange(*window, nullptr)));
  }
  shell->main_window = nullptr;
  shell->main_view = nullptr;
  shell->windows.web = nullptr;
  end_web_context(std::exchange(shell->web, nullptr), kStorageWriteLimit);
}

// The updater plugin. Once an install's answer has reached the page, the application ends; run
// then starts the new version in this process's place. Starting it any sooner would only hand
// its command line to this instance, which still owns the application id.
void install_updater(Shell& shell) {
  shell.updater = std::make_unique<Updater>(
      [&shell] { return updater_settings(shell.context.updater); },
      [&shell] { return shell.context.package.version; },
      [&shell](std::string_view window, const std::string& payload) {
        if (shell.bridge) (void)shell.bridge->emit_to(window, kDownloadProgressEvent, payload);
      },
      [&shell](const std::string& window) {
        shell.bridge->after_delivered(window, [&shell] { app::exit(shell.windows); });
      });
}

// Replaces this process with `program`, keeping the arguments it was started with. Returns only
// when that fails, after a line on standard error; the caller then ends as it would have.
void restart_into(const std::filesystem::path& program, int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string path = program.string();
  if (args.empty()) args.push_back(path.data());
  args[0] = path.data();
  args.push_back(nullptr);
  ::execv(path.c_str(), args.data());
  std::fprintf(stderr, "could not start the updated program %s: %s\n", path.c_str(),
               std::strerror(errno));
}

struct Plugin {
  std::string_view name;
  void (*install)(Shell&);  // null: the slot is not filled yet
};

constexpr Plugin kPlugins[] = {
    {"single-instance", install_single_instance},
    {"global-shortcut", nullptr},
    {"dialog", nullptr},
    {"opener", nullptr},
    {"notification", nullptr},
    {"updater", install_updater},
};

struct ContextJob {
  const ContextBuilder* build;
  std::optional<Result<AppContext>> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result.emplace((*job->build)(embedded_assets()));
  return nullptr;
}

AppContext context_on_own_thread(const ContextBuilder& build) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job{&build, std::nullopt};
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) fatal("unable to create thread with 8MiB stack");
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    fatal(std::string("failed to join the context thread: ") + std::strerror(joined));
  }
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "building the generated application context failed: %s\n",
                 job.result ? (*job.result).error().message().c_str() : "no result");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(**job.result);
}

}  // namespace

void run(int argc, char** argv, const ContextBuilder& build) {
  choose_page_painting();  // before any thread, as it may set a variable
  // Without a display GTK would end the program later, in the application's start-up, with its
  // own bare "cannot open display".
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs(
        "Lumetra needs a graphical desktop session: start it from your desktop, where a display "
        "is available.\n",
        stderr);
    std::exit(1);
  }
  // oneTBB sizes its own workers by the affinity mask alone: a container's CPU quota would be
  // oversubscribed by every loop run outside our sized arenas. The limit counts one slot more than
  // it starts workers, so a folder pool of every usable processor still gets all of them.
  const tbb::global_control tbb_workers(tbb::global_control::max_allowed_parallelism,
                                        size_t{usable_cores()} + 1);
  static Shell shell;
#ifdef LUMETRA_TEST_BUILD
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") shell.automation = true;
  }
#endif
  shell.app = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell.app, "shutdown", G_CALLBACK(on_shutdown), &shell);
  for (const Plugin& plugin : kPlugins) {
    if (plugin.install) plugin.install(shell);
  }
  shell.bridge = std::make_unique<Bridge>([](BridgeRequest request, Responder responder) {
    route(shell, std::move(request), std::move(responder));
  });
  shell.context = context_on_own_thread(build);
  const int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
  // The application may end before its set-up has (the window closed at once): the set-up works
  // on the shell's members, so it ends first. It never waits on the main thread.
  if (shell.core_setup) shell.core_setup->join();
  shell.media.reset();
  if (shell.updater) {
    if (auto program = shell.updater->restart_program()) restart_into(*program, argc, argv);
  }
  std::exit(status);
}

}  // namespace lumetra::shell
