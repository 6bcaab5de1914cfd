// File operations whose system calls differ between Linux and Windows.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tillhop {

// Paths are UTF-8 text everywhere in the program. The Windows C++ library would read a narrow
// path in the C runtime's code page, one byte per character, so every path crosses to and from
// std::filesystem through these two.
std::filesystem::path FsPath(std::string_view utf8);
std::string Utf8(const std::filesystem::path& p);

#ifdef _WIN32
// UTF-8 to the UTF-16 of the Windows functions and back; Wide is empty when `utf8` is not valid
// UTF-8, so a malformed name never turns into some other file's name.
std::wstring Wide(std::string_view utf8);
std::string FromWide(std::wstring_view w);
#endif

// Moves `from` over `to` in one step (a reader sees the old file or the new one, never half of
// one), the move written through to the disk: rename(2) on Linux, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows. The error text is the system's.
Status MoveReplacing(const std::string& from, const std::string& to);
// Flushes a file's (or on Linux a folder's) data to the disk; false when that failed.
bool SyncPath(const std::string& path, bool folder);

}  // namespace tillhop
