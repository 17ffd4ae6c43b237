#!/usr/bin/env python3
"""An independent WebSocket client for the server tests, built on the standard library only.

    websocket_client.py PORT CONFIRMATION_HEX ANSWER_HEX PAYLOAD_TEXT

It upgrades with a random key and checks the accept value against its own SHA-1; reads the greeting
as one binary frame; sends ANSWER_HEX as a masked binary message in two fragments and expects
CONFIRMATION_HEX back as one binary frame; sends PAYLOAD_TEXT behind a 12-byte packet header as a
masked text message in three fragments; pings and expects an empty pong; closes with status 1000.
Each check prints one line; a failed check prints "FAIL ..." and exits with 1.
"""
import base64
import hashlib
import os
import socket
import struct
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def fail(what):
    print("FAIL " + what, flush=True)
    sys.exit(1)


class Peer:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.pending = b""

    def read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                fail("end of stream after %d of %d bytes" % (len(self.pending), n))
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def read_until(self, marker):
        while marker not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                fail("end of stream before %r" % marker)
            self.pending += chunk
        at = self.pending.index(marker) + len(marker)
        out, self.pending = self.pending[:at], self.pending[at:]
        return out

    def read_frame(self):
        first, second = self.read_exact(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self.read_exact(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self.read_exact(8))[0]
        if second & 0x80:
            fail("the server masked a frame")
        return first, self.read_exact(length)

    def send_frame(self, opcode, payload, fin=True):
        key = os.urandom(4)
        header = bytes([(0x80 if fin else 0) | opcode])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + key + masked)


def main():
    port = int(sys.argv[1])
    confirmation = bytes.fromhex(sys.argv[2])
    answer = bytes.fromhex(sys.argv[3])
    text = sys.argv[4].encode()
    peer = Peer(port)

    key = base64.b64encode(os.urandom(16))
    peer.sock.sendall(b"GET /game HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                      b"Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                      % (port, key))
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    expected = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    got = peer.read_until(b"\r\n\r\n")
    if got != expected:
        fail("answer %r" % got)
    print("answer ok", flush=True)

    first, payload = peer.read_frame()
    if first != 0x82 or payload != b"MV:Atrium-Connect\0":
        fail("greeting %02x %r" % (first, payload))
    print("greeting ok", flush=True)

    peer.send_frame(2, answer[:8], fin=False)
    peer.send_frame(0, answer[8:], fin=True)
    first, payload = peer.read_frame()
    if first != 0x82 or payload != confirmation:
        fail("confirmation %02x %r" % (first, payload))
    print("confirmation ok", flush=True)

    packet = struct.pack("<III", 0xDEADC0DE, 12, len(text)) + text
    third = len(packet) // 3
    peer.send_frame(1, packet[:third], fin=False)
    peer.send_frame(0, packet[third:2 * third], fin=False)
    peer.send_frame(0, packet[2 * third:], fin=True)

    peer.send_frame(9, b"")
    first, payload = peer.read_frame()
    if first != 0x8A or payload != b"":
        fail("pong %02x %r" % (first, payload))
    print("pong ok", flush=True)

    peer.send_frame(8, struct.pack(">H", 1000))
    peer.sock.close()
    print("done", flush=True)


main()
