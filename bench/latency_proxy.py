#!/usr/bin/python3
"""A TCP delay line on loopback: makes a local server look distant.

  latency_proxy.py --target HOST:PORT --delay-ms D [--port P] [--port-file F]
                   [--control-port-file C] [--verbose]

Every connection accepted on 127.0.0.1:P is relayed to HOST:PORT byte for byte
(TLS passes through untouched). Each chunk read from either side is delivered
to the other side D milliseconds after it arrived, in order: a delay line with
any number of chunks in flight, so a long answer costs D once, not D per
chunk, and throughput is not limited. A new connection also costs one extra
round trip (2 D) before its first bytes go on, as the TCP handshake with a
distant server would: the client's first bytes set out on the delay line only
2 D after the connection was accepted. With D = 0 it is a plain relay.

Each chunk from the target is acknowledged at once (TCP_QUICKACK). A server
that writes a long answer in several pieces without TCP_NODELAY would
otherwise wait for the delayed acknowledgement of loopback TCP (about 40 ms)
before its last piece, a stall that no real link of that round trip has.

Readiness: once listening, the port is written to --port-file (atomically)
and "latency_proxy listening on P" is printed.

Control: --control-port-file names a file that receives the port of a second
listener on 127.0.0.1. Send it a line "stats" and it answers one JSON line:
  {"connections": N, "active": A, "up": BYTES, "down": BYTES, "delay_ms": D}
connections counts every connection accepted since start; up/down count the
bytes relayed towards the target and back. The benchmark reads the count
before and after a client run: the difference is the number of TCP (and so
TLS) connections that client opened.

SIGTERM or SIGINT stops it.
"""

import argparse
import asyncio
import collections
import json
import os
import signal
import socket
import sys

QUICKACK = getattr(socket, "TCP_QUICKACK", None)


class Stats:
    def __init__(self, delay):
        self.connections = 0
        self.active = 0
        self.up = 0
        self.down = 0
        self.delay = delay

    def asdict(self):
        return {"connections": self.connections, "active": self.active, "up": self.up,
                "down": self.down, "delay_ms": self.delay * 1000.0}


def setoption(transport, level, option):
    sock = transport.get_extra_info("socket")
    if sock is not None and option is not None:
        try:
            sock.setsockopt(level, option, 1)
        except OSError:
            pass


class Line:
    """One direction of a connection: chunks, the end of the stream or a
    failure, each handed to the far side DELAY seconds after it came."""

    EOF = object()
    ABORT = object()

    def __init__(self, delay, count, finished):
        self.loop = asyncio.get_running_loop()
        self.delay = delay
        self.count = count
        self.finished = finished
        self.notbefore = 0.0  # nothing leaves before this time, plus the delay
        self.queue = collections.deque()
        self.timer = None
        self.peer = None  # the transport to write to, once connected
        self.done = False

    def put(self, item):
        if self.done:
            return
        self.queue.append((max(self.loop.time(), self.notbefore) + self.delay, item))
        if self.peer is not None and self.timer is None:
            self.schedule()

    def attach(self, peer):
        self.peer = peer
        if self.queue and self.timer is None:
            self.schedule()

    def schedule(self):
        due = self.queue[0][0]
        if due <= self.loop.time():
            self.flush()
        else:
            self.timer = self.loop.call_at(due, self.flush)

    def flush(self):
        self.timer = None
        now = self.loop.time()
        while self.queue and self.queue[0][0] <= now and not self.done:
            _, item = self.queue.popleft()
            if item is Line.EOF:
                self.done = True
                if self.peer.can_write_eof() and not self.peer.is_closing():
                    try:
                        self.peer.write_eof()
                    except OSError:
                        self.peer.abort()
            elif item is Line.ABORT:
                self.done = True
                self.peer.abort()
            else:
                self.count(len(item))
                self.peer.write(item)
        if self.done:
            self.queue.clear()
            self.finished()
        elif self.queue:
            self.schedule()

    def cancel(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None


class Connection:
    """The two directions of one relayed connection."""

    def __init__(self, stats, args):
        self.stats = stats
        self.args = args
        self.number = stats.connections
        self.up = Line(stats.delay, self.countup, self.linedone)
        self.down = Line(stats.delay, self.countdown, self.linedone)
        self.closed = 0
        self.client = None
        self.server = None

    def countup(self, n):
        self.stats.up += n

    def countdown(self, n):
        self.stats.down += n

    def linedone(self):
        # Both ends of the stream delivered: nothing more can come.
        if self.up.done and self.down.done:
            for transport in (self.client, self.server):
                if transport is not None:
                    transport.close()

    def sideclosed(self):
        self.closed += 1
        if self.closed == 2:
            self.up.cancel()
            self.down.cancel()
            self.stats.active -= 1
            if self.args.verbose:
                print("close {}".format(self.number), flush=True)


class Side(asyncio.Protocol):
    """One socket of a relayed connection; INCOMING is the Line its bytes go
    into."""

    def __init__(self, connection, incoming, quickack):
        self.connection = connection
        self.incoming = incoming
        self.quickack = quickack
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        setoption(transport, socket.IPPROTO_TCP, socket.TCP_NODELAY)

    def data_received(self, data):
        if self.quickack:
            setoption(self.transport, socket.IPPROTO_TCP, QUICKACK)
        self.incoming.put(data)

    def eof_received(self):
        self.incoming.put(Line.EOF)
        return True  # keep the other half open

    def connection_lost(self, exc):
        # A reset is passed on as one; a close as the end of the stream.
        self.incoming.put(Line.ABORT if exc is not None else Line.EOF)
        self.connection.sideclosed()


class ClientSide(Side):
    def __init__(self, stats, args):
        stats.connections += 1
        stats.active += 1
        connection = Connection(stats, args)
        super().__init__(connection, connection.up, False)
        self.stats = stats
        self.args = args

    def connection_made(self, transport):
        super().connection_made(transport)
        self.connection.client = transport
        self.connection.down.attach(transport)
        if self.args.verbose:
            print("connect {}".format(self.connection.number), flush=True)
        # The handshake's round trip: the client's first bytes only now set
        # out on their way.
        self.connection.up.notbefore = asyncio.get_running_loop().time() + 2 * self.stats.delay
        asyncio.ensure_future(self.open())

    async def open(self):
        loop = asyncio.get_running_loop()
        connection = self.connection
        try:
            transport, _ = await loop.create_connection(
                lambda: Side(connection, connection.down, True), self.args.host, self.args.port)
        except OSError as error:
            if self.args.verbose:
                print("error {} {}".format(connection.number, error), flush=True)
            self.transport.abort()
            connection.sideclosed()
            return
        connection.server = transport
        connection.up.attach(transport)


async def control(reader, writer, stats):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            command = line.strip().decode("ascii", "replace")
            if command == "stats":
                answer = stats.asdict()
            else:
                answer = {"error": "unknown command " + command}
            writer.write((json.dumps(answer) + "\n").encode())
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


def writeport(path, port):
    temp = path + ".tmp"
    with open(temp, "w") as f:
        f.write("{}\n".format(port))
    os.replace(temp, path)


async def serve(args):
    loop = asyncio.get_running_loop()
    stats = Stats(args.delay_ms / 1000.0)
    server = await loop.create_server(lambda: ClientSide(stats, args), "127.0.0.1", args.listen)
    port = server.sockets[0].getsockname()[1]
    controller = None
    if args.control_port_file:
        controller = await asyncio.start_server(
            lambda r, w: control(r, w, stats), "127.0.0.1", 0)
        writeport(args.control_port_file, controller.sockets[0].getsockname()[1])
    if args.port_file:
        writeport(args.port_file, port)
    print("latency_proxy listening on {}".format(port), flush=True)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()
    if controller is not None:
        controller.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--target", required=True, help="HOST:PORT to relay to")
    parser.add_argument("--delay-ms", type=float, default=0.0,
                        help="one-way delay in milliseconds (default 0)")
    parser.add_argument("--port", dest="listen", type=int, default=0,
                        help="port to listen on (default: any free port)")
    parser.add_argument("--port-file", help="write the listening port here")
    parser.add_argument("--control-port-file", help="write the control port here")
    parser.add_argument("--verbose", action="store_true", help="a line per connection")
    args = parser.parse_args()
    host, _, port = args.target.rpartition(":")
    args.host, args.port = host or "127.0.0.1", int(port)
    if args.delay_ms < 0:
        parser.error("--delay-ms must not be negative")
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
