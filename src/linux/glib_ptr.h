#pragma once
// Owning handles for the plain GLib values the adapters receive: errors,
// g_free'd strings, variants, byte buffers, URIs, lists, and the boxed types
// of the toolkits built on GLib.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace vesk::linux_ui {

// A deleter that hands the pointer to one C release function, for the many
// GLib-style types whose only cleanup is a single call:
//   using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
template <auto Release>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};

// A counted reference to a boxed value with its own ref/unref pair (WebKit's
// script dialogs and message replies). Copies share the value; the last one
// gone releases it.
template <typename T, auto Ref, auto Unref>
class BoxedRef {
 public:
  BoxedRef() = default;
  // Takes ownership of one reference.
  explicit BoxedRef(T* p) : p_(p) {}
  BoxedRef(const BoxedRef& o) : p_(o.p_) {
    if (p_) Ref(p_);
  }
  BoxedRef(BoxedRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  BoxedRef& operator=(BoxedRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~BoxedRef() { reset(); }
  // Adds a reference of its own to a value someone else owns.
  static BoxedRef ref(T* p) {
    if (p) Ref(p);
    return BoxedRef(p);
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Unref(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Receives the error of one call and owns it:
//   GErrorSlot error;
//   if (!g_file_load_contents(..., error.out())) use(error.get()->message);
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { reset(); }

  // An earlier error is freed first: GLib wants an empty slot.
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  GErrorPtr release() { return GErrorPtr(std::exchange(error_, nullptr)); }

 private:
  void reset() { g_clear_error(&error_); }
  GError* error_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
// Owns one (non-floating) reference, as the *_finish and *_sync calls return.
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GSourceDeleter {
  void operator()(GSource* s) const { g_source_unref(s); }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

// A source attached to a main context: taken off the context, then released.
struct AttachedSourceDeleter {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using AttachedSourcePtr = std::unique_ptr<GSource, AttachedSourceDeleter>;

using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GUriPtr = std::unique_ptr<GUri, FreeWith<g_uri_unref>>;
// A NULL-terminated array of g_free'd strings.
using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
// A GList that owns only its links, not what they point to (as
// gtk_container_get_children() returns).
using GListPtr = std::unique_ptr<GList, FreeWith<g_list_free>>;
// A list that owns a reference to each object in it.
struct ObjectListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListDeleter>;

// A GSList of g_free'd strings, as gtk_file_chooser_get_uris() returns.
struct GStringSListDeleter {
  void operator()(GSList* l) const { g_slist_free_full(l, g_free); }
};
using GStringSListPtr = std::unique_ptr<GSList, GStringSListDeleter>;

// A GList whose elements are GObjects the list owns a reference to, as
// g_app_info_get_all() and secret searches return.
class GObjectList {
 public:
  explicit GObjectList(GList* list = nullptr) : list_(list) {}
  GObjectList(GObjectList&& o) noexcept : list_(std::exchange(o.list_, nullptr)) {}
  GObjectList& operator=(GObjectList&& o) noexcept {
    std::swap(list_, o.list_);
    return *this;
  }
  ~GObjectList() { g_list_free_full(list_, g_object_unref); }

  GList* get() const { return list_; }
  bool empty() const { return list_ == nullptr; }

 private:
  GList* list_ = nullptr;
};

}  // namespace vesk::linux_ui
