// Lumetra's entry point.
#include "shell/run.h"

int main(int argc, char** argv) { lumetra::shell::run(argc, argv); }
