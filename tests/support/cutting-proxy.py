#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that cuts the connection once a given number of bytes has passed.

usage: cutting-proxy.py TARGET_PORT CUT_AFTER [TARGET_HOST]

Listens on a free port of 127.0.0.1 and prints it on the first line of its output; every connection made to it is
forwarded to TARGET_HOST:TARGET_PORT (127.0.0.1 by default). The bytes of all connections, both ways, are counted
together from the start; the connection that carries byte number CUT_AFTER is closed on both sides right after that
byte (CUT_AFTER 0: the first connection is closed at once, before any byte). Only that one connection is cut: those
made afterwards pass whole, as a network that came back. It runs until it is killed (SIGTERM ends it quietly).
"""
import signal
import socket
import sys
import threading


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    target = (sys.argv[3] if len(sys.argv) == 4 else "127.0.0.1", int(sys.argv[1]))
    cut_after = int(sys.argv[2])
    lock = threading.Lock()
    state = {"passed": 0, "cut": False}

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

    def pump(source, sink, peers):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                with lock:
                    room = len(data)
                    cutting = False
                    if not state["cut"] and state["passed"] + len(data) >= cut_after:
                        room = cut_after - state["passed"]
                        state["cut"] = cutting = True
                    state["passed"] += room
                if room:
                    sink.sendall(data[:room])
                if cutting:
                    close(*peers)
                    return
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
            cut_now = not state["cut"] and cut_after <= state["passed"]
            if cut_now:
                state["cut"] = True
        if cut_now:
            close(client, server)
            return
        peers = (client, server)
        threads = [threading.Thread(target=pump, args=(client, server, peers), daemon=True),
                   threading.Thread(target=pump, args=(server, client, peers), daemon=True)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        close(client, server)

    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
