#pragma once
// Owning handles for GObjects (and, through glib_ptr.h, plain GLib values).
#include <glib-object.h>

#include <memory>
#include <utility>

#include "linux/glib_ptr.h"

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
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  static GObjectPtr ref(T* p) {
    if (p) g_object_ref(p);
    return GObjectPtr(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace vesk::linux_ui
