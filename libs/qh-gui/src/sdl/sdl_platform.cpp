// SDL2 platform.
