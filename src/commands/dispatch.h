// The one door from the pages into the core: the window shell hands every request of either
// window to dispatch, which finds the command by its exact name, reads its arguments, runs its
// body inline, as a task, or as a task whose work runs on the blocking pool, and answers it once.
//
// Thread contract: dispatch is called on the shell's main thread; inline bodies run there during
// the call, tasks on the pools of commands/blocking.h. A Respond may be called on any thread. The
// dispatcher holds no state and takes no lock of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.h"
#include "commands/args.h"

namespace lumetra::commands {

// One request of a page.
struct CommandRequest {
  std::string name;
  std::string args_json = "{}";      // a JSON object of named arguments
  std::optional<std::string> bytes;  // the raw body of a bytes request, instead of arguments
  std::string window;                // the label of the sending window
};

// Takes the one answer of a request: the JSON text of its value, or of its error.
using Respond = std::function<void(IpcPayload)>;

// How a command runs: on the main thread during dispatch, as a task on the task pool, or as a
// task whose body runs on the blocking pool.
enum class Runs { kInline, kTask, kTaskPool };

// Handles `request` when its name is a command: moves the request and `respond` away and answers
// through it exactly once (before returning for an inline command), then returns true. For any
// other name returns false with both untouched; the shell answers "Command NAME not found".
// Argument errors answer the shell's argument texts and run nothing; so do arguments that are not
// one JSON object within the limits of parse_named_args, for a command that takes any. A
// poisoned lock answers its text, from the blocking pool as AppError::Io; any other exception
// answers its text and leaves the process running. A database error of a body first passes the
// damage rule.
bool dispatch(const App& app, CommandRequest& request, Respond& respond);

// The name of every command dispatch handles, in the table's order, stage_pasted_image last.
std::vector<std::string_view> command_names();

}  // namespace lumetra::commands
