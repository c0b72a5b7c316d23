#include "bridge/credentials.h"

#include "base/text.h"

namespace vesk::bridge {

using platform::SecretStore;

std::optional<std::string> credential_service(const std::optional<std::string>& name_space,
                                              const std::optional<std::string>& profile) {
  std::string service;
  if (!name_space) service = "app.vesk.desktop.direct-kt.v1";
  else if (*name_space == "background") service = "app.vesk.desktop.background.v1";
  else return std::nullopt;
  if (profile) service += ".profile." + *profile;
  return service;
}

Credentials::Credentials(EventLoop& loop, std::shared_ptr<SecretStore> store, std::optional<std::string> profile,
                         Localize localize, Views views, Background background)
    : loop_(loop),
      store_(std::move(store)),
      profile_(std::move(profile)),
      localize_(std::move(localize)),
      views_(std::move(views)),
      background_(std::move(background)) {}

void Credentials::handle(const Request& request, platform::WebView* from, Reply reply) {
  auto service = credential_service(field(request, "namespace"), profile_);
  if (!service) {
    reply.error("Invalid credential namespace");
    return;
  }
  const auto operation = field(request, "operation");
  const auto value = field(request, "value");
  const bool is_read = operation == "read";
  const bool is_write = operation == "write";
  if (!(is_read || is_write) || (is_write && (!value || value->size() > kMaxCredentialBytes))) {
    reply.error("Invalid credential operation");
    return;
  }

  // The error texts are chosen here, on the main thread, where the string
  // table lives; the background work only touches the store.
  const std::string restore_error = localize_("Cannot restore secure credentials");
  const std::string save_error = localize_("Cannot save secure credentials");
  auto finish = [this, alive = std::weak_ptr<bool>(alive_), reply, from, is_write](std::optional<Json> v,
                                                                                  std::optional<std::string> e) {
    if (e) reply.error(*e);
    else reply.value(std::move(*v));
    // Other pages learn of a stored credential after the page that wrote it
    // has its answer.
    if (!e && is_write && alive.lock()) broadcast(views_(), "vesk-credentials-changed", from);
  };

  background_([store = store_, &loop = loop_, service = *service, is_read, data = value.value_or(""), restore_error,
               save_error, finish]() mutable {
    std::optional<Json> result;
    std::optional<std::string> error;
    if (is_read) {
      auto read = store->read(service, "active");
      if (read.status == SecretStore::Status::Ok && is_valid_utf8(read.data)) result = read.data;
      else if (read.status == SecretStore::Status::NotFound) result = std::string();
      else error = restore_error;
    } else {
      auto status = data.empty() ? store->remove(service, "active") : store->write(service, "active", data);
      if (status == SecretStore::Status::Failed) error = save_error;
      else result = true;
    }
    loop.post_from_any_thread([finish, result, error]() mutable { finish(std::move(result), std::move(error)); });
  });
}

}  // namespace vesk::bridge
