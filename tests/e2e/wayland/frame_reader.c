/* Reads one frame of a screen-cast stream, as a portal client would: from the PipeWire remote
 * the portal opened (an inherited fd) and the stream's node, in shared memory.
 *   frame_reader <fd> <node id> [x,y ...]
 * Prints "<width> <height>" and then "r,g,b" of each pixel asked for; fails when no frame
 * comes within 20 seconds. Used by wayland_session_test.py to see the desktop's casts work. */
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <stdio.h>
#include <stdlib.h>

struct reader {
  struct pw_main_loop *loop;
  struct pw_stream *stream;
  struct spa_video_info_raw format;
  int argc;
  char **argv;
  int status;
};

static void on_param_changed(void *data, uint32_t id, const struct spa_pod *param) {
  struct reader *r = data;
  if (!param || id != SPA_PARAM_Format) return;
  spa_format_video_raw_parse(param, &r->format);
  uint8_t storage[256];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const struct spa_pod *buffers = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  pw_stream_update_params(r->stream, &buffers, 1);
}

/* Byte offsets of red, green and blue in a pixel of the formats we offer. */
static int channels(uint32_t format, int rgb[3]) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: case SPA_VIDEO_FORMAT_BGRA: rgb[0] = 2; rgb[1] = 1; rgb[2] = 0; return 1;
    case SPA_VIDEO_FORMAT_RGBx: case SPA_VIDEO_FORMAT_RGBA: rgb[0] = 0; rgb[1] = 1; rgb[2] = 2; return 1;
    case SPA_VIDEO_FORMAT_xRGB: case SPA_VIDEO_FORMAT_ARGB: rgb[0] = 1; rgb[1] = 2; rgb[2] = 3; return 1;
    case SPA_VIDEO_FORMAT_xBGR: case SPA_VIDEO_FORMAT_ABGR: rgb[0] = 3; rgb[1] = 2; rgb[2] = 1; return 1;
    default: return 0;
  }
}

static void on_process(void *data) {
  struct reader *r = data;
  struct pw_buffer *b = pw_stream_dequeue_buffer(r->stream);
  if (!b) return;
  struct spa_data *d = &b->buffer->datas[0];
  int rgb[3];
  if (r->status != 0 && d->data && d->chunk->size > 0 && !(d->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) &&
      channels(r->format.format, rgb)) {
    uint32_t width = r->format.size.width, height = r->format.size.height;
    printf("%u %u", width, height);
    const uint8_t *pixels = (const uint8_t *)d->data + d->chunk->offset;
    for (int i = 3; i < r->argc; ++i) {
      unsigned x = 0, y = 0;
      if (sscanf(r->argv[i], "%u,%u", &x, &y) != 2 || x >= width || y >= height) continue;
      const uint8_t *p = pixels + (size_t)y * d->chunk->stride + 4 * x;
      printf(" %u,%u,%u", p[rgb[0]], p[rgb[1]], p[rgb[2]]);
    }
    printf("\n");
    r->status = 0;
    pw_main_loop_quit(r->loop);
  }
  pw_stream_queue_buffer(r->stream, b);
}

static void on_state_changed(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error) {
  (void)old;
  fprintf(stderr, "stream %s%s%s\n", pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
  if (state == PW_STREAM_STATE_ERROR) pw_main_loop_quit(((struct reader *)data)->loop);
}

static void on_timeout(void *data, uint64_t expirations) {
  (void)expirations;
  fprintf(stderr, "no frame\n");
  pw_main_loop_quit(((struct reader *)data)->loop);
}

static const struct pw_stream_events events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: frame_reader <fd> <node id> [x,y ...]\n");
    return 2;
  }
  struct reader r = {.argc = argc, .argv = argv, .status = 1};
  pw_init(&argc, &argv);
  r.loop = pw_main_loop_new(NULL);
  struct pw_loop *loop = pw_main_loop_get_loop(r.loop);
  struct pw_context *context = pw_context_new(loop, NULL, 0);
  struct pw_core *core = pw_context_connect_fd(context, atoi(argv[1]), NULL, 0);
  if (!core) {
    fprintf(stderr, "cannot use the PipeWire remote\n");
    return 1;
  }
  r.stream = pw_stream_new(core, "mirabeam-frame-reader",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", NULL));
  struct spa_hook listener;
  pw_stream_add_listener(r.stream, &listener, &events, &r);

  uint8_t storage[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const struct spa_pod *format = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                                      SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                                      SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                                                      SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR,
                                                      SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1280, 720), &SPA_RECTANGLE(1, 1),
                                                             &SPA_RECTANGLE(8192, 8192)),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(30, 1), &SPA_FRACTION(0, 1),
                                                                 &SPA_FRACTION(1000, 1)));
  int result = pw_stream_connect(r.stream, PW_DIRECTION_INPUT, (uint32_t)atoi(argv[2]),
                                 PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, &format, 1);
  if (result < 0) {
    fprintf(stderr, "cannot connect the stream: %s\n", spa_strerror(result));
    return 1;
  }
  struct spa_source *timer = pw_loop_add_timer(loop, on_timeout, &r);
  struct timespec twenty_seconds = {20, 0};
  pw_loop_update_timer(loop, timer, &twenty_seconds, NULL, false);
  pw_main_loop_run(r.loop);
  pw_stream_destroy(r.stream);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(r.loop);
  pw_deinit();
  return r.status;
}
