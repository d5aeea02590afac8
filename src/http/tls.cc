// TLS sessions whose records travel through our own streams: a socket written with
// MSG_NOSIGNAL, or the TLS session of an https proxy.
#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "base/out_of_memory.h"

namespace tovra::http {
namespace {

// A BIO whose bytes go through the TlsStream's inner stream; OpenSSL never touches the socket.
struct BioState {
  TlsStream* owner = nullptr;
  bool eof = false;
};

int bio_write(BIO* bio, const char* data, size_t length, size_t* written) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  TlsStream& owner = *state->owner;
  auto sent = owner.inner().write(std::string_view(data, length));
  if (!sent) {
    owner.inner_error_ = std::move(sent).error();
    return 0;
  }
  *written = length;
  return 1;
}

int bio_read(BIO* bio, char* data, size_t length, size_t* read_bytes) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  TlsStream& owner = *state->owner;
  if (owner.idle_budget_) {
    if (*owner.idle_budget_ == 0) {
      owner.inner_error_ = Error{"too much received on an idle connection"};
      return 0;
    }
    length = std::min(length, *owner.idle_budget_);
  }
  auto got = owner.inner().read(data, length, owner.wait_);
  if (!got) {
    owner.inner_error_ = std::move(got).error();
    return 0;
  }
  if (*got == Stream::kWouldBlock) {
    BIO_set_retry_read(bio);
    return 0;
  }
  if (*got == 0) {
    // Reported through BIO_CTRL_EOF, so that OpenSSL tells a cut-off session.
    state->eof = true;
    return 0;
  }
  if (owner.idle_budget_) *owner.idle_budget_ -= *got;
  *read_bytes = *got;
  return 1;
}

long bio_ctrl(BIO* bio, int command, long, void*) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return state != nullptr && state->eof ? 1 : 0;
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  BIO_set_data(bio, new BioState());
  BIO_set_init(bio, 1);
  return 1;
}

int bio_destroy(BIO* bio) {
  delete static_cast<BioState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* stream_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovra stream");
    if (made == nullptr) return made;
    BIO_meth_set_write_ex(made, bio_write);
    BIO_meth_set_read_ex(made, bio_read);
    BIO_meth_set_ctrl(made, bio_ctrl);
    BIO_meth_set_create(made, bio_create);
    BIO_meth_set_destroy(made, bio_destroy);
    return made;
  }();
  return method;
}

void on_info(const SSL* ssl, int where, int value) {
  // Only alerts from the peer: the ones we send ourselves carry SSL_CB_WRITE instead.
  if ((where & SSL_CB_ALERT) == 0 || (where & SSL_CB_READ) == 0 || (value >> 8) != SSL3_AL_FATAL)
    return;
  if (auto* owner = static_cast<TlsStream*>(SSL_get_app_data(ssl))) {
    owner->alert_ = SSL_alert_desc_string_long(value);
  }
}

// More than an idle connection has any reason to receive (a few session tickets, a key update):
// past it, the connection is not worth reusing.
constexpr size_t kIdleBudget = 64 * 1024;

constexpr unsigned char kAlpnBoth[] = "\x02h2\x08http/1.1";
constexpr unsigned char kAlpnHttp1[] = "\x08http/1.1";

}  // namespace

Expected<TlsContext, Error> TlsContext::create(TrustStore& trust) {
  TlsContext made;
  made.context_.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = made.context_.get();
  if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
      !trust.install(SSL_CTX_get_cert_store(context))) {
    unsigned long code = ERR_get_error();
    // Nothing said at all: these calls have nothing but memory to fail for, and with none left
    // OpenSSL cannot even record why.
    if (code == 0) out_of_memory();
    end_if_out_of_memory(code);
    ERR_clear_error();
    const char* reason = ERR_reason_error_string(code);
    return unexpected(
        Error{std::string("tls setup error: ") + (reason != nullptr ? reason : "unknown")});
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Every certificate of the trusted set is an anchor, whether or not it signed itself, as
  // "trusted" means to a person who adds an intermediate or a server's own certificate.
  X509_STORE_set_flags(SSL_CTX_get_cert_store(context), X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // Several records per read of the inner stream: fewer system calls for large bodies.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, 64 * 1024);
  return made;
}

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

Error TlsStream::failure(int result, std::string_view during) {
  int kind = SSL_get_error(ssl_, result);
  unsigned long code = ERR_peek_error();
  end_if_out_of_memory(code);
  Error cause;
  if (during == "handshake" && SSL_get_verify_result(ssl_) != X509_V_OK &&
      ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    cause.text = std::string("invalid peer certificate: ") +
                 X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
    // A store that could not be read, or that gave nothing, reads otherwise like a wrong CA.
    if (TrustStore* trust =
            TrustStore::installed_in(SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl_)))) {
      cause.causes = trust->unusable_sources();
    }
  } else if (!alert_.empty()) {
    cause.text = "received fatal alert: " + alert_;
  } else if (inner_error_) {
    cause = std::move(*inner_error_);
  } else if ((kind == SSL_ERROR_SYSCALL && code == 0) ||
             ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    cause.text = during == "handshake" ? "tls handshake eof"
                                       : "peer closed connection without sending TLS close_notify";
  } else {
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    cause.text = std::string("tls ") + std::string(during) +
                 " error: " + (reason != nullptr ? reason : "unknown");
  }
  ERR_clear_error();
  return cause;
}

Expected<std::unique_ptr<TlsStream>, Error> TlsStream::connect(SSL_CTX* context,
                                                               std::unique_ptr<Stream> inner,
                                                               const std::string& host,
                                                               bool numeric, Alpn alpn) {
  std::unique_ptr<TlsStream> tls(new TlsStream());
  tls->inner_ = std::move(inner);
  tls->ssl_ = SSL_new(context);
  BIO* bio = stream_bio_method() != nullptr ? BIO_new(stream_bio_method()) : nullptr;
  // Neither fails but for memory.
  if (tls->ssl_ == nullptr || bio == nullptr) out_of_memory();
  static_cast<BioState*>(BIO_get_data(bio))->owner = tls.get();
  SSL_set_bio(tls->ssl_, bio, bio);
  SSL_set_app_data(tls->ssl_, tls.get());
  SSL_set_info_callback(tls->ssl_, on_info);

  X509_VERIFY_PARAM* parameters = SSL_get0_param(tls->ssl_);
  bool named;
  if (numeric) {
    // No SNI for addresses: the standard allows only host names there.
    named = X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
  } else {
    // "api.example." is the absolute form of "api.example": certificates and SNI carry the
    // name without its final dot.
    std::string name =
        host.size() > 1 && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    // Only the subject alternative names name a host, as current clients hold: a common name
    // alone, however it reads, never makes a certificate the host's.
    X509_VERIFY_PARAM_set_hostflags(
        parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    named = X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) == 1 &&
            SSL_set_tlsext_host_name(tls->ssl_, name.c_str()) == 1;
  }
  const unsigned char* protocols = alpn == Alpn::Http2AndHttp1 ? kAlpnBoth : kAlpnHttp1;
  unsigned int protocols_length =
      alpn == Alpn::Http2AndHttp1 ? sizeof kAlpnBoth - 1 : sizeof kAlpnHttp1 - 1;
  if (!named || SSL_set_alpn_protos(tls->ssl_, protocols, protocols_length) != 0) {
    ERR_clear_error();
    return unexpected(Error{"tls setup error: invalid server name"});
  }

  int result = SSL_connect(tls->ssl_);
  if (result != 1) return unexpected(tls->failure(result, "handshake"));
  const unsigned char* selected = nullptr;
  unsigned int selected_length = 0;
  SSL_get0_alpn_selected(tls->ssl_, &selected, &selected_length);
  tls->http2_ = selected_length == 2 && std::memcmp(selected, "h2", 2) == 0;
  return tls;
}

Expected<size_t, Error> TlsStream::read(char* data, size_t size, Wait wait) {
  wait_ = wait;
  inner_error_.reset();
  size_t got = 0;
  int result = SSL_read_ex(ssl_, data, size, &got);
  wait_ = Wait::Block;
  if (result == 1) return got;
  int kind = SSL_get_error(ssl_, result);
  if (kind == SSL_ERROR_ZERO_RETURN) return size_t{0};
  if (kind == SSL_ERROR_WANT_READ && wait == Wait::DontBlock) {
    ERR_clear_error();
    return kWouldBlock;
  }
  return unexpected(failure(result, "read"));
}

Expected<Ok, Error> TlsStream::write(std::string_view data) {
  inner_error_.reset();
  while (!data.empty()) {
    size_t written = 0;
    int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
    if (result != 1) return unexpected(failure(result, "write"));
    data.remove_prefix(written);
  }
  return Ok{};
}

bool TlsStream::idle_and_open() {
  if (SSL_pending(ssl_) > 0) return false;  // unread data: the last answer was not what it said
  // A peek that may not wait: session tickets and the like are taken in, an answer nobody asked
  // for or the peer's end show up.
  wait_ = Wait::DontBlock;
  idle_budget_ = kIdleBudget;
  char byte;
  size_t got = 0;
  int result = SSL_peek_ex(ssl_, &byte, 1, &got);
  wait_ = Wait::Block;
  idle_budget_.reset();
  if (result == 1) return false;
  int kind = SSL_get_error(ssl_, result);
  ERR_clear_error();
  return kind == SSL_ERROR_WANT_READ;
}

}  // namespace tovra::http
