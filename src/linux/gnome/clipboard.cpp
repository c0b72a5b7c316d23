/*
 * Carries a paste through mutter's remote-desktop clipboard as a chain of asynchronous steps that
 * step_ tracks. paste() arms a time limit. ensure_enabled() enables the clipboard once per session
 * generation and subscribes to owner and transfer signals. save_next() reads the current owner's
 * types one at a time into saved_, and offer() claims the selection with the text types and then
 * sends the shortcut. Mutter asks for the data with SelectionTransfer, and transfer() writes the
 * matching offered_ bytes into the descriptor it gets, which ends a waiting paste; restore() later
 * offers the saved bytes again.
 */
#include "linux/gnome/clipboard.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>

#include <utility>

namespace vesk::linux_ui {
namespace {

// The text types apps ask for, Wayland's and X11's (through Xwayland).
const std::vector<std::string>& text_types() {
  static const std::vector<std::string> types = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                                 "TEXT"};
  return types;
}

// Larger contents (a copied picture) are not kept: reading them would hold up
// typing, and the desktop keeps its own copy of the text types anyway.
constexpr gsize kMaxSaved = 4 * 1024 * 1024;

// Builds the single (a{sv}) argument of SetSelection, whose only option is "mime-types" listing
// `types` in order; both builders are consumed by g_variant_builder_end and g_variant_new, so
// nothing is cleared here.
GVariant* mime_types_option(const std::vector<std::string>& types) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& t : types) g_variant_builder_add(&list, "s", t.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&list));
  return g_variant_new("(a{sv})", &options);
}

// Drops this map's one reference to each value and empties it, so the map can be refilled without
// leaking bytes.
void free_all(std::map<std::string, GBytes*>& m) {
  for (auto& [_, b] : m) g_bytes_unref(b);
  m.clear();
}

// The descriptor a reply of the form (h) carries, or -1.
int reply_fd(GVariant* reply, GUnixFDList* fds) {
  if (!reply || !fds) return -1;
  gint32 handle = -1;
  // handle is an index into fds, not a descriptor itself.
  g_variant_get(reply, "(h)", &handle);
  // g_unix_fd_list_get returns a duplicate that the caller owns, or -1 on failure; callers hand it
  // to a stream that closes it.
  return g_unix_fd_list_get(fds, handle, nullptr);
}

}  // namespace

GnomeClipboard::GnomeClipboard(EventLoop& loop, GnomeRemoteSession& session) : loop_(loop), session_(session) {}

// The limit timer is cancelled so it does not stay scheduled; each map entry holds one GBytes
// reference to drop.
GnomeClipboard::~GnomeClipboard() {
  if (limit_) loop_.cancel(limit_);
  free_all(offered_);
  if (saved_) free_all(*saved_);
}

void GnomeClipboard::ensure_enabled(std::function<void(bool)> then) {
  // Already enabled for this session generation, and that generation's subscriptions still stand,
  // so `then` runs at once; after a reopen the generation differs and everything is set up again.
  if (enabled_generation_ == session_.generation()) return then(true);
  std::weak_ptr<int> alive = alive_;
  // The handlers are registered before EnableClipboard goes out, so no owner change or transfer
  // after enabling is missed; on_session_signal subscribes only while the session is open.
  session_.on_session_signal("SelectionOwnerChanged", [this, alive](GVariant* params) {
    if (!alive.lock()) return;
    GVariant* options = nullptr;
    g_variant_get(params, "(@a{sv})", &options);
    gboolean ours = FALSE;
    // ours stays FALSE when the option is absent, so an unstated owner counts as someone else.
    g_variant_lookup(options, "session-is-owner", "b", &ours);
    if (!ours) {
      owner_types_.clear();
      owner_known_ = true;
      const char** types = nullptr;
      // ^a&s yields a newly allocated array of strings borrowed from options, so only the array
      // itself is freed.
      if (g_variant_lookup(options, "mime-types", "^a&s", &types)) {
        for (const char** t = types; t && *t; ++t) owner_types_.emplace_back(*t);
        g_free(types);
      }
      // Someone else owns the clipboard now; what we offered is gone.
      free_all(offered_);
    }
    g_variant_unref(options);
  });
  session_.on_session_signal("SelectionTransfer", [this, alive](GVariant* params) {
    if (!alive.lock()) return;
    const char* mime = nullptr;
    guint32 serial = 0;
    // &s borrows the string from params, which lives through this call; transfer copies it into a
    // std::string.
    g_variant_get(params, "(&su)", &mime, &serial);
    transfer(mime, serial);
  });
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Captured so that a reply arriving after a reopen records the generation it was sent in, and
  // the next paste enables again.
  const std::uint64_t generation = session_.generation();
  session_.call_session("EnableClipboard", g_variant_new("(a{sv})", &options),
                        [this, alive, generation, then = std::move(then)](GVariant* reply, GUnixFDList*) {
                          if (!alive.lock()) return;
                          // A failed call leaves enabled_generation_ unchanged, so the next paste
                          // tries again.
                          if (reply) enabled_generation_ = generation;
                          then(reply != nullptr);
                        });
}

void GnomeClipboard::paste(std::string text, std::function<void()> shortcut) {
  pasting_ = std::move(text);
  shortcut_ = std::move(shortcut);
  step_ = Step::enabling;
  std::weak_ptr<int> alive = alive_;
  // The limit covers enabling, saving and offering as well as the app's read; when it fires,
  // finish_paste makes busy() false whatever step was reached.
  limit_ = loop_.schedule(kPasteLimit, [this, alive] {
    if (!alive.lock()) return;
    limit_ = 0;
    finish_paste();
  });
  ensure_enabled([this, alive](bool ok) {
    // The limit may already have ended this paste and set step_ to idle; a late answer then does
    // nothing.
    if (!alive.lock() || step_ != Step::enabling) return;
    if (!ok) return finish_paste();
    auto offer_text = [this] {
      step_ = Step::offering;
      // Each text type gets its own copy of pasting_, so transfer can answer whichever type the
      // app asks for.
      free_all(offered_);
      for (const auto& t : text_types())
        offered_[t] = g_bytes_new(pasting_.data(), pasting_.size());
      offer(text_types());
    };
    // Saving happens once between restore() calls, so a later paste in the same action does not
    // save over the content kept from before the first one.
    if (saved_) return offer_text();
    // What to keep: everything the owner offers, or, when mutter has not
    // said, the text types.
    step_ = Step::saving;
    // Example: a known owner offering image/png and text/plain gets those two types read; before
    // any SelectionOwnerChanged, the five text types are tried.
    to_save_ = owner_known_ ? owner_types_ : text_types();
    // Created empty before reading, so every read lands in it and a later paste sees saving as
    // done even if each read fails.
    saved_.emplace();
    save_next(0, offer_text);
  });
}

// Reads to_save_ from index to the end with one SelectionRead at a time, then calls `then`; a type
// that cannot be read is skipped.
void GnomeClipboard::save_next(std::size_t index, std::function<void()> then) {
  // The limit or a failure has moved the paste on: the chain stops and `then` is never called.
  if (step_ != Step::saving) return;
  if (index >= to_save_.size()) return then();
  std::weak_ptr<int> alive = alive_;
  const std::string mime = to_save_[index];
  session_.call_session(
      "SelectionRead", g_variant_new("(s)", mime.c_str()),
      [this, alive, index, mime, then = std::move(then)](GVariant* reply, GUnixFDList* fds) mutable {
        if (!alive.lock()) return;
        const int fd = reply_fd(reply, fds);
        // No descriptor for this type: it is skipped rather than ending the save.
        if (fd < 0) return save_next(index + 1, std::move(then));
        // TRUE makes the stream close fd when it is closed.
        GInputStream* in = g_unix_input_stream_new(fd, TRUE);
        GOutputStream* out = g_memory_output_stream_new_resizable();
        struct Read {
          GnomeClipboard* self;
          std::weak_ptr<int> alive;
          std::size_t index;
          std::string mime;
          std::function<void()> then;
          GOutputStream* out;
        };
        g_output_stream_splice_async(
            out, in, static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
            G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              // Read carries the state across the splice and is freed on every path by this
              // unique_ptr.
              std::unique_ptr<Read> r(static_cast<Read*>(data));
              const gssize n = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, nullptr);
              if (!r->alive.lock()) {
                g_object_unref(r->out);
                return;
              }
              GnomeClipboard* self = r->self;
              // Example: a 5 MiB picture exceeds kMaxSaved (4 MiB) and is not kept, nor is a
              // failed read with n < 0; saved_ may also have been reset by restore() meanwhile.
              if (n >= 0 && static_cast<gsize>(n) <= kMaxSaved && self->saved_)
                (*self->saved_)[r->mime] = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(r->out));
              g_object_unref(r->out);
              self->save_next(r->index + 1, std::move(r->then));
            },
            new Read{this, alive, index, mime, std::move(then), out});
        g_object_unref(in);
      });
}

// Claims the selection for `types`; only on success, and only while the paste is still offering,
// does it move to waiting and send the shortcut, so the keys never reach the app before the
// content is in place.
void GnomeClipboard::offer(const std::vector<std::string>& types) {
  std::weak_ptr<int> alive = alive_;
  session_.call_session("SetSelection", mime_types_option(types), [this, alive](GVariant* reply, GUnixFDList*) {
    if (!alive.lock() || step_ != Step::offering) return;
    if (!reply) return finish_paste();
    step_ = Step::waiting;
    if (shortcut_) shortcut_();
  });
}

void GnomeClipboard::transfer(const std::string& mime, std::uint32_t serial) {
  const auto it = offered_.find(mime);
  // The data is referenced now, so a paste ending or restore() replacing offered_ before the write
  // does not free it.
  GBytes* data = it == offered_.end() ? nullptr : g_bytes_ref(it->second);
  // Decided when the request arrives: only a read during the waiting step ends the paste, not a
  // later read of restored content.
  const bool for_paste = step_ == Step::waiting;
  std::weak_ptr<int> alive = alive_;
  session_.call_session(
      "SelectionWrite", g_variant_new("(u)", serial),
      [this, alive, data, serial, for_paste](GVariant* reply, GUnixFDList* fds) {
        const int fd = reply_fd(reply, fds);
        struct Write {
          GnomeClipboard* self;
          std::weak_ptr<int> alive;
          std::uint32_t serial;
          bool for_paste;
          GBytes* data;
        };
        // Tells mutter how the write went and lets go of it.
        static constexpr auto finish = [](Write* w, bool ok) {
          if (w->alive.lock()) {
            w->self->session_.call_session("SelectionWriteDone", g_variant_new("(ub)", w->serial, ok),
                                           [](GVariant*, GUnixFDList*) {});
            if (w->for_paste && w->self->step_ == Step::waiting) w->self->finish_paste();
          }
          if (w->data) g_bytes_unref(w->data);
          delete w;
        };
        auto* w = new Write{this, alive, serial, for_paste, data};
        // Unknown type or no descriptor: the failure is still reported, and a waiting paste still
        // ends.
        if (fd < 0 || !data) return finish(w, false);
        // Written without waiting: the app reads at its own pace.
        GOutputStream* out = g_unix_output_stream_new(fd, TRUE);
        g_output_stream_write_all_async(
            out, g_bytes_get_data(data, nullptr), g_bytes_get_size(data), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user) {
              const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
              // The stream was made with close_fd TRUE, so closing it closes the descriptor and
              // the reading app sees the end of the data.
              g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
              g_object_unref(source);
              finish(static_cast<Write*>(user), ok);
            },
            w);
      });
}

void GnomeClipboard::finish_paste() {
  // std::exchange clears limit_ as it cancels, so a second call cancels nothing.
  if (limit_) loop_.cancel(std::exchange(limit_, 0));
  step_ = Step::idle;
  shortcut_ = nullptr;
}

void GnomeClipboard::restore() {
  if (!saved_) return;
  // saved_ is reset up front, so the next paste saves afresh.
  std::map<std::string, GBytes*> saved = std::move(*saved_);
  saved_.reset();
  // Nothing was saved, or the clipboard was enabled in an earlier session whose subscriptions are
  // gone: the bytes are freed and the clipboard is left as it is.
  if (saved.empty() || enabled_generation_ != session_.generation()) {
    free_all(saved);
    return;
  }
  free_all(offered_);
  // The saved bytes become offered_, so transfer serves them under their own types once
  // SetSelection claims them.
  offered_ = std::move(saved);
  std::vector<std::string> types;
  for (const auto& [t, _] : offered_) types.push_back(t);
  // Idle, so a read of the restored content ends no paste.
  step_ = Step::idle;
  std::weak_ptr<int> alive = alive_;
  session_.call_session("SetSelection", mime_types_option(types), [](GVariant*, GUnixFDList*) {});
}

}  // namespace vesk::linux_ui
