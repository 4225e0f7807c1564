// Thin entry: everything starts in the application shell.
#include "app/startup.h"

int main(int argc, char** argv) { return app::run(argc, argv); }
