// Stands in for netsh.exe and powershell.exe in the system folder (the test copies it there
// under both names). Each call's command line is appended to <name>.calls in TILLHOP_FAKE_DIR;
// netsh knows the rule "Tillhop" while the file "rule" is there, and PowerShell does what the
// file "powershell.mode" says: allow (adds the rule), refuse (the user said no to the
// administrator confirmation), ineffective (ends well without a rule), silent (fails mutely).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring dir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"TILLHOP_FAKE_DIR", buf, MAX_PATH);
  return std::wstring(buf, n);
}

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

bool exists(const std::wstring& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name(self);
  name = name.substr(name.find_last_of(L'\\') + 1);
  name = name.substr(0, name.find(L'.'));
  for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
  std::wstring cmd = GetCommandLineW();
  {
    std::ofstream calls(std::filesystem::path(dir() + L"\\" + name + L".calls"),
                        std::ios::app | std::ios::binary);
    calls << utf8(cmd) << "\n";
  }
  std::wstring rule = dir() + L"\\rule";
  if (name == L"netsh") {
    if (cmd.find(L" show ") != std::wstring::npos) {
      if (!exists(rule)) {
        std::puts("No rules match the specified criteria.");
        return 1;
      }
      std::puts(
          "\r\nRule Name:                            Tillhop\r\n"
          "----------------------------------------------------------------------\r\n"
          "Enabled:                              Yes\r\nOk.\r\n");
      return 0;
    }
    return 1;
  }
  std::ifstream in(std::filesystem::path(dir() + L"\\powershell.mode"));
  std::string mode;
  in >> mode;
  if (mode == "allow") {
    std::ofstream(std::filesystem::path(rule)) << "Tillhop";
    return 0;
  }
  if (mode == "refuse") {
    std::fputs(
        "\r\n  Start-Process : This command cannot be run due to the error: The operation was "
        "canceled by the user.  \r\n\r\n",
        stderr);
    return 1;
  }
  if (mode == "ineffective") return 0;
  return 1;
}
