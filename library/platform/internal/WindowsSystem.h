// What the Windows versions of the os:: functions share: <windows.h> without
// the macros that clash with the library's names, UTF-8 paths as UTF-16,
// and the open files' handles behind the library's int handles.
#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The library has a function of this name.
#undef FormatMessage

#include <string>

#include "LQSysUtils.h"

namespace limpet::os::win {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide, size_t length);

// The library's handles are C runtime descriptors over Windows handles:
// Wrap takes a handle over (closing it when it cannot), System gives the
// Windows handle of a descriptor.
int Wrap(HANDLE handle);
HANDLE System(int handle);

// Records the Windows error `error` (a GetLastError value) as the last file
// error.
void SetLastError(DWORD error) noexcept;
// Records a kind of failure that no Windows error tells.
void SetLastKind(TFileError kind) noexcept;

// Opens a folder (not following a reparse point at its last part when
// `noReparse`), to read its attributes and to keep it from being renamed
// or removed while it is open.
HANDLE OpenFolder(const std::wstring& path, bool noReparse);

// A Windows file time (100-nanosecond steps since 1601) and a TFileTime.
TFileTime UnixTime(const FILETIME& time);
FILETIME FileTimeOf(const TFileTime& time);

// The path of an open file or folder, without the \\?\ prefix.
std::wstring HandlePath(HANDLE handle);

}  // namespace limpet::os::win
