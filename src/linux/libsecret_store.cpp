#include "linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

struct SecretValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// Generic items keyed by service and account, as other desktop apps store
// their passwords, so the person recognises them in the keyring manager.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &kSchema;
}

// Whether an item is still stored, without unlocking anything. A lookup or a
// delete whose unlock prompt was dismissed answers "nothing" like an empty
// slot; the item that is still there tells the two apart.
bool item_remains(const std::string& service, const std::string& account) {
  GErrorSlot error;
  GObjectList found(secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, error.out(), "service",
                                                service.c_str(), "account", account.c_str(), nullptr));
  if (error) return true;  // cannot tell: never report a slot as empty on a guess
  return !found.empty();
}

}  // namespace

SecretStore::ReadResult LibsecretStore::read(const std::string& service, const std::string& account) {
  GErrorSlot error;
  SecretValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service", service.c_str(),
                                                          "account", account.c_str(), nullptr));
  if (error) return {Status::Failed, {}};
  if (!value) return {item_remains(service, account) ? Status::Failed : Status::NotFound, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return {Status::Ok, std::string(bytes, length)};
}

SecretStore::Status LibsecretStore::write(const std::string& service, const std::string& account,
                                          const std::string& data) {
  GErrorSlot error;
  SecretValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  const std::string label = "Vesk sign-in (" + service + ")";
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value.get(), nullptr, error.out(), "service",
                                                        service.c_str(), "account", account.c_str(), nullptr);
  return ok && !error ? Status::Ok : Status::Failed;
}

SecretStore::Status LibsecretStore::remove(const std::string& service, const std::string& account) {
  GErrorSlot error;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, error.out(), "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
  if (error) return Status::Failed;
  if (removed) return Status::Ok;
  return item_remains(service, account) ? Status::Failed : Status::NotFound;
}

}  // namespace vesk::linux_ui
