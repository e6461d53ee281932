#!/usr/bin/env python3
"""Local stand-ins for the cloud providers' APIs and their OAuth servers, for tests only.

Usage: cloudfake.py PROVIDER STATE_DIR [--client-id ID] [--client-secret SECRET]

PROVIDER is one of dropbox, gdrive, onedrive. One process serves every host of that provider
on one loopback origin (the published paths do not collide): the consent page, the token
endpoint, the API and the content/upload hosts. A second listener plays "another host": OneDrive
downloads redirect there and OneDrive upload sessions live there; it refuses any request that
carries an Authorization header (and logs it as a leak).

Prints "ports MAIN SECOND" once listening. Shapes of requests and answers follow the providers'
published references (Dropbox API v2, Google Drive API v3, Microsoft Graph v1.0, RFC 6749/7636).

STATE_DIR/control.json is re-read on every request (write it atomically):
  {"expiresIn": 3600,          lifetime of new access tokens in seconds
   "rotate": false,            refresh tokens are single use; every refresh hands out a new one
   "revoked": false,           every refresh answers invalid_grant, every token is refused
   "consentPage": false,       the authorize endpoint shows a page that submits by script
   "deny": false,              the authorize endpoint redirects with error=access_denied
   "pageSize": 1000,           listing page size (small values force paging)
   "faults": [{"id": "x", "match": "/2/files/", "status": 429, "retryAfter": 3,
               "times": 1, "slow": 0}]}
A fault applies to requests whose path contains "match" (and whose method equals "method"
when given) until it has fired "times" times (default 1; 0 = forever). "status": 401 answers
as an expired token would; "slow": N sends the real answer's body over N seconds instead;
"body": TEXT answers with that body (and "status", default 200) instead of the real answer;
"drop": true closes the connection without an answer.

STATE_DIR/requests.log gets one line per request: "TIME HOST METHOD PATH auth=yes|no".
GET/POST /__fake/grant?client_id=ID issues a token pair as a finished login would (tests that
skip the browser); GET /__fake/stats answers counters as JSON.
"""
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import socketserver
import sys
import threading
import time
import urllib.parse

PROVIDER = sys.argv[1]
STATE = sys.argv[2]
CLIENT_ID = sys.argv[sys.argv.index("--client-id") + 1] if "--client-id" in sys.argv else None
# With a secret, the token endpoint takes the client only through HTTP Basic (RFC 6749 2.3.1).
CLIENT_SECRET = sys.argv[sys.argv.index("--client-secret") + 1] if "--client-secret" in sys.argv else None
CONTROL = os.path.join(STATE, "control.json")
LOG = os.path.join(STATE, "requests.log")
lock = threading.RLock()
SECOND_PORT = 0
MAIN_PORT = 0

FOLDER_MIME = "application/vnd.google-apps.folder"


def control():
    try:
        with open(CONTROL) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log(line):
    with lock, open(LOG, "a") as f:
        f.write(f"{time.time():.3f} {line}\n")


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def iso_ms(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % int((t % 1) * 1000)


# ---- shared state --------------------------------------------------------------------------

class Node:
    def __init__(self, name, parent, folder):
        self.id = secrets.token_hex(8)
        self.name = name
        self.parent = parent  # Node id or None
        self.folder = folder
        self.data = b""
        self.created = time.time()
        self.modified = self.created
        self.version = 1
        self.rev = secrets.token_hex(9)

    def touch(self, data=None):
        if data is not None:
            self.data = data
        self.modified = time.time()
        self.version += 1
        self.rev = secrets.token_hex(9)

    @property
    def etag(self):
        return f'"{{{self.id.upper()}}},{self.version}"'


nodes = {}
ROOT = Node("", None, True)
nodes[ROOT.id] = ROOT
APPROOT = None  # OneDrive's app folder, made on first use

codes = {}          # code -> {client, challenge, redirect, scope}
access_tokens = {}  # token -> expiry time
refresh_tokens = {} # token -> client id
fault_fired = {}
stats = {"refresh": 0, "exchange": 0, "api": 0, "leaks": 0, "invalid_grant": 0, "rejected": 0}
upload_sessions = {}


def children(parent_id):
    return [n for n in nodes.values() if n.parent == parent_id]


def child(parent_id, name):
    found = [n for n in children(parent_id) if n.name == name]
    found.sort(key=lambda n: (n.created, n.id))
    return found[0] if found else None


def remove_tree(node):
    for c in children(node.id):
        remove_tree(c)
    nodes.pop(node.id, None)


def resolve(parts, base):
    node = base
    for p in parts:
        if not p:
            continue
        if not node.folder:
            return None
        node = child(node.id, p)
        if node is None:
            return None
    return node


def issue_tokens(client):
    c = control()
    at = "at-" + secrets.token_urlsafe(24)
    rt = "rt-" + secrets.token_urlsafe(24)
    access_tokens[at] = time.time() + float(c.get("expiresIn", 3600))
    refresh_tokens[rt] = client
    return at, rt


# ---- the request handler -------------------------------------------------------------------

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    second = False

    def log_message(self, *args):
        pass

    def send_error(self, code, message=None, explain=None):
        sys.stderr.write(f"cloudfake: {code} for {self.requestline!r}\n")
        super().send_error(code, message, explain)

    # -- plumbing

    def body(self):
        if hasattr(self, "_body"):
            return self._body
        length = int(self.headers.get("Content-Length") or 0)
        self._body = self.rfile.read(length) if length else b""
        return self._body

    def send(self, status, data=b"", ctype="application/json", headers=None, slow=0):
        if isinstance(data, (dict, list)):
            data = json.dumps(data).encode()
        elif isinstance(data, str):
            data = data.encode()
        self.send_response(status)
        if data or status not in (204, 304):
            self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if slow and data:
            step = max(1, len(data) // 10)
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(slow / 10)
        else:
            self.wfile.write(data)

    def api_error(self, status, kind, message="", retry_after=None):
        """An error in the provider's own shape. kind: not_found, conflict, unauthorized, ..."""
        headers = {}
        if retry_after is not None:
            headers["Retry-After"] = str(retry_after)
        if PROVIDER == "dropbox":
            if status == 401:
                self.send(401, {"error_summary": "expired_access_token/", "error": {".tag": "expired_access_token"}}, headers=headers)
            elif status == 429:
                self.send(429, {"error_summary": "too_many_requests/", "error": {"reason": {".tag": "too_many_requests"}, "retry_after": retry_after or 1}}, headers=headers)
            elif status == 409:
                self.send(409, {"error_summary": kind + "/", "error": {".tag": kind.split("/")[0]}}, headers=headers)
            else:
                self.send(status, "Internal Server Error" if status >= 500 else kind, ctype="text/plain", headers=headers)
        elif PROVIDER == "gdrive":
            reason = {401: "authError", 404: "notFound", 429: "rateLimitExceeded", 409: "conflict"}.get(status, kind)
            self.send(status, {"error": {"code": status, "message": message or kind,
                                         "errors": [{"domain": "global", "reason": reason, "message": message or kind}]}},
                      headers=headers)
        else:
            code = {401: "InvalidAuthenticationToken", 404: "itemNotFound", 409: "nameAlreadyExists",
                    412: "preconditionFailed", 429: "activityLimitReached"}.get(status, "generalException")
            self.send(status, {"error": {"code": code, "message": message or kind}}, headers=headers)

    def fault(self):
        c = control()
        for f in c.get("faults", []):
            if f.get("match", "") not in self.path:
                continue
            if f.get("method") and f["method"] != self.command:
                continue
            key = f.get("id", json.dumps(f, sort_keys=True))
            times = int(f.get("times", 1))
            with lock:
                n = fault_fired.get(key, 0)
                if times and n >= times:
                    continue
                fault_fired[key] = n + 1
            log(f"fault {f.get('status', 'slow' if f.get('slow') else 'drop')} {self.command} {self.path}")
            return f
        return None

    def authorized(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return False
        token = auth[7:]
        with lock:
            exp = access_tokens.get(token)
        return exp is not None and exp > time.time() and not control().get("revoked")

    def handle_any(self):
        self.__dict__.pop("_body", None)  # the handler lives as long as the connection
        self.slow = 0
        self.path_only, _, self.query_text = self.path.partition("?")
        self.query = urllib.parse.parse_qs(self.query_text, keep_blank_values=True)
        auth = "yes" if self.headers.get("Authorization") else "no"
        log(f"{'second' if self.second else 'main'} {self.command} {self.path} auth={auth}")
        try:
            if self.second:
                return self.handle_second()
            if self.path_only.startswith("/__fake/"):
                return self.handle_fake()
            if self.handle_oauth():
                return
            f = self.fault()
            slow = 0
            if f:
                if f.get("drop"):
                    self.close_connection = True
                    self.connection.close()
                    return
                if f.get("body") is not None:
                    self.body()
                    return self.send(int(f.get("status", 200)), f["body"].encode("latin-1"),
                                     ctype=f.get("contentType", "application/json"))
                if f.get("status"):
                    self.body()
                    return self.api_error(int(f["status"]), "fault", "injected fault", f.get("retryAfter"))
                slow = float(f.get("slow", 0))
            if not self.authorized():
                self.body()
                with lock:
                    stats["rejected"] += 1
                return self.api_error(401, "unauthorized", "The access token is missing, expired or revoked.")
            with lock:
                stats["api"] += 1
            self.slow = slow
            handled = {"dropbox": DropboxApi, "gdrive": DriveApi, "onedrive": GraphApi}[PROVIDER].handle(self)
            if not handled:
                self.body()
                self.api_error(404, "not_found", "no such endpoint in the fake: " + self.path_only)
        except BrokenPipeError:
            pass

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any

    def reply(self, status, data=b"", ctype="application/json", headers=None):
        self.send(status, data, ctype, headers, getattr(self, "slow", 0))

    # -- test helpers

    def handle_fake(self):
        self.body()
        if self.path_only == "/__fake/grant":
            client = (self.query.get("client_id") or [CLIENT_ID or "test-client"])[0]
            with lock:
                at, rt = issue_tokens(client)
            return self.send(200, {"access_token": at, "refresh_token": rt,
                                   "expires_in": int(control().get("expiresIn", 3600))})
        if self.path_only == "/__fake/stats":
            with lock:
                return self.send(200, dict(stats))
        self.send(404, "", ctype="text/plain")

    # -- OAuth: consent page and token endpoint

    def oauth_paths(self):
        return {"dropbox": ("/oauth2/authorize", "/oauth2/token"),
                "gdrive": ("/o/oauth2/v2/auth", "/token"),
                "onedrive": ("/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token")}[PROVIDER]

    def handle_oauth(self):
        authorize, token = self.oauth_paths()
        if self.path_only == authorize and self.command == "GET":
            self.authorize_page()
            return True
        if self.path_only == authorize + "/approve" and self.command == "POST":
            form = urllib.parse.parse_qs(self.body().decode(), keep_blank_values=True)
            self.authorize_redirect({k: v[0] for k, v in form.items()})
            return True
        if self.path_only == token and self.command == "POST":
            self.token_endpoint()
            return True
        return False

    def authorize_page(self):
        q = {k: v[0] for k, v in self.query.items()}
        problems = []
        if q.get("response_type") != "code":
            problems.append("response_type must be code")
        if not q.get("client_id") or (CLIENT_ID and q["client_id"] != CLIENT_ID):
            problems.append("unknown client_id")
        redirect = q.get("redirect_uri", "")
        if not re.match(r"^http://(127\.0\.0\.1|\[::1\]|localhost)(:\d+)?/", redirect):
            problems.append("redirect_uri must be a loopback http URI")
        if q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43:
            problems.append("PKCE S256 challenge required")
        if problems:
            return self.send(400, "<p>" + "; ".join(problems) + "</p>", ctype="text/html")
        c = control()
        if c.get("consentPage"):
            fields = "".join(f'<input type="hidden" name="{k}" value="{v}">'
                             for k, v in ((k, v.replace('"', "&quot;")) for k, v in q.items()))
            page = ("<!DOCTYPE html><html><head><title>Consent</title></head><body>"
                    f'<form id="f" method="post" action="{self.oauth_paths()[0]}/approve">{fields}'
                    '<button type="submit">Allow</button></form>'
                    "<script>document.getElementById('f').submit();</script></body></html>")
            return self.send(200, page, ctype="text/html; charset=utf-8")
        self.authorize_redirect(q)

    def authorize_redirect(self, q):
        redirect = q.get("redirect_uri", "")
        params = {}
        if control().get("deny"):
            params["error"] = "access_denied"
            if PROVIDER != "dropbox":
                params["error_description"] = "The user denied the request."
        else:
            code = secrets.token_urlsafe(16)
            with lock:
                codes[code] = {"client": q.get("client_id"), "challenge": q.get("code_challenge"),
                               "redirect": redirect, "scope": q.get("scope", "")}
            params["code"] = code
        if "state" in q:
            params["state"] = q["state"]
        sep = "&" if "?" in redirect else "?"
        self.send(302, "", ctype="text/plain", headers={"Location": redirect + sep + urllib.parse.urlencode(params)})

    def token_error(self, status, error, description):
        self.send(status, {"error": error, "error_description": description})

    def token_endpoint(self):
        form = {k: v[0] for k, v in urllib.parse.parse_qs(self.body().decode(), keep_blank_values=True).items()}
        client = form.get("client_id")
        secret = None
        basic = self.headers.get("Authorization", "")
        if basic.startswith("Basic "):
            try:
                client, _, secret = base64.b64decode(basic[6:]).decode().partition(":")
                client, secret = urllib.parse.unquote_plus(client), urllib.parse.unquote_plus(secret)
            except ValueError:
                return self.token_error(401, "invalid_client", "bad Basic credentials")
        if CLIENT_SECRET is not None and secret != CLIENT_SECRET:
            return self.token_error(401, "invalid_client", "client authentication failed")
        if not client or (CLIENT_ID and client != CLIENT_ID):
            return self.token_error(401, "invalid_client", "unknown client")
        f = self.fault()
        if f and f.get("body") is not None:
            return self.send(int(f.get("status", 200)), f["body"].encode("latin-1"))
        if f and f.get("status"):
            return self.api_error(int(f["status"]), "fault", "injected fault", f.get("retryAfter"))
        grant = form.get("grant_type")
        c = control()
        with lock:
            if grant == "authorization_code":
                stats["exchange"] += 1
                entry = codes.pop(form.get("code", ""), None)
                if entry is None or entry["client"] != client:
                    return self.token_error(400, "invalid_grant", "unknown or used code")
                if form.get("redirect_uri") != entry["redirect"]:
                    return self.token_error(400, "invalid_grant", "redirect_uri differs")
                verifier = form.get("code_verifier", "")
                challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                if not verifier or challenge != entry["challenge"]:
                    return self.token_error(400, "invalid_grant", "code_verifier does not match")
                at, rt = issue_tokens(client)
                answer = {"access_token": at, "token_type": "bearer", "expires_in": int(c.get("expiresIn", 3600)),
                          "refresh_token": rt, "scope": entry["scope"]}
                if PROVIDER == "dropbox":
                    answer["account_id"] = "dbid:fake"
                return self.send(200, answer)
            if grant == "refresh_token":
                stats["refresh"] += 1
                rt = form.get("refresh_token", "")
                if c.get("revoked") or refresh_tokens.get(rt) != client:
                    stats["invalid_grant"] += 1
                    return self.token_error(400, "invalid_grant", "The refresh token is invalid or revoked.")
                at = "at-" + secrets.token_urlsafe(24)
                access_tokens[at] = time.time() + float(c.get("expiresIn", 3600))
                answer = {"access_token": at, "token_type": "bearer", "expires_in": int(c.get("expiresIn", 3600))}
                if c.get("rotate"):
                    del refresh_tokens[rt]
                    new = "rt-" + secrets.token_urlsafe(24)
                    refresh_tokens[new] = client
                    answer["refresh_token"] = new
                return self.send(200, answer)
        self.token_error(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token")

    # -- the second host: OneDrive downloads and upload sessions

    def handle_second(self):
        body = self.body()
        if self.headers.get("Authorization"):
            with lock:
                stats["leaks"] += 1
            log("LEAK Authorization sent to another host")
            return self.send(401, {"error": {"code": "unauthenticated", "message": "credentials sent to the content host"}})
        m = re.match(r"^/download/(\w+)$", self.path_only)
        if m and self.command == "GET":
            with lock:
                node = nodes.get(m.group(1))
            if node is None:
                return self.send(404, "", ctype="text/plain")
            return self.send(200, node.data, ctype="application/octet-stream")
        m = re.match(r"^/upload/(\w+)$", self.path_only)
        if m and self.command == "PUT":
            return GraphApi.session_put(self, m.group(1), body)
        if m and self.command == "DELETE":
            upload_sessions.pop(m.group(1), None)
            return self.send(204)
        self.send(404, "", ctype="text/plain")


# ---- Dropbox API v2 --------------------------------------------------------------------------

class DropboxApi:
    @staticmethod
    def meta(node, path):
        if node.folder:
            return {".tag": "folder", "name": node.name, "path_lower": path.lower(), "path_display": path, "id": "id:" + node.id}
        return {".tag": "file", "name": node.name, "path_lower": path.lower(), "path_display": path, "id": "id:" + node.id,
                "client_modified": iso(node.modified), "server_modified": iso(node.modified), "rev": node.rev,
                "size": len(node.data), "is_downloadable": True,
                "content_hash": hashlib.sha256(node.data).hexdigest()}

    @staticmethod
    def parts(path):
        if path not in ("",) and not path.startswith("/"):
            raise ValueError("path must start with /")
        return [p for p in path.split("/") if p]

    @classmethod
    def handle(cls, h):
        p = h.path_only
        if h.command != "POST":
            return False
        try:
            if p in ("/2/files/upload", "/2/files/download", "/2/files/upload_session/start",
                     "/2/files/upload_session/append_v2", "/2/files/upload_session/finish"):
                arg = json.loads(h.headers.get("Dropbox-API-Arg") or "{}")
                data = h.body()
            else:
                if not h.headers.get("Content-Type", "").startswith("application/json"):
                    h.body()
                    h.send(400, "Error in call: bad Content-Type", ctype="text/plain")
                    return True
                arg = json.loads(h.body() or b"{}")
                data = None
        except ValueError:
            h.send(400, "Error in call to API function: could not decode input as JSON", ctype="text/plain")
            return True
        with lock:
            return cls.dispatch(h, p, arg, data)

    @classmethod
    def dispatch(cls, h, p, arg, data):
        if p == "/2/files/list_folder":
            parts = cls.parts(arg.get("path", ""))
            node = resolve(parts, ROOT)
            if node is None:
                h.api_error(409, "path/not_found")
                return True
            if not node.folder:
                h.api_error(409, "path/not_folder")
                return True
            base = "/" + "/".join(parts) if parts else ""
            entries = [cls.meta(c, base + "/" + c.name) for c in sorted(children(node.id), key=lambda n: n.name)]
            return cls.page(h, entries, 0, int(arg.get("limit", 2000)))
        if p == "/2/files/list_folder/continue":
            try:
                cursor = json.loads(base64.b64decode(arg.get("cursor", "")))
            except ValueError:
                h.api_error(409, "reset")
                return True
            return cls.page(h, cursor["entries"], cursor["offset"], cursor["limit"])
        if p == "/2/files/download":
            node = resolve(cls.parts(arg.get("path", "")), ROOT)
            if node is None or node.folder:
                h.api_error(409, "path/not_found" if node is None else "path/not_file")
                return True
            meta = cls.meta(node, arg["path"])
            h.reply(200, node.data, ctype="application/octet-stream",
                    headers={"Dropbox-API-Result": json.dumps(meta)})
            return True
        if p == "/2/files/upload":
            return cls.commit(h, arg, data)
        if p == "/2/files/upload_session/start":
            sid = secrets.token_hex(8)
            upload_sessions[sid] = bytearray(data)
            h.reply(200, {"session_id": sid})
            return True
        if p == "/2/files/upload_session/append_v2":
            cur = arg.get("cursor", {})
            buf = upload_sessions.get(cur.get("session_id"))
            if buf is None:
                h.api_error(409, "not_found")
                return True
            if cur.get("offset") != len(buf):
                h.send(409, {"error_summary": "incorrect_offset/", "error": {".tag": "incorrect_offset", "correct_offset": len(buf)}})
                return True
            buf.extend(data)
            h.reply(200, b"null")
            return True
        if p == "/2/files/upload_session/finish":
            cur = arg.get("cursor", {})
            buf = upload_sessions.get(cur.get("session_id"))
            if buf is None or cur.get("offset") != len(buf):
                h.api_error(409, "lookup_failed/incorrect_offset")
                return True
            buf.extend(data)
            del upload_sessions[cur["session_id"]]
            return cls.commit(h, arg.get("commit", {}), bytes(buf))
        if p == "/2/files/create_folder_v2":
            parts = cls.parts(arg.get("path", ""))
            parent = resolve(parts[:-1], ROOT) if parts else None
            if not parts or parent is None or not parent.folder:
                h.api_error(409, "path/not_found")
                return True
            if child(parent.id, parts[-1]) is not None:
                h.api_error(409, "path/conflict/folder")
                return True
            n = Node(parts[-1], parent.id, True)
            nodes[n.id] = n
            h.reply(200, {"metadata": cls.meta(n, arg["path"])})
            return True
        if p == "/2/files/delete_v2":
            node = resolve(cls.parts(arg.get("path", "")), ROOT)
            if node is None or node is ROOT:
                h.api_error(409, "path_lookup/not_found")
                return True
            meta = cls.meta(node, arg["path"])
            remove_tree(node)
            h.reply(200, {"metadata": meta})
            return True
        return False

    @classmethod
    def page(cls, h, entries, offset, limit):
        size = min(limit, int(control().get("pageSize", 1000)))
        chunk = entries[offset:offset + size]
        more = offset + size < len(entries)
        cursor = base64.b64encode(json.dumps({"entries": entries, "offset": offset + size, "limit": limit}).encode()).decode()
        h.reply(200, {"entries": chunk, "cursor": cursor, "has_more": more})
        return True

    @classmethod
    def commit(cls, h, arg, data):
        parts = cls.parts(arg.get("path", ""))
        parent = resolve(parts[:-1], ROOT)
        if not parts or parent is None or not parent.folder:
            # Dropbox creates missing parents on upload
            parent = ROOT
            for p in parts[:-1]:
                nxt = child(parent.id, p)
                if nxt is None:
                    nxt = Node(p, parent.id, True)
                    nodes[nxt.id] = nxt
                parent = nxt
        mode = arg.get("mode", "add")
        tag = mode if isinstance(mode, str) else mode.get(".tag")
        existing = child(parent.id, parts[-1])
        if existing is not None and existing.folder:
            h.api_error(409, "path/conflict/folder")
            return True
        if tag == "add" and existing is not None:
            if existing.data == data:
                h.reply(200, cls.meta(existing, arg["path"]))
            else:
                h.api_error(409, "path/conflict/file")
            return True
        if tag == "update":
            if existing is None or existing.rev != mode.get("update"):
                h.api_error(409, "path/conflict/file")
                return True
        if existing is None:
            existing = Node(parts[-1], parent.id, False)
            nodes[existing.id] = existing
            existing.data = data
        else:
            existing.touch(data)
        h.reply(200, cls.meta(existing, arg["path"]))
        return True


# ---- Google Drive API v3 ---------------------------------------------------------------------

class DriveApi:
    @staticmethod
    def meta(node, fields=None):
        m = {"kind": "drive#file", "id": "root" if node is ROOT else node.id, "name": node.name,
             "mimeType": FOLDER_MIME if node.folder else "application/octet-stream",
             "parents": [] if node.parent is None else ["root" if node.parent == ROOT.id else node.parent],
             "createdTime": iso_ms(node.created), "modifiedTime": iso_ms(node.modified),
             "version": str(node.version), "trashed": False}
        if not node.folder:
            m["size"] = str(len(node.data))
            m["md5Checksum"] = hashlib.md5(node.data).hexdigest()
        return m

    @staticmethod
    def node(file_id):
        return ROOT if file_id == "root" else nodes.get(file_id)

    @classmethod
    def matches(cls, node, q):
        if node is ROOT:
            return False
        for term in re.split(r"\s+and\s+", q.strip()):
            term = term.strip()
            m = re.fullmatch(r"'((?:[^'\\]|\\.)*)'\s+in\s+parents", term)
            if m:
                pid = m.group(1)
                pid = ROOT.id if pid == "root" else pid
                if node.parent != pid:
                    return False
                continue
            m = re.fullmatch(r"(name|mimeType)\s*(=|!=)\s*'((?:[^'\\]|\\.)*)'", term)
            if m:
                value = re.sub(r"\\(.)", r"\1", m.group(3))
                actual = node.name if m.group(1) == "name" else (FOLDER_MIME if node.folder else "application/octet-stream")
                if (actual == value) != (m.group(2) == "="):
                    return False
                continue
            if term == "trashed=false" or term == "trashed = false":
                continue
            raise ValueError("unsupported query term: " + term)
        return True

    @classmethod
    def handle(cls, h):
        with lock:
            return cls.dispatch(h)

    @classmethod
    def dispatch(cls, h):
        p, q = h.path_only, {k: v[0] for k, v in h.query.items()}
        if p == "/drive/v3/files" and h.command == "GET":
            try:
                found = [n for n in list(nodes.values()) if cls.matches(n, q.get("q", ""))]
            except ValueError as e:
                h.api_error(400, "invalidQuery", str(e))
                return True
            found.sort(key=lambda n: (n.created, n.id))
            size = min(int(q.get("pageSize", 100)), int(control().get("pageSize", 1000)), 1000)
            start = int(q.get("pageToken", "0") or 0)
            answer = {"kind": "drive#fileList", "files": [cls.meta(n) for n in found[start:start + size]]}
            if start + size < len(found):
                answer["nextPageToken"] = str(start + size)
            h.reply(200, answer)
            return True
        if p == "/drive/v3/files" and h.command == "POST":
            meta = json.loads(h.body() or b"{}")
            return cls.create(h, meta, None)
        m = re.fullmatch(r"/drive/v3/files/([\w-]+)", p)
        if m:
            node = cls.node(m.group(1))
            if node is None:
                h.body()
                h.api_error(404, "notFound", "File not found: " + m.group(1))
                return True
            if h.command == "GET":
                if q.get("alt") == "media":
                    if node.folder:
                        h.api_error(403, "fileNotDownloadable")
                    else:
                        h.reply(200, node.data, ctype="application/octet-stream")
                else:
                    h.reply(200, cls.meta(node))
                return True
            if h.command == "DELETE":
                remove_tree(node)
                h.send(204)
                return True
            return False
        if p == "/upload/drive/v3/files" and h.command == "POST":
            kind = q.get("uploadType")
            if kind == "multipart":
                meta, data = cls.multipart(h)
                if meta is None:
                    h.api_error(400, "badRequest", "malformed multipart body")
                    return True
                if len(data) > 5 * 1024 * 1024:
                    h.api_error(413, "uploadTooLarge", "multipart uploads take at most 5 MB")
                    return True
                return cls.create(h, meta, data)
            if kind == "resumable":
                return cls.start_session(h, None)
            if kind == "media":
                return cls.create(h, {"name": "Untitled"}, h.body())
            h.api_error(400, "badRequest", "unknown uploadType")
            return True
        if p == "/upload/drive/v3/files" and h.command == "PUT" and "upload_id" in q:
            return cls.session_put(h, q["upload_id"])
        m = re.fullmatch(r"/upload/drive/v3/files/([\w-]+)", p)
        if m and h.command == "PATCH":
            node = cls.node(m.group(1))
            if node is None or node.folder:
                h.body()
                h.api_error(404, "notFound", "File not found: " + m.group(1))
                return True
            if q.get("uploadType") == "media":
                data = h.body()
                if len(data) > 5 * 1024 * 1024:
                    h.api_error(413, "uploadTooLarge", "simple uploads take at most 5 MB")
                    return True
                node.touch(data)
                h.reply(200, cls.meta(node))
                return True
            if q.get("uploadType") == "resumable":
                return cls.start_session(h, node)
        if m and h.command == "PUT" and "upload_id" in q:
            return cls.session_put(h, q["upload_id"])
        return False

    @classmethod
    def create(cls, h, meta, data):
        parents = meta.get("parents") or ["root"]
        parent = cls.node(parents[0])
        if parent is None or not parent.folder:
            h.api_error(404, "notFound", "File not found: " + parents[0])
            return True
        node = Node(meta.get("name", "Untitled"), parent.id, meta.get("mimeType") == FOLDER_MIME)
        if data is not None:
            node.data = data
        nodes[node.id] = node
        h.reply(200, cls.meta(node))
        return True

    @staticmethod
    def multipart(h):
        ctype = h.headers.get("Content-Type", "")
        m = re.search(r'boundary="?([^";]+)"?', ctype)
        if not ctype.startswith("multipart/related") or not m:
            return None, None
        body = h.body()
        parts = body.split(b"--" + m.group(1).encode())
        if len(parts) < 4 or not parts[-1].startswith(b"--"):
            return None, None
        out = []
        for part in parts[1:-1]:
            head, sep, content = part.partition(b"\r\n\r\n")
            if not sep:
                return None, None
            if content.endswith(b"\r\n"):
                content = content[:-2]
            out.append(content)
        try:
            return json.loads(out[0]), out[1]
        except ValueError:
            return None, None

    @classmethod
    def start_session(cls, h, node):
        meta = json.loads(h.body() or b"{}")
        total = h.headers.get("X-Upload-Content-Length")
        sid = secrets.token_hex(8)
        upload_sessions[sid] = {"meta": meta, "node": node.id if node else None, "data": bytearray(),
                                "total": int(total) if total else None}
        base = f"http://127.0.0.1:{MAIN_PORT}/upload/drive/v3/files" + (f"/{node.id}" if node else "")
        h.reply(200, b"", headers={"Location": f"{base}?uploadType=resumable&upload_id={sid}"})
        return True

    @classmethod
    def session_put(cls, h, sid):
        s = upload_sessions.get(sid)
        data = h.body()
        if s is None:
            h.api_error(404, "notFound", "no such upload session")
            return True
        rng = h.headers.get("Content-Range", "")
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+|\*)", rng)
        if not m or int(m.group(1)) != len(s["data"]) or int(m.group(2)) - int(m.group(1)) + 1 != len(data):
            h.api_error(400, "badContentRange", "Content-Range does not continue the upload")
            return True
        total = None if m.group(3) == "*" else int(m.group(3))
        last = total is not None and int(m.group(2)) + 1 == total
        if not last and len(data) % (256 * 1024):
            h.api_error(400, "badChunkSize", "chunks must be multiples of 256 KiB")
            return True
        s["data"].extend(data)
        if not last:
            h.send(308, b"", headers={"Range": f"bytes=0-{len(s['data']) - 1}"})
            return True
        del upload_sessions[sid]
        if s["node"]:
            node = nodes.get(s["node"])
            if node is None:
                h.api_error(404, "notFound", "file gone")
                return True
            node.touch(bytes(s["data"]))
            h.reply(200, cls.meta(node))
            return True
        return cls.create(h, s["meta"], bytes(s["data"]))


# ---- Microsoft Graph v1.0 (OneDrive) -----------------------------------------------------------

class GraphApi:
    PREFIX = "/v1.0/me/drive"

    @staticmethod
    def meta(node):
        m = {"id": node.id, "name": node.name, "eTag": node.etag, "cTag": f'"c:{{{node.id.upper()}}},{node.version}"',
             "createdDateTime": iso(node.created), "lastModifiedDateTime": iso(node.modified),
             "size": len(node.data), "parentReference": {"id": node.parent or ""}}
        if node.folder:
            m["folder"] = {"childCount": len(children(node.id))}
        else:
            m["file"] = {"mimeType": "application/octet-stream"}
            m["@microsoft.graph.downloadUrl"] = f"http://localhost:{SECOND_PORT}/download/{node.id}"
        return m

    @classmethod
    def approot(cls):
        global APPROOT
        if APPROOT is None:
            apps = child(ROOT.id, "Apps") or Node("Apps", ROOT.id, True)
            nodes[apps.id] = apps
            APPROOT = Node("Tallybird Test", apps.id, True)
            nodes[APPROOT.id] = APPROOT
        return APPROOT

    @classmethod
    def handle(cls, h):
        with lock:
            return cls.dispatch(h)

    @classmethod
    def target(cls, h):
        """(node or None, parent, name, suffix) for the addressed item."""
        p = urllib.parse.unquote(h.path_only)
        if not p.startswith(cls.PREFIX):
            return None
        rest = p[len(cls.PREFIX):]
        m = re.fullmatch(r"/items/(\w+)(/content|/children)?", rest)
        if m:
            node = nodes.get(m.group(1))
            return node, None, None, m.group(2) or ""
        if rest.startswith("/special/approot"):
            base = cls.approot()
            rest = rest[len("/special/approot"):]
            if rest in ("", "/children"):
                return base, None, None, rest
            m = re.fullmatch(r":/(.+?):?(/content|/children|/createUploadSession)?", rest)
            if not m:
                return None
            parts = [x for x in m.group(1).split("/") if x]
            parent = resolve(parts[:-1], base)
            node = resolve(parts[-1:], parent) if parent is not None and parent.folder else None
            return node, parent, parts[-1], m.group(2) or ""
        return None

    @classmethod
    def dispatch(cls, h):
        t = cls.target(h)
        if t is None:
            return False
        node, parent, name, suffix = t
        body = h.body()
        if suffix == "/children" and h.command == "GET":
            if node is None or not node.folder:
                h.api_error(404, "itemNotFound", "The resource could not be found.")
                return True
            top = min(int((h.query.get("$top") or ["200"])[0]), int(control().get("pageSize", 1000)))
            skip = int((h.query.get("$skiptoken") or ["0"])[0])
            items = sorted(children(node.id), key=lambda n: n.name)
            answer = {"value": [cls.meta(n) for n in items[skip:skip + top]]}
            if skip + top < len(items):
                q = {k: v[0] for k, v in h.query.items()}
                q["$skiptoken"] = str(skip + top)
                answer["@odata.nextLink"] = f"http://127.0.0.1:{MAIN_PORT}{h.path_only}?" + urllib.parse.urlencode(q)
            h.reply(200, answer)
            return True
        if suffix == "/children" and h.command == "POST":
            if node is None or not node.folder:
                h.api_error(404, "itemNotFound", "The resource could not be found.")
                return True
            req = json.loads(body or b"{}")
            existing = child(node.id, req.get("name", ""))
            if existing is not None:
                if req.get("@microsoft.graph.conflictBehavior", "fail") == "fail":
                    h.api_error(409, "nameAlreadyExists", "An item with the same name already exists.")
                    return True
                remove_tree(existing)
            n = Node(req.get("name", ""), node.id, "folder" in req)
            nodes[n.id] = n
            h.reply(201, cls.meta(n))
            return True
        if suffix == "/content" and h.command == "GET":
            if node is None or node.folder:
                h.api_error(404, "itemNotFound", "The resource could not be found.")
                return True
            h.send(302, b"", headers={"Location": f"http://localhost:{SECOND_PORT}/download/{node.id}"})
            return True
        if suffix == "/content" and h.command == "PUT":
            if parent is None or not parent.folder:
                h.api_error(404, "itemNotFound", "The parent folder does not exist.")
                return True
            if len(body) > 250 * 1024 * 1024:
                h.api_error(413, "requestTooLarge")
                return True
            conflict = (h.query.get("@microsoft.graph.conflictBehavior") or ["replace"])[0]
            match = h.headers.get("If-Match")
            if node is not None and conflict == "fail":
                h.api_error(409, "nameAlreadyExists", "An item with the same name already exists.")
                return True
            if match and (node is None or match != node.etag):
                h.api_error(412, "preconditionFailed", "ETag does not match.")
                return True
            if node is None:
                node = Node(name, parent.id, False)
                node.data = body
                nodes[node.id] = node
                h.reply(201, cls.meta(node))
            else:
                node.touch(body)
                h.reply(200, cls.meta(node))
            return True
        if suffix == "/createUploadSession" and h.command == "POST":
            if parent is None or not parent.folder:
                h.api_error(404, "itemNotFound", "The parent folder does not exist.")
                return True
            req = json.loads(body or b"{}")
            conflict = req.get("item", {}).get("@microsoft.graph.conflictBehavior", "replace")
            if node is not None and conflict == "fail":
                h.api_error(409, "nameAlreadyExists", "An item with the same name already exists.")
                return True
            sid = secrets.token_hex(8)
            upload_sessions[sid] = {"parent": parent.id, "name": name, "data": bytearray()}
            h.reply(200, {"uploadUrl": f"http://localhost:{SECOND_PORT}/upload/{sid}",
                          "expirationDateTime": iso(time.time() + 3600), "nextExpectedRanges": ["0-"]})
            return True
        if suffix == "" and h.command == "GET":
            if node is None:
                h.api_error(404, "itemNotFound", "The resource could not be found.")
                return True
            h.reply(200, cls.meta(node))
            return True
        if suffix == "" and h.command == "DELETE":
            if node is None:
                h.api_error(404, "itemNotFound", "The resource could not be found.")
                return True
            match = h.headers.get("If-Match")
            if match and match != node.etag:
                h.api_error(412, "preconditionFailed", "ETag does not match.")
                return True
            remove_tree(node)
            h.send(204)
            return True
        return False

    @classmethod
    def session_put(cls, h, sid, body):
        with lock:
            s = upload_sessions.get(sid)
            if s is None:
                return h.send(404, {"error": {"code": "itemNotFound", "message": "no such upload session"}})
            m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", h.headers.get("Content-Range", ""))
            if not m or int(m.group(1)) != len(s["data"]) or int(m.group(2)) - int(m.group(1)) + 1 != len(body):
                return h.send(416, {"error": {"code": "invalidRange", "message": "Content-Range does not continue the upload"}})
            total = int(m.group(3))
            last = int(m.group(2)) + 1 == total
            if not last and len(body) % (320 * 1024):
                return h.send(400, {"error": {"code": "invalidRequest", "message": "fragments must be multiples of 320 KiB"}})
            s["data"].extend(body)
            if not last:
                return h.send(202, {"expirationDateTime": iso(time.time() + 3600),
                                    "nextExpectedRanges": [f"{len(s['data'])}-"]})
            del upload_sessions[sid]
            parent = nodes.get(s["parent"])
            if parent is None:
                return h.send(404, {"error": {"code": "itemNotFound", "message": "parent gone"}})
            node = child(parent.id, s["name"])
            if node is None:
                node = Node(s["name"], parent.id, False)
                node.data = bytes(s["data"])
                nodes[node.id] = node
                return h.send(201, cls.meta(node))
            node.touch(bytes(s["data"]))
            return h.send(200, cls.meta(node))


class SecondHandler(Handler):
    second = True


def main():
    global MAIN_PORT, SECOND_PORT
    if PROVIDER not in ("dropbox", "gdrive", "onedrive"):
        sys.exit("provider must be dropbox, gdrive or onedrive")
    os.makedirs(STATE, exist_ok=True)
    main_server = Server(("127.0.0.1", 0), Handler)
    second = Server(("127.0.0.1", 0), SecondHandler)
    MAIN_PORT = main_server.server_address[1]
    SECOND_PORT = second.server_address[1]
    threading.Thread(target=second.serve_forever, daemon=True).start()
    print(f"ports {MAIN_PORT} {SECOND_PORT}", flush=True)
    main_server.serve_forever()


if __name__ == "__main__":
    main()
