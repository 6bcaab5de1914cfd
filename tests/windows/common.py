"""What the tests that drive Windows programs under Wine share."""
import json
import socket
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def win_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def call(port, method, path, body=None, token=None):
    """(status, JSON body or error text); a refused connection raises OSError."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(errors="replace")


def healthy(port):
    try:
        return call(port, "GET", "/pos/v1/health")[0] == 200
    except OSError:
        return False


def wait_for(cond, what, limit=180):
    """Polls until cond() gives something true and returns that; a slow Wine gets minutes."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = cond()
        if got:
            return got
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)
