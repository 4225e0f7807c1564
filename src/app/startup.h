// Start-up: library root, command line, and dispatch to the window or a
// headless mode.
#pragma once

namespace app {

int run(int argc, char** argv);

}  // namespace app
