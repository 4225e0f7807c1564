// A hidden SDL window with an OpenGL 3.3 core context, current on the
// thread that made it. Without a display or GL 3.3, `context` stays null and
// the test skips.
#pragma once

#include <SDL.h>

#include <cstdlib>

namespace test_support {

struct HiddenGlWindow {
    SDL_Window* window { nullptr };
    SDL_GLContext context { nullptr };

    explicit HiddenGlWindow(char const* title = "hidden") {
        if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow(title, 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
        if (context && SDL_GL_MakeCurrent(window, context) != 0) {
            SDL_GL_DeleteContext(context);
            context = nullptr;
        }
    }
    ~HiddenGlWindow() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    HiddenGlWindow(HiddenGlWindow const&) = delete;
    HiddenGlWindow& operator=(HiddenGlWindow const&) = delete;
};

}  // namespace test_support
