// FormatMessage, the platform's message formatting (see LQSysUtils.h).
#include "LQSysUtils.h"

namespace limpet {

// feOther, and any value outside the enum, falls through to the generic text.
const char* FileErrorText(TFileError error) noexcept {
  switch (error) {
    case feNone: return "no error";
    case feNotFound: return "it does not exist";
    case feIsDirectory: return "it is a folder";
    case feNotRegular: return "it is not a regular file";
    case feAccess: return "permission denied";
    case feInUse: return "it is in use by another process";
    case feBusy: return "it is a running program";
    case feNoSpace: return "no space left on device";
    case feExists: return "it exists already";
    case feTooLarge: return "it would grow beyond the file size limit";
    case feInterrupted: return "interrupted";
    case feOther: break;
  }
  return "the system refused";
}

// A directive with no argument left, any other directive and a trailing '%' are copied as written.
// For example, "%d%% of %s" with {50} gives "50% of %s".
std::string FormatMessage(const std::string& fmt, std::initializer_list<TFormatArg> args) {
  std::string out;
  // The extra 32 bytes are room for argument text, so short messages need no reallocation.
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '%' && i + 1 < fmt.size()) {
      char d = fmt[i + 1];
      if (d == '%') {
        out += '%';
        ++i;
        continue;
      }
      // %s and %d are handled alike, since TFormatArg already holds every argument as text.
      if ((d == 's' || d == 'd') && next != args.end()) {
        out += next->Text();
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace limpet
