#include "linux/launcher_entry.h"

#include <cstdlib>

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

std::optional<long> launcher_count(const std::string& text) {
  // Launchers show whole numbers only; "+" cannot be shown, so "9+" shows the
  // count it starts from. The exact text goes to the tray item's tooltip.
  long count = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return count;
}

LauncherEntry::LauncherEntry(std::string desktop_entry)
    : app_uri_("application://" + std::move(desktop_entry)), cancel_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &LauncherEntry::on_bus, this);
}

LauncherEntry::~LauncherEntry() { g_cancellable_cancel(cancel_.get()); }

void LauncherEntry::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GErrorSlot error;
  GDBusConnection* bus = g_bus_get_finish(result, error.out());
  if (!bus) return;
  auto* self = static_cast<LauncherEntry*>(data);
  self->bus_ = GObjectPtr<GDBusConnection>(bus);
  // A badge set before the bus was there is sent now.
  if (self->text_) self->emit();
}

void LauncherEntry::set(const std::string& text) {
  text_ = text;
  if (bus_) emit();
}

void LauncherEntry::emit() {
  const auto count = launcher_count(*text_);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  // A broadcast signal: every launcher that shows the entry listens.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kLauncherEntryPath, kLauncherEntryInterface, "Update",
                                g_variant_new("(sa{sv})", app_uri_.c_str(), &props), nullptr);
}

}  // namespace vesk::linux_ui
