#!/usr/bin/env python3
"""The update tests' own HTTPS server: static files from a folder, plus
/redirect/HOST/PATH (302 to https://HOST:PORT/PATH), /endless (a body that
never ends), /hang (an answer that never comes), /short/PATH (the file's
length announced, half of it sent, then the connection closed) and
/slow/PATH (the file's length announced, then one byte every 20 seconds).
Prints its port."""
import http.server
import os
import ssl
import sys
import time

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/redirect/"):
            host, _, rest = path[len("/redirect/"):].partition("/")
            self.send_response(302)
            self.send_header("Location", "https://%s:%d/%s" % (host, self.server.server_port, rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                return
        if path == "/hang":
            time.sleep(60)
            return
        mode = None
        for prefix in ("/short/", "/slow/"):
            if path.startswith(prefix):
                mode, path = prefix.strip("/"), "/" + path[len(prefix):]
        file = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            self.send_response(200)
            self.send_header("Content-Length", str(os.path.getsize(file)))
            self.end_headers()
            if mode == "short":
                # Half, then a clean end of the connection (TLS close_notify
                # included), as a server that stops early would send it.
                self.wfile.write(f.read(os.path.getsize(file) // 2))
                self.wfile.flush()
                self.close_connection = True
                try:
                    self.connection.unwrap().close()
                except OSError:
                    pass
                return
            if mode == "slow":
                try:
                    while True:
                        byte = f.read(1)
                        if not byte:
                            return
                        self.wfile.write(byte)
                        self.wfile.flush()
                        time.sleep(20)
                except OSError:
                    return
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                try:
                    self.wfile.write(chunk)
                except OSError:
                    return


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
# Nothing more goes to the test through the pipe, whatever it does with it.
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
server.serve_forever()
