// The shop PC's desktop: the cashier client in an app window of the default browser, the tray
// icon with its menu, and the firewall rule that lets phones on the shop's Wi-Fi in. Built only
// for Windows.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "util/file.h"
#include "util/text.h"

namespace tillhop::platform {

namespace {

std::wstring envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

// A program of the system folder by its full path: a bare name would also be looked for in the
// program's own folder and the current one, where anybody could have put a program of that name.
std::string systemProgram(const wchar_t* relative) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return FromWide(std::wstring(dir, n) + L"\\" + relative);
}

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lastErrorText() {
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text =
      n && buf ? FromWide(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  return TrimSpace(text);
}

struct Started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Starts `program` (a full path) with `args`, its window hidden. `io` (when given) is the one
// handle the child inherits, as its standard output and error; nothing else of this process is
// inherited (above all not the listening socket, which would keep the port after we end).
Result<Started> startHidden(const std::string& program, const std::vector<std::string>& args,
                            HANDLE io = nullptr) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring cmd = Wide(CommandLine(all));
  std::wstring exe = Wide(program);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  DWORD flags = 0;
  std::vector<unsigned char> attrs;
  HANDLE inherit[1] = {io};
  if (io) {
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = io;
    si.StartupInfo.hStdError = io;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.resize(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherit, sizeof inherit, nullptr, nullptr)) {
      return Fail(Kind::Other, lastErrorText());
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, io ? TRUE : FALSE, flags,
                           nullptr, nullptr, &si.StartupInfo, &pi);
  std::string err = ok ? "" : lastErrorText();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return Fail(Kind::Other, err);
  CloseHandle(pi.hThread);
  return Started{pi.hProcess, pi.dwProcessId};
}

struct Ran {
  DWORD code = 0;
  std::string output;  // standard output and error together, as UTF-8
};

// Runs a console program hidden and waits for it, collecting what it writes.
Result<Ran> runCaptured(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return Fail(Kind::Other, lastErrorText());
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  auto child = startHidden(program, args, write_end);
  CloseHandle(write_end);
  if (!child) {
    CloseHandle(read_end);
    return Fail(child.error());
  }
  std::string raw;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) raw.append(buf, n);
  CloseHandle(read_end);
  WaitForSingleObject(child->process, INFINITE);
  Ran out;
  GetExitCodeProcess(child->process, &out.code);
  CloseHandle(child->process);
  // Console programs write in the OEM code page (936 on a Chinese Windows).
  int wn = MultiByteToWideChar(CP_OEMCP, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(wn > 0 ? wn : 0), L'\0');
  if (wn > 0)
    MultiByteToWideChar(CP_OEMCP, 0, raw.data(), static_cast<int>(raw.size()), w.data(), wn);
  out.output = FromWide(w);
  return out;
}

// --- the cashier window ----------------------------------------------------------------------

uint64_t createdAt(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Ends the processes started by `root` and by those, depth first. A process counts as a child
// only when it was started after its parent, so an old process whose parent's id has since been
// given to `root` is left alone.
void endDescendants(HANDLE root, DWORD root_pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    all.push_back(e);
  }
  CloseHandle(snap);
  std::function<void(DWORD, uint64_t)> end = [&](DWORD parent, uint64_t parent_born) {
    for (const PROCESSENTRY32W& p : all) {
      if (p.th32ParentProcessID != parent || p.th32ProcessID == parent) continue;
      HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                             p.th32ProcessID);
      if (!h) continue;
      uint64_t born = createdAt(h);
      if (born >= parent_born) {
        end(p.th32ProcessID, born);
        TerminateProcess(h, 1);
      }
      CloseHandle(h);
    }
  };
  end(root_pid, createdAt(root));
}

std::mutex window_mu;
HANDLE window_process = nullptr;  // the remembered browser, under window_mu
DWORD window_pid = 0;

}  // namespace

std::optional<std::string> defaultBrowserExe() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\"
                    L"UserChoice",
                    0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t value[256];
  DWORD size = sizeof value;
  LSTATUS rc = RegGetValueW(key, nullptr, L"ProgId", RRF_RT_REG_SZ, nullptr, value, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  std::wstring prog_id(value);
  std::wstring x86 = envVar(L"ProgramFiles(x86)"), x64 = envVar(L"ProgramFiles");
  std::vector<std::wstring> candidates;
  auto under = [&](const std::wstring& root, const wchar_t* rest) {
    if (!root.empty()) candidates.push_back(root + rest);
  };
  if (prog_id == L"MSEdgeHTM") {
    under(x86, L"\\Microsoft\\Edge\\Application\\msedge.exe");
    under(x64, L"\\Microsoft\\Edge\\Application\\msedge.exe");
  } else if (prog_id == L"ChromeHTML") {
    under(x64, L"\\Google\\Chrome\\Application\\chrome.exe");
    under(x86, L"\\Google\\Chrome\\Application\\chrome.exe");
  }
  for (const std::wstring& c : candidates) {
    if (isFile(FromWide(c))) return FromWide(c);
  }
  return std::nullopt;
}

Status openAppWindow(const std::string& url) {
  std::optional<std::string> exe = defaultBrowserExe();
  if (!exe) return Fail(Kind::Other, "未识别默认浏览器");
  // A profile of its own, so the till never mixes with the shop's everyday browsing.
  std::wstring profile = envVar(L"LOCALAPPDATA") + L"\\Tillhop\\browser";
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  auto child = startHidden(*exe, {"--app=" + url, "--user-data-dir=" + FromWide(profile),
                                  "--no-first-run", "--no-default-browser-check"});
  if (!child) return Fail(child.error());
  std::lock_guard lock(window_mu);
  if (window_process) CloseHandle(window_process);
  window_process = child->process;
  window_pid = child->pid;
  return {};
}

void closeAppWindow() {
  std::lock_guard lock(window_mu);
  if (!window_process) return;
  // The tree first, while its root still names it (the browser's helpers are its children);
  // the handle held since the start keeps the process id from naming anybody else.
  if (WaitForSingleObject(window_process, 0) == WAIT_TIMEOUT) {
    (void)runCaptured(systemProgram(L"taskkill.exe"),
                      {"/PID", std::to_string(window_pid), "/T", "/F"});
    // Whatever of the tree is left (a taskkill that does not follow /T), then the root.
    endDescendants(window_process, window_pid);
    TerminateProcess(window_process, 1);
  }
  CloseHandle(window_process);
  window_process = nullptr;
  window_pid = 0;
}

void openBrowser(const std::string& url) {
  auto child = startHidden(systemProgram(L"rundll32.exe"), {"url.dll,FileProtocolHandler", url});
  if (child) CloseHandle(child->process);
}

// --- the tray icon ---------------------------------------------------------------------------

namespace {

constexpr UINT kTrayCallback = WM_APP + 1;  // 0x8001
constexpr UINT kMenuOpen = 1, kMenuQuit = 2;
static_assert(sizeof(NOTIFYICONDATAW) == 976);

// What the tray window's procedure works with, kept with the window (GWLP_USERDATA); lives as
// long as the tray thread.
struct Tray {
  NOTIFYICONDATAW icon{};
  UINT taskbar_created = 0;
  std::function<void()> on_open, on_quit;
};

}  // namespace

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (tray && tray->taskbar_created && msg == tray->taskbar_created) {
    // The shell's taskbar was made anew (Explorer restarted): it knows no icons any more.
    Shell_NotifyIconW(NIM_ADD, &tray->icon);
    return 0;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  if (msg != kTrayCallback) return DefWindowProcW(hwnd, msg, wparam, lparam);
  if (!tray) return 0;
  if (LOWORD(lparam) == WM_LBUTTONDBLCLK) {
    if (tray->on_open) tray->on_open();
  } else if (LOWORD(lparam) == WM_RBUTTONUP) {
    SetForegroundWindow(hwnd);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kMenuOpen, L"打开收银台");
    AppendMenuW(menu, MF_STRING, kMenuQuit, L"退出");
    POINT at{};
    GetCursorPos(&at);
    UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen == kMenuOpen) {
      if (tray->on_open) tray->on_open();
    } else if (chosen == kMenuQuit) {
      Shell_NotifyIconW(NIM_DELETE, &tray->icon);
      if (tray->on_quit) tray->on_quit();
    }
  }
  return 0;
}

namespace {

// The tray thread: window, icon, then the message loop until WM_CLOSE ends it.
void runTray(std::wstring tip, std::function<void()> on_open, std::function<void()> on_quit,
             std::shared_ptr<std::promise<Status>> report) {
  auto fail = [&](const std::string& what) {
    report->set_value(Fail(Kind::Other, what + ": " + lastErrorText()));
  };
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = module;
  wc.lpszClassName = L"TillhopTrayWnd";
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("RegisterClassEx");
  }
  HWND hwnd = CreateWindowExW(0, L"TillhopTrayWnd", L"TillhopTrayWnd", 0, 0, 0, 0, 0, nullptr,
                              nullptr, module, nullptr);
  if (!hwnd) return fail("CreateWindowEx");
  Tray state;
  state.on_open = std::move(on_open);
  state.on_quit = std::move(on_quit);
  NOTIFYICONDATAW& nid = state.icon;
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayCallback;
  nid.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
  if (!nid.hIcon) nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  tip.resize(std::min<size_t>(tip.size(), std::size(nid.szTip) - 1));
  std::copy(tip.begin(), tip.end(), nid.szTip);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    DestroyWindow(hwnd);
    return fail("Shell_NotifyIcon add");
  }
  state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  report->set_value(Status{});
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Shell_NotifyIconW(NIM_DELETE, &nid);
}

}  // namespace

Status startTray(const std::string& tooltip, std::function<void()> on_open,
                 std::function<void()> on_quit, std::chrono::milliseconds limit) {
  auto report = std::make_shared<std::promise<Status>>();
  std::future<Status> first = report->get_future();
  // A std::thread is one system thread for its whole life, as window messages need.
  std::thread(runTray, Wide(tooltip), std::move(on_open), std::move(on_quit), report).detach();
  if (first.wait_for(limit) != std::future_status::ready) {
    return Fail(Kind::Other, "托盘初始化超时");
  }
  return first.get();
}

// --- the firewall rule -----------------------------------------------------------------------

namespace {

// `text` as a PowerShell single-quoted literal: each of the four characters that PowerShell
// takes for a single quote would end it, so each is doubled; nothing else is special inside.
std::string powerShellLiteral(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (text.compare(i, 3, "\u2018") == 0 || text.compare(i, 3, "\u2019") == 0 ||
        text.compare(i, 3, "\u201A") == 0 || text.compare(i, 3, "\u201B") == 0) {
      len = 3;
      out.append(text, i, len);
    } else if (text[i] == '\'') {
      out += '\'';
    }
    out.append(text, i, len);
    i += len;
  }
  return out + "'";
}

}  // namespace

bool firewallRuleExists() {
  auto ran = runCaptured(systemProgram(L"netsh.exe"),
                         {"advfirewall", "firewall", "show", "rule", "name=Tillhop"});
  return ran && ran->code == 0 && ran->output.find("Tillhop") != std::string::npos;
}

FirewallResult ensureFirewallRule(const std::string& program) {
  if (firewallRuleExists()) return {true, "防火墙规则已存在"};
  std::string netsh = systemProgram(L"netsh.exe");
  std::string list;
  for (const std::string& a :
       {std::string("advfirewall"), std::string("firewall"), std::string("add"),
        std::string("rule"), std::string("name=Tillhop"), std::string("dir=in"),
        std::string("action=allow"), "program=\"" + program + "\"", std::string("enable=yes"),
        std::string("profile=private,domain")}) {
    if (!list.empty()) list += ',';
    list += powerShellLiteral(a);
  }
  std::string script = "$ErrorActionPreference='Stop'; $p = Start-Process -FilePath " +
                       powerShellLiteral(netsh) + " -ArgumentList @(" + list +
                       ") -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode";
  auto ran = runCaptured(systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe"),
                         {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script});
  if (!ran || ran->code != 0) {
    std::string why = ran ? TrimSpace(ran->output) : "";
    if (why.empty()) why = ran ? "exit status " + std::to_string(ran->code) : ran.error().text;
    return {false, "添加失败（可能取消了管理员确认）：" + why};
  }
  Sleep(500);
  if (firewallRuleExists()) return {true, "已放行 tillhop"};
  return {false, "规则未生效，请手动放行"};
}

}  // namespace tillhop::platform
#endif  // _WIN32
