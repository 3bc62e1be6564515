#!/usr/bin/env python3
"""A local HTTPS server for the tests that fetch from the official hosts (local_https_server.hpp).

Makes a throw-away certificate authority and a server certificate with openssl, serves files from
--root on 127.0.0.1 and prints "<port> <ca file>" on its first output line once it listens.
Every request is logged to <work>/requests.log as "<Host header> <path>", and to
<work>/headers.log as one JSON object per line: {"path": ..., "headers": {name: value}}. Query
parameters shape the answer, so that any address path can be given any behaviour:
  status=N       answer with that status
  redirect=URL   answer 302 with that Location
  size=N         a body of N bytes; with nolength=1 no Content-Length (the body ends at close)
  declare=N      state a Content-Length of N, send one byte and close
  hangup=1       close the connection without any answer
  nolength=1     on a served file: no Content-Length, the body ends at close
  stall=1        send a head (200, a Content-Length of 1000) and then nothing, until the test
                 creates <work>/release-stalled: then close the connection without the body;
                 a path with a segment that begins with "stalled-" does the same, for addresses
                 that cannot carry a query (a catalogue preview's)
  a path with a segment that begins with "trickled-": a body of 64 MiB, stated in the head,
                 that comes 64 bytes every 2 ms (a transfer that is always being received)
A stalled connection never keeps the server from stopping: its thread is a daemon thread and
SIGTERM ends the process at once.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import time
import urllib.parse

HOSTS = ["vorpell.app", "www.vorpell.app", "cdn.vorpell.app", "github.com",
         "raw.githubusercontent.com", "foreign.test"]


def make_certificates(work):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_crt = os.path.join(work, "ca.key"), os.path.join(work, "ca.crt")
    key, csr, crt = (os.path.join(work, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(work, "server.ext")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca_crt, "-days", "2", "-subj", "/CN=Local Test CA")
    run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + ",IP:127.0.0.1\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "2", "-extfile", ext)
    return ca_crt, key, crt


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = ""
    work = ""
    log_path = ""
    headers_log_path = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.log_path, "a") as log:
            log.write(f"{self.headers.get('Host', '')} {self.path}\n")
        with open(self.headers_log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        parsed = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parsed.query))
        if "status" in query:
            self.simple(int(query["status"]), b"status\n")
        elif "redirect" in query:
            self.send_response(302)
            self.send_header("Location", query["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif "size" in query:
            self.sized(int(query["size"]), query.get("nolength") == "1")
        elif query.get("stall") == "1" or any(
                segment.startswith("stalled-") for segment in parsed.path.split("/")):
            self.stall()
        elif any(segment.startswith("trickled-") for segment in parsed.path.split("/")):
            self.trickle()
        elif query.get("hangup") == "1":
            self.close_connection = True
        elif "declare" in query:
            self.send_response(200)
            self.send_header("Content-Length", query["declare"])
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x")
            self.close_connection = True
        else:
            path = os.path.normpath(urllib.parse.unquote(parsed.path)).lstrip("/")
            full = os.path.join(self.root, path)
            if not os.path.isfile(full):
                self.simple(404, b"not found\n")
                return
            with open(full, "rb") as f:
                body = f.read()
            if query.get("nolength") == "1":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
            else:
                self.simple(200, body)

    def stall(self):
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.flush()
        release = os.path.join(self.work, "release-stalled")
        while not os.path.exists(release):
            time.sleep(0.05)
        self.close_connection = True

    def trickle(self):
        size = 64 << 20
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            while size > 0:
                self.wfile.write(b"x" * 64)
                self.wfile.flush()
                size -= 64
                time.sleep(0.002)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    def simple(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def sized(self, size, no_length):
        self.send_response(200)
        if no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        piece = b"x" * 65536
        while size > 0:
            n = min(size, len(piece))
            try:
                self.wfile.write(piece[:n])
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True
                return
            size -= n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    ca_crt, key, crt = make_certificates(args.work)
    Handler.root = args.root
    Handler.work = args.work
    Handler.log_path = os.path.join(args.work, "requests.log")
    Handler.headers_log_path = os.path.join(args.work, "headers.log")
    open(Handler.log_path, "w").close()
    open(Handler.headers_log_path, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"{server.server_address[1]} {ca_crt}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
