// The HTTP client under the admin client: one per run, built from the environment.
#pragma once

#include <memory>

#include "base/environment.h"
#include "base/expected.h"
#include "base/redact.h"
#include "http/message.h"

namespace tovra::http {

class Client {
 public:
  // Reads the proxy variables and prepares the trusted certificates; opens no connection.
  // Fails only when the certificate store cannot be used at all.
  static Expected<Client, Error> build(const Environment& environment);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends one request, following redirects, and reads the whole answer. A URL that does not
  // parse, has no host or another scheme than http or https, and a header value with a control
  // character, fail before anything is sent ("builder error").
  Expected<Response, Error> send(const Request& request);

  // Adds the credentials this client holds of its own (those of the proxies it was given).
  void add_secrets(Secrets& secrets) const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovra::http
