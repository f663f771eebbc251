/*
 * Reads, stores and deletes one secret per service and account in the Secret Service through
 * libsecret's synchronous calls. Each call builds a schema from the service name with the single
 * attribute "account". It then maps the libsecret result or GError to a StoreReply of Ok, NotFound
 * or Error.
 */
#include "services/linux/libsecret_backend.hpp"

#include <libsecret/secret.h>

namespace parlette::services::linux_backend {
namespace {

SecretSchema schemaFor(const std::string& service) {
  // Value-initialising zeroes the remaining attribute slots, which end the attribute list. The
  // name points into service, so the schema must not outlive that string.
  SecretSchema schema{};
  schema.name = service.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = "account";
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return schema;
}

// Takes ownership of the error and frees it; a null error yields a fixed message.
StoreReply failed(GError* error) {
  StoreReply reply;
  reply.status = StoreReply::Status::Error;
  reply.error = error != nullptr ? error->message : "unknown failure";
  g_clear_error(&error);
  return reply;
}

}  // namespace

StoreReply LibsecretBackend::read(const std::string& service, const std::string& account) {
  const SecretSchema schema = schemaFor(service);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(&schema, nullptr, &error, "account", account.c_str(), nullptr);
  if (error != nullptr) return failed(error);
  StoreReply reply;
  // No error and no secret means no matching entry.
  if (secret == nullptr) {
    reply.status = StoreReply::Status::NotFound;
    return reply;
  }
  reply.status = StoreReply::Status::Ok;
  reply.value = secret;
  // The value is copied into the reply before libsecret's buffer is freed.
  secret_password_free(secret);
  return reply;
}

StoreReply LibsecretBackend::write(const std::string& service, const std::string& account,
                                   const std::string& secret) {
  const SecretSchema schema = schemaFor(service);
  // Label shown in keyring tools; for example, account "ana" gives "Parlette session (ana)".
  const std::string label = "Parlette session (" + account + ")";
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                 nullptr, &error, "account", account.c_str(), nullptr);
  if (!stored || error != nullptr) return failed(error);
  return StoreReply{StoreReply::Status::Ok, {}, {}};
}

StoreReply LibsecretBackend::remove(const std::string& service, const std::string& account) {
  const SecretSchema schema = schemaFor(service);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(&schema, nullptr, &error, "account", account.c_str(), nullptr);
  if (error != nullptr) return failed(error);
  // FALSE without an error means nothing matched.
  return StoreReply{removed ? StoreReply::Status::Ok : StoreReply::Status::NotFound, {}, {}};
}

}  // namespace parlette::services::linux_backend
