#include "linux/soup_http_client.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::linux_ui {

namespace {

constexpr int kMaxRedirects = 10;
constexpr gsize kChunk = 256 * 1024;
// A download that sends nothing for this long has failed.
constexpr guint kIdleSeconds = 60;

Error error_of(const GError* e) {
  return Error{e ? e->message : "transfer failed", e ? e->code : 0, e ? g_quark_to_string(e->domain) : ""};
}

// One GET with its redirects and its body stream. Every async call holds a
// reference; cancelling ends the calls without a word to the handlers.
struct Request : std::enable_shared_from_this<Request> {
  GObjectPtr<SoupSession> session;
  GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  platform::RedirectRule redirects;
  platform::DownloadHandlers handlers;
  bool accept_json = false;
  int hops = 0;
  bool ended = false;
  // The body's announced length, when the server gave one, and what came.
  std::optional<goffset> announced;
  std::uint64_t received = 0;

  void end(Result<void> result) {
    if (ended) return;
    ended = true;
    if (body) g_input_stream_close_async(body.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    if (handlers.on_end) handlers.on_end(std::move(result));
  }

  // Never inside the call that started the request: its caller has not
  // even got the transfer yet.
  void end_later(Error e) {
    struct Later {
      std::shared_ptr<Request> self;
      Error error;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          later->self->end(std::unexpected(later->error));
          return G_SOURCE_REMOVE;
        },
        new Later{shared_from_this(), std::move(e)}, +[](gpointer data) { delete static_cast<Later*>(data); });
  }

  void send(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return end_later(Error{"not an address: " + url});
    message = GObjectPtr<SoupMessage>(soup_message_new_from_uri("GET", uri));
    g_uri_unref(uri);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (accept_json)
      soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", "application/json");
    soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancel.get(), &Request::sent,
                            new std::shared_ptr<Request>(shared_from_this()));
  }

  static void sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request>*>(data));
    Request& r = **self;
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (g_cancellable_is_cancelled(r.cancel.get())) {
      g_clear_error(&error);
      if (stream) g_object_unref(stream);
      return;
    }
    if (!stream) {
      Error e = error_of(error);
      g_clear_error(&error);
      return r.end(std::unexpected(std::move(e)));
    }
    r.body = GObjectPtr<GInputStream>(stream);
    const guint status = soup_message_get_status(r.message.get());
    if (SOUP_STATUS_IS_REDIRECTION(status)) return r.redirect();
    if (r.handlers.on_status && !r.handlers.on_status(static_cast<int>(status))) return r.end({});
    // The length counts the bytes on the wire: with a content coding the
    // decoded body that the handlers see is another size.
    SoupMessageHeaders* headers = soup_message_get_response_headers(r.message.get());
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        (!coding || g_ascii_strcasecmp(coding, "identity") == 0))
      r.announced = soup_message_headers_get_content_length(headers);
    r.read();
  }

  // The body has ended: a transport that ends before the announced length is
  // a broken transfer, not a short file.
  void body_ended() {
    if (announced && received < static_cast<std::uint64_t>(*announced))
      return end(fail("the connection ended after " + std::to_string(received) + " of " + std::to_string(*announced) +
                      " bytes"));
    end({});
  }

  void redirect() {
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
    if (!location || ++hops > kMaxRedirects) return end(fail("redirect without a usable target"));
    GUri* target = g_uri_parse_relative(soup_message_get_uri(message.get()), location, G_URI_FLAGS_ENCODED, nullptr);
    if (!target) return end(fail("redirect to a malformed address"));
    char* text = g_uri_to_string(target);
    g_uri_unref(target);
    std::string next = text;
    g_free(text);
    if (!redirects || !redirects(next)) return end(fail("redirect refused: " + next));
    g_input_stream_close_async(body.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    body.reset();
    send(next);
  }

  // Into one buffer kept for the whole body: a fresh block per read (what
  // g_input_stream_read_bytes_async does) costs the allocator a map and an
  // unmap of 256 KiB for every few kilobytes that arrive.
  void read() {
    g_input_stream_read_async(body.get(), buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancel.get(), &Request::got,
                              new std::shared_ptr<Request>(shared_from_this()));
  }

  static void got(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request>*>(data));
    Request& r = **self;
    GError* error = nullptr;
    const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (g_cancellable_is_cancelled(r.cancel.get())) {
      g_clear_error(&error);
      return;
    }
    if (size < 0) {
      Error e = error_of(error);
      g_clear_error(&error);
      return r.end(std::unexpected(std::move(e)));
    }
    if (size == 0) return r.body_ended();
    // One read gives one TLS record (16 KiB); what else has already arrived
    // is taken at once without waiting, so the handler and the loop see a few
    // large blocks rather than many small ones.
    auto filled = static_cast<std::size_t>(size);
    bool at_end = false;
    std::optional<Error> failed;
    auto* pollable = G_IS_POLLABLE_INPUT_STREAM(source) ? G_POLLABLE_INPUT_STREAM(source) : nullptr;
    if (pollable && g_pollable_input_stream_can_poll(pollable)) {
      while (filled < r.buffer.size()) {
        const gssize more = g_pollable_input_stream_read_nonblocking(pollable, r.buffer.data() + filled,
                                                                     r.buffer.size() - filled, r.cancel.get(), &error);
        if (more > 0) {
          filled += static_cast<std::size_t>(more);
          continue;
        }
        if (more == 0) at_end = true;
        else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) failed = error_of(error);
        g_clear_error(&error);
        break;
      }
    }
    r.received += filled;
    if (r.handlers.on_data && !r.handlers.on_data(std::string_view(r.buffer.data(), filled))) {
      // Refused: the connection goes now, nothing more is read.
      g_cancellable_cancel(r.cancel.get());
      return r.end({});
    }
    if (failed) return r.end(std::unexpected(std::move(*failed)));
    if (at_end) return r.body_ended();
    r.read();
  }

  std::vector<char> buffer = std::vector<char>(kChunk);
};

class SoupTransfer final : public platform::Transfer {
 public:
  explicit SoupTransfer(std::shared_ptr<Request> request) : request_(std::move(request)) {}
  ~SoupTransfer() override {
    request_->ended = true;
    g_cancellable_cancel(request_->cancel.get());
  }

 private:
  std::shared_ptr<Request> request_;
};

// Starts one request on `session`; the transfer it returns cancels it.
std::unique_ptr<platform::Transfer> start(const GObjectPtr<SoupSession>& session, const std::string& url,
                                          platform::RedirectRule redirects, platform::DownloadHandlers handlers,
                                          bool accept_json) {
  auto request = std::make_shared<Request>();
  request->session = session;
  request->redirects = std::move(redirects);
  request->handlers = std::move(handlers);
  request->accept_json = accept_json;
  request->send(url);
  return std::make_unique<SoupTransfer>(std::move(request));
}

}  // namespace

SoupHttpClient::SoupHttpClient(GTlsDatabase* trust)
    : session_(soup_session_new_with_options("idle-timeout", kIdleSeconds, "timeout", kIdleSeconds, nullptr)) {
  if (trust) soup_session_set_tls_database(session_.get(), trust);
}

SoupHttpClient::~SoupHttpClient() { soup_session_abort(session_.get()); }

std::unique_ptr<platform::Transfer> SoupHttpClient::fetch(const std::string& url, Duration, std::size_t max_body,
                                                          platform::RedirectRule redirects,
                                                          std::function<void(Result<platform::HttpResponse>)> done) {
  struct Collected {
    platform::HttpResponse response;
    bool too_long = false;
  };
  auto collected = std::make_shared<Collected>();
  platform::DownloadHandlers handlers;
  handlers.on_status = [collected](int status) {
    collected->response.status = status;
    return true;
  };
  handlers.on_data = [collected, max_body](std::string_view chunk) {
    if (collected->response.body.size() + chunk.size() > max_body) {
      collected->too_long = true;
      return false;
    }
    collected->response.body.append(chunk);
    return true;
  };
  handlers.on_end = [collected, done = std::move(done)](Result<void> result) {
    if (!result) return done(std::unexpected(result.error()));
    if (collected->too_long) return done(fail("the answer is too long"));
    done(std::move(collected->response));
  };
  // The time limit is the caller's; a request still sending gives up with
  // the session's own.
  return start(session_, url, std::move(redirects), std::move(handlers), true);
}

std::unique_ptr<platform::Transfer> SoupHttpClient::download(const std::string& url, platform::RedirectRule redirects,
                                                             platform::DownloadHandlers handlers) {
  return start(session_, url, std::move(redirects), std::move(handlers), false);
}

}  // namespace vesk::linux_ui
