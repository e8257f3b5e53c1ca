/* Preloaded into xdg-desktop-portal-wlr by the Wayland test session (wayland_session.py).
 *
 * Without a GPU the compositor renders with pixman and offers screencopy frames in shared
 * memory only, but portal-wlr 0.7 gives up on a frame that announces no DMA-BUF format.
 * Here every shared-memory `buffer` event of a zwlr_screencopy_frame_v1 is followed by a
 * `linux_dmabuf` event of the same format and size; portal-wlr then finds no usable DMA-BUF
 * allocator and streams the shared-memory buffers. Test machines only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

/* libwayland-client's own functions, declared here rather than taken from its headers so
 * that the shim needs nothing to build but a C compiler. */
struct wl_proxy;
extern const void *wl_proxy_get_listener(struct wl_proxy *proxy);
extern const char *wl_proxy_get_class(struct wl_proxy *proxy);  /* its interface's name */

typedef void (*buffer_event)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                             uint32_t height, uint32_t stride);
typedef void (*dmabuf_event)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                             uint32_t height);

/* zwlr_screencopy_frame_v1's events in protocol order: buffer, flags, ready, failed,
 * damage, linux_dmabuf, buffer_done. */
enum { BUFFER, LINUX_DMABUF = 5, EVENTS = 7 };

struct listener {
  void (*events[EVENTS])(void);  /* first: libwayland calls through this */
  const struct listener *original;
};

static struct listener listeners[8];  /* one per distinct listener of the program */

static uint32_t drm_fourcc(uint32_t shm_format) {
  if (shm_format == 0) return 0x34325241;  /* ARGB8888 -> 'AR24' */
  if (shm_format == 1) return 0x34325258;  /* XRGB8888 -> 'XR24' */
  return shm_format;                       /* the other wl_shm codes are DRM fourccs */
}

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
  const struct listener *original = ((const struct listener *)wl_proxy_get_listener(frame))->original;
  ((buffer_event)original->events[BUFFER])(data, frame, format, width, height, stride);
  if (original->events[LINUX_DMABUF])
    ((dmabuf_event)original->events[LINUX_DMABUF])(data, frame, drm_fourcc(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
  static int (*real)(struct wl_proxy *, void (**)(void), void *);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
    return real(proxy, implementation, data);
  const struct listener *original = (const struct listener *)implementation;
  for (unsigned i = 0; i < sizeof listeners / sizeof *listeners; ++i) {
    struct listener *l = &listeners[i];
    if (!l->original) {
      memcpy(l->events, implementation, sizeof l->events);
      l->events[BUFFER] = (void (*)(void))on_buffer;
      l->original = original;
    }
    if (l->original == original) return real(proxy, l->events, data);
  }
  return real(proxy, implementation, data);  /* more listeners than expected: as it was */
}
