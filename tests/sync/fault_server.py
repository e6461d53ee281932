#!/usr/bin/env python3
"""A WebDAV proxy for the sync tests that injects the faults a real server will not produce.

Usage: fault_server.py UPSTREAM_PORT CONTROL_FILE LOG_FILE

Listens on a free loopback port and forwards every request to the WebDAV server on
UPSTREAM_PORT, unless CONTROL_FILE (JSON, re-read per request) asks for a fault:

  {"status": 503, "retryAfter": 4}   answer every request with that status
  {"drop": true}                     close the connection without an answer
  {"stall": true}                    send the headers and a few body bytes, then nothing
  {"redirect": true}                 307 to the same path on a second listener reached as
                                     "localhost", which records the headers it is sent
  {"hostile": {"PATH": "BODY"}}      answer GET of PATH with BODY (a malformed remote file)
  {"hide": ["TEXT", ...]}            leave out of PROPFIND answers every entry whose href
                                     contains one of the TEXTs (a listing that parses but is
                                     incomplete)
  {"extraDevices": N}                add N made-up device files to PROPFIND answers of
                                     .../devices/ (a crowded or hostile listing)
  {"noDate": true}                   send no Date header

Every request is appended to LOG_FILE as "TIME METHOD PATH AUTH" (AUTH: yes/no). Prints
"ports MAIN SECOND" once listening.
"""
import http.client
import http.server
import json
import os
import re
import socketserver
import sys
import threading
import time

UPSTREAM = int(sys.argv[1])
CONTROL = sys.argv[2]
LOG = sys.argv[3]
lock = threading.Lock()


def control():
    try:
        with open(CONTROL) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log(line):
    with lock, open(LOG, "a") as f:
        f.write(f"{time.time():.3f} {line}\n")


RESPONSE = re.compile(rb"<(\w+:)?response\b.*?</\1response>", re.S)
extra_cache = {}


def extra_devices(prefix, count):
    """COUNT made-up device entries in the namespace prefix of the upstream answer."""
    key = (prefix, count)
    if key not in extra_cache:
        p = prefix.decode()
        date = "Mon, 04 Jan 2027 10:00:00 GMT"
        parts = []
        for i in range(count):
            parts.append(f"<{p}response><{p}href>/Tallybird/devices/{i:08x}-0000-4000-8000-000000000000.json</{p}href>"
                         f"<{p}propstat><{p}prop><{p}resourcetype/><{p}getetag>\"x{i}\"</{p}getetag>"
                         f"<{p}getlastmodified>{date}</{p}getlastmodified><{p}getcontentlength>200</{p}getcontentlength>"
                         f"</{p}prop><{p}status>HTTP/1.1 200 OK</{p}status></{p}propstat></{p}response>")
        extra_cache[key] = "".join(parts).encode()
    return extra_cache[key]


def rewrite_listing(path, data, c):
    hide = [h.encode() for h in c.get("hide", [])]
    if hide:
        data = RESPONSE.sub(lambda m: b"" if any(h in m.group(0) for h in hide) else m.group(0), data)
    count = int(c.get("extraDevices", 0))
    if count and path.rstrip("/").endswith("/devices"):
        m = RESPONSE.search(data)
        end = data.rfind(b"</")
        if m and end >= 0:
            data = data[:end] + extra_devices(m.group(1) or b"", count) + data[end:]
    return data


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def start(self, status):
        if self.no_date:
            self.send_response_only(status)
        else:
            self.send_response(status)

    def handle_any(self):
        try:
            self.handle_checked()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client stopped reading: fine

    def handle_checked(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        auth = "yes" if self.headers.get("Authorization") else "no"
        log(f"{self.command} {self.path} {auth}")
        c = control()
        self.no_date = bool(c.get("noDate"))
        if c.get("drop"):
            self.close_connection = True
            self.connection.close()
            return
        if "status" in c:
            self.start(int(c["status"]))
            if c.get("retryAfter") is not None:
                self.send_header("Retry-After", str(c["retryAfter"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if c.get("redirect"):
            self.start(307)
            self.send_header("Location", f"http://localhost:{SECOND}{self.path}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        hostile = c.get("hostile", {})
        if self.command == "GET" and self.path in hostile:
            data = hostile[self.path].encode("latin-1")
            self.start(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if c.get("stall") and self.command in ("GET", "PROPFIND"):
            self.start(207 if self.command == "PROPFIND" else 200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"<?xml")
            self.wfile.flush()
            time.sleep(60)
            return
        up = http.client.HTTPConnection("127.0.0.1", UPSTREAM, timeout=120)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
        up.request(self.command, self.path, body=body, headers=headers)
        r = up.getresponse()
        data = r.read()
        if self.command == "PROPFIND" and r.status == 207:
            data = rewrite_listing(self.path, data, c)
        self.start(r.status)
        for k, v in r.getheaders():
            if self.no_date and k.lower() == "date":
                continue
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        up.close()

    do_GET = do_PUT = do_DELETE = do_MKCOL = do_PROPFIND = do_HEAD = do_POST = do_MOVE = handle_any


class Elsewhere(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        auth = "yes" if self.headers.get("Authorization") else "no"
        log(f"ELSEWHERE {self.command} {self.path} {auth}")
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_PUT = do_DELETE = do_MKCOL = do_PROPFIND = do_HEAD = do_POST = handle_any


main = Server(("127.0.0.1", 0), Proxy)
second = Server(("127.0.0.1", 0), Elsewhere)
SECOND = second.server_address[1]
threading.Thread(target=second.serve_forever, daemon=True).start()
print(f"ports {main.server_address[1]} {SECOND}", flush=True)
main.serve_forever()
