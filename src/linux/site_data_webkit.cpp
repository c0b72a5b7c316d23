/*
 * Clears every kind of website data from the context's data manager; the completion checks through
 * a weak reference that this WebKitSiteData still exists before running the caller's callback.
 */
#include "linux/site_data_webkit.h"

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

namespace {

struct Pending {
  std::weak_ptr<bool> alive;
  std::function<void()> done;
};

}  // namespace

void WebKitSiteData::clear_all(std::function<void()> done) {
  auto* manager = webkit_web_context_get_website_data_manager(context_);
  auto* pending = new Pending{alive_, std::move(done)};
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owning the Pending here frees it on every path, even when done is skipped.
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        // A failure leaves what could not be removed; the caller goes on.
        GErrorSlot error;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
        if (p->alive.lock()) p->done();
      },
      pending);
}

}  // namespace vesk::linux_ui
