/*
 * Answers the pages with JSON about the search model that is loaded. The load, status and unload
 * commands all end in runtime_status_here, which reads the runtime after the command's own work
 * and hands the result to runtime_status_json, whose answer depends on its arguments alone. The
 * text-reading answer takes another path: its check runs as a blocking task, and a failure becomes
 * false.
 */
#include "commands/runtime_commands.h"

#include <filesystem>

#include "commands/blocking.h"

namespace lumetra::commands {
namespace {

const char* device(bool on_accelerator) { return on_accelerator ? "gpu" : "cpu"; }

// The answer of the three commands, for what is loaded on this computer.
settings::Json runtime_status_here(runtime::ModelRuntime& runtime, bool battery_present) {
  return runtime_status_json(runtime.status(), runtime::accelerator_available(), battery_present);
}

}  // namespace

settings::Json runtime_status_json(const std::optional<runtime::LoadedStatus>& status,
                                   bool accelerator_available, bool battery_present) {
  settings::Json json;
  if (!status) {
    // Written as null, not left out, so the answer has the same four keys whether or not a model
    // is loaded.
    json["loaded"] = nullptr;
    json["devices"] = nullptr;
  } else {
    json["loaded"] = settings::to_text(status->variant);
    json["devices"]["text"] = device(status->text_on_accelerator);
    json["devices"]["vision"] = device(status->vision_on_accelerator);
  }
  json["gpuAvailable"] = accelerator_available;
  json["batteryPresent"] = battery_present;
  return json;
}

Result<settings::Json> load_model(runtime::ModelRuntime& runtime,
                                  const settings::SettingsStore& store, bool battery_present) {
  // Copied before the wait for the lock: a variant chosen during that wait is left for the next
  // load.
  const settings::Settings snapshot = store.snapshot();
  const std::filesystem::path data_root = store.data_root();
  {
    // The inner block gives the lock back before the status is read; a failed load returns from
    // within it with the error.
    runtime::ModelRuntime::EmbedderLock lock = runtime.lock_priority();
    LM_TRY(runtime.ensure_embedder(lock, data_root, snapshot.model_variant));
  }
  return runtime_status_here(runtime, battery_present);
}

settings::Json runtime_status(runtime::ModelRuntime& runtime, bool battery_present) {
  return runtime_status_here(runtime, battery_present);
}

settings::Json unload_model(runtime::ModelRuntime& runtime, bool battery_present) {
  runtime.unload();
  return runtime_status_here(runtime, battery_present);
}

settings::Json text_reading_available() {
  return text_reading_answer([]() -> Result<bool> { return true; });
}

settings::Json text_reading_answer(const std::function<Result<bool>()>& check) {
  return run_blocking(check).value_or(false);
}

}  // namespace lumetra::commands
