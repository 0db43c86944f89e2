// The per-user folders of the application on a Linux desktop, named after one reverse-DNS
// application id as the XDG base-directory rules place them.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace lumetra {

inline constexpr std::string_view kAppId = "app.lumetra.Lumetra";

// The user's home folder: $HOME, else the one the password database names.
// Errors: AppError::Shell when neither is known.
Result<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME/<app id>, else ~/.config/<app id>: where settings.json lives.
// Errors: AppError::Shell when neither the variable nor a home folder is known.
Result<std::filesystem::path> app_config_dir();

// $XDG_DATA_HOME/<app id>, else ~/.local/share/<app id>: the default data root.
// Errors: as app_config_dir().
Result<std::filesystem::path> app_data_dir();

}  // namespace lumetra
