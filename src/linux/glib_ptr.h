#pragma once
// Owning handles for the plain GLib values the adapters receive: errors,
// g_free'd strings, variants and lists of GObjects.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace vesk::linux_ui {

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
