/*
 * Puts one interface of UTF-8 paths over two sets of system calls. On Windows each path passes
 * through Wide before a system call, while on Linux the bytes go straight to it. For a replacement
 * that lasts on Linux, sync the new file, move it, then sync the folder, which holds the changed
 * name.
 */
#include "util/file.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace tillhop {

std::filesystem::path FsPath(std::string_view utf8) {
#ifdef _WIN32
  // The char8_t string type is what tells the path constructor that the bytes are UTF-8.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string Utf8(const std::filesystem::path& p) {
#ifdef _WIN32
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
#else
  return p.string();
#endif
}

#ifdef _WIN32
std::wstring Wide(std::string_view s) {
  // The first call only measures. MB_ERR_INVALID_CHARS makes it return 0 on malformed input,
  // which, like empty input, ends in an empty result.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string FromWide(std::wstring_view w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

namespace {

std::string lastError() {
  DWORD code = GetLastError();
  char buf[512];
  // System messages end in a line break, which is trimmed below; a code without a message is given
  // by its number.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ')) --n;
  return n ? std::string(buf, n) : "error " + std::to_string(code);
}

}  // namespace

Status MoveReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(Kind::Other, lastError());
  }
  return {};
}

bool SyncPath(const std::string& path, bool folder) {
  // NTFS journals a folder's entries itself, and a move is written through (MoveReplacing).
  if (folder) return true;
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = FlushFileBuffers(h) != 0;
  // CloseHandle stands first so that a failed flush cannot skip it.
  return CloseHandle(h) != 0 && ok;
}
#else
Status MoveReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(Kind::Other, std::strerror(errno));
  return {};
}

bool SyncPath(const std::string& path, bool folder) {
  // A folder cannot be opened for writing, so it gets O_RDONLY; fsync accepts that.
  int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}
#endif

}  // namespace tillhop
