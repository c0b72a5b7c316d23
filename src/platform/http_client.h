#pragma once
// HTTPS requests on the main loop, with the system's certificate checks
// always on. Every callback arrives on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/loop.h"
#include "base/result.h"

namespace vesk::platform {

// Whether a request may go on to a redirect's target address.
using RedirectRule = std::function<bool(const std::string& url)>;

struct HttpResponse {
  int status = 0;
  std::string body;
};

// What a streamed download reports. `on_status` comes once, before any
// data; `on_data` returns false to end the transfer at once (the connection
// is closed, nothing more arrives); `on_end` comes last, exactly once:
// with an error for a transport failure (no connection, a certificate
// refused, a redirect refused, a time-out, a broken transfer, a body that
// ends before the length the server announced), with a value
// when the body ended or a handler stopped it.
struct DownloadHandlers {
  std::function<bool(int status)> on_status;
  std::function<bool(std::string_view chunk)> on_data;
  std::function<void(Result<void>)> on_end;
};

// Dropping it cancels the transfer; no handler is called afterwards.
class Transfer {
 public:
  virtual ~Transfer() = default;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url` with "Accept: application/json", never from a cache, ending in
  // an error when it takes longer than `timeout`. Bodies above `max_body`
  // bytes end in an error.
  virtual std::unique_ptr<Transfer> fetch(const std::string& url, Duration timeout, std::size_t max_body,
                                          RedirectRule redirects, std::function<void(Result<HttpResponse>)> done) = 0;
  // GET `url` and stream its body to `handlers` as it arrives.
  virtual std::unique_ptr<Transfer> download(const std::string& url, RedirectRule redirects,
                                             DownloadHandlers handlers) = 0;
};

}  // namespace vesk::platform
