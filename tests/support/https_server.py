#!/usr/bin/env python3
"""A small HTTPS server for the update-check tests.

usage: https_server.py CERT KEY DOCROOT PORTFILE

Serves DOCROOT's files on 127.0.0.1 (any free port, written to PORTFILE), and
a few special paths: /slow never answers, /huge sends 10 MB, /missing is a
404, /moved redirects to /doc42.json, /moved-plain redirects to plain http.
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/slow":
            time.sleep(60)
            return
        if path == "/huge":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b" " * 65536
            try:
                for _ in range(160):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        if path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/doc42.json")
            self.end_headers()
            return
        if path == "/moved-plain":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/doc42.json" % self.server.server_port)
            self.end_headers()
            return
        file = os.path.join(DOCROOT, path.lstrip("/"))
        if path == "/missing" or not os.path.isfile(file):
            self.send_response(404)
            self.end_headers()
            self.wfile.write(b"not here")
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


cert, key, DOCROOT, portfile = sys.argv[1:5]
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_port))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
