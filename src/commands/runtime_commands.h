// The bodies of the runtime's IPC commands: loading the chosen search model ahead of a search,
// what is loaded, and unloading it, each answering the pages' RuntimeStatus; and whether text can
// be read in images, which the settings page asks before it offers that switch.
//
// Thread contract: every function may run on any thread; ModelRuntime serialises them behind its
// embedder lock (load_model waits with interactive priority).
#pragma once

#include <functional>
#include <optional>

#include "base/result.h"
#include "runtime/model_runtime.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace lumetra::commands {

// The pages' RuntimeStatus: {"loaded": variant or null, "devices": {"text","vision"} or null,
// "gpuAvailable": whether a graphics card can be used on this computer at all, "batteryPresent":
// whether the computer has a battery, without which the battery switch has nothing to do}.
settings::Json runtime_status_json(const std::optional<runtime::LoadedStatus>& status,
                                   bool accelerator_available, bool battery_present);

// Each answers the status with `battery_present` as the computer's (App::battery_present).
// load_model: loads the `modelVariant` setting with priority and answers the status. Errors: as
// for ModelRuntime::ensure_embedder.
Result<settings::Json> load_model(runtime::ModelRuntime& runtime,
                                  const settings::SettingsStore& store, bool battery_present);
// runtime_status: what is loaded. Never fails.
settings::Json runtime_status(runtime::ModelRuntime& runtime, bool battery_present);
// unload_model: unloads and answers the (empty) status. Never fails.
settings::Json unload_model(runtime::ModelRuntime& runtime, bool battery_present);

// text_reading_available: the JSON boolean true, produced by a blocking task (text reading is
// built in). Never fails: a task that fails answers false.
settings::Json text_reading_available();
// The same answer from `check` run as the blocking task: its value, or false when it returns an
// error or throws.
settings::Json text_reading_answer(const std::function<Result<bool>()>& check);

}  // namespace lumetra::commands
