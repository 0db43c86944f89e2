/*
 * Answers a file dialog from a file named by an environment variable. Each ask is first logged,
 * then the answer file is read, parsed and checked for shape, and the responder is resolved or
 * rejected exactly once on every path that returns true.
 */
#include "shell/dialog_stand_in.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_util.h"

namespace lumetra::shell {
namespace {

using Json = nlohmann::json;

// An empty list passes, as no item breaks the rule.
bool is_answer(const Json& value) {
  if (value.is_null() || value.is_string()) return true;
  if (!value.is_array()) return false;
  for (const Json& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

// A missing title or path is written as JSON null, so all three keys are present in each line.
void note_ask(const std::filesystem::path& answers, const DialogAsk& ask) {
  Json line = {{"action", ask.action},
               {"title", ask.title ? Json(*ask.title) : Json()},
               {"defaultPath", ask.default_path ? Json(*ask.default_path) : Json()}};
  std::ofstream out(answers.string() + ".asked", std::ios::app);
  out << line.dump() << '\n';
}

}  // namespace

bool answer_from_stand_in(const DialogAsk& ask, Responder& responder) {
  const char* variable = std::getenv(kDialogAnswerVariable);
  if (variable == nullptr) return false;
  const std::filesystem::path answers(variable);
  note_ask(answers, ask);
  std::error_code error;
  // With an error code the test does not throw; a failed lookup also counts as absent and answers
  // null.
  if (!std::filesystem::exists(answers, error)) {
    responder.resolve("null");
    return true;
  }
  auto text = read_file(answers);
  if (!text) {
    responder.reject("the test dialog answer can't be read: " + text.error().message());
    return true;
  }
  // With exceptions off, malformed text comes back as a discarded value, which the next test
  // rejects.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !is_answer(value)) {
    responder.reject("the test dialog answer is not a path, a list of paths or null");
    return true;
  }
  responder.resolve(value.dump());
  return true;
}

}  // namespace lumetra::shell
