#!/usr/bin/env python3
"""A stand-in for the online gallery service and its hosted sign-in service,
for the tests: HTTPS on loopback with a certificate from a test CA made here
with openssl. One server answers every host of the client (API, web, sign-in,
photo and storage addresses), keeps the service's state in memory, logs
every request, and takes scripted replies from the tests.

Usage: fake_cloud.py DIR   (prints {"port": N, "ca": ...}; the certificates
       are made in DIR once and reused by later servers)

Control (no TLS client auth; loopback only):
  POST /__control/reset                  forget everything
  POST /__control/state   {key: value}   merge into the state (see STATE)
  POST /__control/script  {"method", "path", "status", "body"|"json",
                           "delay_ms", "times", "location",
                           "stream_bytes", "announce"}
                          replies for METHOD PATH (query ignored) before the
                          built-in behaviour; "times" uses (default 1, -1
                          for ever); "stream_bytes": N sends N bytes
                          without a length (until the client hangs up),
                          or with "announce" only a Content-Length of N
  GET  /__control/log                    every request so far ("raw" is the
                                         body as sent)
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import fake_teams

LOCK = threading.Lock()


def fresh_state():
    return {
        "users": {"pat@example.org": "secret"},
        "user": {"user_id": "u-1", "client_id": "c-1", "email": "pat@example.org", "role": "admin",
                 "client": {"client_name": "Harbor Photo"}, "can_upload": True},
        "accounts": [{"client_id": "c-1", "client_name": "Harbor Photo", "role": "admin"}],
        "expires_in": 3600,
        "refresh_delay_ms": 0,
        "tokens": {},          # access token -> True
        "refresh_tokens": {},  # refresh token -> True
        "issued": 0,
        "gallery_photos": {},  # gallery id -> [{"original_filename", "upload_size"}]
        "urls_short_by": 0,    # presign replies lack this many addresses
        "put_failures": 0,     # the next N PUTs answer 500
        "finalize_delay_ms": 0,
        "uploads": {},         # key -> size
        "download_names": {},  # photo id -> file name
        "download_drop": 0,    # batch replies leave out this many ids
        "files": {},           # path -> body text
        "galleries": [],       # gallery records, in list order
        "folders": [],         # folder records
        "folder_access": {},   # the id lists of the folder reply, as given
        "shares": [],          # share links (each with its gallery_id)
        "scoped_roster": {},   # gallery id -> people
        "matches": [],         # face matches (each with its gallery_id)
        "created": 0,          # numbers the ids of created galleries and folders
    }


STATE = fresh_state()
SCRIPTS = []
LOG = []


def issue_tokens():
    STATE["issued"] += 1
    n = STATE["issued"]
    access, refresh = f"access-{n}", f"refresh-{n}"
    STATE["tokens"][access] = True
    STATE["refresh_tokens"][refresh] = True
    return access, refresh


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this every
        # reply waits for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", ctype="application/json", extra=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def stream(self, status, n, announce):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.close_connection = True
        if announce:
            self.send_header("Content-Length", str(n))
            self.end_headers()
            return
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"x" * 65536
        sent = 0
        try:
            while sent < n:
                part = chunk[:min(len(chunk), n - sent)]
                self.wfile.write(part)
                sent += len(part)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        if path.startswith("/__control/"):
            return self.control(method, path, raw)
        entry = {"method": method, "path": self.path, "host": self.headers.get("Host"),
                 "authorization": self.headers.get("Authorization"), "apikey": self.headers.get("apikey"),
                 "content_type": self.headers.get("Content-Type"), "user_agent": self.headers.get("User-Agent"),
                 "size": len(raw), "raw": raw.decode("utf-8", "replace")}
        try:
            entry["body"] = json.loads(raw) if raw and "json" in (self.headers.get("Content-Type") or "") else None
        except ValueError:
            entry["body"] = None
        with LOCK:
            LOG.append(entry)
            script = None
            for s in SCRIPTS:
                if s["method"] == method and s["path"] == path and s.get("times", 1) != 0:
                    script = s
                    if s.get("times", 1) > 0:
                        s["times"] = s.get("times", 1) - 1
                    break
        if script is not None and "stream_bytes" in script:
            return self.stream(script.get("status", 200), script["stream_bytes"], script.get("announce", False))
        if script is not None:
            time.sleep(script.get("delay_ms", 0) / 1000)
            extra = {"Location": script["location"]} if "location" in script else None
            body = json.dumps(script["json"]) if "json" in script else script.get("body", "")
            return self.reply(script.get("status", 200), body, extra=extra)
        return self.builtin(method, path, query, raw)

    def control(self, method, path, raw):
        global STATE
        with LOCK:
            if path == "/__control/reset":
                STATE = fresh_state()
                SCRIPTS.clear()
                LOG.clear()
            elif path == "/__control/state":
                STATE.update(json.loads(raw))
            elif path == "/__control/script":
                SCRIPTS.append(json.loads(raw))
            elif path == "/__control/log":
                return self.reply(200, list(LOG))
        return self.reply(200, {})

    def bearer_ok(self):
        auth = self.headers.get("Authorization") or ""
        with LOCK:
            return auth.startswith("Bearer ") and auth[7:] in STATE["tokens"]

    def builtin(self, method, path, query, raw):
        body = json.loads(raw) if raw.startswith(b"{") or raw.startswith(b"[") else None
        if path == "/auth/v1/token":
            grant = (query.get("grant_type") or [""])[0]
            with LOCK:
                if grant == "password":
                    if STATE["users"].get(body.get("email")) != body.get("password"):
                        return self.reply(400, {"error_code": "invalid_credentials", "msg": "Invalid login"})
                    access, refresh = issue_tokens()
                    return self.reply(200, {"access_token": access, "refresh_token": refresh,
                                            "expires_in": STATE["expires_in"], "user": {"email": body["email"]}})
                if grant == "refresh_token":
                    if not STATE["refresh_tokens"].pop(body.get("refresh_token"), None):
                        return self.reply(401, {"msg": "Invalid Refresh Token"})
                    delay = STATE["refresh_delay_ms"]
            if grant == "refresh_token":
                time.sleep(delay / 1000)
                with LOCK:
                    access, refresh = issue_tokens()
                    return self.reply(200, {"access_token": access, "refresh_token": refresh,
                                            "expires_in": STATE["expires_in"]})
            return self.reply(400, {"msg": "unsupported grant"})
        if path == "/auth/v1/logout":
            return self.reply(204, "")
        if path.startswith("/upload/"):
            with LOCK:
                if STATE["put_failures"] > 0:
                    STATE["put_failures"] -= 1
                    return self.reply(500, "")
                STATE["uploads"][path] = len(raw)
            return self.reply(200, "")
        if path.startswith("/files/") or path.startswith("/people/") or path.startswith("/headshots/"):
            with LOCK:
                content = STATE["files"].get(path)
            if content is None:
                return self.reply(404, "")
            return self.reply(200, content, ctype="application/octet-stream")
        if not path.startswith("/api/"):
            return self.reply(404, "")
        if not self.bearer_ok():
            return self.reply(401, {"message": "Unauthorized"})
        with LOCK:
            return self.api(method, path, query, body)

    def api(self, method, path, query, body):
        host = self.headers.get("Host")
        if path == "/api/auth/me":
            return self.reply(200, {"user": STATE["user"]})
        if path == "/api/auth/accounts":
            return self.reply(200, {"accounts": STATE["accounts"], "active_client_id": STATE["user"]["client_id"]})
        if path == "/api/auth/select-account":
            STATE["user"]["client_id"] = body["client_id"]
            for account in STATE["accounts"]:
                if account["client_id"] == body["client_id"]:
                    STATE["user"]["client"] = {"client_name": account.get("client_name")}
            return self.reply(200, {"ok": True})
        parts = path.split("/")
        routed = self.gallery_routes(method, parts, query, body)
        if routed is not None:
            return routed
        if len(parts) == 5 and parts[2] == "galleries" and parts[4] == "photos":
            photos = STATE["gallery_photos"].get(parts[3])
            if photos is None:
                return self.reply(404, {"message": "Gallery not found"})
            offset = int(query["offset"][0])
            limit = int(query["limit"][0])
            return self.reply(200, {"photos": photos[offset:offset + limit], "total": len(photos)})
        if path == "/api/upload/presigned-urls":
            files = body["files"]
            urls = []
            for i, f in enumerate(files[:max(0, len(files) - STATE["urls_short_by"])]):
                n = len(STATE["uploads"]) + i
                urls.append({"uploadUrl": f"https://{host}/upload/{n}-{f['filename']}?X-Signature=SECRETSIG",
                             "key": f"live-uploads/{n}-{f['filename']}"})
            return self.reply(200, {"urls": urls})
        if len(parts) == 5 and parts[2] == "galleries" and parts[4] == "finalize":
            delay = STATE["finalize_delay_ms"]
            if delay:
                LOCK.release()
                try:
                    time.sleep(delay / 1000)
                finally:
                    LOCK.acquire()
            return self.reply(200, {"photos_added": len(body["photos"]), "photos_skipped": 0})
        if path == "/api/download/batch-urls":
            ids = body["photo_ids"]
            ids = ids[:max(0, len(ids) - STATE["download_drop"])]
            out = []
            for pid in ids:
                name = STATE["download_names"].get(pid, f"{pid}.jpg")
                out.append({"filename": name, "signed_url": f"https://{host}/files/{pid}"})
                STATE["files"].setdefault(f"/files/{pid}", f"body of {pid}")
            return self.reply(200, out)
        if path == "/api/gallery-shares" and method == "POST":
            share = {"share_id": "s-1", "gallery_id": body["gallery_id"], "visibility": body["visibility"],
                     "allow_download": body["allow_download"], "has_password": "password" in body}
            return self.reply(200, {"share": share})
        if path.startswith("/api/gallery-shares/") and method == "DELETE":
            return self.reply(200, {"deleted": True})
        if fake_teams.route(self, method, path, query, STATE):
            return None
        return self.reply(404, {"message": f"no route {path}"})

    def new_id(self, prefix):
        STATE["created"] += 1
        return f"{prefix}-{STATE['created']}"

    def gallery_routes(self, method, parts, query, body):
        """Galleries, folders, photos, share lists, scoped rosters and face
        matches; None for a path these do not serve."""
        def arg(name):
            return (query.get(name) or [None])[0]

        path = "/".join(parts)
        if path == "/api/galleries" and method == "GET":
            return self.reply(200, {"galleries": STATE["galleries"]})
        if path == "/api/galleries" and method == "POST":
            gallery = {"gallery_id": self.new_id("g"), "gallery_title": body["gallery_title"],
                       "event_date": body.get("event_date"), "folder_id": body.get("folder_id"),
                       "visibility": "private", "photo_count": 0}
            STATE["galleries"].append(gallery)
            return self.reply(200, {"gallery": gallery})
        if len(parts) == 4 and parts[2] == "galleries" and method in ("PUT", "DELETE"):
            found = [g for g in STATE["galleries"] if g["gallery_id"] == parts[3]]
            if not found:
                return self.reply(404, {"message": "Gallery not found"})
            if method == "DELETE":
                STATE["galleries"].remove(found[0])
                return self.reply(200, {"deleted": True})
            found[0].update(body)
            return self.reply(200, {"gallery": found[0]})
        if len(parts) == 6 and parts[2] == "galleries" and parts[4] == "photos" and method == "DELETE":
            photos = STATE["gallery_photos"].get(parts[3], [])
            found = [p for p in photos if p.get("photo_id") == parts[5]]
            if not found:
                return self.reply(404, {"message": "Photo not found"})
            photos.remove(found[0])
            return self.reply(200, {"deleted": True})
        if len(parts) == 4 and parts[2] == "photos" and method == "PUT":
            for photos in STATE["gallery_photos"].values():
                for photo in photos:
                    if photo.get("photo_id") == parts[3]:
                        photo.update(body)
                        return self.reply(200, {"photo": photo})
            return self.reply(404, {"message": "Photo not found"})
        if path == "/api/folders" and method == "GET":
            return self.reply(200, dict(STATE["folder_access"], folders=STATE["folders"]))
        if path == "/api/folders" and method == "POST":
            folder = {"folder_id": self.new_id("f"), "folder_name": body["folder_name"],
                      "parent_folder_id": body.get("parent_folder_id"), "sort_order": len(STATE["folders"])}
            STATE["folders"].append(folder)
            return self.reply(200, {"folder": folder})
        if path == "/api/gallery-shares" and method == "GET":
            shares = [s for s in STATE["shares"] if s.get("gallery_id") == arg("gallery_id")]
            if arg("include_password") != "true":
                shares = [dict(s, password_plain=None) for s in shares]
            return self.reply(200, {"shares": shares})
        if path == "/api/headshots/scoped" and method == "GET":
            return self.reply(200, STATE["scoped_roster"].get(arg("gallery_id"), []))
        if path == "/api/face/matches" and method == "GET":
            matches = [m for m in STATE["matches"] if m.get("gallery_id") == arg("gallery_id")]
            if arg("status") is not None:
                matches = [m for m in matches if m.get("status") == arg("status")]
            offset, limit = int(arg("offset")), int(arg("limit"))
            return self.reply(200, {"matches": matches[offset:offset + limit], "total": len(matches)})
        if path == "/api/face/match" and method == "POST":
            for match in STATE["matches"]:
                if match["match_id"] == body["matchId"]:
                    match["status"] = body["status"]
                    if "personId" in body:
                        match["person_id"] = body["personId"]
                    return self.reply(200, {"ok": True})
            return self.reply(404, {"message": "Match not found"})
        if path in ("/api/face/manual-tag", "/api/face/remove-tag") and method == "POST":
            return self.reply(200, {"ok": True})
        return None

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")


def make_certificates(folder):
    """The CA and server files in `folder`, made there unless another server
    made them first (made aside and renamed, so servers started together
    never read half-written files)."""
    names = ("ca.pem", "server.pem", "server.key")
    if all(os.path.exists(os.path.join(folder, n)) for n in names):
        return tuple(os.path.join(folder, n) for n in names)
    os.makedirs(os.path.dirname(os.path.abspath(folder)), exist_ok=True)
    aside = tempfile.mkdtemp(prefix=os.path.basename(folder) + ".", dir=os.path.dirname(os.path.abspath(folder)))
    generate(aside)
    try:
        os.rename(aside, folder)
    except OSError:
        shutil.rmtree(aside, ignore_errors=True)
        if not all(os.path.exists(os.path.join(folder, n)) for n in names):
            raise
    return tuple(os.path.join(folder, n) for n in names)


def generate(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", ca_key, "-out", ca, "-days", "3650", "-subj", "/CN=Tarnsvale Test CA"],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "3650", "-extfile", ext], **quiet)


def main():
    folder = sys.argv[1]
    ca, cert, key = make_certificates(folder)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(json.dumps({"port": server.server_address[1], "ca": ca}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
