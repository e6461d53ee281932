#!/usr/bin/python3
"""Another local user's process that tries to pass for the running Tallybird, for
tst_single_instance (run as that user). Prints "ready" once in place, then one line per
connection: "got <hex of the bytes>" ("got " alone for none). Ends after 60 seconds at most.

  foreign_instance.py hold [--mkdir DIR]... [--lock PATH]... [--listen PATH]... [--socket-file PATH]...
      --mkdir:       create DIR, world-writable, unless it exists
      --lock:        open PATH (creating it world-writable) and hold an flock on it
      --listen:      listen on a Unix socket at PATH, world-writable
      --socket-file: leave a socket file at PATH that nobody listens on
  foreign_instance.py send PATH MESSAGE
      connect, send MESSAGE, print "closed" when the other end closes (or "refused <why>")
  foreign_instance.py sendhex PATH HEX
      the same for the bytes HEX names; "closed" is followed by the hex of what came back
"""

import fcntl
import os
import select
import socket
import sys
import time


def hold(args):
    kept, listeners = [], []
    it = iter(args)
    for flag in it:
        path = next(it)
        if flag == "--mkdir":
            if not os.path.isdir(path):
                os.mkdir(path)
                os.chmod(path, 0o777)
        elif flag == "--lock":
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
            if os.fstat(fd).st_uid == os.getuid():
                os.fchmod(fd, 0o666)
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            kept.append(fd)
        elif flag in ("--listen", "--socket-file"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            os.chmod(path, 0o777)
            if flag == "--listen":
                s.listen(8)
                listeners.append(s)
            else:
                kept.append(s)
        else:
            sys.exit("unknown flag " + flag)
    print("ready", flush=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and listeners:
        ready, _, _ = select.select(listeners, [], [], 1)
        for s in ready:
            conn, _ = s.accept()
            conn.settimeout(2)
            data = b""
            try:
                while len(data) < 256:
                    chunk = conn.recv(256)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            print("got " + data.hex(), flush=True)
            conn.close()
    if not listeners:
        time.sleep(max(0, deadline - time.monotonic()))


def send(path, message, show_reply=False):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect(path)
        s.sendall(message)
        reply = b""
        while True:
            chunk = s.recv(256)
            if not chunk:
                break
            reply += chunk
        print("closed" + (" " + reply.hex() if show_reply else ""), flush=True)
    except OSError as e:
        print("refused " + str(e), flush=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "hold":
        hold(sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "send":
        send(sys.argv[2], sys.argv[3].encode())
    elif len(sys.argv) == 4 and sys.argv[1] == "sendhex":
        send(sys.argv[2], bytes.fromhex(sys.argv[3]), True)
    else:
        sys.exit(__doc__)
