/*
 * Keeps GTK's dark-theme preference in step with the chosen appearance mode. The constructor
 * records the theme's own preference, then asks for the session bus without waiting. Once the bus
 * arrives, the object subscribes to the portal's appearance changes and reads color-scheme once;
 * both paths feed desktop_scheme, which stores the desktop's wish and calls update. apply changes
 * the mode and also ends in update, which alone writes the GTK property.
 */
#include "linux/appearance_gtk.h"

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

}  // namespace

GtkAppearance::GtkAppearance() : cancel_(g_cancellable_new()) {
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // Read before update ever writes the property, so this keeps the theme's own choice as the
  // fallback for System.
  theme_dark_ = dark;
  // The settings object outlives us; the cancellable ends a lookup still on
  // its way when we go first.
  g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &GtkAppearance::on_bus, this);
}

GtkAppearance::~GtkAppearance() {
  g_cancellable_cancel(cancel_.get());
  // The subscription holds a raw this; dropping it stops later signals from reaching a destroyed
  // object.
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void GtkAppearance::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GErrorSlot error;
  GDBusConnection* bus = g_bus_get_finish(result, error.out());
  if (!bus) return;  // cancelled (we are gone) or no session bus: the theme decides
  auto* self = static_cast<GtkAppearance*>(data);
  self->bus_ = GObjectPtr<GDBusConnection>(bus);
  self->subscription_ = g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath,
                                                           "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &GtkAppearance::on_changed, self, nullptr);
  // No auto-start: a desktop without the portal must not wait for one.
  g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, self->cancel_.get(), &GtkAppearance::on_read, self);
}

void GtkAppearance::on_read(GObject* bus, GAsyncResult* result, gpointer data) {
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  // With no reply (portal absent, 5000 ms time-out, or cancelled), data is left untouched, since
  // the object may be gone; desktop_dark_ stays nullopt.
  if (!reply) return;
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  static_cast<GtkAppearance*>(data)->desktop_scheme(value.get());
}

void GtkAppearance::on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                               gpointer self) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw = nullptr;
  // The "v" child comes back as a new reference that value takes over; the &s strings only point
  // into params.
  g_variant_get(params, "(&s&sv)", &name_space, &key, &raw);
  GVariantPtr value(raw);
  if (g_strcmp0(key, "color-scheme") == 0) static_cast<GtkAppearance*>(self)->desktop_scheme(value.get());
}

void GtkAppearance::desktop_scheme(GVariant* value) {
  // Older portals wrap the value in one more variant.
  GVariantPtr inner;
  // Unwraps any depth, so v(v(u 1)) ends as u 1.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(value));
    value = inner.get();
  }
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  // 0 no preference, 1 dark, 2 light.
  switch (g_variant_get_uint32(value)) {
    case 1: desktop_dark_ = true; break;
    case 2: desktop_dark_ = false; break;
    default: desktop_dark_.reset(); break;
  }
  update();
}

void GtkAppearance::apply(platform::AppearanceMode mode) {
  mode_ = mode;
  update();
}

void GtkAppearance::update() {
  bool dark = theme_dark_;
  switch (mode_) {
    case platform::AppearanceMode::Dark: dark = true; break;
    case platform::AppearanceMode::Light: dark = false; break;
    // With the portal saying 2 and a dark theme, the result is light; with no portal answer, the
    // theme's choice stays.
    case platform::AppearanceMode::System: dark = desktop_dark_.value_or(theme_dark_); break;
  }
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace vesk::linux_ui
