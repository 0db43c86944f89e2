/*
 * Builds paths from the environment, else from the password database, without creating or checking
 * anything on disk.
 */
#include "base/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The XDG rules ignore a variable that is empty or not an absolute path.
Result<fs::path> xdg_dir(const char* variable, const char* fallback_under_home) {
  // The first-character test also rejects an empty value, whose first character is NUL.
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return fs::path(value) / kAppId;
  }
  fs::path home = LM_TRY(home_dir());
  return home / fallback_under_home / kAppId;
}

}  // namespace

Result<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // The record lies in static storage that a later call may overwrite, so its path is copied out.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return fail(AppError::shell("no home folder is known for this user"));
}

Result<fs::path> app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace lumetra
