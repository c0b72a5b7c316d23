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

Credentials::Credentials(Executor& executor, std::shared_ptr<SecretStore> store, std::optional<std::string> profile,
                         Localize localize, Views views)
    : executor_(executor),
      store_(std::move(store)),
      profile_(std::move(profile)),
      localize_(std::move(localize)),
      views_(std::move(views)) {}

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
  struct Outcome {
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  auto finish = [this, alive = std::weak_ptr<bool>(alive_), reply, from, is_write](Outcome outcome) {
    if (outcome.error) reply.error(*outcome.error);
    else reply.value(std::move(*outcome.value));
    // Other pages learn of a stored credential after the page that wrote it
    // has its answer.
    if (!outcome.error && is_write && alive.lock()) broadcast(views_(), "vesk-credentials-changed", from);
  };

  // One slot's requests reach the store one at a time, in the order the pages
  // sent them: a delete racing a write (or a read racing either) would
  // otherwise see the other's half-done change and report a failure of a
  // store that works.
  const std::string queue = *service;
  auto work = [store = store_, service = *std::move(service), is_read, data = value.value_or(""), restore_error,
               save_error]() -> Outcome {
    if (is_read) {
      auto read = store->read(service, "active");
      if (read.status == SecretStore::Status::Ok && is_valid_utf8(read.data)) return {std::string(read.data), {}};
      if (read.status == SecretStore::Status::NotFound) return {std::string(), {}};
      return {{}, restore_error};
    }
    auto status = data.empty() ? store->remove(service, "active") : store->write(service, "active", data);
    if (status == SecretStore::Status::Failed) return {{}, save_error};
    return {true, {}};
  };
  executor_.run_in_order<Outcome>(queue, std::move(work), std::move(finish));
}

}  // namespace vesk::bridge
