#!/usr/bin/env python3
"""A TLS WebSocket echo server for the client tests, built on the standard library only.

    wss_echo_server.py CERT_FILE KEY_FILE

It listens on 127.0.0.1 at a port the system chooses and prints "port N" once ready. Each
connection runs on a thread: the TLS handshake with the given certificate, the upgrade (the accept
value computed from the client's key), then every data message is sent back whole, unmasked, with
its opcode. A client frame that is not masked is closed with status 1002, a ping is answered with a
pong, and a close is answered with a close. The server ends when its standard input closes, or
after two minutes at most.
"""
import base64
import hashlib
import socket
import ssl
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Closed(Exception):
    pass


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def take(self, count):
        while len(self.pending) < count:
            data = self.sock.recv(65536)
            if not data:
                raise Closed()
            self.pending += data
        out, self.pending = self.pending[:count], self.pending[count:]
        return out

    def request(self):
        while b"\r\n\r\n" not in self.pending:
            data = self.sock.recv(65536)
            if not data or len(self.pending) > 65536:
                raise Closed()
            self.pending += data
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        return head.decode("latin-1")

    def send_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([len(payload)])
        elif len(payload) < 65536:
            header += bytes([126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([127]) + struct.pack(">Q", len(payload))
        self.sock.sendall(header + payload)

    def read_frame(self):
        first, second = self.take(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self.take(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self.take(8))[0]
        if not second & 0x80:
            self.send_frame(8, struct.pack(">H", 1002))
            raise Closed()
        key = self.take(4)
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(self.take(length)))
        return first, payload


def serve(raw, context):
    try:
        with context.wrap_socket(raw, server_side=True) as tls:
            connection = Connection(tls)
            head = connection.request()
            key = ""
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "sec-websocket-key":
                    key = value.strip()
            accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
            tls.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())
            message = b""
            opcode = 0
            while True:
                first, payload = connection.read_frame()
                code = first & 0x0F
                if code == 8:
                    connection.send_frame(8, payload[:2])
                    return
                if code == 9:
                    connection.send_frame(10, payload)
                    continue
                if code in (1, 2):
                    opcode, message = code, payload
                elif code == 0:
                    message += payload
                else:
                    continue
                if first & 0x80:
                    connection.send_frame(opcode, message)
    except (Closed, OSError, ssl.SSLError, ValueError):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)

    done = threading.Event()

    def watch_input():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_input, daemon=True).start()
    limit = threading.Timer(120, done.set)
    limit.daemon = True
    limit.start()
    print("port %d" % listener.getsockname()[1], flush=True)
    while not done.is_set():
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        raw.settimeout(30)
        threading.Thread(target=serve, args=(raw, context), daemon=True).start()
    listener.close()
    sys.exit(0)


if __name__ == "__main__":
    main()
