// Test builds only: the file dialogs answered without a window, for the window tests that drive
// the real program through flows that pick a file. When the variable LUMETRA_TEST_DIALOG_ANSWER
// names a file, every open, save and folder dialog reads that file instead of showing itself:
// its contents, one JSON value (a path, a list of paths, or null for a cancelled dialog), is the
// dialog's answer, and a file that is not there answers null. Each dialog asked is noted as one
// JSON line {"action", "title", "defaultPath"} appended to the file named by the answer file's
// name + ".asked", so a test can see what the page asked for.
//
// Thread contract: main thread only.
#pragma once

#include <optional>
#include <string>

#include "shell/bridge.h"

namespace lumetra::shell {

inline constexpr const char* kDialogAnswerVariable = "LUMETRA_TEST_DIALOG_ANSWER";

struct DialogAsk {
  const char* action;  // "open", "save" or "folder"
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

// Answers `responder` from the stand-in and returns true when kDialogAnswerVariable is set;
// returns false, leaving `responder` alone, otherwise. An answer file that cannot be read, or
// holds anything but a path, a list of paths or null, rejects the call with the reason.
bool answer_from_stand_in(const DialogAsk& ask, Responder& responder);

}  // namespace lumetra::shell
