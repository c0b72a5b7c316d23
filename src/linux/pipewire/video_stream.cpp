/*
 * Runs a PipeWire client inside the GLib main context and consumes one raw video stream through
 * it. PipeWireConnection::connect builds a PipeWire loop, wraps the loop's descriptor in a GSource
 * so the GLib main loop dispatches it, then creates a context and a core; VideoStream creates its
 * stream on that core, so all stream callbacks run from that dispatch. The stream offers four
 * 32-bit pixel formats, answers the negotiated format with its buffer and metadata wishes, and
 * keeps only the newest usable buffer out of the pool. copy_latest turns that held buffer into an
 * owned, cropped copy in blue, green, red, unused order, and the connection must exist before any
 * stream and outlive it.
 */
#include "linux/pipewire/video_stream.h"

#include <glib.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

// PipeWire's inline functions and the SPA pod builders are C macros built on
// compound literals and statement expressions, which expand in this file.
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

namespace vesk::linux_ui {
namespace {

// pw_init once per process; it is cheap and never undone.
void init_pipewire() {
  // A function-local static is initialized exactly once, even if the first calls race, so pw_init
  // runs at most once per process.
  static const bool done = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// The PipeWire loop as a source of the GLib main context: dispatched when its
// descriptor is readable, never polled otherwise.
struct LoopSource {
  // GSource has to be the first member: GLib allocates the whole struct from the size given to
  // g_source_new and returns it as a GSource*, which dispatch_loop casts back.
  GSource base;
  pw_loop* loop;
};

// Runs one non-blocking iteration (timeout 0) of the PipeWire loop to handle whatever woke the
// descriptor; G_SOURCE_CONTINUE keeps the source attached.
gboolean dispatch_loop(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<LoopSource*>(source);
  pw_loop_iterate(s->loop, 0);
  return G_SOURCE_CONTINUE;
}

// Only dispatch is set: with no prepare or check function, the source fires solely through the
// descriptor added in connect.
GSourceFuncs kLoopSourceFuncs = {nullptr, nullptr, dispatch_loop, nullptr, nullptr, nullptr};

}  // namespace

struct PipeWireConnection::Impl {
  pw_loop* loop = nullptr;
  GSource* source = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  std::function<void(std::string)> failed;
  bool reported = false;

  // Tears down in reverse order of creation, core and its listener first, then context, then the
  // GSource so GLib stops dispatching the loop, and the loop last after leaving it; each step is
  // skipped when connect stopped before that object existed.
  ~Impl() {
    if (core) {
      spa_hook_remove(&core_listener);
      pw_core_disconnect(core);
    }
    if (context) pw_context_destroy(context);
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (loop) {
      pw_loop_leave(loop);
      pw_loop_destroy(loop);
    }
  }

  // reported lets failed run at most once; a null message falls back to the text for the error
  // code res.
  static void on_error(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    // Only the core's own errors end the connection (a broken pipe: the
    // daemon went away); a stream's errors reach the stream.
    if (id != PW_ID_CORE || self->reported) return;
    self->reported = true;
    if (self->failed) self->failed(message ? message : spa_strerror(res));
  }
};

// Returns nullptr on failure, closing fd itself when the loop or context cannot be made.
// pw_loop_enter here is paired with pw_loop_leave in ~Impl.
std::unique_ptr<PipeWireConnection> PipeWireConnection::connect(std::function<void(std::string)> failed, int fd) {
  init_pipewire();
  auto impl = std::make_unique<Impl>();
  impl->failed = std::move(failed);
  impl->loop = pw_loop_new(nullptr);
  if (!impl->loop) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  pw_loop_enter(impl->loop);
  impl->source = g_source_new(&kLoopSourceFuncs, sizeof(LoopSource));
  reinterpret_cast<LoopSource*>(impl->source)->loop = impl->loop;
  // Error and hang-up conditions on the descriptor dispatch the loop as well as readability.
  g_source_add_unix_fd(impl->source, pw_loop_get_fd(impl->loop),
                       static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
  // A null context means the default GLib main context, the one the main thread runs.
  g_source_attach(impl->source, nullptr);
  impl->context = pw_context_new(impl->loop, nullptr, 0);
  if (!impl->context) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // With a portal's descriptor the core talks over that socket; otherwise pw_context_connect finds
  // the session's daemon.
  impl->core = fd >= 0 ? pw_context_connect_fd(impl->context, fd, nullptr, 0)
                       : pw_context_connect(impl->context, nullptr, 0);
  if (!impl->core) return nullptr;
  // Static, so the table outlives every listener; all connections share it and tell themselves
  // apart by the impl.get() data pointer.
  static const pw_core_events events = {
      .version = PW_VERSION_CORE_EVENTS,
      .error = &Impl::on_error,
  };
  pw_core_add_listener(impl->core, &impl->core_listener, &events, impl.get());
  // Read before impl is moved into the connection, after which impl is empty.
  pw_core* core = impl->core;
  auto connection = std::unique_ptr<PipeWireConnection>(new PipeWireConnection(std::move(impl)));
  connection->core_ = core;
  return connection;
}

PipeWireConnection::PipeWireConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWireConnection::~PipeWireConnection() = default;

struct VideoStream::Impl {
  pw_stream* stream = nullptr;
  spa_hook listener{};
  Events events;
  // Meaningful only while negotiated is true.
  spa_video_info_raw format{};
  bool negotiated = false;
  pw_buffer* held = nullptr;  // the newest frame, kept out of the pool
  // Counts frames that passed usable and became held; unusable buffers are not counted.
  std::uint64_t frames = 0;
  bool reported = false;

  // The held buffer goes back to the stream before the listener is removed and the stream
  // destroyed.
  ~Impl() {
    if (stream) {
      if (held) pw_stream_queue_buffer(stream, held);
      spa_hook_remove(&listener);
      pw_stream_destroy(stream);
    }
  }

  void fail(std::string why) {
    if (reported) return;
    reported = true;
    if (events.failed) events.failed(std::move(why));
  }

  // Both ERROR and UNCONNECTED report; fail's flag keeps only the first, so an error followed by
  // disconnection yields one message.
  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR) self->fail(error ? error : "stream error");
    if (state == PW_STREAM_STATE_UNCONNECTED) self->fail("stream ended");
  }

  // Runs on each format negotiation: a null pod or a non-Format param is ignored, an unparsable
  // one leaves the old format in place, otherwise the raw-video info is stored and the buffer and
  // metadata wishes are sent back.
  static void on_param(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->format = info;
    self->negotiated = true;
    // A new size comes with new buffers: the held one is gone with the old.
    self->held = nullptr;

    // The three objects below are built one after another into this one buffer.
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[3];
    // Shared memory only: the pixels are read by the processor.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 3, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Header metadata carries the corrupted flag that usable checks.
    params[1] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                   SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                   SPA_POD_Int(sizeof(spa_meta_header))));
    // Crop metadata gives the region copy_latest cuts out.
    params[2] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                   SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                                   SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(self->stream, params, 3);
  }

  // Clearing held here means a removed buffer is never queued back or read by copy_latest.
  static void on_remove_buffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<Impl*>(data);
    if (self->held == buffer) self->held = nullptr;
  }

  // A buffer counts only if its first data plane is mapped, has a chunk with a nonzero size, and
  // neither chunk nor header is flagged corrupted; a buffer without a header passes that last
  // test.
  static bool usable(const pw_buffer* b) {
    const spa_buffer* sb = b->buffer;
    if (sb->n_datas < 1 || !sb->datas[0].data || !sb->datas[0].chunk) return false;
    if (sb->datas[0].chunk->size == 0 || (sb->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header)));
    return !header || !(header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
  }

  static void on_process(void* data) {
    auto* self = static_cast<Impl*>(data);
    // Only the newest of the waiting buffers matters; the rest go back.
    pw_buffer* newest = nullptr;
    // Each newer buffer sends the previous one back: with A, B and C waiting, A is queued when B
    // comes and B when C comes, leaving C.
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
      if (newest) pw_stream_queue_buffer(self->stream, newest);
      newest = b;
    }
    if (!newest) return;
    // An unusable newest buffer is returned while the previous held one stays, so copy_latest
    // keeps serving the last good frame.
    if (!usable(newest)) {
      pw_stream_queue_buffer(self->stream, newest);
      return;
    }
    // The old frame is given back only once the new one is known good, so at most one buffer is
    // held.
    if (self->held) pw_stream_queue_buffer(self->stream, self->held);
    self->held = newest;
    ++self->frames;
    if (self->events.frame) self->events.frame();
  }
};

// If any setup step fails the stream stays null, which ok() reports; no failed event is sent for
// that.
VideoStream::VideoStream(PipeWireConnection& connection, std::uint32_t node, Events events)
    : impl_(std::make_unique<Impl>()) {
  impl_->events = std::move(events);
  impl_->stream = pw_stream_new(connection.core(), "vesk-screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!impl_->stream) return;
  static const pw_stream_events stream_events = {
      .version = PW_VERSION_STREAM_EVENTS,
      .state_changed = &Impl::on_state,
      .param_changed = &Impl::on_param,
      .remove_buffer = &Impl::on_remove_buffer,
      .process = &Impl::on_process,
  };
  pw_stream_add_listener(impl_->stream, &impl_->listener, &stream_events, impl_.get());

  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  // The offer prefers 1280x800 at 30 fps but accepts 1x1 up to 16384x16384 and 0 to 360 fps,
  // leaving the real size to the producer.
  const spa_rectangle min_size = SPA_RECTANGLE(1, 1);
  const spa_rectangle max_size = SPA_RECTANGLE(16384, 16384);
  const spa_rectangle default_size = SPA_RECTANGLE(1280, 800);
  const spa_fraction min_rate = SPA_FRACTION(0, 1);
  const spa_fraction max_rate = SPA_FRACTION(360, 1);
  // In an enum choice the first value is the default, so BGRx appears twice and the count 5 covers
  // it plus four alternatives.
  const spa_fraction default_rate = SPA_FRACTION(30, 1);
  // No modifiers offered, so the producer stays with shared memory.
  const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &min_rate, &max_rate)));
  // AUTOCONNECT links to node; MAP_BUFFERS maps memfd buffers so d.data is readable in usable and
  // copy_latest. On failure the stream is destroyed here and ok() turns false.
  const int r = pw_stream_connect(impl_->stream, PW_DIRECTION_INPUT, node,
                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                  &format, 1);
  if (r < 0) {
    pw_stream_destroy(impl_->stream);
    impl_->stream = nullptr;
  }
}

VideoStream::~VideoStream() = default;

bool VideoStream::ok() const { return impl_->stream != nullptr; }

std::uint64_t VideoStream::frames() const { return impl_->frames; }

std::optional<platform::Pixels> VideoStream::copy_latest() const {
  const pw_buffer* held = impl_->held;
  if (!held || !impl_->negotiated) return std::nullopt;
  const spa_buffer* sb = held->buffer;
  const spa_data& d = sb->datas[0];
  const int full_width = static_cast<int>(impl_->format.size.width);
  const int full_height = static_cast<int>(impl_->format.size.height);
  // A stride of zero or less falls back to tightly packed rows, e.g. 1280 wide gives 5120 bytes.
  const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride)
                                                 : static_cast<std::size_t>(full_width) * 4;
  int x = 0, y = 0, width = full_width, height = full_height;
  // Without valid crop metadata the whole frame is used.
  if (const auto* crop = static_cast<const spa_meta_region*>(
          spa_buffer_find_meta_data(sb, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      crop && spa_meta_region_is_valid(crop)) {
    x = crop->region.position.x;
    y = crop->region.position.y;
    width = static_cast<int>(crop->region.size.width);
    height = static_cast<int>(crop->region.size.height);
  }
  // A crop region outside the frame is the producer's mistake; the frame
  // itself is still good.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > full_width || y + height > full_height) {
    x = y = 0;
    width = full_width;
    height = full_height;
  }
  // The chunk offset is reduced modulo maxsize, with 1 standing in for a zero maxsize so the
  // modulo never divides by zero.
  const std::size_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
  // Counts to the end of the last copied pixel: a 1920x1080 frame, stride 7680, no crop, offset 0
  // needs 7680*1079 + 1920*4 = 8294400 bytes.
  const std::size_t needed = offset + stride * static_cast<std::size_t>(y + height - 1) +
                             static_cast<std::size_t>(x + width) * 4;
  // Also rejects a zero-sized negotiated format, which the crop fallback cannot repair.
  if (width <= 0 || height <= 0 || needed > d.maxsize) return std::nullopt;

  // RGB-ordered formats swap bytes 0 and 2: R,G,B,A of 10,20,30,255 becomes 30,20,10,255; BGR
  // formats copy each row with one memcpy.
  const bool swap = impl_->format.format == SPA_VIDEO_FORMAT_RGBx || impl_->format.format == SPA_VIDEO_FORMAT_RGBA;
  // The vector is shared so that it lives as long as the Pixels' owner.
  auto owned = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
  const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
  for (int row = 0; row < height; ++row) {
    // Row y+row of the source, starting x pixels in; the destination rows are packed with no
    // padding.
    const std::uint8_t* from = src + stride * static_cast<std::size_t>(y + row) + static_cast<std::size_t>(x) * 4;
    std::uint8_t* to = owned->data() + static_cast<std::size_t>(row) * width * 4;
    if (!swap) {
      std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
    } else {
      for (int col = 0; col < width; ++col) {
        to[col * 4 + 0] = from[col * 4 + 2];
        to[col * 4 + 1] = from[col * 4 + 1];
        to[col * 4 + 2] = from[col * 4 + 0];
        to[col * 4 + 3] = from[col * 4 + 3];
      }
    }
  }
  platform::Pixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.stride = static_cast<std::size_t>(width) * 4;
  pixels.data = owned->data();
  pixels.owner = owned;
  return pixels;
}

}  // namespace vesk::linux_ui
