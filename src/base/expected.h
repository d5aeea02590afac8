// A value or an error: how every layer below the entry reports failure.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace tovra {

// Wraps an error so that Expected<T, E> can be built from it unambiguously.
template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

// Holds either a T (success) or an E (failure); the error is a value, never thrown.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <typename U>
  Expected(Unexpected<U> failure) : storage_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(storage_); }
  const E& error() const& { return std::get<1>(storage_); }
  E&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  std::variant<T, E> storage_;
};

// Success without a value.
struct Ok {};

}  // namespace tovra

// Propagation, as errors travel from layer to layer: TRY(expression) evaluates `expression`, an
// Expected; on failure the enclosing function returns its error at once (its own Expected must
// be constructible from that error), otherwise the whole TRY(...) is the value, moved out when
// the expression is a temporary. A GNU statement expression, as GCC and Clang both offer:
//   Url url = TRY(parse(text));
//   TRY(write_request(stream, head, body));
#define TRY(expression)                                                        \
  __extension__({                                                              \
    auto&& tovra_try_result = (expression);                                    \
    if (!tovra_try_result) [[unlikely]] {                                      \
      return ::tovra::unexpected(                                              \
          std::forward<decltype(tovra_try_result)>(tovra_try_result).error()); \
    }                                                                          \
    std::forward<decltype(tovra_try_result)>(tovra_try_result).value();        \
  })
