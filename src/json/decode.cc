// The JSON decoder: an iterative parser with an explicit stack of open containers.
#include "json/decode.h"

#include <sys/mman.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "json/arena.h"
#include "json/keys.h"
#include "json/members.h"
#include "json/scan.h"
#include "text/utf8.h"

namespace tovra::json {

std::string DecodeError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Containers open at once; one more is refused.
constexpr size_t kMaxDepth = 127;

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// A failure before it is turned into line and column: the offending byte, or the end.
struct Failure {
  const char* description = nullptr;
  const char* at = nullptr;  // nullptr: at the end of the text
};

// A growable array of trivially copyable pieces whose append stays inline: the decoder appends
// every value, and an out-of-line append takes its argument through memory, which costs the
// store-to-load forwarding of every copy. The items of a long list take megabytes: from 2 MiB
// on they live in a mapping of their own, offered transparent huge pages and grown in place or
// moved by the kernel (mremap) without copying; malloc's own mappings get 4 KiB pages, each a
// page fault.
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (mapped_ != 0) {
      munmap(data_, mapped_);
    } else {
      std::free(data_);
    }
  }

  T& append() {
    if (size_ == capacity_) grow();
    return data_[size_++];
  }
  // Room for `count` more pieces, left uninitialised.
  T* extend(size_t count) {
    while (capacity_ - size_ < count) grow();
    T* at = data_ + size_;
    size_ += count;
    return at;
  }
  T* data() { return data_; }
  size_t size() const { return size_; }
  void shrink(size_t size) { size_ = size; }

 private:
  static constexpr size_t kMapFrom = size_t{2} << 20;

  [[gnu::noinline]] void grow() {
    size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    size_t bytes = capacity * sizeof(T);
    void* grown = nullptr;
    if (mapped_ != 0) {
      grown = mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) throw std::bad_alloc();
      mapped_ = bytes;
    } else if (bytes >= kMapFrom &&
               (grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0)) != MAP_FAILED) {
      madvise(grown, bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
      if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
      std::free(data_);
      mapped_ = bytes;
    } else {
      grown = std::realloc(data_, bytes);
      if (grown == nullptr) throw std::bad_alloc();
    }
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // the length of data_'s own mapping, 0 when it came from malloc
};

// The exact text expected before a member's value, compared 32 bytes at a time.
struct KeyPattern {
  alignas(16) char bytes[32];
  uint32_t mask = 0;  // one bit per byte of `bytes` that counts
  uint32_t length = 0;
  std::string text;  // the whole text, for patterns longer than 32 bytes

  void set(std::string_view pattern) {
    text.assign(pattern);
    length = static_cast<uint32_t>(pattern.size());
    std::memset(bytes, 0, sizeof bytes);
    size_t kept = pattern.size() < sizeof bytes ? pattern.size() : sizeof bytes;
    std::memcpy(bytes, pattern.data(), kept);
    mask = kept == 32 ? 0xFFFFFFFFu : (1u << kept) - 1;
  }

  // Whether [p, end) starts with the pattern and has at least one byte after it.
  bool matches(const char* p, const char* end) const {
    if (static_cast<size_t>(end - p) <= length) return false;
#if defined(__SSE2__)
    if (length <= 32 && end - p >= 32) {
      __m128i low = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
      __m128i high = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16)));
      uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                       (static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16);
      return (equal & mask) == mask;
    }
#endif
    return std::memcmp(p, text.data(), length) == 0;
  }
};

// The key layout of the last object closed at one depth: its keys in the order they came, and
// which members it keeps in which order. The records of an array repeat one layout, so the next
// object at that depth is read against it: each key is compared with the one expected there
// instead of being scanned, and each member is stored straight at its place in key order. The
// objects so read share the shape's key views, so that later comparisons of two of them meet
// the same pointer.
struct Shape {
  std::vector<std::string_view> keys;
  std::vector<uint32_t> order;  // the members kept, in key order, as indices into `keys`
  std::vector<uint32_t> slot;   // for each key, its place in key order (when `expected`)
  const std::string_view* sorted = nullptr;  // the keys kept, in key order, in the arena
  // For each key, the text that leads to its value in compact text: `"key":`, with the comma
  // before it for all but the first.
  std::vector<KeyPattern> patterns;
  bool identity = false;  // already sorted, without repeated keys
  // Unique keys, none of which needs escaping: the text of each key is then its own raw form,
  // so a later object has the same key exactly when the same bytes stand between the quotes.
  bool expected = false;
};

// Objects larger than this are sorted in place, unshared: large objects are rarely repeated.
constexpr size_t kLargestShape = 64;

// Learns the layout of `members[0, count)`: byte order of the keys, the later of equal keys.
void learn_shape(const Member* members, size_t count, Shape& shape) {
  shape.keys.resize(count);
  shape.order.resize(count);
  for (size_t i = 0; i < count; ++i) {
    shape.keys[i] = members[i].key;
    shape.order[i] = static_cast<uint32_t>(i);
  }
  // A stable insertion sort of the indices: few members, often in order already.
  for (size_t i = 1; i < count; ++i) {
    uint32_t moving = shape.order[i];
    size_t j = i;
    while (j > 0 && key_less(shape.keys[moving], shape.keys[shape.order[j - 1]])) {
      shape.order[j] = shape.order[j - 1];
      --j;
    }
    shape.order[j] = moving;
  }
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && keys_equal(shape.keys[shape.order[i]], shape.keys[shape.order[i + 1]]))
      continue;
    shape.order[kept++] = shape.order[i];
  }
  shape.order.resize(kept);
  shape.identity = kept == count;
  for (size_t i = 0; shape.identity && i < kept; ++i) shape.identity = shape.order[i] == i;

  shape.expected = kept == count;
  for (size_t i = 0; shape.expected && i < count; ++i) {
    std::string_view key = shape.keys[i];
    shape.expected =
        find_string_stop(key.data(), key.data() + key.size()) == key.data() + key.size();
  }
  shape.slot.resize(count);
  shape.patterns.resize(count);
  if (shape.expected) {
    for (size_t i = 0; i < kept; ++i) shape.slot[shape.order[i]] = static_cast<uint32_t>(i);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      text.assign(i == 0 ? "\"" : ",\"");
      text.append(shape.keys[i]);
      text.append("\":");
      shape.patterns[i].set(text);
    }
  }
}

// Whether `members[0, count)` has exactly the keys of `shape`, in its order.
bool match_shape(const Member* members, size_t count, const Shape& shape) {
  if (shape.keys.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!keys_equal(members[i].key, shape.keys[i])) return false;
  }
  return true;
}

struct Frame {
  bool object;
  size_t start;  // first index of this container's pieces on the scratch stack
  // An object read against the shape of its depth (nullptr: read freely). Its members then
  // take shape.keys.size() places from `start` on, in key order; `read` of them are filled.
  const Shape* shape;
  uint32_t read;
  size_t target;         // the scratch index of the member whose value is being read
  std::string_view key;  // the key whose value is being read (objects read freely)
};

// The first byte in [p, end) that ends a run of plain ASCII string content: a stop byte or the
// first byte of a non-ASCII character, which the decoder validates.
inline const char* find_string_stop_or_non_ascii(const char* p, const char* end) {
  return find_string_stop<true>(p, end);
}

// The count of ASCII digits that open the eight bytes at `p` (all readable), 0 to 8, and their
// value, found for all eight at once: a byte is a digit when its high nibble is 3 both before
// and after adding 6; carries between bytes start only at a byte that is not a digit, so they
// never change the verdict on the digits before it. The digits are then summed in pairs,
// fours and eights with three multiplications.
inline size_t leading_digits(const char* p, uint64_t& value) {
  constexpr uint64_t kNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr uint64_t kZeros = 0x3030303030303030ULL;
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  uint64_t misfit =
      ((word & kNibbles) ^ kZeros) | (((word + 0x0606060606060606ULL) & kNibbles) ^ kZeros);
  uint64_t marks = ((misfit + 0x7F7F7F7F7F7F7F7FULL) | misfit) & 0x8080808080808080ULL;
  size_t count = marks == 0 ? 8 : static_cast<size_t>(std::countr_zero(marks)) / 8;
  if (count == 0) {
    value = 0;
    return 0;
  }
  // The digits' values, the first in the lowest byte, moved up so that the missing ones are
  // leading zeros.
  uint64_t digits = (word - kZeros) << (8 * (8 - count));
  digits = digits * 10 + (digits >> 8);
  digits = (((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((digits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
  value = digits;
  return count;
}

// The first `length` (below 8) bytes at `p`, all eight of which are readable, in the bytes of
// a word from the lowest on: a number's text as Value::keep_number_text() takes it.
inline uint64_t literal_word(const char* p, size_t length) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word & ((uint64_t{1} << (8 * length)) - 1);
}

// Keeps the literal [begin, end) that `number` was read from as its written text, when it is
// short and already that text: no exponent, no minus before a zero integer ("-0" is written
// "0"), and for a double a fraction that does not end in zero ("1.50" is written "1.5").
// `readable` bounds the bytes that may be loaded.
inline void keep_literal(Value& number, const char* begin, const char* end, const char* readable) {
  size_t length = static_cast<size_t>(end - begin);
  if (length > 7 || readable - begin < 8) return;
  bool point = false;
  for (const char* c = begin; c < end; ++c) {
    if (*c == 'e' || *c == 'E') return;
    point = point || *c == '.';
  }
  switch (number.kind()) {
    case Kind::Unsigned:
      if (*begin == '-') return;
      break;
    case Kind::Signed:
      break;
    case Kind::Double:
      if (!point || end[-1] == '0') return;
      break;
    default:
      return;
  }
  number.keep_number_text(literal_word(begin, length));
}

class Decoder {
 public:
  Decoder(std::string_view text, Arena& arena)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

  bool run(Value& root);
  DecodeError error() const;
  // Whether the failure was an ill-formed UTF-8 sequence inside a string.
  bool failed_on_encoding() const { return failed_on_encoding_; }

 private:
  bool fail(const char* description, const char* at) {
    failure_ = {description, at};
    return false;
  }
  bool fail_at_end(const char* description) { return fail(description, nullptr); }
  bool fail_on_encoding(const char* at) {
    failed_on_encoding_ = true;
    return fail("invalid UTF-8", at);
  }

  void skip_space() {
    // Most tokens are followed by another at once: one comparison settles that case.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && is_space(*p_)) ++p_;
  }

  // What reading a string found out about it, for the writers.
  struct StringFacts {
    bool plain = true;  // read as a view without escapes: nothing in it needs escaping
    bool ascii = true;
  };
  [[gnu::always_inline]] inline bool parse_string(std::string_view& out, StringFacts& facts);
  bool parse_escaped_string(const char* start, std::string_view& out);
  bool parse_hex_escape(uint32_t& unit);
  bool read_number(Value& out);

  // How far read_records() took the objects read against their shape.
  enum class RecordEnd {
    Closed,      // the last to its closing brace, past which p_ stands; all handed on (emit)
    AtKey,       // p_ is at the quotation mark of a key, for parse_key()
    AfterValue,  // p_ is just past a member's value, for the separator
  };
  [[gnu::noinline]] RecordEnd read_records();
  [[gnu::noinline]] RecordEnd leave_record(RecordEnd how, const char* at, uint32_t done,
                                           Value* storage, const Value* placed, uint32_t count,
                                           const uint32_t* slots, const std::string_view* keys);

  // Hands a complete value to the innermost open container, or makes it the root.
  [[gnu::always_inline]] void emit(Value value) {
    if (depth_ == 0) {
      root_ = value;
      return;
    }
    Frame& top = frames_[depth_ - 1];
    if (!top.object) {
      items_.append() = value;
    } else if (top.shape != nullptr) {
      members_.data()[top.target].value = value;
    } else {
      Member& member = members_.append();
      member.key = top.key;
      member.value = value;
    }
  }
  bool parse_literal(std::string_view word);
  [[gnu::always_inline]] inline bool parse_key();
  bool parse_key_freely(Frame& top);
  bool after_colon_key();
  void read_freely(Frame& top);

  Value finish_array();
  Value finish_object();

  const char* begin_;
  const char* p_;
  const char* end_;
  Arena& arena_;
  Failure failure_;
  bool failed_on_encoding_ = false;

  Value root_;
  Frame frames_[kMaxDepth];
  Shape shapes_[kMaxDepth];
  size_t depth_ = 0;
  // Elements and members of the open containers, moved to the arena when a container closes:
  // each container's pieces end up in one exact-sized, contiguous allocation.
  Scratch<Value> items_;
  Scratch<Member> members_;
  std::string unescaped_;
};

bool Decoder::run(Value& root) {
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing a value");
  for (;;) {
    // Here p_ is at the first byte of a value. Each complete value is handed on where it is
    // made (emit), which keeps it in registers until it is stored in its place.
    switch (*p_) {
      case '[':
        if (depth_ == kMaxDepth) return fail("recursion limit exceeded", p_);
        frames_[depth_++] = {false, items_.size(), nullptr, 0, 0, {}};
        ++p_;
        skip_space();
        if (p_ == end_) return fail_at_end("EOF while parsing a list");
        if (*p_ != ']') continue;
        ++p_;
        emit(finish_array());
        break;
      case '{': {
        if (depth_ == kMaxDepth) return fail("recursion limit exceeded", p_);
        const Shape& shape = shapes_[depth_];
        frames_[depth_++] = {true, members_.size(), shape.expected ? &shape : nullptr, 0, 0, {}};
        ++p_;
        skip_space();
        if (p_ == end_) return fail_at_end("EOF while parsing an object");
        if (*p_ != '}') {
          if (*p_ != '"') return fail("key must be a string", p_);
          if (frames_[depth_ - 1].shape != nullptr) {
            RecordEnd end = read_records();
            if (end != RecordEnd::AtKey) break;
          }
          if (!parse_key()) return false;
          continue;
        }
        ++p_;
        emit(finish_object());
        break;
      }
      case '"': {
        std::string_view text;
        StringFacts facts;
        if (!parse_string(text, facts)) return false;
        emit(facts.plain ? Value::plain_string_view(text, facts.ascii) : Value::string_view(text));
        break;
      }
      case 't':
        if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
          p_ += 4;
        } else if (!parse_literal("true")) {
          return false;
        }
        emit(Value::boolean(true));
        break;
      case 'f':
        if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
          p_ += 5;
        } else if (!parse_literal("false")) {
          return false;
        }
        emit(Value::boolean(false));
        break;
      case 'n':
        if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
          p_ += 4;
        } else if (!parse_literal("null")) {
          return false;
        }
        emit(Value::null());
        break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          Value number;
          const char* start = p_;
          if (!read_number(number)) return false;
          keep_literal(number, start, p_, end_);
          emit(number);
          break;
        }
        return fail("expected value", p_);
    }

    // After a complete value: the separator, or the closing brackets of as many containers as
    // end here.
    for (;;) {
      if (depth_ == 0) {
        skip_space();
        if (p_ != end_) return fail("trailing characters", p_);
        root = root_;
        return true;
      }
      if (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') skip_space();
      if (!frames_[depth_ - 1].object) {
        if (p_ == end_) return fail_at_end("EOF while parsing a list");
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          if (*p_ == ']') return fail("trailing comma", p_);
          break;  // the next element
        }
        if (*p_ != ']') return fail("expected `,` or `]`", p_);
        ++p_;
        emit(finish_array());
      } else {
        if (p_ == end_) return fail_at_end("EOF while parsing an object");
        if (*p_ == ',') {
          ++p_;
          if (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          if (*p_ == '}') return fail("trailing comma", p_);
          if (*p_ != '"') return fail("key must be a string", p_);
          if (!parse_key()) return false;
          break;  // the next member's value
        }
        if (*p_ != '}') return fail("expected `,` or `}`", p_);
        ++p_;
        emit(finish_object());
      }
    }
  }
}

// Reads `"key"`, the colon and the space up to the value, leaving p_ at the value. In an object
// read against a shape, the key expected next is compared in place: the same bytes between
// quotation marks are the same key, as the shape's keys need no escaping.
inline bool Decoder::parse_key() {
  Frame& top = frames_[depth_ - 1];
  if (top.shape != nullptr) {
    const Shape& shape = *top.shape;
    if (top.read < shape.keys.size()) {
      std::string_view key = shape.keys[top.read];
      size_t size = key.size();
      if (static_cast<size_t>(end_ - p_) > size + 1 && p_[size + 1] == '"' &&
          keys_equal(std::string_view(p_ + 1, size), key)) {
        if (top.read == 0) members_.extend(shape.keys.size());
        top.target = top.start + shape.slot[top.read];
        members_.data()[top.target].key = key;
        ++top.read;
        p_ += size + 2;
        if (p_ < end_ && *p_ == ':') {
          ++p_;
          if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return true;
          skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          return true;
        }
        return after_colon_key();
      }
    }
    read_freely(top);
  }
  return parse_key_freely(top);
}

// The common case of records in a list: objects read against their depth's shape, in compact
// text, whose values are all scalars, one after another. Everything it needs stays in registers
// through one loop; at the first thing it does not expect (space, a container, another key) it
// hands the object being read back to the general path in a state that path knows, and that
// path then also finds any error there. p_ is at the quotation mark of the first object's first
// key.
Decoder::RecordEnd Decoder::read_records() {
  const Shape& shape = *frames_[depth_ - 1].shape;
  const uint32_t count = static_cast<uint32_t>(shape.keys.size());
  const std::string_view* keys = shape.keys.data();
  const uint32_t* slots = shape.slot.data();
  const KeyPattern* patterns = shape.patterns.data();
  // The members go straight to their final place; should the object not follow the shape to
  // its end, those read move to the scratch stack, where the general path expects them, and
  // the place is given back (nothing else is allocated meanwhile).
  Value* storage = arena_.allocate_array<Value>(count + 1);
  Value* placed = storage + 1;
  const char* p = p_;
  const char* const end = end_;
  uint32_t read = 0;
  // Leaves with p_ and the members placed handed over. Kept out of line, so that nothing of
  // the loop's state needs an address and all of it can stay in registers.
  auto leave = [this, count, slots, keys](RecordEnd how, const char* at, uint32_t done,
                                          Value* storage) {
    return leave_record(how, at, done, storage, storage + 1, count, slots, keys);
  };
  // Where an unexpected byte hands the object over: at its first key, or after a value.
  auto give_back = [leave](const char* at, uint32_t done, Value* storage) {
    return leave(done == 0 ? RecordEnd::AtKey : RecordEnd::AfterValue, at, done, storage);
  };
  for (;;) {
    // At the quotation mark of the first key, or at the comma after the previous value: the
    // text up to the next value must be exactly `,"key":`.
    const KeyPattern& pattern = patterns[read];
    if (!pattern.matches(p, end)) return give_back(p, read, storage);
    const char* at = p + pattern.length;  // the value
    // Each value is made straight in its place: a Value assembled in a local and copied would
    // be stored in halves and loaded whole, which store forwarding cannot serve.
    Value& value = placed[slots[read]];
    switch (*at) {
      case '"': {
        const char* start = at + 1;
        const char* q = start;
        bool ascii = true;
        for (;;) {
          q = find_string_stop_or_non_ascii(q, end);
          if (q == end || static_cast<unsigned char>(*q) < 0x80) break;
          ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                                   reinterpret_cast<const unsigned char*>(end));
          if (length < 0) break;
          q += length;
          ascii = false;
        }
        // The general path reads the rest, and says why when it is wrong.
        if (q == end || *q != '"') return give_back(p, read, storage);
        value = Value::plain_string_view(std::string_view(start, static_cast<size_t>(q - start)),
                                         ascii);
        at = q + 1;
        break;
      }
      case 't':
        if (end - at < 4 || std::memcmp(at, "true", 4) != 0) return give_back(p, read, storage);
        value = Value::boolean(true);
        at += 4;
        break;
      case 'f':
        if (end - at < 5 || std::memcmp(at, "false", 5) != 0) return give_back(p, read, storage);
        value = Value::boolean(false);
        at += 5;
        break;
      case 'n':
        if (end - at < 4 || std::memcmp(at, "null", 4) != 0) return give_back(p, read, storage);
        value = Value::null();
        at += 4;
        break;
      default: {
        // Integers of up to eight digits and decimals of up to eight digits on each side of
        // the point (fifteen in all), the numbers of most records, in line; everything else
        // through read_number().
        static constexpr uint64_t kScales[] = {1,      10,      100,      1000,     10000,
                                               100000, 1000000, 10000000, 100000000};
        const bool negative = *at == '-';
        const char* first = at + (negative ? 1 : 0);  // the first digit
        const char* d = first;
        uint64_t digits = 0;
        if (end - d >= 16) {
          d += leading_digits(d, digits);
        } else {
          while (d < end && is_digit(*d) && d - first < 8)
            digits = digits * 10 + static_cast<uint64_t>(*d++ - '0');
        }
        size_t integer_digits = static_cast<size_t>(d - first);
        // Up to eight digits here; a ninth sends the number to read_number().
        bool simple = integer_digits > 0 && (*first != '0' || integer_digits == 1) && d < end &&
                      !is_digit(*d);
        if (simple && *d == '.') {
          const char* fraction = ++d;
          uint64_t fraction_value = 0;
          if (end - d >= 16) {
            d += leading_digits(d, fraction_value);
          } else {
            while (d < end && is_digit(*d) && d - fraction < 8) {
              fraction_value = fraction_value * 10 + static_cast<uint64_t>(*d++ - '0');
            }
          }
          size_t fraction_digits = static_cast<size_t>(d - fraction);
          digits = digits * kScales[fraction_digits] + fraction_value;
          simple = fraction_digits > 0 && d < end && !is_digit(*d) && *d != 'e' && *d != 'E' &&
                   integer_digits + fraction_digits <= 15;
          if (simple) {
            static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
            // Digits below 10^15 and a power of ten up to 10^8 are exact doubles: one
            // correctly rounded division.
            double magnitude = static_cast<double>(digits) / kPowers[fraction_digits];
            value = Value::decimal(negative ? -magnitude : magnitude, digits,
                                   -static_cast<int>(fraction_digits));
            // The literal is the written text unless it ends in a zero; the sixteen bytes
            // read above are readable.
            if (size_t length = static_cast<size_t>(d - at);
                length <= 7 && d[-1] != '0' && end - at >= 16) {
              value.keep_number_text(literal_word(at, length));
            }
            at = d;
            break;
          }
        } else if (simple && *d != 'e' && *d != 'E' && !(negative && digits == 0)) {
          // ("-0" goes the long way: it is the integer 0, written without its sign.)
          value = negative ? Value::integer(-static_cast<int64_t>(digits))
                           : Value::unsigned_integer(digits);
          if (size_t length = static_cast<size_t>(d - at); length <= 7 && end - at >= 16) {
            value.keep_number_text(literal_word(at, length));
          }
          at = d;
          break;
        }
        p_ = at;
        if (!read_number(value)) return give_back(p, read, storage);
        keep_literal(value, at, p_, end);
        at = p_;
        break;
      }
    }
    ++read;
    p = at;
    if (read == count) {
      if (p == end || *p != '}') return leave(RecordEnd::AfterValue, p, read, storage);
      ++p;
      --depth_;
      emit(Value::object_view(shape.sorted, storage, count));
      // The next record of the same list, in compact text, is read by the same loop, in the
      // frame of this one.
      if (depth_ == 0 || frames_[depth_ - 1].object || end - p < 3 || p[0] != ',' || p[1] != '{' ||
          p[2] != '"') {
        p_ = p;
        return RecordEnd::Closed;
      }
      p += 2;
      Frame& next = frames_[depth_++];
      next.start = members_.size();
      storage = arena_.allocate_array<Value>(count + 1);
      placed = storage + 1;
      read = 0;
    }
  }
}

// read_records() hands an object over to the general path: `done` members placed, p_ at `at`.
Decoder::RecordEnd Decoder::leave_record(RecordEnd how, const char* at, uint32_t done,
                                         Value* storage, const Value* placed, uint32_t count,
                                         const uint32_t* slots, const std::string_view* keys) {
  p_ = at;
  frames_[depth_ - 1].read = done;
  if (done > 0) {
    Member* pending = members_.extend(count);
    for (uint32_t i = 0; i < done; ++i) pending[slots[i]] = Member{keys[i], placed[slots[i]]};
  }
  arena_.release_last(storage, (count + 1) * sizeof(Value));
  return how;
}

// p_ is just past the closing quotation mark of a key: the colon and the space after it.
bool Decoder::after_colon_key() {
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing an object");
  if (*p_ != ':') return fail("expected `:`", p_);
  ++p_;
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing a value");
  return true;
}

bool Decoder::parse_key_freely(Frame& top) {
  std::string_view key;
  StringFacts facts;
  if (!parse_string(key, facts)) return false;
  top.key = key;
  return after_colon_key();
}

// An object read against a shape turns out not to follow it: the members read so far go back
// to the order in which they came, and the rest is read freely.
void Decoder::read_freely(Frame& top) {
  const Shape& shape = *top.shape;
  if (top.read > 0) {
    Member* placed = members_.data() + top.start;
    Member in_order[kLargestShape];
    for (uint32_t i = 0; i < top.read; ++i) in_order[i] = placed[shape.slot[i]];
    std::memcpy(static_cast<void*>(placed), in_order, top.read * sizeof(Member));
    members_.shrink(top.start + top.read);
  }
  top.shape = nullptr;
}

Value Decoder::finish_array() {
  Frame& frame = frames_[--depth_];
  size_t count = items_.size() - frame.start;
  if (count == 0) return Value::array_view({});
  Value* items = arena_.allocate_array<Value>(count);
  std::memcpy(static_cast<void*>(items), items_.data() + frame.start, count * sizeof(Value));
  items_.shrink(frame.start);
  return Value::array_view({items, count});
}

Value Decoder::finish_object() {
  Frame& frame = frames_[depth_ - 1];
  if (frame.shape != nullptr) {
    if (frame.read == frame.shape->keys.size()) {
      // Every key as expected: the members already stand in key order.
      --depth_;
      size_t count = frame.read;
      const Member* pending = members_.data() + frame.start;
      Value* storage = arena_.allocate_array<Value>(count + 1);
      for (size_t i = 0; i < count; ++i) storage[i + 1] = pending[i].value;
      members_.shrink(frame.start);
      return Value::object_view(frame.shape->sorted, storage, count);
    }
    read_freely(frame);
  }
  --depth_;
  Member* pending = members_.data() + frame.start;
  size_t count = members_.size() - frame.start;
  if (count == 0) return Value::empty_object();

  if (count > kLargestShape) {
    count = sort_members(pending, count);
    std::string_view* keys = arena_.allocate_array<std::string_view>(count);
    Value* storage = arena_.allocate_array<Value>(count + 1);
    for (size_t i = 0; i < count; ++i) {
      keys[i] = pending[i].key;
      storage[i + 1] = pending[i].value;
    }
    members_.shrink(frame.start);
    return Value::object_view(keys, storage, count);
  }

  Shape& shape = shapes_[depth_];
  if (!match_shape(pending, count, shape)) {
    learn_shape(pending, count, shape);
    // The key list of every object read in this layout from now on.
    std::string_view* sorted = arena_.allocate_array<std::string_view>(shape.order.size());
    for (size_t i = 0; i < shape.order.size(); ++i) sorted[i] = shape.keys[shape.order[i]];
    shape.sorted = sorted;
  }
  size_t kept = shape.order.size();
  Value* storage = arena_.allocate_array<Value>(kept + 1);
  for (size_t i = 0; i < kept; ++i) storage[i + 1] = pending[shape.order[i]].value;
  members_.shrink(frame.start);
  return Value::object_view(shape.sorted, storage, kept);
}

// p_ is at the opening quotation mark. Strings without escapes become views into the text.
// Every non-ASCII character is checked here: a text that decodes is well-formed UTF-8.
inline bool Decoder::parse_string(std::string_view& out, StringFacts& facts) {
  const char* start = ++p_;
  const char* q = start;
  for (;;) {
    q = find_string_stop_or_non_ascii(q, end_);
    if (q == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      out = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (c >= 0x80) {
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                               reinterpret_cast<const unsigned char*>(end_));
      if (length < 0) return fail_on_encoding(q);
      q += length;
      facts.ascii = false;
      continue;
    }
    if (c == '\\') {
      p_ = q;
      facts.plain = false;
      return parse_escaped_string(start, out);
    }
    return fail("control character (\\u0000-\\u001F) found while parsing a string", q);
  }
}

// p_ is at the first backslash of the string that began at `start`; the unescaped text goes to
// the arena.
bool Decoder::parse_escaped_string(const char* start, std::string_view& out) {
  unescaped_.assign(start, p_);
  for (;;) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = arena_.copy(unescaped_);
      return true;
    }
    if (c < 0x20)
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
    if (c >= 0x80) {
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                               reinterpret_cast<const unsigned char*>(end_));
      if (length < 0) return fail_on_encoding(p_);
      unescaped_.append(p_, static_cast<size_t>(length));
      p_ += length;
      continue;
    }
    if (c != '\\') {
      const char* run = p_;
      p_ = find_string_stop_or_non_ascii(p_, end_);
      unescaped_.append(run, p_);
      continue;
    }
    ++p_;
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    switch (*p_) {
      case '"':
        unescaped_.push_back('"');
        break;
      case '\\':
        unescaped_.push_back('\\');
        break;
      case '/':
        unescaped_.push_back('/');
        break;
      case 'b':
        unescaped_.push_back('\b');
        break;
      case 'f':
        unescaped_.push_back('\f');
        break;
      case 'n':
        unescaped_.push_back('\n');
        break;
      case 'r':
        unescaped_.push_back('\r');
        break;
      case 't':
        unescaped_.push_back('\t');
        break;
      case 'u': {
        uint32_t unit;
        if (!parse_hex_escape(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("invalid unicode code point", p_ - 1);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A leading surrogate must be followed at once by the escape of a trailing one.
          if (p_ == end_) return fail_at_end("EOF while parsing a string");
          if (*p_ != '\\') return fail("unexpected end of hex escape", p_);
          ++p_;
          if (p_ == end_) return fail_at_end("EOF while parsing a string");
          if (*p_ != 'u') return fail("unexpected end of hex escape", p_);
          uint32_t trailing;
          if (!parse_hex_escape(trailing)) return false;
          if (trailing < 0xDC00 || trailing > 0xDFFF) {
            return fail("lone leading surrogate in hex escape", p_ - 1);
          }
          unit = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
        }
        append_utf8(unescaped_, unit);
        continue;  // p_ is already past the escape
      }
      default:
        return fail("invalid escape", p_);
    }
    ++p_;
  }
}

// p_ is at the "u" of an escape; reads its four hexadecimal digits and leaves p_ after them.
bool Decoder::parse_hex_escape(uint32_t& unit) {
  ++p_;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    int digit = hex_value(*p_);
    if (digit < 0) return fail("invalid escape", p_);
    unit = unit * 16 + static_cast<uint32_t>(digit);
    ++p_;
  }
  return true;
}

bool Decoder::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (p_ == end_) return fail_at_end("EOF while parsing a value");
    if (*p_ != expected) return fail("expected ident", p_);
    ++p_;
  }
  return true;
}

// Whether a decimal literal that std::from_chars found out of range is too large (rather than
// too small) for a double: the sign of the decimal exponent of its first significant digit.
bool overflows(const char* start, const char* end) {
  const char* p = start;
  if (*p == '-') ++p;
  int64_t lead = -1;  // decimal exponent of the first non-zero digit, before the exponent part
  int64_t integer_digits = 0;
  bool seen_point = false;
  bool found = false;
  int64_t position = 0;  // digits passed so far
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++integer_digits;
    if (!found && *p != '0') {
      found = true;
      lead = position;
    }
    ++position;
  }
  if (!found) return false;
  int64_t exponent = 0;
  if (p < end) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; p < end; ++p) {
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - lead + exponent > 0;
}

bool Decoder::read_number(Value& out) {
  // A local cursor: the stores of the values may alias p_, which would then be written back at
  // every digit.
  const char* p = p_;
  const char* const end = end_;
  const char* start = p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
    if (p == end) return fail_at_end("EOF while parsing a value");
  }
  if (!is_digit(*p)) return fail("invalid number", p);

  uint64_t magnitude = 0;
  bool fits = true;
  size_t integer_digits = 1;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail("invalid number", p);
  } else {
    const char* digits = p;
    while (p < end && is_digit(*p)) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    // Up to 19 digits always fit in 64 bits; 20 may; more never do.
    integer_digits = static_cast<size_t>(p - digits);
    if (integer_digits == 20) {
      magnitude = 0;
      for (const char* d = digits; d < p && fits; ++d) {
        fits = !__builtin_mul_overflow(magnitude, 10, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<uint64_t>(*d - '0'), &magnitude);
      }
    } else if (integer_digits > 20) {
      fits = false;
    }
  }

  bool floating = p < end && (*p == '.' || *p == 'e' || *p == 'E');
  if (!floating && fits) {
    // "-0" is an integer like any other: zero, held unsigned, as it has neither fraction nor
    // exponent.
    if (!negative || magnitude == 0) {
      out = Value::unsigned_integer(magnitude);
      p_ = p;
      return true;
    }
    if (magnitude <= uint64_t{1} << 63) {
      out = Value::integer(static_cast<int64_t>(0 - magnitude));
      p_ = p;
      return true;
    }
    // Negatives beyond the signed range are doubles.
  }

  // Clinger's fast path, gathered while the grammar is checked: when all the digits form an
  // integer below 2^53 and the decimal exponent is within 22, both are exact doubles and one
  // IEEE multiplication or division rounds correctly.
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  uint64_t mantissa = magnitude;
  bool exact = fits && integer_digits < 20 && magnitude < kExactLimit;
  int64_t scale = 0;
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p)) return fail("invalid number", p);
    while (p < end && is_digit(*p)) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      if (exact && mantissa <= (kExactLimit - 1 - digit) / 10) {
        mantissa = mantissa * 10 + digit;
        --scale;
      } else {
        exact = false;
      }
      ++p;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end) return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p)) return fail("invalid number", p);
    int64_t exponent = 0;
    while (p < end && is_digit(*p)) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    scale += negative_exponent ? -exponent : exponent;
  }

  double number = 0;
  if (exact && scale >= -22 && scale <= 22) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    number = static_cast<double>(mantissa);
    number = scale < 0 ? number / kPowers[-scale] : number * kPowers[scale];
    if (negative) number = -number;
    // Up to 15 significant digits, the literal's digits are the double's shortest ones.
    constexpr uint64_t kShortDigits = 1000000000000000;  // 10^15
    out = mantissa < kShortDigits ? Value::decimal(number, mantissa, static_cast<int>(scale))
                                  : Value::floating(number);
    p_ = p;
    return true;
  }
  auto [parsed_end, status] = std::from_chars(start, p, number);
  if (status == std::errc::result_out_of_range) {
    if (overflows(start, p)) return fail("number out of range", p - 1);
    number = negative ? -0.0 : 0.0;
  } else if (status != std::errc() || parsed_end != p) {
    return fail("invalid number", start);  // cannot happen after the grammar check above
  }
  out = Value::floating(number);
  p_ = p;
  return true;
}

DecodeError Decoder::error() const {
  // Lines and columns are only needed on failure, so they are counted here, once.
  const char* at = failure_.at == nullptr ? end_ : failure_.at;
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < at;) {
    const void* newline = std::memchr(p, '\n', static_cast<size_t>(at - p));
    if (newline == nullptr) break;
    ++line;
    p = static_cast<const char*>(newline) + 1;
    line_start = p;
  }
  size_t column = static_cast<size_t>(at - line_start) + (failure_.at == nullptr ? 0 : 1);
  return DecodeError{failure_.description, line, column};
}

}  // namespace

Expected<Document, DecodeError> decode(Bytes text) {
  // The usual answer is well-formed UTF-8 and decodes in one pass that checks its strings on
  // the way. Otherwise the text is read again with its ill-formed sequences replaced, so that
  // values and error positions are those of the repaired text whatever the first pass met.
  for (int pass = 0;; ++pass) {
    Document document;
    Value root;
    {
      Decoder decoder(text.view(), document.arena());
      if (!decoder.run(root)) {
        bool repairable =
            pass == 0 && (decoder.failed_on_encoding() || !text::is_valid_utf8(text.view()));
        if (!repairable) return unexpected(decoder.error());
        text::replace_invalid_utf8(text);
        continue;
      }
    }
    // The buffer of a Bytes does not move with it, so the views taken above stay valid.
    document.adopt(std::move(text));
    document.set_root(root);
    return document;
  }
}

Expected<Document, DecodeError> decode(std::string_view text) { return decode(Bytes(text)); }

}  // namespace tovra::json
