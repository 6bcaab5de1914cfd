// The shop's Windows PC: desktop mode, console stop events, the spooler, network interfaces.
// Built only for Windows (CMake leaves this file out elsewhere); the cashier window, tray icon
// and firewall rule are in windows_desktop.cpp.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winspool.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "util/file.h"

namespace tillhop::platform {

namespace {

// FormatMessageW allocates the text itself, so it is released with LocalFree. A code without a
// system text gives "error 1234", and the trailing line break is cut so the text can sit inside a
// longer message.
std::string systemError(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return FromWide(text);
}

// A plain pointer, set before `watching` becomes true. The handler reads the flag first, so once
// it sees true it also sees the pointer.
StopSignal* stop_target = nullptr;
std::atomic<bool> watching{false};

// Windows calls this on a thread of its own. TRUE ends the handler chain, so the default handler
// does not end the process on Ctrl+C; other events, such as logoff, are passed on with FALSE.
BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (watching && stop_target) stop_target->Fire();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool IsDesktop() { return GetConsoleWindow() == nullptr; }

// Console events arrive through the registered handler and not on one of the program's threads, so
// there is no mask to set.
void BlockStopSignals() {}

void WatchStopSignals(StopSignal& stop) {
  stop_target = &stop;
  watching = true;
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

void StopWatching() {
  // Cleared before the handler is removed, so a call that has not yet tested the flag does
  // nothing.
  watching = false;
  SetConsoleCtrlHandler(consoleHandler, FALSE);
}

std::optional<std::string> ExecutablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // On a buffer too small the call returns the buffer size, so a count of 32768 means a cut-off
  // path and is refused.
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return FromWide(buf);
}

bool ShowNotice(const std::string& title, const std::string& text) {
  // The message box blocks until it is closed, so it gets its own thread. The lambda owns
  // converted copies of both texts, as the caller's strings may be gone by then.
  std::thread([t = Wide(title), m = Wide(text)] {
    MessageBoxW(nullptr, m.c_str(), t.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }).detach();
  return true;
}

std::vector<Interface> NetInterfaces() {
  std::vector<Interface> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // A buffer too small makes the call store the needed size in `size`, which the next round
  // allocates. The adapter list can grow between two calls, hence up to three tries; any other
  // result ends the loop at once.
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    Interface itf;
    itf.name = FromWide(a->FriendlyName ? a->FriendlyName : L"");
    itf.up = a->OperStatus == IfOperStatusUp;
    itf.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      char text[INET6_ADDRSTRLEN] = {0};
      sockaddr* sa = u->Address.lpSockaddr;
      if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(sa)->sin_addr, text, sizeof text);
        itf.ipv4.emplace_back(text);
      } else if (sa->sa_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(sa);
        // Only IPv4-mapped addresses are kept from IPv6, read from their last four bytes.
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
          inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], text, sizeof text);
          itf.ipv4.emplace_back(text);
        }
      }
    }
    out.push_back(std::move(itf));
  }
  return out;
}

Status SpoolRaw(const std::string& queue, std::string_view bytes) {
  if (queue.find('\0') != std::string::npos) {
    return Fail(Kind::Other, "打印机名不合法: 名称中含有 NUL 字符");
  }
  std::wstring name = Wide(queue);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) {
    return Fail(Kind::Other, "打开打印机失败: " + systemError(GetLastError()));
  }
  // Closes the printer on every return below. The error texts are built before the destructor
  // runs, so ClosePrinter cannot disturb GetLastError.
  struct Closer {
    HANDLE h;
    ~Closer() { ClosePrinter(h); }
  } closer{printer};
  // DOC_INFO_1W takes non-const pointers, so the texts are writable arrays rather than literals.
  wchar_t doc_name[] = L"POS Receipt";
  wchar_t datatype[] = L"RAW";
  DOC_INFO_1W info{doc_name, nullptr, datatype};
  if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
    return Fail(Kind::Other, "创建打印作业失败: " + systemError(GetLastError()));
  }
  if (!StartPagePrinter(printer)) {
    // Saved first, since the clean-up calls may overwrite the last error. Each failure path ends
    // just what was started: here the document, after a failed write the page and then the
    // document.
    DWORD err = GetLastError();
    EndDocPrinter(printer);
    return Fail(Kind::Other, "开始打印页失败: " + systemError(err));
  }
  DWORD written = 0;
  if (!WritePrinter(printer, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                    &written)) {
    DWORD err = GetLastError();
    EndPagePrinter(printer);
    EndDocPrinter(printer);
    return Fail(Kind::Other, "写入打印数据失败: " + systemError(err));
  }
  EndPagePrinter(printer);
  if (!EndDocPrinter(printer)) {
    return Fail(Kind::Other, "结束打印作业失败: " + systemError(GetLastError()));
  }
  // WritePrinter can succeed with fewer bytes than asked. With 100 of 120 written, the job has
  // already been ended, but the caller gets an error reading 100/120.
  if (written != bytes.size()) {
    return Fail(Kind::Other,
                "只写入 " + std::to_string(written) + "/" + std::to_string(bytes.size()) + " 字节");
  }
  return {};
}

}  // namespace tillhop::platform
#endif  // _WIN32
