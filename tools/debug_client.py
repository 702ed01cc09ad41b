#!/usr/bin/env python3
"""A small client for tavrun's debug server.

Each request is one line on its own connection; the reply is every line
the server sends before it closes the connection. Start tavrun with
PSX_DEBUG_SERVER=1 (and --debug-port N to choose the port; 4370 by default).

  tools/debug_client.py ping
  tools/debug_client.py frame
  tools/debug_client.py read_ram addr=0x80010000 len=64
  tools/debug_client.py press buttons=0xFFBF frames=3
  tools/debug_client.py --raw '{"cmd":"get_registers","id":1}'
  tools/debug_client.py quit

Keys given as key=value are sent as strings, except plain decimal numbers
and 0x-hexadecimal numbers for keys the server reads as integers (len,
count, frames, buttons, id ...), which go as they are written. With
PSX_DEBUG_TOKEN_FILE set (as for the server), the token is read from that
file and sent with every request.
"""
import argparse
import json
import os
import socket
import sys

INT_KEYS = {"id", "len", "count", "frames", "buttons", "port", "x", "y", "w", "h", "on", "enabled",
            "frame", "lo", "hi", "at_frame", "after_load", "slot", "connected", "pad_type", "key", "down"}


def request(line, port=4370, host="127.0.0.1", timeout=35.0):
    """Sends one request line; returns the reply text (all lines)."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(line.encode() + b"\n")
        chunks = []
        while True:
            data = s.recv(1 << 20)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks).decode(errors="replace")


def build(cmd, pairs, token=None):
    parts = ['"cmd":"%s"' % cmd]
    for pair in pairs:
        key, _, value = pair.partition("=")
        if key in INT_KEYS and (value.lstrip("-").isdigit()):
            parts.append('"%s":%s' % (key, value))
        else:
            parts.append('"%s":"%s"' % (key, value))
    if token:
        parts.append('"token":"%s"' % token)
    return "{" + ",".join(parts) + "}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=int(os.environ.get("PSX_DEBUG_PORT", "4370")))
    ap.add_argument("--raw", help="send this line as it is")
    ap.add_argument("--pretty", action="store_true", help="indent JSON replies")
    ap.add_argument("cmd", nargs="?")
    ap.add_argument("pairs", nargs="*", help="key=value")
    a = ap.parse_args()
    token = None
    path = os.environ.get("PSX_DEBUG_TOKEN_FILE")
    if path and os.path.exists(path):
        with open(path) as f:
            token = f.read().strip()
    if a.raw:
        line = a.raw
    elif a.cmd:
        line = build(a.cmd, a.pairs, token)
    else:
        ap.error("give a command or --raw")
    try:
        reply = request(line, a.port)
    except OSError as e:
        print("debug_client: %s" % e, file=sys.stderr)
        return 2
    for text in reply.splitlines():
        if a.pretty and text.startswith("{"):
            try:
                print(json.dumps(json.loads(text), indent=2))
                continue
            except ValueError:
                pass
        print(text)
    return 0 if reply else 1


if __name__ == "__main__":
    sys.exit(main())
