#pragma once
// HTTPS through libsoup 3 on the GLib main loop. Certificates are always
// checked against the system's trust store; redirects are followed by hand,
// each target first passing the caller's rule.
#include <gio/gio.h>

#include "linux/gobject_ptr.h"
#include "platform/http_client.h"

typedef struct _SoupSession SoupSession;

namespace vesk::linux_ui {

class SoupHttpClient final : public platform::HttpClient {
 public:
  // `trust` replaces the system's trust store; only tests pass one.
  explicit SoupHttpClient(GTlsDatabase* trust = nullptr);
  ~SoupHttpClient() override;

  std::unique_ptr<platform::Transfer> fetch(const std::string& url, Duration timeout, std::size_t max_body,
                                            platform::RedirectRule redirects,
                                            std::function<void(Result<platform::HttpResponse>)> done) override;
  std::unique_ptr<platform::Transfer> download(const std::string& url, platform::RedirectRule redirects,
                                               platform::DownloadHandlers handlers) override;

 private:
  GObjectPtr<SoupSession> session_;
};

}  // namespace vesk::linux_ui
