// Stands in for a browser at one of the paths the cashier window looks for: writes its process
// id and arguments to the file named by TILLHOP_FAKE_LOG, starts one child as a browser starts
// its helpers, and waits to be ended.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void append(const std::wstring& line) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"TILLHOP_FAKE_LOG", path, MAX_PATH)) return;
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::wstring w = line + L"\n";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  DWORD written = 0;
  WriteFile(f, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
  CloseHandle(f);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring pid = std::to_wstring(GetCurrentProcessId());
  if (argc > 1 && std::wstring(argv[1]) == L"--child") {
    append(L"child " + pid);
    Sleep(INFINITE);
  }
  for (int i = 1; i < argc; ++i) append(L"arg " + std::wstring(argv[i]));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --child";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  append(L"pid " + pid);
  Sleep(INFINITE);
  return 0;
}
