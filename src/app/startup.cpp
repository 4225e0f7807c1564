#include "app/startup.h"

#include "storage/storage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace app {

int run(int, char** argv) {
    char const* env_root = std::getenv("QUORVEL_LIBRARY_ROOT");
    std::filesystem::path root = env_root ? std::filesystem::path(env_root)
                                          : std::filesystem::absolute(argv[0]).parent_path() / "library";
    auto storage = Storage::open(root);
    if (!storage) {
        std::fprintf(stderr, "Error: %s\n", storage.error().c_str());
        return 1;
    }
    std::printf("Library ready: %s\n", storage->database_path.c_str());
    return 0;
}

}  // namespace app
