#!/usr/bin/env python3
"""A name server that reads every query and never answers, as the resolver of a machine that is offline, behind a
captive portal or behind an upstream whose DNS is down. Each name asked is appended to the log, one a line.

argv: ADDRESS LOG READY (READY is created once the server listens)."""
import socket
import sys


def query_name(packet):
    """The first question's name of a DNS query, or None."""
    labels, at = [], 12
    while at < len(packet):
        size = packet[at]
        if size == 0:
            return ".".join(labels)
        if size & 0xC0:
            return None
        labels.append(packet[at + 1:at + 1 + size].decode("ascii", "replace"))
        at += 1 + size
    return None


def main():
    address, log, ready = sys.argv[1:4]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, 53))
    # Over TCP too (a resolver falls back to it): the connection is taken and never answered.
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, 53))
    tcp.listen(64)
    open(ready, "w").close()
    with open(log, "a") as out:
        while True:
            packet, _ = udp.recvfrom(4096)
            name = query_name(packet)
            if name:
                out.write(name + "\n")
                out.flush()


if __name__ == "__main__":
    main()
