#!/usr/bin/env python3
"""A loopback web server for tests: answers the routes of a JSON file, over HTTP or HTTPS.

Each route: {"target": "/path?query" (exact request target), "status": 200, "headers": {..},
"body": "text" | "body_file": "path", "no_length": false, "content_length": n (announced instead of the
real length), "chunk": n (bytes per write), "delay": seconds before the body, "stall_after": n (bytes sent
before the server stops sending and holds the connection), "peer": "127.0.0.2" (answers only requests from
that client address)}. Unknown targets get 404. Every request's target, headers and client address ("peer") are
appended as one JSON line to the log file. The chosen port is written to --port-file.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--host", default="127.0.0.1")
    args = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(args.routes) as f:
                routes = json.load(f)
            peer = self.client_address[0]
            with log_lock, open(args.log, "a") as f:
                f.write(json.dumps({"target": self.path, "headers": dict(self.headers), "peer": peer}) + "\n")
            route = next((r for r in routes if r["target"] == self.path and r.get("peer", peer) == peer), None)
            if route is None:
                route = {"status": 404, "body": "not found"}
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            self.send_response(route.get("status", 200))
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            if not route.get("no_length"):
                self.send_header("Content-Length", str(route.get("content_length", len(body))))
            self.send_header("Connection", "close")
            self.end_headers()
            time.sleep(route.get("delay", 0))
            stall = route.get("stall_after")
            chunk = route.get("chunk", 65536)
            sent = 0
            try:
                while sent < len(body):
                    if stall is not None and sent >= stall:
                        time.sleep(3600)
                    n = chunk if stall is None else min(chunk, stall - sent) or chunk
                    self.wfile.write(body[sent:sent + n])
                    self.wfile.flush()
                    sent += n
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

    server = http.server.ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
