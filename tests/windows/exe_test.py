"""tillhop.exe under Wine, as a shop would run it: start on a free port with its data folder,
health, sign-in, a cash sale printed to print.bin, Ctrl+C, a second instance on the port, and
snapshots, their second folder and restores in folders named in Chinese.

Usage: exe_test.py <tillhop.exe> <wine runner>   (ctest passes both)
Ctrl+C: Wine turns SIGINT of its process into the console's CTRL_C_EVENT, which is what a
Ctrl+C in the shop's console window delivers."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import call, free_port, healthy, wait_for, win_path  # noqa: E402

EXE, WINE = sys.argv[1], sys.argv[2]
PIN = "2468"


class Server:
    """tillhop.exe in its own Wine process; output kept in files (wineserver outlives pipes)."""

    def __init__(self, tmp, db, port, name="run"):
        self.out = open(os.path.join(tmp, name + ".out"), "w+b")
        self.err = open(os.path.join(tmp, name + ".err"), "w+b")
        env = dict(os.environ, TILLHOP_ADMIN_PIN=PIN)
        self.proc = subprocess.Popen(
            [WINE, EXE, "-addr", f"127.0.0.1:{port}", "-db", db, "-no-open", "-no-tray"],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err, env=env, cwd=tmp)
        self.port = port

    def healthy(self):
        if self.proc.poll() is not None:
            raise AssertionError("exited early with %s: %s" % (self.proc.returncode, self.stderr()))
        return healthy(self.port)

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.close()
        self.err.close()


class ExeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tillhop-exe-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_sale_printed_and_ctrl_c_stops_with_status_0(self):
        # Data folders a shop may well have: Chinese names, an apostrophe.
        for folder in ["收银/数据", "O'Brien's shop/data"]:
            with self.subTest(folder=folder):
                data = os.path.join(self.tmp, folder)
                srv = Server(self.tmp, win_path(os.path.join(data, "pos.db")), free_port())
                try:
                    wait_for(srv.healthy, "health")
                    status, login = call(srv.port, "POST", "/pos/v1/auth/login",
                                         {"username": "admin", "pin": PIN})
                    self.assertEqual(status, 200, login)
                    status, order = call(srv.port, "POST", "/pos/v1/orders",
                                         {"items": [{"productId": "1", "qty": 2}]},
                                         login["token"])
                    self.assertEqual(status, 201, order)
                    self.assertEqual(order["payments"], [{"method": "cash", "amountMinor": 2600}])
                    bin_path = os.path.join(data, "print.bin")
                    wait_for(lambda: os.path.exists(bin_path) and b"\x1d\x56" in
                             open(bin_path, "rb").read(), "the receipt in print.bin")
                    receipt = open(bin_path, "rb").read()
                    self.assertTrue(receipt.startswith(b"\x1b\x40"), receipt[:16])
                    self.assertIn(order["orderNo"].encode(), receipt)
                    self.assertIn("珍珠奶茶".encode("gbk"), receipt)
                    self.assertTrue(os.path.exists(os.path.join(data, "pos.db")))
                    srv.proc.send_signal(signal.SIGINT)
                    self.assertEqual(srv.proc.wait(timeout=60), 0, srv.stderr())
                finally:
                    srv.stop()

    def test_snapshot_copy_and_restore_in_folders_named_in_chinese(self):
        # The snapshot, its record, the second folder and both restores, all under names that
        # the C runtime's narrow paths would garble.
        data = os.path.join(self.tmp, "收银", "数据")
        second = os.path.join(self.tmp, "U盘 O'Brien", "备份")
        os.makedirs(second)
        db = win_path(os.path.join(data, "pos.db"))
        srv = Server(self.tmp, db, free_port())
        try:
            wait_for(srv.healthy, "health")
            status, login = call(srv.port, "POST", "/pos/v1/auth/login",
                                 {"username": "admin", "pin": PIN})
            self.assertEqual(status, 200, login)
            token = login["token"]
            status, body = call(srv.port, "PUT", "/pos/v1/settings",
                                {"backup_copy_dir": win_path(second)}, token)
            self.assertEqual(status, 200, body)
            sale = {"items": [{"productId": "1", "qty": 1}]}
            self.assertEqual(call(srv.port, "POST", "/pos/v1/orders", sale, token)[0], 201)
            status, snap = call(srv.port, "POST", "/pos/v1/admin/backup", {}, token)
            self.assertEqual(status, 200, snap)
            name = snap["file"]
            for folder in [os.path.join(data, "backups"), second]:
                for f in [name, name + ".info"]:
                    self.assertTrue(os.path.isfile(os.path.join(folder, f)), (folder, f))
            status, listing = call(srv.port, "GET", "/pos/v1/admin/backups", None, token)
            self.assertEqual(status, 200, listing)
            item = next(i for i in listing["items"] if i["file"] == name)
            self.assertEqual((item["check"], item["copy"], item["orders"]), ("ok", "ok", 1), item)

            self.assertEqual(call(srv.port, "POST", "/pos/v1/orders", sale, token)[0], 201)
            status, done = call(srv.port, "POST", "/pos/v1/admin/backups/%s/restore" % name, {},
                                token)
            self.assertEqual(status, 200, done)
            self.assertTrue(done["before"].endswith("-before-restore.db"), done)
            status, orders = call(srv.port, "GET", "/pos/v1/orders", None, token)
            self.assertEqual((status, len(orders)), (200, 1), orders)
            srv.proc.send_signal(signal.SIGINT)
            self.assertEqual(srv.proc.wait(timeout=60), 0, srv.stderr())
        finally:
            srv.stop()

        # The command line brings back the two sales from the snapshot taken before the restore.
        before = os.path.join(data, "backups", done["before"])
        run = subprocess.run([WINE, EXE, "-restore", win_path(before), "-db", db],
                             stdin=subprocess.DEVNULL, capture_output=True, cwd=self.tmp,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.assertIn("请重新启动 tillhop", run.stdout.decode(errors="replace"))
        srv = Server(self.tmp, db, free_port(), "again")
        try:
            wait_for(srv.healthy, "health after the restore")
            status, login = call(srv.port, "POST", "/pos/v1/auth/login",
                                 {"username": "admin", "pin": PIN})
            self.assertEqual(status, 200, login)
            status, orders = call(srv.port, "GET", "/pos/v1/orders", None, login["token"])
            self.assertEqual((status, len(orders)), (200, 2), orders)
        finally:
            srv.stop()

    def test_second_instance_on_the_port_exits_1(self):
        port = free_port()
        first = Server(self.tmp, win_path(os.path.join(self.tmp, "a", "pos.db")), port, "first")
        try:
            wait_for(first.healthy, "health")
            second = Server(self.tmp, win_path(os.path.join(self.tmp, "b", "pos.db")), port,
                            "second")
            self.assertEqual(second.proc.wait(timeout=120), 1)
            err = second.stderr()
            self.assertTrue(err.startswith("错误: 无法监听 127.0.0.1:%d: bind: " % port), err)
            self.assertTrue(first.healthy(), "the first instance still serves")
        finally:
            first.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
