// Internals shared by the implementation files of CipUtils, and the
// routines behind it that the tests and benchmarks call directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace limpet::cip_internal {

// Processor family for CPUType (set at start-up).
void SetCPUType(int32_t family) noexcept;
// Installs and removes the registry's class-unload clean-up.
bool InstallFormatUnloadHook() noexcept;
void RemoveFormatUnloadHook() noexcept;
// Frees the registry of string formats.
void FreeFormatRegistry() noexcept;
// Registers the six built-in string formats.
void RegisterBuiltInFormats();
// Start-up integrity test of the unit's constant data.
bool RunIntegrityTest() noexcept;

}  // namespace limpet::cip_internal

namespace limpet::detail {

// The two byte-swap implementations the start-up chooses between (for the
// tests).
uint32_t SwapIntegerBswap(uint32_t value) noexcept;
uint32_t SwapIntegerRotate(uint32_t value) noexcept;
void SwapIntegerBufferBswap(const void* source, void* dest, int32_t count) noexcept;
void SwapIntegerBufferRotate(const void* source, void* dest, int32_t count) noexcept;
// The portable CRC paths, whatever the processor offers (tests only).
uint16_t CRC16Portable(uint16_t crc, const void* data, uint32_t size) noexcept;
uint32_t CRC32Portable(uint32_t crc, const void* data, uint32_t size) noexcept;
// The base 64 codec of the built-in alphabet over caller buffers (for
// benchmarks): the encoder writes (size + 2) / 3 * 4 characters, the decoder
// at most (size + 3) / 4 * 3 bytes; both return the count written.
size_t Base64EncodeTo(const void* data, size_t size, char* out) noexcept;
size_t Base64DecodeTo(const char* text, size_t size, uint8_t* out) noexcept;

}  // namespace limpet::detail
