/* Rasterises SVG files to PNG with SDL2_image's SVG reader, the rasteriser
 * the interface draws its icons with, so the contact sheet shows what the
 * launcher will show.
 *
 * Usage: svg_to_png SIZE IN.svg OUT.png [IN.svg OUT.png ...]
 * Exits non-zero when a file cannot be read or rasterised. */
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    fprintf(stderr, "usage: %s SIZE IN.svg OUT.png [IN.svg OUT.png ...]\n", argv[0]);
    return 2;
  }
  int size = atoi(argv[1]);
  int status = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    SDL_RWops *in = SDL_RWFromFile(argv[i], "rb");
    SDL_Surface *s = in ? IMG_LoadSizedSVG_RW(in, size, size) : NULL;
    if (in) SDL_RWclose(in);
    if (!s || IMG_SavePNG(s, argv[i + 1]) != 0) {
      fprintf(stderr, "%s: %s\n", argv[i], IMG_GetError());
      status = 1;
    }
    if (s) SDL_FreeSurface(s);
  }
  return status;
}
