#pragma once
// A GError as the program's own Error: its text, code and domain are kept,
// the GError is freed.
#include <glib.h>

#include "base/result.h"
#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

// Takes ownership of `error`. A call that failed without saying why (a null
// error) still gives an Error, with `fallback` as its text.
inline Error take_error(GErrorPtr error, const char* fallback = "unknown error") {
  if (!error) return Error{fallback, 0, {}};
  const char* domain = g_quark_to_string(error->domain);
  return Error{error->message ? error->message : fallback, error->code, domain ? domain : ""};
}

inline Error take_error(GError* error, const char* fallback = "unknown error") {
  return take_error(GErrorPtr(error), fallback);
}

inline Error take_error(GErrorSlot& slot, const char* fallback = "unknown error") {
  return take_error(slot.release(), fallback);
}

}  // namespace vesk::linux_ui
