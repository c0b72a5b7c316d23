#include "linux/libsecret_store.h"

#include <libsecret/secret.h>

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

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
  GError* error = nullptr;
  GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.c_str(), "account", account.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return true;  // cannot tell: never report a slot as empty on a guess
  }
  const bool remains = found != nullptr;
  g_list_free_full(found, g_object_unref);
  return remains;
}

}  // namespace

SecretStore::ReadResult LibsecretStore::read(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                          "account", account.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return {Status::Failed, {}};
  }
  if (!value) return {item_remains(service, account) ? Status::Failed : Status::NotFound, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  ReadResult result{Status::Ok, std::string(bytes, length)};
  secret_value_unref(value);
  return result;
}

SecretStore::Status LibsecretStore::write(const std::string& service, const std::string& account,
                                          const std::string& data) {
  GError* error = nullptr;
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  const std::string label = "Vesk sign-in (" + service + ")";
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                  &error, "service", service.c_str(), "account", account.c_str(),
                                                  nullptr);
  secret_value_unref(value);
  if (error) g_error_free(error);
  return ok ? Status::Ok : Status::Failed;
}

SecretStore::Status LibsecretStore::remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return Status::Failed;
  }
  if (removed) return Status::Ok;
  return item_remains(service, account) ? Status::Failed : Status::NotFound;
}

}  // namespace vesk::linux_ui
