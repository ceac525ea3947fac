#!/usr/bin/env python3
"""A minimal Grafana for the memory run with one huge dashboard of tiny values.

The stand-in keeps its dashboards as JSON trees, which a document of a
hundred million zeros would not fit in; this server only copies bytes. It
lists one dashboard, answers its GET with the bytes of ANSWER_FILE, and takes
any POST (reading and dropping the body) with a save answer.

    zeros_server.py ADDRESS ANSWER_FILE READY_FILE
"""
import http.server
import os
import sys

SEARCH = b'[{"id":1,"uid":"zeros","title":"zeros","uri":"db/zeros","type":"dash-db","folderId":0}]'
SAVED = b'{"id":1,"slug":"zeros","status":"success","uid":"zeros","url":"/d/zeros/zeros","version":1}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, code, body=b"", path=None):
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        if path is None:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            f.seek(0, 2)
            self.send_header("Content-Length", str(f.tell()))
            self.end_headers()
            f.seek(0)
            while chunk := f.read(1 << 20):
                self.wfile.write(chunk)

    def do_GET(self):
        if self.path.startswith("/api/search"):
            page = "page=" in self.path and not self.path.endswith("page=1")
            self.answer(200, b"[]" if page else SEARCH)
        elif self.path == "/api/dashboards/uid/zeros":
            self.answer(200, path=self.server.answer_file)
        else:
            self.answer(404, b'{"message":"Not found"}')

    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            left -= len(self.rfile.read(min(left, 1 << 20)))
        self.answer(200, SAVED)

    def log_message(self, *args):
        pass


def main():
    address, answer_file, ready_file = sys.argv[1:4]
    server = http.server.HTTPServer((address, 0), Handler)
    server.answer_file = answer_file
    with open(ready_file + ".tmp", "w") as f:
        f.write("grafana %s:%d\n" % (address, server.server_address[1]))
    os.rename(ready_file + ".tmp", ready_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
