// The HTTP/2 exchange: nghttp2 keeps the protocol's state, our loop moves its bytes.
#include "http/http2.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/out_of_memory.h"

namespace tovra::http {
namespace {

// Our receive windows: large enough that a body of hundreds of megabytes never waits for a
// WINDOW_UPDATE round trip; the bytes are taken in as they come anyway.
constexpr int32_t kWindow = (1 << 30);
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kReadBuffer = 256 * 1024;
constexpr uint64_t kMaxReservation = uint64_t{1} << 30;
// What a connection may receive while no request is in flight before it is given up.
constexpr size_t kMaxIdleBytes = 64 * 1024;
constexpr std::string_view kClosedEarly = "connection closed before message completed";

// nghttp2's text for a failure of its own; its allocations that failed end the process, as every
// other allocation does.
Error library_error(int code) {
  if (code == NGHTTP2_ERR_NOMEM) out_of_memory();
  return Error{std::string("http2 error: ") + nghttp2_strerror(code)};
}

}  // namespace

struct Http2Session::Impl {
  Stream& stream;
  nghttp2_session* session = nullptr;
  bool goaway = false;
  bool broken = false;  // the connection failed: nothing more goes on it

  // The request in flight.
  int32_t stream_id = -1;
  bool closed = false;
  bool final_head = false;
  uint16_t status = 0;
  std::vector<Header> headers;
  size_t head_bytes = 0;
  BodySink* sink = nullptr;  // takes the body as it arrives; without one it goes to `body`
  Bytes body;
  std::optional<Error> error;  // the first failure seen
  const std::string* request_body = nullptr;
  size_t body_offset = 0;

  explicit Impl(Stream& s) : stream(s) {}
  ~Impl() {
    if (session != nullptr) nghttp2_session_del(session);
  }

  void fail(Error cause) {
    if (!error) error = std::move(cause);
  }

  // Writes everything nghttp2 has to send.
  bool flush() {
    while (true) {
      const uint8_t* data = nullptr;
      ssize_t length = nghttp2_session_mem_send(session, &data);
      if (length < 0) {
        fail(library_error(static_cast<int>(length)));
        return false;
      }
      if (length == 0) return true;
      auto written = stream.write(
          std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
      if (!written) {
        fail(std::move(written.error()));
        return false;
      }
    }
  }

  // Feeds received bytes to nghttp2.
  bool take(const char* data, size_t length) {
    ssize_t used =
        nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(data), length);
    if (used < 0) {
      fail(library_error(static_cast<int>(used)));
      return false;
    }
    return true;
  }

  static Impl* of(void* user) { return static_cast<Impl*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl* self = of(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != self->stream_id) return 0;
    if (!self->final_head) {
      // A response head (perhaps an interim one, which a final one then replaces).
      self->headers.clear();
      self->status = 0;
      self->head_bytes = 0;
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                       void* user) {
    Impl* self = of(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != self->stream_id) return 0;
    if (self->final_head) return 0;  // trailers: nothing here reads them
    self->head_bytes += name_length + value_length + 32;
    if (self->head_bytes > kMaxHeadBytes) {
      self->fail(
          Error{"response header section exceeds " + std::to_string(kMaxHeadBytes) + " bytes"});
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    std::string_view field(reinterpret_cast<const char*>(name), name_length);
    std::string_view text(reinterpret_cast<const char*>(value), value_length);
    if (field == ":status") {
      // nghttp2 has checked that it is three digits.
      self->status =
          static_cast<uint16_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
      return 0;
    }
    if (!field.empty() && field.front() == ':') return 0;
    self->headers.push_back(Header{std::string(field), std::string(text)});
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl* self = of(user);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      self->goaway = true;
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != self->stream_id) return 0;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) == 0 || self->final_head) return 0;
    if (self->status >= 200) {
      self->final_head = true;
      if (self->sink == nullptr) {
        self->reserve();
      } else {
        self->sink->begin(self->status);
      }
    }
    return 0;
  }

  void reserve() {
    for (const Header& header : headers) {
      if (header.name != "content-length") continue;
      uint64_t length = 0;
      for (char c : header.value) {
        if (c < '0' || c > '9' || length > kMaxReservation) return;
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      // Without the memory, the body grows as it comes instead.
      body.try_reserve(static_cast<size_t>(std::min(length, kMaxReservation)));
      return;
    }
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                           size_t length, void* user) {
    Impl* self = of(user);
    if (stream_id != self->stream_id) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), length);
    if (self->sink != nullptr) {
      self->sink->take(bytes);
    } else {
      self->body.append(bytes);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t code, void* user) {
    Impl* self = of(user);
    if (stream_id != self->stream_id) return 0;
    self->closed = true;
    if (code == NGHTTP2_NO_ERROR) return 0;
    self->fail(Error{std::string("stream error received: ") + nghttp2_http2_strerror(code)});
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                           uint32_t* flags, nghttp2_data_source*, void* user) {
    Impl* self = of(user);
    const std::string& all = *self->request_body;
    size_t count = std::min(length, all.size() - self->body_offset);
    std::memcpy(buffer, all.data() + self->body_offset, count);
    self->body_offset += count;
    if (self->body_offset == all.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }
};

Http2Session::Http2Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Http2Session::~Http2Session() = default;

Expected<std::unique_ptr<Http2Session>, Error> Http2Session::start(Stream& stream) {
  auto impl = std::make_unique<Impl>(stream);
  nghttp2_session_callbacks* callbacks = nullptr;
  if (int made = nghttp2_session_callbacks_new(&callbacks); made != 0) {
    return unexpected(library_error(made));
  }
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Impl::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Impl::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Impl::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Impl::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Impl::on_stream_close);
  int made = nghttp2_session_client_new(&impl->session, callbacks, impl.get());
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) return unexpected(library_error(made));

  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxHeadBytes)},
  };
  int submitted = nghttp2_submit_settings(impl->session, NGHTTP2_FLAG_NONE, settings,
                                          sizeof settings / sizeof settings[0]);
  if (submitted == 0) {
    submitted = nghttp2_session_set_local_window_size(impl->session, NGHTTP2_FLAG_NONE, 0, kWindow);
  }
  if (submitted != 0) return unexpected(library_error(submitted));
  return std::unique_ptr<Http2Session>(new Http2Session(std::move(impl)));
}

Expected<Answer, Error> Http2Session::exchange(const url::Url& url, const std::string& method,
                                               const std::vector<Header>& fields,
                                               const std::string* body, BodySink* sink) {
  Impl& s = *impl_;
  s.sink = sink;
  s.closed = false;
  s.final_head = false;
  s.status = 0;
  s.headers.clear();
  s.body = Bytes();
  s.error.reset();
  s.request_body = body;
  s.body_offset = 0;

  std::string scheme(url.scheme()), authority(url.host()), path(url.request_target());
  std::string length = body != nullptr ? std::to_string(body->size()) : std::string();
  auto field = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
  };
  std::vector<nghttp2_nv> head = {field(":method", method), field(":scheme", scheme),
                                  field(":authority", authority), field(":path", path)};
  for (const Header& header : fields) head.push_back(field(header.name, header.value));
  if (body != nullptr) head.push_back(field("content-length", length));

  nghttp2_data_provider provider{};
  provider.read_callback = Impl::read_body;
  s.stream_id = nghttp2_submit_request(s.session, nullptr, head.data(), head.size(),
                                       body != nullptr ? &provider : nullptr, nullptr);
  if (s.stream_id < 0) {
    return unexpected(make_error(ErrorKind::Request, url, library_error(s.stream_id)));
  }

  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  while (!s.closed) {
    if (!s.flush()) break;
    if (s.closed) break;
    if (!nghttp2_session_want_read(s.session)) {
      s.fail(Error{std::string(kClosedEarly)});
      break;
    }
    // While nothing has arrived, the sink makes its memory ready; then the read waits.
    auto got = s.stream.read(buffer.get(), kReadBuffer, Wait::DontBlock);
    while (got && *got == Stream::kWouldBlock) {
      bool prepared = s.sink != nullptr && s.sink->prepare();
      got = s.stream.read(buffer.get(), kReadBuffer, prepared ? Wait::DontBlock : Wait::Block);
    }
    if (!got) {
      s.fail(std::move(got.error()));
      break;
    }
    if (*got == 0) {
      s.fail(Error{std::string(kClosedEarly)});
      break;
    }
    // What else has arrived joins it (TLS gives one record at a time); an end or an error met
    // on the way counts after it.
    std::optional<Expected<size_t, Error>> later;
    while (*got < kReadBuffer) {
      auto more = s.stream.read(buffer.get() + *got, kReadBuffer - *got, Wait::DontBlock);
      if (more && *more == Stream::kWouldBlock) break;
      if (!more || *more == 0) {
        later = std::move(more);
        break;
      }
      *got += *more;
    }
    if (!s.take(buffer.get(), *got)) break;
    if (later && !s.closed) {
      s.fail(*later ? Error{std::string(kClosedEarly)} : std::move(*later).error());
      break;
    }
  }
  s.request_body = nullptr;
  s.sink = nullptr;
  if (!s.closed || s.error || !s.final_head) {
    if (!s.closed) s.broken = true;
    if (!s.error) s.fail(Error{std::string(kClosedEarly)});
    ErrorKind kind = s.final_head ? ErrorKind::Body : ErrorKind::Request;
    return unexpected(make_error(kind, url, *std::exchange(s.error, std::nullopt)));
  }
  s.flush();  // window updates and acknowledgements owed to the server
  Answer answer;
  answer.response.status = s.status;
  answer.response.headers = std::move(s.headers);
  answer.response.body = std::move(s.body);
  answer.reusable = usable();
  return answer;
}

bool Http2Session::usable() {
  Impl& s = *impl_;
  if (s.broken || s.goaway) return false;
  char buffer[16 * 1024];
  size_t taken = 0;
  while (true) {
    auto got = s.stream.read(buffer, sizeof buffer, Wait::DontBlock);
    if (!got || *got == 0) {
      s.broken = true;
      return false;
    }
    if (*got == Stream::kWouldBlock) break;
    // Between requests a server has pings and settings to send, a few bytes; one that keeps
    // talking would keep this loop going for as long as it likes.
    taken += *got;
    if (taken > kMaxIdleBytes) {
      s.broken = true;
      return false;
    }
    if (!s.take(buffer, *got)) {
      s.broken = true;
      return false;
    }
  }
  if (!s.flush()) {
    s.broken = true;
    return false;
  }
  return !s.goaway && nghttp2_session_want_read(s.session) != 0;
}

}  // namespace tovra::http
