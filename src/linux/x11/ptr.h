#pragma once
// Owning pointers for what Xlib hands out, so every way out of a function
// gives it back: a connection, memory Xlib allocated (XFree), an image, and a
// keyboard description.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace vesk::linux_ui {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
// Memory that Xlib allocated and XFree gives back (property data, window
// lists, cursor images, hint strings).
template <typename T>
using XPtr = std::unique_ptr<T, XFreer>;

struct ImageDestroyer {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

struct KeyboardFreer {
  void operator()(XkbDescPtr keyboard) const {
    if (keyboard) XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True);
  }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardFreer>;

}  // namespace vesk::linux_ui
