#!/usr/bin/env python3
"""A TCP relay on loopback that adds a fixed delay each way, for benchmarks
that need a distant server on one machine.

    scripts/latency-relay.py --listen 127.0.0.1:9443 --target 127.0.0.1:8443
        Every connection to 127.0.0.1:9443 is relayed to 127.0.0.1:8443; each
        piece of data reaches the other side 50 ms after it arrived (so one
        round trip costs 100 ms more), in order, at full speed otherwise. An
        end of stream is relayed with the same delay. The relay stops by
        itself after --max-seconds (600 by default), or on SIGTERM/SIGINT.
        Point the client at the listen port (for HTTPS, at a name the
        certificate holds, mapped to the listen address). [::1]:PORT works
        for IPv6.

    scripts/latency-relay.py --self-check
        Starts an echo server and a relay in front of it on free loopback
        ports, measures a few round trips through the relay and exits 0 when
        each took 100 ms or a little more (and 1 otherwise).

Only loopback addresses are accepted: this is a test tool.
"""
import argparse
import asyncio
import ipaddress
import sys
import time


def parse_address(text):
    host, _, port = text.rpartition(":")
    host = host.strip("[]")
    if not ipaddress.ip_address(host).is_loopback:
        raise argparse.ArgumentTypeError(f"{host} is not a loopback address")
    return host, int(port)


async def pipe(reader, writer, delay):
    """Copies reader to writer, each piece delayed by `delay` seconds."""
    queue = asyncio.Queue()

    async def receive():
        while True:
            data = await reader.read(65536)
            queue.put_nowait((time.monotonic() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, OSError):
        pass


async def relay_connection(client_reader, client_writer, target, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(*target)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay))
    for writer in (client_writer, server_writer):
        writer.close()


async def start_relay(listen, target, delay):
    return await asyncio.start_server(
        lambda r, w: relay_connection(r, w, target, delay), host=listen[0], port=listen[1])


async def run(listen, target, delay, max_seconds):
    server = await start_relay(listen, target, delay)
    async with server:
        try:
            await asyncio.wait_for(server.serve_forever(), timeout=max_seconds)
        except asyncio.TimeoutError:
            pass


async def self_check(delay):
    async def echo(reader, writer):
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
        writer.close()

    echo_server = await asyncio.start_server(echo, host="127.0.0.1", port=0)
    echo_port = echo_server.sockets[0].getsockname()[1]
    relay = await start_relay(("127.0.0.1", 0), ("127.0.0.1", echo_port), delay)
    relay_port = relay.sockets[0].getsockname()[1]
    reader, writer = await asyncio.open_connection("127.0.0.1", relay_port)
    trips = []
    for i in range(5):
        start = time.monotonic()
        writer.write(b"ping %d\n" % i)
        await writer.drain()
        await asyncio.wait_for(reader.readline(), timeout=5)
        trips.append(time.monotonic() - start)
    # Let the end of stream travel through both delays, so every task ends.
    writer.close()
    await writer.wait_closed()
    await asyncio.sleep(3 * delay + 0.05)
    relay.close()
    echo_server.close()
    expected = 2 * delay
    ok = all(expected * 0.95 <= t <= expected + 0.1 for t in trips)
    print("round trips (ms): " + " ".join("%.1f" % (t * 1000) for t in trips) +
          (" ok" if ok else " NOT about %.0f ms" % (expected * 1000)))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", type=parse_address, help="HOST:PORT to accept clients on")
    parser.add_argument("--target", type=parse_address, help="HOST:PORT of the server")
    parser.add_argument("--delay-ms", type=float, default=50.0, help="delay each way (50)")
    parser.add_argument("--max-seconds", type=float, default=600.0, help="stop after this long (600)")
    parser.add_argument("--self-check", action="store_true", help="measure a relay in front of an echo server")
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    if args.self_check:
        return asyncio.run(self_check(delay))
    if not args.listen or not args.target:
        parser.error("--listen and --target are needed (or --self-check)")
    try:
        asyncio.run(run(args.listen, args.target, delay, args.max_seconds))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
