// The Secret Service through libsecret: one schema, one attribute naming the entry.
#include "platform/secrets.h"

#include <libsecret/secret.h>

namespace peldra::platform {

namespace {

SecretSchema const* schema() {
  static SecretSchema const s = {
      "app.peldra.Studio",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string takeError(GError* error) {
  std::string text = error && error->message ? error->message : "secret store";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> storeSecret(std::string_view key, std::string_view label, std::string_view secret) {
  GError* error = nullptr;
  std::string const k(key), l(label), s(secret);
  gboolean const ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), s.c_str(), nullptr,
                                                 &error, "key", k.c_str(), nullptr);
  if (!ok || error) return std::unexpected(takeError(error));
  return {};
}

std::expected<std::optional<std::string>, std::string> loadSecret(std::string_view key) {
  GError* error = nullptr;
  std::string const k(key);
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
  if (error) return std::unexpected(takeError(error));
  if (!found) return std::optional<std::string>{};
  std::optional<std::string> out{std::string(found)};
  secret_password_free(found);
  return out;
}

std::expected<void, std::string> deleteSecret(std::string_view key) {
  GError* error = nullptr;
  std::string const k(key);
  (void)secret_password_clear_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
  if (error) return std::unexpected(takeError(error));
  return {};
}

}  // namespace peldra::platform
