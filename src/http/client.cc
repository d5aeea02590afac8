// The client: request checks, connections and their reuse, proxies, redirects.
#include "http/client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "http/errors.h"
#include "http/http1.h"
#include "http/http2.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/request_writer.h"
#include "http/socket.h"
#include "http/socks.h"
#include "http/stream.h"
#include "http/strings.h"
#include "http/tls.h"
#include "http/trust_store.h"
#include "url/url.h"

namespace tovra::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long an idle connection stays worth reusing.
constexpr auto kIdleLifetime = std::chrono::seconds(90);

// An open connection to a server (perhaps through a tunnel), or to an http proxy for plain
// http.
struct Connection {
  std::string key;
  std::unique_ptr<Stream> stream;
  std::unique_ptr<Http2Session> http2;  // when the server chose HTTP/2; uses `stream`
  bool absolute_form = false;           // plain http through a proxy
  Clock::time_point idle_since;
};

std::string connection_key(const url::Url& url, const Proxy* proxy) {
  std::string key(url.scheme());
  key += "://";
  key += url.host_for_connect();
  key += ':';
  key += std::to_string(url.effective_port().value_or(0));
  if (proxy != nullptr) {
    key += " via ";
    key += proxy->identity;
  }
  return key;
}

// The first cause of every failure to reach a server.
constexpr std::string_view kConnectCause = "client error (Connect)";

}  // namespace

struct Client::State {
  ProxySettings proxies;
  std::unique_ptr<TrustStore> trust;
  std::optional<TlsContext> tls;  // made for the first TLS connection only
  std::vector<std::unique_ptr<Connection>> idle;

  Expected<SSL_CTX*, std::string> tls_context();

  Expected<Response, Error> exchange(const url::Url& url, const std::string& method,
                                     const std::vector<Header>& fields, const std::string* body,
                                     BodySink* sink);
  std::unique_ptr<Connection> take_idle(const std::string& key);
  Expected<std::unique_ptr<Connection>, std::vector<std::string>> open(const url::Url& url,
                                                                       const Proxy* proxy,
                                                                       std::string key);
};

std::unique_ptr<Connection> Client::State::take_idle(const std::string& key) {
  auto now = Clock::now();
  for (size_t i = 0; i < idle.size(); ++i) {
    if (idle[i]->key != key) continue;
    std::unique_ptr<Connection> connection = std::move(idle[i]);
    idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
    bool open = connection->http2 != nullptr ? connection->http2->usable()
                                             : connection->stream->idle_and_open();
    if (now - connection->idle_since > kIdleLifetime || !open) return nullptr;
    return connection;
  }
  return nullptr;
}

Expected<SSL_CTX*, std::string> Client::State::tls_context() {
  if (!tls) tls = TRY(TlsContext::create(*trust));
  return tls->get();
}

Expected<std::unique_ptr<Connection>, std::vector<std::string>> Client::State::open(
    const url::Url& url, const Proxy* proxy, std::string key) {
  using Causes = std::vector<std::string>;
  auto connect_failure = [](std::string cause) {
    return unexpected(Causes{std::string(kConnectCause), std::move(cause)});
  };
  auto connection = std::make_unique<Connection>();
  connection->key = std::move(key);
  bool url_numeric =
      url.host_kind() == url::HostKind::Ipv4 || url.host_kind() == url::HostKind::Ipv6;
  std::string url_host(url.host_for_connect());
  uint16_t url_port = url.effective_port().value_or(0);
  std::string host = proxy != nullptr ? proxy->host : url_host;
  bool numeric = proxy != nullptr ? proxy->numeric_host : url_numeric;
  uint16_t port = proxy != nullptr ? proxy->port : url_port;
  bool https = url.scheme() == "https";
  if (proxy != nullptr && !proxy->problem.empty()) {
    return connect_failure(proxy->problem);
  }

  SSL_CTX* context = nullptr;
  if (https || (proxy != nullptr && proxy->tls)) {
    auto made = tls_context();
    if (!made) return connect_failure(std::move(made.error()));
    context = *made;
  }

  auto socket = connect_tcp(host, port, numeric);
  if (!socket) return connect_failure(std::move(socket.error()));
  std::unique_ptr<Stream> stream = std::make_unique<SocketStream>(std::move(*socket));
  if (proxy != nullptr && proxy->tls) {
    // The proxy's own certificate is checked like a server's; it is spoken to in HTTP/1.1.
    auto secured = TlsStream::connect(context, std::move(stream), proxy->host, proxy->numeric_host,
                                      Alpn::Http1Only);
    if (!secured) return connect_failure(std::move(secured.error().front()));
    stream = std::move(*secured);
  }
  if (proxy != nullptr && proxy->socks) {
    // Both schemes go through the tunnel: plain HTTP in origin form, or TLS with the server.
    SocksTarget target{url_host, url_numeric, url_port};
    auto tunnel = socks_connect(*stream, *proxy->socks, proxy->socks_credentials, target);
    if (!tunnel) return connect_failure(std::move(tunnel.error()));
  } else if (proxy != nullptr && https) {
    std::string authority = std::string(url.hostname()) + ":" + std::to_string(url_port);
    const std::string* credentials = proxy->authorization ? &*proxy->authorization : nullptr;
    auto status = http1_connect(*stream, http1_connect_head(authority, credentials));
    if (!status) return connect_failure(std::move(status.error().causes.front()));
    if (*status < 200 || *status > 299) {
      std::string cause =
          "unsuccessful tunnel: the proxy answered with status " + std::to_string(*status);
      if (*status == 407) cause = "unsuccessful tunnel: proxy authentication required (status 407)";
      return connect_failure(std::move(cause));
    }
  }
  if (https) {
    auto secured =
        TlsStream::connect(context, std::move(stream), url_host, url_numeric, Alpn::Http2AndHttp1);
    if (!secured) return connect_failure(std::move(secured.error().front()));
    bool http2 = (*secured)->http2();
    stream = std::move(*secured);
    if (http2) {
      auto session = Http2Session::start(*stream);
      if (!session) return connect_failure(std::move(session.error()));
      connection->http2 = std::move(*session);
    }
  }
  connection->stream = std::move(stream);
  connection->absolute_form = proxy != nullptr && !proxy->socks && !https;
  return connection;
}

Expected<Response, Error> Client::State::exchange(const url::Url& url, const std::string& method,
                                                  const std::vector<Header>& fields,
                                                  const std::string* body, BodySink* sink) {
  const Proxy* proxy = proxies.select(url);
  std::string key = connection_key(url, proxy);
  std::unique_ptr<Connection> connection = take_idle(key);
  if (connection == nullptr) {
    auto opened = open(url, proxy, key);
    if (!opened) return unexpected(make_error(ErrorKind::Request, url, std::move(opened.error())));
    connection = std::move(*opened);
  }

  if (connection->http2 != nullptr) {
    auto answer = connection->http2->exchange(url, method, fields, body, sink);
    if (!answer) {
      ErrorKind kind = answer.error().in_body ? ErrorKind::Body : ErrorKind::Request;
      return unexpected(make_error(kind, url, std::move(answer.error().causes)));
    }
    if (answer->reusable) {
      connection->idle_since = Clock::now();
      idle.push_back(std::move(connection));
    }
    return std::move(answer->response);
  }

  std::string target;
  const std::string* proxy_authorization = nullptr;
  if (connection->absolute_form) {
    // The absolute form names the server for the proxy; the user's credentials stay out of it.
    target = std::string(url.scheme()) + "://" + std::string(url.host()) +
             std::string(url.request_target());
    if (proxy->authorization) proxy_authorization = &*proxy->authorization;
  } else {
    target = std::string(url.request_target());
  }
  std::optional<uint64_t> content_length;
  if (body != nullptr) content_length = body->size();
  std::string head =
      http1_request_head(method, target, fields, url.host(), proxy_authorization, content_length);
  // Sent once, whatever happens: no answer byte does not mean that no request byte arrived,
  // and a server that took a DELETE and then closed would see it twice. A reused connection
  // that fails here is a failure like any other; take_idle() has already set aside those that
  // showed their end while idle.
  auto answer = http1_exchange(*connection->stream, head, body, method == "HEAD", sink);
  if (!answer) {
    ErrorKind kind = answer.error().in_body ? ErrorKind::Body : ErrorKind::Request;
    return unexpected(make_error(kind, url, std::move(answer.error().causes)));
  }
  if (answer->reusable) {
    connection->idle_since = Clock::now();
    idle.push_back(std::move(connection));
  }
  return std::move(answer->response);
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Expected<Client, Error> Client::build(const Environment& environment) {
  auto state = std::make_unique<State>();
  state->proxies = ProxySettings::from_environment(environment);
  state->trust = TRY(TrustStore::load(TrustSources::from_environment(environment)));
  return Client(std::move(state));
}

void Client::add_secrets(Secrets& secrets) const { state_->proxies.add_secrets(secrets); }

Expected<Response, Error> Client::send(const Request& request) {
  auto parsed = url::parse(request.url);
  if (!parsed) {
    // Parsing against a base tells a relative reference from a text that is no URL at all.
    auto base = url::parse("http://base.invalid/");
    bool relative = base && url::parse(request.url, &*base);
    return unexpected(Error{std::string(kind_text(ErrorKind::Builder)),
                            {relative ? "relative URL without a base" : "invalid URL"}});
  }
  const url::Url& url = *parsed;
  if (url.scheme() != "http" && url.scheme() != "https") {
    return unexpected(make_error(ErrorKind::Builder, url, {"URL scheme is not allowed"}));
  }
  if (url.host_kind() == url::HostKind::None || url.host_kind() == url::HostKind::Empty) {
    return unexpected(make_error(ErrorKind::Builder, url, {"URL has no host"}));
  }
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return unexpected(make_error(ErrorKind::Builder, url, {"invalid HTTP method"}));
  }
  for (const Header& header : request.headers) {
    if (auto problem = header_problem(header)) {
      return unexpected(make_error(ErrorKind::Builder, url, {std::move(*problem)}));
    }
  }

  std::vector<Header> fields = request_fields(request.headers);
  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  url::Url current = url;
  for (int followed = 0;; ++followed) {
    auto answer = state_->exchange(current, method, fields, body, request.body_sink);
    if (!answer) return answer;
    auto step = plan_redirect(current, method, answer->status, answer->headers);
    if (!step) return answer;
    if (followed == kMaxRedirects) {
      return unexpected(make_error(ErrorKind::Redirect, current, {"too many redirects"}));
    }
    adjust_fields(*step, fields);
    if (step->drop_body) body = nullptr;
    method = std::move(step->method);
    current = std::move(step->url);
  }
}

}  // namespace tovra::http
