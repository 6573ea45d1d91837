// Little- and big-endian loads and stores of 16-, 32- and 64-bit values at
// byte addresses of any alignment: the one place that knows how the bytes of
// a stored number are ordered. Formats, checksums and cipher cores read and
// write their words through these.
//
// The pointers may be to char, signed char, unsigned char (uint8_t) or
// std::byte. Outside constant evaluation a load is one unaligned memory
// access plus a byte swap where the machine's order differs, which the
// compilers emit as a single instruction.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace limpet {

namespace byte_order_detail {

template <class T>
concept CByte = sizeof(T) == 1 && (std::is_same_v<std::remove_cv_t<T>, char> ||
                                   std::is_same_v<std::remove_cv_t<T>, signed char> ||
                                   std::is_same_v<std::remove_cv_t<T>, unsigned char> ||
                                   std::is_same_v<std::remove_cv_t<T>, std::byte>);

template <class T>
constexpr T ByteSwap(T v) noexcept {
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>((v << 8) | (v >> 8));
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

template <class T, std::endian Order, CByte B>
constexpr T Load(const B* p) noexcept {
  if (std::is_constant_evaluated()) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t shift = Order == std::endian::little ? 8 * i : 8 * (sizeof(T) - 1 - i);
      v = static_cast<T>(v | static_cast<T>(static_cast<uint8_t>(p[i])) << shift);
    }
    return v;
  }
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native != Order) v = ByteSwap(v);
  return v;
}

template <class T, std::endian Order, CByte B>
constexpr void Store(B* p, T v) noexcept {
  if (std::is_constant_evaluated()) {
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t shift = Order == std::endian::little ? 8 * i : 8 * (sizeof(T) - 1 - i);
      p[i] = static_cast<B>(static_cast<uint8_t>(v >> shift));
    }
    return;
  }
  if constexpr (std::endian::native != Order) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace byte_order_detail

// Loads: the value whose bytes start at p.
template <byte_order_detail::CByte B>
constexpr uint16_t LoadLE16(const B* p) noexcept {
  return byte_order_detail::Load<uint16_t, std::endian::little>(p);
}
template <byte_order_detail::CByte B>
constexpr uint32_t LoadLE32(const B* p) noexcept {
  return byte_order_detail::Load<uint32_t, std::endian::little>(p);
}
template <byte_order_detail::CByte B>
constexpr uint64_t LoadLE64(const B* p) noexcept {
  return byte_order_detail::Load<uint64_t, std::endian::little>(p);
}
template <byte_order_detail::CByte B>
constexpr uint16_t LoadBE16(const B* p) noexcept {
  return byte_order_detail::Load<uint16_t, std::endian::big>(p);
}
template <byte_order_detail::CByte B>
constexpr uint32_t LoadBE32(const B* p) noexcept {
  return byte_order_detail::Load<uint32_t, std::endian::big>(p);
}
template <byte_order_detail::CByte B>
constexpr uint64_t LoadBE64(const B* p) noexcept {
  return byte_order_detail::Load<uint64_t, std::endian::big>(p);
}

// Stores: the bytes of v written from p on.
template <byte_order_detail::CByte B>
constexpr void StoreLE16(B* p, uint16_t v) noexcept {
  byte_order_detail::Store<uint16_t, std::endian::little>(p, v);
}
template <byte_order_detail::CByte B>
constexpr void StoreLE32(B* p, uint32_t v) noexcept {
  byte_order_detail::Store<uint32_t, std::endian::little>(p, v);
}
template <byte_order_detail::CByte B>
constexpr void StoreLE64(B* p, uint64_t v) noexcept {
  byte_order_detail::Store<uint64_t, std::endian::little>(p, v);
}
template <byte_order_detail::CByte B>
constexpr void StoreBE16(B* p, uint16_t v) noexcept {
  byte_order_detail::Store<uint16_t, std::endian::big>(p, v);
}
template <byte_order_detail::CByte B>
constexpr void StoreBE32(B* p, uint32_t v) noexcept {
  byte_order_detail::Store<uint32_t, std::endian::big>(p, v);
}
template <byte_order_detail::CByte B>
constexpr void StoreBE64(B* p, uint64_t v) noexcept {
  byte_order_detail::Store<uint64_t, std::endian::big>(p, v);
}

}  // namespace limpet
