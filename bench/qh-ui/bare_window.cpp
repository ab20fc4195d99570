// The yardstick of the start-up benchmark: a bare SDL window of the splash's
// size that presents one cleared OpenGL 3.3 frame, then exits. With
// "stay W H" it is W × H and stays open until it is closed or ended, for
// the main window benchmark's memory yardstick.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool stay = argc == 4 && std::strcmp(argv[1], "stay") == 0;
  const int width = stay ? std::atoi(argv[2]) : 400;
  const int height = stay ? std::atoi(argv[3]) : 500;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    std::fprintf(stderr, "no window: %s\n", SDL_GetError());
    return 1;
  }
  glClearColor(10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(window);
  for (SDL_Event e; stay && SDL_WaitEvent(&e) != 0 && e.type != SDL_QUIT;) {
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
