/* Reads a screen-cast stream the way Mirabeam's capture negotiates it (video/raw, BGRx, RGBx,
 * BGRA or RGBA, any size, MemPtr or MemFd buffers, mapped, with the VideoCrop meta) and says
 * what came: straight from the PipeWire daemon's socket, as for mutter's own ScreenCast, or
 * from an inherited fd, as for the portal's OpenPipeWireRemote.
 *   frame_dump <socket path | fd> <node id> <seconds> [picture.ppm]
 * Prints "format <name> <width>x<height>" once negotiated, "buffer type=<t> size=<n>
 * stride=<n> crop=<x>,<y>,<w>x<h>" for the first frame, and at the end "frames <n> in
 * <seconds> s" (frames with data, counted for that long); picture.ppm is the last frame. */
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct dump {
  struct pw_main_loop *loop;
  struct pw_stream *stream;
  struct spa_video_info_raw format;
  const char *picture;
  int frames, empty;
  int status;
};

static void on_param_changed(void *data, uint32_t id, const struct spa_pod *param) {
  struct dump *d = data;
  if (!param || id != SPA_PARAM_Format) return;
  spa_format_video_raw_parse(param, &d->format);
  printf("format %s %ux%u\n", spa_debug_type_find_short_name(spa_type_video_format, d->format.format),
         d->format.size.width, d->format.size.height);
  fflush(stdout);
  uint8_t storage[512];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const struct spa_pod *params[2];
  params[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                         SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                                         SPA_POD_Int(sizeof(struct spa_meta_region)));
  pw_stream_update_params(d->stream, params, 2);
}

static int channels(uint32_t format, int rgb[3]) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: case SPA_VIDEO_FORMAT_BGRA: rgb[0] = 2; rgb[1] = 1; rgb[2] = 0; return 1;
    case SPA_VIDEO_FORMAT_RGBx: case SPA_VIDEO_FORMAT_RGBA: rgb[0] = 0; rgb[1] = 1; rgb[2] = 2; return 1;
    default: return 0;
  }
}

static void on_process(void *data) {
  struct dump *d = data;
  struct pw_buffer *b = pw_stream_dequeue_buffer(d->stream);
  if (!b) return;
  struct spa_data *sd = &b->buffer->datas[0];
  if (!sd->data || sd->chunk->size == 0 || (sd->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    d->empty++;
    pw_stream_queue_buffer(d->stream, b);
    return;
  }
  if (d->frames++ == 0) {
    struct spa_meta_region *crop = spa_buffer_find_meta_data(b->buffer, SPA_META_VideoCrop, sizeof *crop);
    const char *type = sd->type == SPA_DATA_MemPtr ? "MemPtr" : sd->type == SPA_DATA_MemFd ? "MemFd"
                       : sd->type == SPA_DATA_DmaBuf ? "DmaBuf" : "other";
    printf("buffer type=%s size=%u stride=%d", type, sd->chunk->size, sd->chunk->stride);
    if (crop && spa_meta_region_is_valid(crop))
      printf(" crop=%d,%d,%ux%u", crop->region.position.x, crop->region.position.y, crop->region.size.width,
             crop->region.size.height);
    else
      printf(" crop=none");
    printf("\n");
    fflush(stdout);
  }
  {
    int rgb[3];
    FILE *f = d->picture && channels(d->format.format, rgb) ? fopen(d->picture, "wb") : NULL;
    if (f) {
      uint32_t w = d->format.size.width, h = d->format.size.height;
      fprintf(f, "P6\n%u %u\n255\n", w, h);
      const uint8_t *pixels = (const uint8_t *)sd->data + sd->chunk->offset;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t *p = pixels + (size_t)y * sd->chunk->stride + 4 * x;
          fputc(p[rgb[0]], f), fputc(p[rgb[1]], f), fputc(p[rgb[2]], f);
        }
      fclose(f);
    }
    d->status = 0;
  }
  pw_stream_queue_buffer(d->stream, b);
}

static void on_state_changed(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error) {
  (void)old;
  fprintf(stderr, "stream %s%s%s\n", pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
  if (state == PW_STREAM_STATE_ERROR) pw_main_loop_quit(((struct dump *)data)->loop);
}

static void on_timeout(void *data, uint64_t expirations) {
  (void)expirations;
  pw_main_loop_quit(((struct dump *)data)->loop);
}

static const struct pw_stream_events events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static int connect_socket(const char *path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
    perror(path);
    return -1;
  }
  return fd;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: frame_dump <socket path | fd> <node id> <seconds> [picture.ppm]\n");
    return 2;
  }
  struct dump d = {.status = 1, .picture = argc > 4 ? argv[4] : NULL};
  int fd = strchr(argv[1], '/') ? connect_socket(argv[1]) : atoi(argv[1]);
  if (fd < 0) return 1;
  pw_init(&argc, &argv);
  d.loop = pw_main_loop_new(NULL);
  struct pw_loop *loop = pw_main_loop_get_loop(d.loop);
  struct pw_context *context = pw_context_new(loop, NULL, 0);
  struct pw_core *core = pw_context_connect_fd(context, fd, NULL, 0);
  if (!core) {
    fprintf(stderr, "cannot use the PipeWire remote\n");
    return 1;
  }
  d.stream = pw_stream_new(core, "mirabeam-frame-dump",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", NULL));
  struct spa_hook listener;
  pw_stream_add_listener(d.stream, &listener, &events, &d);
  uint8_t storage[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const struct spa_pod *format = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                                      SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA,
                                                      SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1280, 720), &SPA_RECTANGLE(1, 1),
                                                             &SPA_RECTANGLE(16384, 16384)),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(30, 1), &SPA_FRACTION(0, 1),
                                                                 &SPA_FRACTION(1000, 1)));
  int result = pw_stream_connect(d.stream, PW_DIRECTION_INPUT, (uint32_t)atoi(argv[2]),
                                 PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, &format, 1);
  if (result < 0) {
    fprintf(stderr, "cannot connect the stream: %s\n", spa_strerror(result));
    return 1;
  }
  struct spa_source *timer = pw_loop_add_timer(loop, on_timeout, &d);
  double seconds = atof(argv[3]);
  struct timespec span = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
  pw_loop_update_timer(loop, timer, &span, NULL, false);
  pw_main_loop_run(d.loop);
  printf("frames %d in %g s (empty buffers %d)\n", d.frames, seconds, d.empty);
  pw_stream_destroy(d.stream);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(d.loop);
  pw_deinit();
  return d.status;
}
