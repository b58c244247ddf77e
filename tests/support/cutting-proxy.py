#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that cuts one connection: after a given number of bytes, or at a given HTTP request.

usage: cutting-proxy.py TARGET_PORT CUT [TARGET_HOST]

Listens on a free port of 127.0.0.1 and prints it on the first line of its output; every connection made to it is
forwarded to TARGET_HOST:TARGET_PORT (127.0.0.1 by default). CUT says where the one cut falls:
  N          the bytes of all connections, both ways, are counted together from the start; the connection that
             carries byte number N is closed on both sides right after that byte (0: the first connection is closed
             at once, before any byte)
  request:N  the client's HTTP requests are counted over all connections from 1; the connection that carries
             request N is closed on both sides before any byte of that request reaches the server
  answer:N   request N reaches the server whole (the server does its work), and its connection is closed on both
             sides when the answer comes, before any byte of it reaches the client
  control    nothing is cut until a line on the standard input says where, in one of the forms above; every such
             line starts the counts again from 0 and is answered "armed" (a line "none" disarms it), so that one proxy,
             at one address, serves a whole test
Requests are told apart by the end of their header and their Content-Length (a chunked request body is not
understood). Only that one connection is cut: those made afterwards pass whole, as a network that came back. When
the cut is made, "cut" is printed on a line of its own. It runs until it is killed (SIGTERM ends it quietly).
"""
import re
import signal
import socket
import sys
import threading

CONTENT_LENGTH = re.compile(rb"(?im)^content-length:[ \t]*(\d+)[ \t]*\r?$")


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    target = (sys.argv[3] if len(sys.argv) == 4 else "127.0.0.1", int(sys.argv[1]))
    def parse(spec):
        mode, _, number = spec.rpartition(":")
        if mode not in ("", "request", "answer") or not number.isdigit():
            return None
        return mode, int(number)

    control = sys.argv[2] == "control"
    cut_spec = ("request", 0) if control else parse(sys.argv[2])
    if cut_spec is None:
        sys.stderr.write(__doc__)
        return 2
    lock = threading.Lock()
    state = {"passed": 0, "requests": 0, "cut": False, "mode": cut_spec[0], "cut_at": cut_spec[1], "round": 0}

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    def close(*socks):
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def cut(peers):
        print("cut", flush=True)
        close(*peers)

    # The byte count: passes what may pass of `data`; true when the connection is to be cut after it.
    def count_bytes(data, sink):
        with lock:
            room = len(data)
            cutting = False
            if not state["cut"] and state["passed"] + len(data) >= state["cut_at"]:
                room = state["cut_at"] - state["passed"]
                state["cut"] = cutting = True
            state["passed"] += room
        if room:
            sink.sendall(data[:room])
        return cutting

    class Requests:
        """The client's side of one connection, read as a sequence of HTTP requests."""

        def __init__(self, connection):
            self.connection = connection
            self.header = bytearray()  # of the request being read; empty between requests
            self.body_left = 0

        # Passes `data` on request by request; true when the connection is to be cut now.
        def forward(self, data, sink):
            pos = 0
            while pos < len(data):
                if self.body_left:
                    n = min(self.body_left, len(data) - pos)
                    sink.sendall(data[pos:pos + n])
                    self.body_left -= n
                    pos += n
                    continue
                if not self.header:
                    with lock:
                        state["requests"] += 1
                        mine = not state["cut"] and state["requests"] == state["cut_at"]
                        if mine and state["mode"] == "request":
                            state["cut"] = True
                            return True
                        if mine:
                            self.connection["cut_at_answer"] = state["round"]
                seen = len(self.header)
                self.header += data[pos:]
                end = self.header.find(b"\r\n\r\n", max(0, seen - 3))
                if end < 0:
                    sink.sendall(data[pos:])
                    return False
                take = end + 4 - seen
                sink.sendall(data[pos:pos + take])
                pos += take
                length = CONTENT_LENGTH.search(bytes(self.header[:end + 2]))
                self.body_left = int(length.group(1)) if length else 0
                self.header = bytearray()
            return False

    def pump(source, sink, peers, requests, connection):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if state["mode"] == "":
                    if count_bytes(data, sink):
                        cut(peers)
                        return
                elif requests is not None:
                    if requests.forward(data, sink):
                        cut(peers)
                        return
                else:
                    with lock:
                        cutting = connection.get("cut_at_answer") == state["round"] and not state["cut"]
                        if cutting:
                            state["cut"] = True
                    if cutting:
                        cut(peers)
                        return
                    sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def serve(client):
        try:
            server = socket.create_connection(target)
        except OSError:
            close(client)
            return
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with lock:
            counting_bytes = state["mode"] == ""
        if counting_bytes:
            with lock:
                cut_now = not state["cut"] and state["cut_at"] <= state["passed"]
                if cut_now:
                    state["cut"] = True
            if cut_now:
                cut((client, server))
                return
        peers = (client, server)
        connection = {}
        requests = Requests(connection) if not counting_bytes else None
        threads = [threading.Thread(target=pump, args=(client, server, peers, requests, connection), daemon=True),
                   threading.Thread(target=pump, args=(server, client, peers, None, connection), daemon=True)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        close(client, server)

    def arm():
        for line in sys.stdin:
            spec = ("request", 0) if line.strip() == "none" else parse(line.strip())
            if spec is None:
                sys.stderr.write("cutting-proxy: can't read %r\n" % line)
                continue
            with lock:
                state.update(passed=0, requests=0, cut=False, mode=spec[0], cut_at=spec[1], round=state["round"] + 1)
            print("armed", flush=True)

    if control:
        threading.Thread(target=arm, daemon=True).start()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
