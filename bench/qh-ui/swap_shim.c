/* The bench's frame clock, preloaded into a program under test
 * (LD_PRELOAD=libqh-swap-shim.so QH_SWAP_LOG=file): appends one line per
 * frame the program hands to the X server, "<CLOCK_MONOTONIC ns> <how>
 * <width> <height>", so that a benchmark sees when each window first shows
 * without the program printing anything.
 *
 * SDL_GL_SwapWindow covers drivers that swap; Mesa's software path on X11
 * (llvmpipe, where the framework copies only changed parts of the back
 * buffer) puts each frame with XPutImage or XShmPutImage, logged once per
 * drawable: its first frame, the whole window.
 *
 * Every frame the framework draws starts with SDL_GL_MakeCurrent; there the
 * shim also logs "<ns> frame <busy ns> 0" for the frame before: the wall
 * time since that frame started that the program did not spend waiting in
 * SDL_WaitEventTimeout, that is what the frame took to make (its events,
 * layout, painting and the driver's drawing, which the program waits for). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

typedef struct SDL_Window SDL_Window;

static void log_frame(const char* how, long width, long height) {
  const char* path = getenv("QH_SWAP_LOG");
  if (path == NULL) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  const int n = snprintf(line, sizeof line, "%lld %s %ld %ld\n",
                         (long long)now.tv_sec * 1000000000LL + now.tv_nsec, how, width, height);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}

static long long monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* The frame being made: when it started, and how long the program waited since. */
static long long frame_start_ns = 0;
static long long waited_ns = 0;

int SDL_WaitEventTimeout(void* event, int timeout) {
  static int (*real)(void*, int) = NULL;
  if (real == NULL) real = (int (*)(void*, int))dlsym(RTLD_NEXT, "SDL_WaitEventTimeout");
  const long long start = monotonic_ns();
  const int result = real(event, timeout);
  waited_ns += monotonic_ns() - start;
  return result;
}

int SDL_GL_MakeCurrent(SDL_Window* window, void* context) {
  static int (*real)(SDL_Window*, void*) = NULL;
  if (real == NULL) real = (int (*)(SDL_Window*, void*))dlsym(RTLD_NEXT, "SDL_GL_MakeCurrent");
  const long long now = monotonic_ns();
  if (frame_start_ns != 0) log_frame("frame", (long)(now - frame_start_ns - waited_ns), 0);
  frame_start_ns = now;
  waited_ns = 0;
  return real(window, context);
}

/* Drawables already shown once (a handful of windows per program). */
static pthread_mutex_t seen_lock = PTHREAD_MUTEX_INITIALIZER;
static Drawable seen[64];
static int seen_count = 0;

static int first_put(Drawable d) {
  int first = 1;
  pthread_mutex_lock(&seen_lock);
  for (int i = 0; i < seen_count; ++i)
    if (seen[i] == d) first = 0;
  if (first && seen_count < 64) seen[seen_count++] = d;
  pthread_mutex_unlock(&seen_lock);
  return first;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
  static void (*real)(SDL_Window*) = NULL;
  static void (*size_of)(SDL_Window*, int*, int*) = NULL;
  if (real == NULL) {
    real = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    size_of = (void (*)(SDL_Window*, int*, int*))dlsym(RTLD_NEXT, "SDL_GetWindowSize");
  }
  real(window);
  int w = 0, h = 0;
  if (size_of != NULL) size_of(window, &w, &h);
  log_frame("swap", w, h);
}

int XPutImage(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y, int dest_x, int dest_y,
              unsigned int width, unsigned int height) {
  static int (*real)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned int, unsigned int) = NULL;
  if (real == NULL)
    real = (int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned int, unsigned int))dlsym(
        RTLD_NEXT, "XPutImage");
  const int result = real(display, d, gc, image, src_x, src_y, dest_x, dest_y, width, height);
  if (first_put(d)) {
    XFlush(display);
    log_frame("put", (long)width, (long)height);
  }
  return result;
}

Bool XShmPutImage(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y, int dst_x, int dst_y,
                  unsigned int width, unsigned int height, Bool send_event) {
  static Bool (*real)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned int, unsigned int, Bool) = NULL;
  if (real == NULL)
    real = (Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned int, unsigned int, Bool))dlsym(
        RTLD_NEXT, "XShmPutImage");
  const Bool result = real(display, d, gc, image, src_x, src_y, dst_x, dst_y, width, height, send_event);
  if (first_put(d)) {
    XFlush(display);
    log_frame("put", (long)width, (long)height);
  }
  return result;
}
