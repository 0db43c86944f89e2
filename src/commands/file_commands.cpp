/*
 * Turns the id sent by the page into a path and gives that path to a launcher; the two commands
 * differ just in the launcher they supply, so argument reading, lookup and error mapping are
 * shared.
 */
#include "commands/file_commands.h"

#include "platform/file_opener.h"

namespace lumetra::commands {
namespace {

IpcReply launch_command(std::string_view command, const settings::SettingsStore& settings,
                        index::SearchIndex& index, const Json& args, const FileLauncher& launcher) {
  const int64_t id = LM_TRY(Args(command, args).int64("id"));
  LM_TRY(launch_library_file(settings, index, id, launcher));
  return Json();
}

}  // namespace

Result<void> launch_library_file(const settings::SettingsStore& settings, index::SearchIndex& index,
                                 int64_t id, const FileLauncher& launcher) {
  const std::filesystem::path path = LM_TRY(index.locate_file(settings, id));
  Result<void> launched = launcher(path);
  // These two kinds pass through unchanged because they describe the desktop, not the file. A
  // launcher error of another kind, for example a kIo, falls to the return below and becomes
  // kFileMissing.
  if (launched || launched.error() == AppError::Kind::kNoApplication ||
      launched.error() == AppError::Kind::kNoFileManager) {
    return launched;
  }
  return fail(AppError::Kind::kFileMissing);
}

IpcReply open_file(const settings::SettingsStore& settings, index::SearchIndex& index,
                   const Json& args) {
  return launch_command("open_file", settings, index, args, &platform::open_with_default_app);
}

IpcReply reveal_file(const settings::SettingsStore& settings, index::SearchIndex& index,
                     const Json& args) {
  return launch_command("reveal_file", settings, index, args, &platform::reveal_in_file_manager);
}

}  // namespace lumetra::commands
