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

// A proxy as the causes name it: its host and port, never its credentials.
std::string proxy_address(const Proxy& proxy) {
  bool ipv6 = proxy.numeric_host && proxy.host.find(':') != std::string::npos;
  std::string address = ipv6 ? "[" + proxy.host + "]" : proxy.host;
  return address + ":" + std::to_string(proxy.port);
}

}  // namespace

struct Client::State {
  ProxySettings proxies;
  std::unique_ptr<TrustStore> trust;
  std::optional<TlsContext> tls;  // made for the first TLS connection only
  std::vector<std::unique_ptr<Connection>> idle;

  Expected<SSL_CTX*, Error> tls_context();

  Expected<Response, Error> exchange(const url::Url& url, const std::string& method,
                                     const std::vector<Header>& fields, const std::string* body,
                                     BodySink* sink);
  std::unique_ptr<Connection> take_idle(const std::string& key);
  // Fails with what stopped the connection: resolution, TCP, the proxy, TLS.
  Expected<std::unique_ptr<Connection>, Error> open(const url::Url& url, const Proxy* proxy,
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

Expected<SSL_CTX*, Error> Client::State::tls_context() {
  if (!tls) tls = TRY(TlsContext::create(*trust));
  return tls->get();
}

Expected<std::unique_ptr<Connection>, Error> Client::State::open(const url::Url& url,
                                                                 const Proxy* proxy,
                                                                 std::string key) {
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
    return unexpected(Error{proxy->problem});
  }

  SSL_CTX* context = nullptr;
  if (https || (proxy != nullptr && proxy->tls)) context = TRY(tls_context());

  // A failure to reach the proxy names it: otherwise it reads as the server's own, whose URL
  // the error names.
  auto proxy_failure = [&](Error cause) {
    return unexpected(
        std::move(cause).as_cause_of("could not connect to proxy " + proxy_address(*proxy)));
  };
  auto socket = connect_tcp(host, port, numeric);
  if (!socket && proxy != nullptr) return proxy_failure(std::move(socket).error());
  std::unique_ptr<Stream> stream = std::make_unique<SocketStream>(TRY(std::move(socket)));
  if (proxy != nullptr && proxy->tls) {
    // The proxy's own certificate is checked like a server's; it is spoken to in HTTP/1.1.
    auto secured = TlsStream::connect(context, std::move(stream), proxy->host, proxy->numeric_host,
                                      Alpn::Http1Only);
    if (!secured) return proxy_failure(std::move(secured).error());
    stream = std::move(*secured);
  }
  if (proxy != nullptr && proxy->socks) {
    // Both schemes go through the tunnel: plain HTTP in origin form, or TLS with the server.
    SocksTarget target{url_host, url_numeric, url_port};
    TRY(socks_connect(*stream, *proxy->socks, proxy->socks_credentials, target));
  } else if (proxy != nullptr && https) {
    std::string authority = std::string(url.hostname()) + ":" + std::to_string(url_port);
    const std::string* credentials = proxy->authorization ? &*proxy->authorization : nullptr;
    uint16_t status = TRY(http1_connect(*stream, http1_connect_head(authority, credentials)));
    if (status == 407) {
      return unexpected(Error{"unsuccessful tunnel: proxy authentication required (status 407)"});
    }
    if (status < 200 || status > 299) {
      return unexpected(
          Error{"unsuccessful tunnel: the proxy answered with status " + std::to_string(status)});
    }
  }
  if (https) {
    std::unique_ptr<TlsStream> secured = TRY(
        TlsStream::connect(context, std::move(stream), url_host, url_numeric, Alpn::Http2AndHttp1));
    bool http2 = secured->http2();
    stream = std::move(secured);
    if (http2) connection->http2 = TRY(Http2Session::start(*stream));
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
    if (!opened) {
      return unexpected(
          make_error(ErrorKind::Request, url,
                     std::move(opened).error().as_cause_of(std::string(kConnectCause))));
    }
    connection = std::move(*opened);
  }

  if (connection->http2 != nullptr) {
    Answer answer = TRY(connection->http2->exchange(url, method, fields, body, sink));
    if (answer.reusable) {
      connection->idle_since = Clock::now();
      idle.push_back(std::move(connection));
    }
    return std::move(answer.response);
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
  Answer answer = TRY(http1_exchange(*connection->stream, url, head, body, method == "HEAD", sink));
  if (answer.reusable) {
    connection->idle_since = Clock::now();
    idle.push_back(std::move(connection));
  }
  return std::move(answer.response);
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
    // A text that does not parse has no URL to name.
    return unexpected(Error{std::string(kind_text(ErrorKind::Builder)),
                            {std::string(url::describe(parsed.error()))}});
  }
  const url::Url& url = *parsed;
  if (url.scheme() != "http" && url.scheme() != "https") {
    return unexpected(make_error(ErrorKind::Builder, url, Error{"URL scheme is not allowed"}));
  }
  if (url.host_kind() == url::HostKind::None || url.host_kind() == url::HostKind::Empty) {
    return unexpected(make_error(ErrorKind::Builder, url, Error{"URL has no host"}));
  }
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return unexpected(make_error(ErrorKind::Builder, url, Error{"invalid HTTP method"}));
  }
  for (const Header& header : request.headers) {
    if (auto problem = header_problem(header)) {
      return unexpected(make_error(ErrorKind::Builder, url, Error{std::move(*problem)}));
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
      return unexpected(make_error(ErrorKind::Redirect, current, Error{"too many redirects"}));
    }
    adjust_fields(*step, fields);
    if (step->drop_body) body = nullptr;
    method = std::move(step->method);
    current = std::move(step->url);
  }
}

}  // namespace tovra::http
