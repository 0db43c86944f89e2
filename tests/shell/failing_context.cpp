// The program with a context builder that fails, for the start-up failure check.
#include "shell/run.h"

int main(int argc, char** argv) {
  lumetra::shell::run(argc, argv, [](const lumetra::shell::AssetTable&)
                                      -> lumetra::Result<lumetra::shell::AppContext> {
    return tl::unexpected(lumetra::AppError::shell("no context in this build"));
  });
}
