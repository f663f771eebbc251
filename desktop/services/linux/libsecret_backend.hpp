#pragma once
// The credential store on Linux: the Secret Service through libsecret. The entry's schema is the
// service name ("app.parlette.desktop") with the one attribute "account".
#include "services/secret/secret_store.hpp"

namespace parlette::services::linux_backend {

class LibsecretBackend final : public SecretBackend {
 public:
  StoreReply read(const std::string& service, const std::string& account) override;
  StoreReply write(const std::string& service, const std::string& account,
                   const std::string& secret) override;
  StoreReply remove(const std::string& service, const std::string& account) override;
};

}  // namespace parlette::services::linux_backend
