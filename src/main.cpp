// Thin entry: everything starts in the application shell.
#include "app/startup.h"
#include "support/huge_pages.h"

int main(int argc, char** argv) {
    support::restart_with_huge_pages(argv);
    return app::run(argc, argv);
}
