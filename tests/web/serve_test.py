#!/usr/bin/env python3
"""web/serve.py as a page elsewhere or a crafted records folder would try it:
a refused name is a 404 and the server goes on, a link in the records
folder is not followed out of it, a request for another host name (DNS
rebinding) is refused, no folder is listed, and an idle connection is
dropped.

    serve_test.py SERVE_PY
"""
import http.client
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import unittest

SERVE = sys.argv.pop(1) if len(sys.argv) > 1 else str(pathlib.Path(__file__).parents[2] / "web" / "serve.py")


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="tarvo-serve-"))
        viewer = cls.dir / "viewer"
        (viewer / "sub").mkdir(parents=True)
        (viewer / "index.html").write_text("<!doctype html><title>viewer</title>")
        (viewer / "sub" / "a.js").write_text("1")
        records = cls.dir / "records"
        records.mkdir()
        (records / "good.tarvo").write_bytes(b"TARVO-record")
        (cls.dir / "secret.txt").write_text("not for the web")
        (records / "link.tarvo").symlink_to(cls.dir / "secret.txt")
        (records / "folder.tarvo").mkdir()
        (records / "pairing").mkdir()  # a league's folder of one pairing
        (records / "pairing" / "match-1.tarvo").write_bytes(b"TARVO-pair")
        (records / "outside").symlink_to(cls.dir)
        cls.server = subprocess.Popen(
            [sys.executable, SERVE, str(viewer), "--port", "0", "--records", str(records), "--idle-timeout", "1"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        cls.port = int(line.strip().rstrip("/").rsplit(":", 1)[1])

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        _, err = cls.server.communicate(timeout=30)
        # No request made the server print a traceback.
        assert "Traceback" not in err, err

    def get(self, path, host=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.putrequest("GET", path, skip_host=True)
        c.putheader("Host", host if host is not None else f"127.0.0.1:{self.port}")
        c.endheaders()
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, body

    def test_records_and_the_page_are_served(self):
        self.assertEqual(self.get("/records/good.tarvo"), (200, b"TARVO-record"))
        self.assertEqual(self.get("/")[0], 200)
        self.assertEqual(self.get("/sub/a.js"), (200, b"1"))
        self.assertEqual(self.get("/records/pairing/match-1.tarvo"), (200, b"TARVO-pair"))

    def test_a_refused_name_is_a_404_and_the_server_goes_on(self):
        for path in ["/records/bad%00name.tarvo", "/records/..", "/records/a/b.tarvo", "/records/%2e%2e",
                     "/records/%2Fetc%2Fpasswd", "/records/", "/records/missing.tarvo",
                     "/records/../secret.txt", "/records/pairing/../good.tarvo", "/records/pairing/a/b.tarvo",
                     "/records/pairing/", "/records/%2e%2e/secret.txt"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 404)
        self.assertEqual(self.get("/records/good.tarvo")[0], 200)

    def test_a_link_in_the_records_folder_is_not_followed(self):
        status, body = self.get("/records/link.tarvo")
        self.assertEqual(status, 404)
        self.assertNotIn(b"not for the web", body)
        self.assertEqual(self.get("/records/folder.tarvo")[0], 404)
        status, body = self.get("/records/outside/secret.txt")  # a linked folder is not entered either
        self.assertEqual(status, 404)
        self.assertNotIn(b"not for the web", body)

    def test_only_requests_for_this_machine_are_answered(self):
        for host, status in [(f"localhost:{self.port}", 200), ("localhost", 200), ("127.0.0.1", 200),
                             (f"LOCALHOST:{self.port}", 200),
                             ("attacker.example", 403), (f"attacker.example:{self.port}", 403),
                             (f"127.0.0.1.attacker.example:{self.port}", 403), (f"localhost:{self.port + 1}", 403),
                             ("", 403)]:
            with self.subTest(host=host):
                status_got, body = self.get("/records/good.tarvo", host)
                self.assertEqual(status_got, status)
                if status != 200:
                    self.assertNotIn(b"TARVO-record", body)

    def test_no_folder_is_listed(self):
        for path in ["/sub/", "/sub"]:
            with self.subTest(path=path):
                status, body = self.get(path)
                self.assertIn(status, (301, 404))
                self.assertNotIn(b"a.js", body)
        self.assertEqual(self.get("/sub/")[0], 404)

    def test_an_idle_connection_is_dropped(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        s.sendall(b"GET / HTTP/1.1\r\n")  # and then nothing
        # The server closes its end: the read ends with no bytes, well before our own 60 s.
        self.assertEqual(s.recv(1024), b"")
        s.close()


if __name__ == "__main__":
    unittest.main()
