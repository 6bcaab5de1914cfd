// Looks at the Wine desktop from inside for the desktop tests; prints UTF-8 on standard output.
//   probe texts <window title>  the texts of that top-level window's controls (a notice's text)
//   probe window <class>        exit 0 when a top-level window of that class exists
//   probe shortcut <file.lnk>   the shortcut's target and arguments, one a line
//   probe menu <items>          the open popup menu's rectangle, "left top right bottom", then
//                               the centre "x y" of each of its <items> equal rows
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

void print(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
  wchar_t text[2048];
  int n = GetWindowTextW(child, text, 2048);
  if (n > 0) print(std::wstring(text, static_cast<size_t>(n)));
  return TRUE;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) return 2;
  std::wstring what = argv[1];
  if (what == L"texts") {
    HWND w = FindWindowW(nullptr, argv[2]);
    if (!w) return 1;
    EnumChildWindows(w, printChild, 0);
    return 0;
  }
  if (what == L"window") return FindWindowW(argv[2], nullptr) ? 0 : 1;
  if (what == L"menu") {
    HWND menu = FindWindowW(L"#32768", nullptr);  // the system's popup menu class
    RECT r{};
    if (!menu || !IsWindowVisible(menu) || !GetWindowRect(menu, &r)) return 1;
    int items = _wtoi(argv[2]);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    // The frame is a few pixels; rows share the rest.
    int inner_top = r.top + 3, inner_h = (r.bottom - 3) - inner_top;
    for (int i = 0; i < items; ++i) {
      std::printf("%ld %d\n", (r.left + r.right) / 2,
                  inner_top + inner_h * (2 * i + 1) / (2 * items));
    }
    return 0;
  }
  if (what == L"shortcut") {
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
      return 1;
    }
    IPersistFile* file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
        FAILED(file->Load(argv[2], STGM_READ))) {
      return 1;
    }
    wchar_t buf[4096];
    if (FAILED(link->GetPath(buf, 4096, nullptr, SLGP_RAWPATH))) return 1;
    print(buf);
    if (FAILED(link->GetArguments(buf, 4096))) return 1;
    print(buf);
    return 0;
  }
  return 2;
}
