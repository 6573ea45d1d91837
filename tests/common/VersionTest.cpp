// The version macros and the library's own report of its version.
#include <gtest/gtest.h>

#include <string>

#include "LQVersion.h"

namespace limpet {
namespace {

// The numbers are usable by the preprocessor, as programs test them there.
#if !(LIMPET_VERSION_MAJOR >= 0 && LIMPET_VERSION_MINOR >= 0 && LIMPET_VERSION_PATCH >= 0)
#error "the version numbers must be preprocessor numbers"
#endif

TEST(Version, StringMatchesNumbersAndTheLoadedLibrary) {
  const std::string numbers = std::to_string(LIMPET_VERSION_MAJOR) + "." + std::to_string(LIMPET_VERSION_MINOR) +
                              "." + std::to_string(LIMPET_VERSION_PATCH);
  EXPECT_EQ(LIMPET_VERSION_STRING, numbers);
  // Built together, the headers and the library agree.
  EXPECT_EQ(LibraryVersion(), LIMPET_VERSION_STRING);
}

// The one-number form, for `#if` and for run-time checks.
#if !(LIMPET_VERSION_NUMBER >= 0)
#error "the version number must be a preprocessor number"
#endif

TEST(Version, NumberMatchesTheParts) {
  EXPECT_EQ(LIMPET_VERSION_NUMBER, LIMPET_VERSION_MAJOR * 10000 + LIMPET_VERSION_MINOR * 100 + LIMPET_VERSION_PATCH);
  EXPECT_EQ(LibraryVersionNumber(), LIMPET_VERSION_NUMBER);
  // Each part below 100, so that the number orders like the versions.
  EXPECT_LT(LIMPET_VERSION_MINOR, 100);
  EXPECT_LT(LIMPET_VERSION_PATCH, 100);
}

}  // namespace
}  // namespace limpet
