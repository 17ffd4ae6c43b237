"""A stand-in wallpaper host for the runner's end-to-end test: listens on 127.0.0.1:38183 and, for
every connection, prints everything received so far as hex after each read, so the test sees frames
however the reads cut them. Prints "listening" once bound, or "busy" when the port cannot be bound.
Ends when standard input closes or after two minutes."""
import binascii
import selectors
import socket
import sys
import time

PORT = 38183


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", PORT))
    except OSError:
        print("busy", flush=True)
        return
    listener.listen(8)
    listener.setblocking(False)
    print("listening", flush=True)
    chosen = selectors.DefaultSelector()
    chosen.register(listener, selectors.EVENT_READ, None)
    chosen.register(sys.stdin, selectors.EVENT_READ, "stdin")
    received = {}
    count = 0
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        for key, _ in chosen.select(timeout=0.5):
            if key.data is None:
                connection, _ = listener.accept()
                connection.setblocking(False)
                count += 1
                received[connection] = (count, b"")
                chosen.register(connection, selectors.EVENT_READ, "peer")
            elif key.data == "stdin":
                if not sys.stdin.buffer.read1(4096):
                    return
            else:
                connection = key.fileobj
                try:
                    data = connection.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    chosen.unregister(connection)
                    connection.close()
                    continue
                number, before = received[connection]
                received[connection] = (number, before + data)
                print("connection %d: %s" % (number, binascii.hexlify(before + data).decode()), flush=True)


if __name__ == "__main__":
    main()
