#pragma once

#include <expected>

namespace zelmo {

// Operations return their value or an error value; nothing unwinds across modules.
template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace zelmo
