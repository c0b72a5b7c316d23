#pragma once
// Owning handles for GObjects (and, through glib_ptr.h, plain GLib values).
#include <glib-object.h>

#include <memory>
#include <utility>

// Beside this header, so the web-process extension (built without the
// source root on its include path) can use it too.
#include "glib_ptr.h"

namespace vesk::platform {}

namespace vesk::linux_ui {

using namespace vesk::platform;

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes ownership of one reference.
  explicit GObjectPtr(T* p) : p_(p) {}
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }
  static GObjectPtr ref(T* p) {
    if (p) g_object_ref(p);
    return GObjectPtr(p);
  }
  // Owns an object that may be floating (a new widget not yet in a
  // container): a floating reference becomes this handle's own, otherwise one
  // is added.
  static GObjectPtr sink(T* p) {
    if (p) g_object_ref_sink(p);
    return GObjectPtr(p);
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  // Hands the reference on, e.g. to a callback that ends the object.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace vesk::linux_ui
