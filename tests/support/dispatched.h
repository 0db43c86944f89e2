// A request sent through the dispatcher as the shell's main thread sends it, and its one answer,
// waited for when the command runs as a task.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.h"
#include "tests/support/poll.h"

namespace lumetra::test {

// The answer of `name` with `args_json`; none when no command has that name or no answer came
// within the tests' patience.
inline std::optional<commands::IpcPayload> dispatched(const commands::App& app, std::string name,
                                                      std::string args_json = "{}") {
  auto answer = std::make_shared<std::promise<commands::IpcPayload>>();
  std::future<commands::IpcPayload> outcome = answer->get_future();
  commands::CommandRequest request{std::move(name), std::move(args_json), std::nullopt, "main"};
  commands::Respond respond = [answer](commands::IpcPayload payload) {
    answer->set_value(std::move(payload));
  };
  if (!commands::dispatch(app, request, respond)) return std::nullopt;
  if (outcome.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
  return outcome.get();
}

}  // namespace lumetra::test
