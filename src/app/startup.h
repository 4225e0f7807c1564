// Start-up: library root, command line, and dispatch to the window or a
// headless mode.
#pragma once

#include "app/startup_options.h"
#include "support/result.h"

#include <span>
#include <string>

namespace app {

// Everything from the library root to the closed window (or the finished
// headless mode). `args` are the arguments after the program name.
Result<void> run(std::span<std::string const> args);

// The process entry: runs, and turns a failure into one "Error: " line on
// standard error and exit status 1.
int run(int argc, char** argv);

}  // namespace app
