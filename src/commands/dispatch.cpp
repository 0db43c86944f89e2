/*
 * Looks a request up by its name in a constant table and answers it through the row it finds.
 * Control goes from dispatch, which picks the thread, through answer, which turns the outcome or
 * an exception into one payload, to run, which reads the arguments, calls the row's body and
 * reports database errors to the index. The bodies are thin lambdas that take the parts of App a
 * command needs and forward to the command functions. stage_pasted_image takes raw bytes and is
 * handled beside the table, so a change to name handling has to cover both places.
 */
#include "commands/dispatch.h"

#include <array>
#include <exception>
#include <utility>

#include "base/app_dirs.h"
#include "base/named_mutex.h"
#include "commands/backup_commands.h"
#include "commands/blocking.h"
#include "commands/data_root.h"
#include "commands/duplicate_commands.h"
#include "commands/face_commands.h"
#include "commands/favorite_commands.h"
#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "commands/hold_commands.h"
#include "commands/model_commands.h"
#include "commands/people_commands.h"
#include "commands/quick_commands.h"
#include "commands/recovery_commands.h"
#include "commands/runtime_commands.h"
#include "commands/search_commands.h"
#include "commands/settings_commands.h"
#include "commands/status_commands.h"
#include "commands/video_preview.h"
#include "faces/face_runtime.h"
#include "indexing/regroup.h"
#include "indexing/worker.h"
#include "model/model_files.h"
#include "settings/volumes.h"
#include "video/ffmpeg.h"

namespace lumetra::commands {
namespace {

using settings::FaceTier;
using settings::ModelVariant;

// A body reads its arguments from `args` (null for a command without arguments) and answers.
using Body = IpcReply (*)(const App& app, const Json& args);

// One row of the table. It holds literals and plain function pointers so that kCommands can be
// constexpr; a pointer to a row therefore stays valid for the whole run of the program, also
// inside a task that outlives the dispatch call.
struct Command {
  // Matched exactly, case and spaces included. It views a string literal, so command_names can
  // hand it out without copying the text.
  std::string_view name;
  // The first argument's key, which a bytes body is refused for; null: no arguments, any body is
  // ignored.
  const char* first_key;
  // Read twice: dispatch uses it to choose between the calling thread and a task, and run uses it
  // to choose between the current thread and the blocking pool. A slow body marked kInline holds
  // up the main thread for as long as it takes.
  Runs runs;
  // A function pointer, so a lambda in the table can't capture anything; whatever a body needs has
  // to arrive through App or the arguments.
  Body body;
};

// Adapts a function that has no value to give: success becomes JSON null, and an error is moved
// into the error type of IpcReply.
IpcReply nothing(Result<void> done) {
  if (!done) return tl::unexpected(std::move(done.error()));
  // A default Json is null, which reaches the page as the text `null`.
  return Json();
}

// Adapts a function that already answers with JSON: the value moves through unchanged and just the
// error is converted.
IpcReply value(Result<Json> answer) {
  if (!answer) return tl::unexpected(std::move(answer.error()));
  return std::move(*answer);
}

// Reads one enumeration argument. The caller passes the command's name by hand because a body
// doesn't see its own row, so the name given here must equal the row's name or a refusal names the
// wrong command. Bodies use it under LM_TRY, which leaves them with the refusal before any work
// starts.
template <typename E>
ArgResult<E> enum_arg(std::string_view command, const Json& args, std::string_view key) {
  return Args(command, args).enumeration<E>(key);
}

// Gives the face model commands their view of the rest of the program. The hooks copy the handles
// they use, and the last one copies the whole App, so they don't depend on the `app` reference
// once they are built.
FaceModelHooks face_model_hooks(const App& app) {
  // Asked when the hook is called, not when it is built, so the answer reflects indexing that
  // began in between.
  return {.indexing_busy = [index = app.index] { return index->jobs().indexing_busy(); },
          .unload_face_models =
              [faces = app.faces] {
                // The face runtime may be absent, and then there is nothing to unload. The index
                // above has no such check and must be set.
                if (faces) faces->unload();
              },
          .queue_people_scan =
              [app](const settings::Settings& settings) { queue_people_scan(app, settings); }};
}

// The downloads' settings with the App's free-space check.
DownloadEnv download_env(const App& app) {
  DownloadEnv env;
  // Replaces this one field; the others keep the defaults of DownloadEnv.
  env.available_bytes = app.available_bytes();
  return env;
}

// The same idea for removing video support. The second hook receives the data root as a parameter
// and derives the ffmpeg directories from it on each call, so it needs no captures.
VideoSupportHooks video_support_hooks(const App& app) {
  return {.indexing_busy = [index = app.index] { return index->jobs().indexing_busy(); },
          .locate_ffmpeg =
              [](const std::filesystem::path& root) {
                video::locate_ffmpeg(video::ffmpeg_dirs(root));
              }};
}

// The people edits' regroup request: a background grouping, whose thread tells the pages.
RequestRegroup regroup_of(const App& app) {
  // Captures `app` by reference, unlike the hooks above, so the returned function is valid only
  // while that App lives. For a task this is the copy held by the task, which goes away with it:
  // the function may be called during the body but must not be kept for later.
  return [&app] { index::request_regroup(app.indexing()); };
}

// The table, grouped by what the bodies work on.
constexpr Command kCommands[] = {
    // Opening and revealing files. A reveal waits for the file manager's answer on the session
    // bus, which must not hold up the windows.
    {"open_file", "id", Runs::kInline,
     [](const App& app, const Json& args) { return open_file(*app.settings, *app.index, args); }},
    {"reveal_file", "id", Runs::kTask,
     [](const App& app, const Json& args) { return reveal_file(*app.settings, *app.index, args); }},

    // The quick-search window's hand-over to the main window.
    {"hide_quick_search", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return hide_quick_search(*app.shell); }},
    {"open_in_main", "query", Runs::kInline,
     [](const App& app, const Json& args) { return open_in_main(*app.shell, args); }},
    {"open_image_in_main", "path", Runs::kInline,
     [](const App& app, const Json& args) { return open_image_in_main(*app.shell, args); }},

    // Settings.
    {"get_settings", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return get_settings(*app.settings); }},
    {"set_model_variant", "variant", Runs::kInline,
     [](const App& app, const Json& args) { return set_model_variant(*app.settings, args); }},
    {"set_image_detail", "detail", Runs::kInline,
     [](const App& app, const Json& args) { return set_image_detail(*app.settings, args); }},
    {"set_read_text_in_images", "enabled", Runs::kInline,
     [](const App& app, const Json& args) {
       return set_read_text_in_images(app.indexing(), args);
     }},
    {"set_quick_search_shortcut", "shortcut", Runs::kInline,
     [](const App& app, const Json& args) {
       return set_quick_search_shortcut(*app.settings, *app.shell, args);
     }},
    {"set_use_gpu", "enabled", Runs::kInline,
     [](const App& app, const Json& args) {
       return set_use_gpu(*app.settings, *app.index, *app.runtime, args);
     }},
    {"set_cpu_limit", "limit", Runs::kInline,
     [](const App& app, const Json& args) { return set_cpu_limit(*app.settings, args); }},
    {"set_keep_in_tray", "enabled", Runs::kInline,
     [](const App& app, const Json& args) { return set_keep_in_tray(*app.settings, args); }},
    {"set_watch_folders", "enabled", Runs::kInline,
     [](const App& app, const Json& args) {
       return set_watch_folders(*app.settings, *app.folders, args);
     }},
    {"set_pause_on_battery", "enabled", Runs::kInline,
     [](const App& app, const Json& args) { return set_pause_on_battery(*app.settings, args); }},
    {"set_notify_when_done", "enabled", Runs::kInline,
     [](const App& app, const Json& args) { return set_notify_when_done(*app.settings, args); }},
    {"set_folder_model", "id", Runs::kInline,
     [](const App& app, const Json& args) { return set_folder_model(*app.settings, args); }},
    {"dismiss_settings_notice", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return dismiss_settings_notice(*app.settings); }},
    {"set_model_root", "root", Runs::kTaskPool,
     [](const App& app, const Json& args) {
       // Gets the same `downloads` and `backup` objects as the download and backup rows, so the
       // state those commands share is visible to a change of the root as well.
       return set_model_root_ipc(app.indexing(), *app.downloads, *app.backup, args,
                                 app.available_bytes());
     }},

    // The library's recovery. recovery_status carries `trayShown` too, read by the pages with the
    // notice, so that the settings page can say whether closing the window keeps Lumetra running.
    {"recovery_status", nullptr, Runs::kInline,
     [](const App& app, const Json&) -> IpcReply {
       // A failure leaves the body here, before the tray flag is added, so an error answer carries
       // no `trayShown`.
       Json status = LM_TRY(index::recovery_status(*app.settings, *app.index));
       // Asked anew for each request. The row is inline, so the shell is queried on the main
       // thread.
       status["trayShown"] = app.shell->tray_shown();
       return status;
     }},
    {"restore_folders", nullptr, Runs::kInline,
     [](const App& app, const Json&) {
       // Answers through respond_settings, while the two rows below have no value to give and
       // answer null.
       return respond_settings(
           index::restore_folders(*app.settings, *app.index, *app.shell, *app.folders));
     }},
    {"reopen_index", nullptr, Runs::kInline,
     [](const App& app, const Json&) {
       return nothing(index::reopen_index(app.indexing(), *app.folders, *app.backup));
     }},
    {"rebuild_index", nullptr, Runs::kInline,
     [](const App& app, const Json&) {
       return nothing(index::rebuild_index(app.indexing(), *app.folders, *app.backup));
     }},

    // Backing up and restoring the whole library.
    {"backup_library", "path", Runs::kTaskPool,
     [](const App& app, const Json& args) { return backup_library(app, args); }},
    {"inspect_backup", "path", Runs::kTaskPool,
     [](const App&, const Json& args) { return inspect_backup(args); }},
    {"restore_library", "path", Runs::kTaskPool,
     [](const App& app, const Json& args) { return restore_library(app, args); }},
    {"cancel_backup", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return cancel_backup(*app.backup); }},

    // Indexing.
    {"pause_indexing", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return pause_indexing(*app.index, *app.shell); }},
    {"resume_indexing", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return resume_indexing(*app.index, *app.shell); }},

    // The search model, its downloads and the runtime.
    {"model_status", nullptr, Runs::kInline,
     [](const App& app, const Json&) -> IpcReply {
       // Taken once, so that the model's files and the free space are looked up for the same
       // directory within one answer.
       const std::filesystem::path root = app.settings->data_root();
       return model::model_status(app.settings->snapshot(), root,
                                  app.downloads->downloading_variant(),
                                  volumes::available_bytes_in(app.list_volumes(), root));
     }},
    {"download_model", "variant", Runs::kTask,
     [](const App& app, const Json& args) -> IpcReply {
       // An unknown variant is refused here, before the downloads are touched.
       const auto variant = LM_TRY(enum_arg<ModelVariant>("download_model", args, "variant"));
       // The task's thread stays with the download until download_model returns, and the page's
       // request stays open just as long. What that call returns is the answer: null on success,
       // otherwise its error.
       return nothing(
           download_model(*app.settings, *app.downloads, *app.shell, variant, download_env(app)));
     }},
    {"cancel_model_download", nullptr, Runs::kInline,
     [](const App& app, const Json&) -> IpcReply {
       // Works on the same `downloads` object as the running download's task. Being inline, it
       // doesn't have to wait for a free task thread, which a cancel queued behind the downloads
       // might.
       cancel_model_download(*app.downloads);
       // The page gets null whether or not a download was running.
       return Json();
     }},
    {"remove_model", "variant", Runs::kInline,
     [](const App& app, const Json& args) -> IpcReply {
       const auto variant = LM_TRY(enum_arg<ModelVariant>("remove_model", args, "variant"));
       return nothing(remove_model(*app.settings, *app.downloads, *app.runtime, variant));
     }},
    {"load_model", nullptr, Runs::kTaskPool,
     [](const App& app, const Json&) {
       // Loading runs on the blocking pool, whereas unload_model and runtime_status below answer
       // on the main thread.
       return value(load_model(*app.runtime, *app.settings, app.battery_present()));
     }},
    {"unload_model", nullptr, Runs::kInline,
     [](const App& app, const Json&) -> IpcReply {
       return unload_model(*app.runtime, app.battery_present());
     }},
    {"runtime_status", nullptr, Runs::kInline,
     [](const App& app, const Json&) -> IpcReply {
       return runtime_status(*app.runtime, app.battery_present());
     }},
    {"text_reading_available", nullptr, Runs::kTaskPool,
     [](const App&, const Json&) -> IpcReply { return text_reading_available(); }},

    // Video support and previews.
    {"video_support_status", nullptr, Runs::kInline,
     [](const App& app, const Json&) -> IpcReply {
       return video_support_status(*app.downloads, video::ffmpeg_ready());
     }},
    {"download_video_support", nullptr, Runs::kTask,
     [](const App&, const Json&) { return nothing(download_video_support()); }},
    {"remove_video_support", nullptr, Runs::kInline,
     [](const App& app, const Json&) {
       return nothing(
           remove_video_support(*app.settings, *app.downloads, video_support_hooks(app)));
     }},
    {"prepare_video_preview", "id", Runs::kTaskPool,
     [](const App& app, const Json& args) {
       return prepare_video_preview(*app.settings, *app.index, args);
     }},

    // Face models and faces.
    {"download_face_models", "tier", Runs::kTask,
     [](const App& app, const Json& args) -> IpcReply {
       const auto tier = LM_TRY(enum_arg<FaceTier>("download_face_models", args, "tier"));
       // Both helpers are evaluated for this call, so the hooks and the free-space check come from
       // the App of this request.
       return nothing(download_face_models(*app.settings, *app.downloads, *app.shell, tier,
                                           face_model_hooks(app), download_env(app)));
     }},
    {"remove_face_models", nullptr, Runs::kTask,
     [](const App& app, const Json&) {
       return nothing(remove_face_models(*app.settings, *app.downloads, face_model_hooks(app)));
     }},
    {"person_faces", "personId", Runs::kTask,
     [](const App& app, const Json& args) { return person_faces(*app.index, args); }},
    {"faces_in_file", "fileId", Runs::kTask,
     [](const App& app, const Json& args) { return faces_in_file(*app.index, args); }},

    // People: the list, names, merges, hiding and covers, assigning, removing and dismissing
    // faces, and the review queue.
    {"people_list", nullptr, Runs::kTask,
     [](const App& app, const Json&) { return people_list(*app.index); }},
    {"rename_person", "id", Runs::kTask,
     [](const App& app, const Json& args) {
       // Renaming, merging, assigning, removing, dismissing and answering a review are handed the
       // regroup request. Hiding, covers and the lists take the index alone, so they can't ask for
       // a new grouping through it.
       return rename_person(*app.index, regroup_of(app), args);
     }},
    {"merge_people", "ids", Runs::kTask,
     [](const App& app,
        const Json& args) { return merge_people(*app.index, regroup_of(app), args); }},
    {"set_person_hidden", "personId", Runs::kTask,
     [](const App& app, const Json& args) { return set_person_hidden(*app.index, args); }},
    {"set_cover", "personId", Runs::kTask,
     [](const App& app, const Json& args) { return set_cover(*app.index, args); }},
    {"assign_face", "faceId", Runs::kTask,
     [](const App& app,
        const Json& args) { return assign_face(*app.index, regroup_of(app), args); }},
    {"remove_face_from_person", "faceId", Runs::kTask,
     [](const App& app,
        const Json& args) { return remove_face_from_person(*app.index, regroup_of(app), args); }},
    {"dismiss_face", "faceId", Runs::kTask,
     [](const App& app,
        const Json& args) { return dismiss_face(*app.index, regroup_of(app), args); }},
    {"review_queue", "personId", Runs::kTask,
     [](const App& app, const Json& args) { return review_queue(*app.index, args); }},
    {"answer_review", "faceId", Runs::kTask,
     [](const App& app,
        const Json& args) { return answer_review(*app.index, regroup_of(app), args); }},

    // Faces in any picture and faces drawn by hand, the People settings, the faces status and
    // removing all face data.
    {"image_faces", "path", Runs::kTaskPool,
     [](const App& app, const Json& args) { return image_faces(app, args); }},
    {"add_face", "fileId", Runs::kTaskPool,
     [](const App& app, const Json& args) { return add_face(app, args); }},
    {"set_people_enabled", "enabled", Runs::kTask,
     [](const App& app, const Json& args) { return set_people_enabled(app, args); }},
    {"set_people_videos", "enabled", Runs::kTask,
     [](const App& app, const Json& args) { return set_people_videos(app, args); }},
    {"set_people_video_detail", "detail", Runs::kTask,
     [](const App& app, const Json& args) { return set_people_video_detail(app, args); }},
    {"set_folder_people", "id", Runs::kTask,
     [](const App& app, const Json& args) { return set_folder_people(app, args); }},
    {"set_folder_video_faces", "id", Runs::kTask,
     [](const App& app, const Json& args) { return set_folder_video_faces(app, args); }},
    {"faces_status", nullptr, Runs::kTask,
     [](const App& app, const Json&) { return faces_status(app); }},
    {"remove_face_data", nullptr, Runs::kTask,
     [](const App& app, const Json&) { return remove_face_data(app); }},

    // Search.
    {"search_files", "request", Runs::kTaskPool,
     [](const App& app, const Json& args) { return search_files(app, args); }},

    // Library folders, indexing status and the health list.
    {"add_folder", "path", Runs::kInline,
     [](const App& app,
        const Json& args) { return add_folder(*app.settings, *app.shell, *app.folders, args); }},
    {"remove_folder", "id", Runs::kInline,
     [](const App& app,
        const Json& args) { return remove_folder(app.indexing(), *app.folders, args); }},
    {"list_drives", nullptr, Runs::kInline,
     [](const App& app, const Json&) {
       // Without a known home, the drives are offered at their roots alone.
       Result<std::filesystem::path> home = home_dir();
       return list_drives(app.list_volumes(),
                          home ? std::optional(*home) : std::nullopt);
     }},
    {"cancel_indexing", "all", Runs::kInline,
     [](const App& app, const Json& args) { return cancel_indexing(*app.index, args); }},
    {"is_store_install", nullptr, Runs::kInline,
     [](const App&, const Json&) { return is_store_install(); }},
    {"index_status", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return index_status(*app.settings, *app.index); }},
    {"index_folders", "ids", Runs::kInline,
     [](const App& app, const Json& args) { return index_folders(app.indexing(), args); }},
    {"dequeue_folder", "id", Runs::kInline,
     [](const App& app, const Json& args) { return dequeue_folder(*app.index, args); }},
    {"index_issues", "query", Runs::kInline,
     [](const App& app, const Json& args) { return index_issues(*app.index, args); }},
    {"retry_issues", "paths", Runs::kInline,
     [](const App& app, const Json& args) { return retry_issues(app.indexing(), args); }},

    // Duplicates and the Trash.
    {"find_duplicates", "mode", Runs::kTaskPool,
     [](const App& app, const Json& args) {
       // Occupies a blocking thread until the search ends. cancel_duplicates reaches the same
       // `duplicates` object from the main thread in the meantime, which is why that row is
       // inline.
       return find_duplicates(*app.index, *app.duplicates, *app.shell, args);
     }},
    {"cancel_duplicates", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return cancel_duplicates(*app.duplicates); }},
    {"recycle_files", "ids", Runs::kTaskPool,
     [](const App& app, const Json& args) { return recycle_files(*app.index, args); }},

    // Favorites and storage.
    {"set_favorite", "ids", Runs::kInline,
     [](const App& app, const Json& args) { return set_favorite(*app.index, args); }},
    {"storage_usage", nullptr, Runs::kInline,
     [](const App& app, const Json&) { return storage_usage(*app.settings, *app.index); }},
};

// Returns a pointer into the table, or null for an unknown name. The first match wins, so a second
// row with the same name would never be reached. For example, `get_settings ` with a trailing
// space has 13 characters against 12 and fails on length, while `Get_settings` passes the length
// check and fails on its first letter.
const Command* find_command(std::string_view name) {
  // A length check first: most names differ in length, and the rest compare in a few words.
  for (const Command& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  // dispatch takes null as the cue to try stage_pasted_image before it reports the name as not
  // handled.
  return nullptr;
}

// The answer of a body that may throw: a poisoned lock and any other exception answer their text
// as it is (a refusal is rendered as its plain text).
IpcReply run_guarded(const Command& command, const App& app, const Json& args) {
  // Catching here rather than in answer keeps the exception's own text; answer's handler has just
  // the general kTaskAborted to give.
  try {
    return command.body(app, args);
  } catch (const std::exception& e) {
    // A lock poisoned by an earlier failure thus answers `index lock poisoned` and nothing more.
    // The same failure on the blocking pool is turned into an I/O error there and carries that
    // error's prefix.
    return tl::unexpected(ArgumentRefusal{e.what()});
  } catch (...) {
    // A thrown object that isn't a std::exception has no text to pass on.
    return tl::unexpected(ArgumentRefusal{kTaskAborted});
  }
}

// Reads the request's arguments and runs the body the way its row says, on the current thread.
IpcReply run(const Command& command, const App& app, const CommandRequest& request) {
  // Stays null for a command without arguments; such a body ignores it.
  Json args;
  // The bytes check comes before parsing, since a bytes request has no named arguments to read.
  if (request.bytes) {
    if (command.first_key != nullptr) {
      // Refused under the first argument's key, as if that value had been sent in the wrong form.
      // A command without arguments skips this and runs: get_settings with a bytes body still
      // answers the settings.
      return tl::unexpected(bytes_payload_refusal(command.name, command.first_key));
    }
  } else if (command.first_key != nullptr) {
    // Reached only when the row names a key, so args_json isn't even parsed for the other
    // commands. The key also names the argument in the refusal when the text isn't an object: `5`
    // sent to set_quick_search_shortcut is refused for `shortcut`.
    args = LM_TRY(parse_named_args(command.name, command.first_key, request.args_json));
  }
  // On the pool path this thread waits for the reply, which is what lets the lambda borrow `app`
  // and `args` by reference. Waiting is also why such rows go through a task first: run on the
  // main thread, the wait would stop the windows.
  IpcReply reply = command.runs == Runs::kTaskPool
                       ? run_blocking([&] { return command.body(app, args); })
                       : run_guarded(command, app, args);
  // app_error() is null when the failure is an argument refusal, so the null test has to precede
  // the dereference. Exceptions caught by run_guarded became refusals and for that reason don't
  // reach the damage rule either.
  if (!reply && reply.error().app_error() != nullptr &&
      *reply.error().app_error() == AppError::Kind::kDatabase && app.index) {
    // Applied before the reply is returned, so the index has dealt with the error by the time the
    // page hears of it.
    app.index->apply_damage_rule(*reply.error().app_error());
  }
  return reply;
}

// Computes the payload first and then calls `respond` outside the try block. Were the call inside,
// an exception thrown by the responder would be caught and lead to a second answer.
void answer(const Command& command, const App& app, const CommandRequest& request,
            const Respond& respond) {
  IpcPayload payload = [&]() -> IpcPayload {
    try {
      // The try covers what run_guarded doesn't: reading the arguments, the damage rule and the
      // conversion of the reply to text.
      return to_ipc_payload(run(command, app, request));
    } catch (...) {
      // The error side of a payload is JSON text, so the message has to be dumped as a quoted
      // string.
      return tl::unexpected(Json(kTaskAborted).dump());
    }
  }();
  respond(std::move(payload));
}

// The one command whose body is the request's raw bytes, answered outside the table.
constexpr std::string_view kStagePastedImage = "stage_pasted_image";

}  // namespace

bool dispatch(const App& app, CommandRequest& request, Respond& respond) {
  // The lookup comes before anything is moved, which is how a false return leaves the request and
  // the responder intact for the shell.
  const Command* command = find_command(request.name);
  if (command == nullptr) {
    // Inline, like its row would be.
    if (request.name != kStagePastedImage) return false;
    // The bytes are passed on as an optional, so a request sent with named arguments instead gets
    // here too and is answered by stage_pasted_image itself.
    respond(to_ipc_payload(stage_pasted_image(*app.index, request.bytes)));
    return true;
  }
  if (command->runs == Runs::kInline) {
    answer(*command, app, request, respond);
    return true;
  }
  // Should no thread take the task, the responder goes with it unanswered, which the shell's
  // responder turns into a rejection.
  task_pool().submit([command, app, request = std::move(request), respond = std::move(respond)] {
    // Runs on a task thread after dispatch may have returned. The task owns its request, its
    // responder and a copy of App; the row is held by pointer, which static storage keeps valid.
    answer(*command, app, request, respond);
  });
  // Says that the request was taken over, not that it has been answered.
  return true;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& command : kCommands) names.push_back(command.name);
  // Added by hand because this name has no row; without it the list would miss a name that
  // dispatch handles.
  names.push_back(kStagePastedImage);
  return names;
}

}  // namespace lumetra::commands
