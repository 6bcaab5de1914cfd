"""The desktop of the shop's PC under Wine, on the Xvfb screen that xvfb-run gives: a prefix of
its own with a desktop that has a taskbar and a notification area, stand-ins for the browser,
netsh and PowerShell, then

1. desktop_test.exe (the C++ tests of the browser lookup, cashier window, firewall, tray);
2. the installer; the program started as its desktop shortcut starts it: the log goes to
   tillhop.log in the data folder only, the first PIN is shown in a notice window (and signs in),
   the cashier window opens, the tray icon shows; a right click opens the menu, "打开收银台"
   opens a new window, and "退出" removes the icon and ends the program with 0 while a request
   is still in flight.

Screenshots are kept in <build>/artifacts/desktop/.
Usage: desktop_test.py <build dir> <wine runner> <setup.exe>   (ctest passes them)"""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import call, free_port, healthy, wait_for, win_path  # noqa: E402

BUILD, WINE, SETUP = sys.argv[1], sys.argv[2], sys.argv[3]
ART = os.path.join(BUILD, "artifacts", "desktop")
TEAL = (0x0F, 0x76, 0x6E)  # the icon's ground (packaging/windows/tillhop.svg)
SIZE = (1280, 800)


def wine(*args, check=True, **kw):
    r = subprocess.run([WINE, *args], stdin=subprocess.DEVNULL, capture_output=True, **kw)
    if check and r.returncode != 0:
        raise AssertionError("%s: %s %s" % (args, r.stdout.decode(errors="replace"),
                                            r.stderr.decode(errors="replace")))
    return r


def screenshot(name):
    """The whole screen as (width, height, rgb bytes); also kept as <name>.png."""
    os.makedirs(ART, exist_ok=True)
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    w, h, px = int(m.group(1)), int(m.group(2)), ppm[m.end():]
    write_png(os.path.join(ART, name + ".png"), w, h, px)
    return w, h, px


def write_png(path, w, h, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def icon_spot(shot, rows=24):
    """Centre of the teal pixels in the bottom `rows` rows (the taskbar), or None."""
    w, h, px = shot
    xs, ys = [], []
    for y in range(h - rows, h):
        row = px[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            r, g, b = row[x * 3], row[x * 3 + 1], row[x * 3 + 2]
            if abs(r - TEAL[0]) < 24 and abs(g - TEAL[1]) < 24 and abs(b - TEAL[2]) < 24:
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    return sum(xs) // len(xs), sum(ys) // len(ys)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)




class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tillhop-desktop-")
        os.environ["WINEPREFIX"] = os.path.join(cls.tmp, "prefix")
        os.environ["WINEDEBUG"] = "-all"
        # The stand-ins in the system folder run instead of Wine's own programs.
        os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml=;netsh.exe,powershell.exe=n"
        wine("wineboot", "--init")
        # One desktop of the screen's size with a taskbar: the shell's notification area.
        wine("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "shell", "/f")
        wine("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "shell", "/d",
             "%dx%d" % SIZE, "/f")
        system32 = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32")
        ps_dir = os.path.join(system32, "WindowsPowerShell", "v1.0")
        os.makedirs(ps_dir, exist_ok=True)
        shutil.copy(os.path.join(BUILD, "fake_tool.exe"), os.path.join(system32, "netsh.exe"))
        shutil.copy(os.path.join(BUILD, "fake_tool.exe"), os.path.join(ps_dir, "powershell.exe"))
        # The desktop and its taskbar up before anything wants the notification area.
        cls.shell = subprocess.Popen([WINE, "explorer", "/desktop=shell,%dx%d" % SIZE],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        probe = os.path.join(BUILD, "probe.exe")
        wait_for(lambda: wine(probe, "window", "Shell_TrayWnd", check=False).returncode == 0,
                 "the taskbar")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], check=False)
        cls.shell.wait()
        shutil.rmtree(cls.tmp, True)

    def test_1_the_desktop_functions(self):
        env = dict(os.environ, TILLHOP_FAKES=win_path(BUILD))
        r = subprocess.run([WINE, os.path.join(BUILD, "desktop_test.exe")],
                           stdin=subprocess.DEVNULL, capture_output=True, env=env)
        out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
        print(out[-6000:])
        self.assertEqual(r.returncode, 0, out[-3000:])

    def test_2_installed_program_on_the_desktop(self):
        wine(SETUP, "/S")
        drive = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        user = next(d for d in os.listdir(os.path.join(drive, "users")) if d != "Public")
        shortcut = os.path.join(drive, "users", user, "Desktop", "Tillhop.lnk")
        probe = os.path.join(BUILD, "probe.exe")
        target, args = wine(probe, "shortcut", win_path(shortcut)).stdout.decode().splitlines()[:2]
        self.assertTrue(target.lower().endswith(r"\tillhop\tillhopw.exe"), target)
        m = re.fullmatch(r'-db "(.*\\Tillhop\\data\\pos\.db)"', args)
        self.assertTrue(m, args)
        data = os.path.join(drive, "users", user, "AppData", "Local", "Tillhop", "data")

        # Chrome as the default browser: the stand-in records how it is started.
        chrome = os.path.join(drive, "Program Files", "Google", "Chrome", "Application")
        os.makedirs(chrome, exist_ok=True)
        shutil.copy(os.path.join(BUILD, "fake_browser.exe"), os.path.join(chrome, "chrome.exe"))
        wine("reg", "add", r"HKCU\Software\Microsoft\Windows\Shell\Associations\UrlAssociations"
             r"\http\UserChoice", "/v", "ProgId", "/d", "ChromeHTML", "/f")
        browser_log = os.path.join(self.tmp, "browser.log")

        # As the shortcut starts it, on a port of the test's own instead of the shop's 8080.
        port = free_port()
        out = open(os.path.join(self.tmp, "run.out"), "w+b")
        err = open(os.path.join(self.tmp, "run.err"), "w+b")
        env = dict(os.environ, TILLHOP_FAKE_LOG=win_path(browser_log))
        env.pop("TILLHOP_ADMIN_PIN", None)
        proc = subprocess.Popen([WINE, target, "-db", m.group(1), "-addr", "127.0.0.1:%d" % port],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        try:
            self.run_desktop(proc, port, data, probe, browser_log, err)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def run_desktop(self, proc, port, data, probe, browser_log, err):
        def alive():
            if proc.poll() is not None:
                err.seek(0)
                raise AssertionError("exited with %s: %s" % (proc.returncode, err.read()))
            return True

        wait_for(lambda: alive() and healthy(port), "health")
        # The generated PIN in its notice window, and it signs in.
        notice = wait_for(lambda: alive() and "PIN" in wine(probe, "texts", "Tillhop",
                                                            check=False).stdout.decode(),
                          "the notice with the first PIN")
        pin = re.search(r"初始 PIN 为 (\d+)", wine(probe, "texts", "Tillhop").stdout.decode())
        self.assertTrue(pin, notice)
        status, login = call(port, "POST", "/pos/v1/auth/login",
                             {"username": "admin", "pin": pin.group(1)})
        self.assertEqual(status, 200, login)

        # The cashier window: the default browser in app mode on the local address.
        wait_for(lambda: os.path.exists(browser_log) and "pid " in open(browser_log).read(),
                 "the cashier window")
        self.assertIn("arg --app=http://127.0.0.1:%d/\n" % port, open(browser_log).read())

        wait_for(lambda: wine(probe, "window", "TillhopTrayWnd", check=False).returncode == 0,
                 "the tray window")
        spot = wait_for(lambda: icon_spot(screenshot("1-notice-and-tray")), "the tray icon")

        log_path = os.path.join(data, "tillhop.log")
        log = open(log_path, encoding="utf-8").read()
        for msg in ["tillhop 已启动", "已打开独立收银窗口", "托盘图标已创建"]:
            self.assertIn(msg, log)
        self.assertNotIn(pin.group(1), log, "the PIN is never logged")
        err.seek(0)
        self.assertNotIn(b"level=", err.read(), "desktop mode logs to the file only")

        # Right click: the menu; its first item opens a new cashier window.
        first = self.open_menu(probe, spot, "2-menu")
        xdotool("mousemove", str(first[0][0]), str(first[0][1]))
        xdotool("click", "1")
        wait_for(lambda: open(browser_log).read().count("arg --app=") == 2, "a second window")

        # A request still in flight: its body is never finished.
        slow = socket.create_connection(("127.0.0.1", port))
        slow.sendall(b"POST /pos/v1/auth/login HTTP/1.1\r\nHost: till\r\n"
                     b"Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{")
        second = self.open_menu(probe, spot, "3-menu-again")
        xdotool("mousemove", str(second[1][0]), str(second[1][1]))
        xdotool("click", "1")
        self.assertEqual(proc.wait(timeout=120), 0)
        slow.settimeout(30)
        try:
            self.assertEqual(slow.recv(100), b"", "the connection ends with the program")
        except ConnectionResetError:
            pass
        wait_for(lambda: icon_spot(screenshot("4-after-quit")) is None, "the icon to go")

    def open_menu(self, probe, spot, name):
        """Right-clicks the icon; the centres of the open menu's two rows."""
        xdotool("mousemove", str(spot[0]), str(spot[1]))
        xdotool("click", "3")

        def rows():
            r = wine(probe, "menu", "2", check=False)
            if r.returncode != 0:
                return None
            return [tuple(int(v) for v in line.split()) for line in r.stdout.decode().split("\n")[1:3]]
        got = wait_for(rows, "the menu")
        screenshot(name)
        return got


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
