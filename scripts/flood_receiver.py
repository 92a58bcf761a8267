"""Attacks on a running local receiver over loopback, one at a time, each bounded in
connections and time, measuring how long a phone's request from another address takes.

Usage: flood_receiver.py PORT ATTACK   (prints one line of JSON with the latencies)

Attacks "reconnecting-many-addresses" (1,000 connections from 250 addresses, each closed and
opened again at once, for as long as the phone sends) and "burst" (no attack: the phone sends
16 requests from one address at once, and then 10 photos at once) have the phone send 20
photos of 5 MB and 50 texts, and report each kind apart.
"""
import json
import socket
import sys
import threading
import time

HOSTILE = 1000
ATTACK_SECONDS = 6
PHONE_REQUESTS = 5

ENVELOPE = json.dumps({
    "protocolVersion": 1, "id": "flood-probe", "kind": "text", "senderId": "phone",
    "createdAtMs": 1, "nonceB64": "AAAAAAAAAAAAAAAA", "ciphertextB64": "Q" * 1024,
}, separators=(",", ":")).encode()


def request(body):
    return (b"POST /handoff HTTP/1.1\r\nHost: desktop.local\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n" + body)


def connect(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    return s


def send(s, data):
    try:
        s.sendall(data)
        return True
    except OSError:
        return False


PHOTO = json.dumps({
    "protocolVersion": 1, "id": "flood-photo", "kind": "photo", "senderId": "phone",
    "createdAtMs": 1, "nonceB64": "AAAAAAAAAAAAAAAA", "ciphertextB64": "Q" * (5 * 1000 * 1000),
    "mimeType": "image/jpeg",
}, separators=(",", ":")).encode()


def phone_latency(port, body=ENVELOPE):
    start = time.monotonic()
    s = connect(port, "127.0.0.2")
    if s is None:
        return None
    s.settimeout(30)
    send(s, request(body))
    answer = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    if not answer.startswith(b"HTTP/1.1 200"):
        return None
    return time.monotonic() - start


def open_hostile(port, sources, first_bytes):
    sockets = []
    for i in range(HOSTILE):
        s = connect(port, sources[i % len(sources)])
        if s is not None:
            if first_bytes:
                send(s, first_bytes)
            sockets.append(s)
    return sockets


def summary(latencies):
    served = sorted(x for x in latencies if x is not None)
    return {"served": len(served), "tries": len(latencies),
            "max_ms": round(served[-1] * 1000, 1) if served else None,
            "median_ms": round(served[len(served) // 2] * 1000, 1) if served else None}


def parallel(port, body, count):
    results = [None] * count
    def one(i):
        results[i] = phone_latency(port, body)
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def mixed(port, attack):
    stop = threading.Event()
    opened = [0]
    threads = []
    if attack == "reconnecting-many-addresses":
        many = ["127.0.1.%d" % (i % 250 + 1) for i in range(250)]

        def reconnect(share):
            sockets = [connect(port, many[i % 250]) for i in share]
            while not stop.is_set():
                for k, i in enumerate(share):
                    if sockets[k] is not None:
                        sockets[k].close()
                    sockets[k] = connect(port, many[i % 250])
                    opened[0] += 1
            for s in sockets:
                if s is not None:
                    s.close()
        threads = [threading.Thread(target=reconnect, args=(range(k, HOSTILE, 8),))
                   for k in range(8)]
    for t in threads:
        t.daemon = True
        t.start()
    time.sleep(1)
    started = time.monotonic()
    opened_before = opened[0]
    result = {"attack": attack}
    if attack == "burst":
        result["burst16"] = summary(parallel(port, ENVELOPE, 16))
        result["photos10"] = summary(parallel(port, PHOTO, 10))
    else:
        result["photos"] = summary([phone_latency(port, PHOTO) for _ in range(20)])
        result["texts"] = summary([phone_latency(port) for _ in range(50)])
    elapsed = time.monotonic() - started
    stop.set()
    for t in threads:
        t.join()
    result["hostile_connections_per_s"] = round((opened[0] - opened_before) / elapsed)
    print(json.dumps(result))


def main():
    port, attack = int(sys.argv[1]), sys.argv[2]
    if attack in ("reconnecting-many-addresses", "burst"):
        mixed(port, attack)
        return
    stop = threading.Event()
    threads = []
    one = ["127.0.0.1"]
    many = ["127.0.1.%d" % (i % 250 + 1) for i in range(250)]
    sockets = []

    if attack == "silent":
        sockets = open_hostile(port, one, b"")
    elif attack == "silent-many-addresses":
        sockets = open_hostile(port, many, b"")
    elif attack == "slow-loris":
        sockets = open_hostile(port, one, b"POST / HTTP/1.1\r\n")

        def drip():
            while not stop.wait(0.5):
                for s in sockets:
                    send(s, b"X")
        threads.append(threading.Thread(target=drip))
    elif attack == "huge-heads":
        line = b"X-Filler: " + b"x" * 1000 + b"\r\n"

        def stuff(part):
            for s in part:
                for _ in range(1024):  # 1 MiB of header each, never ended
                    if stop.is_set() or not send(s, line):
                        break
        sockets = open_hostile(port, many, b"POST / HTTP/1.1\r\n")
        threads += [threading.Thread(target=stuff, args=(sockets[i::4],)) for i in range(4)]
    elif attack == "large-claims":
        claim = b"POST / HTTP/1.1\r\nContent-Length: 268435000\r\n\r\n{"
        sockets = open_hostile(port, many, claim)

        def feed():
            chunk = b"A" * 65536
            while not stop.wait(0.2):
                for s in sockets[:64]:
                    send(s, chunk)
        threads.append(threading.Thread(target=feed))
    elif attack != "none":
        sys.exit("unknown attack " + attack)

    for t in threads:
        t.daemon = True
        t.start()
    time.sleep(1)  # the attack is under way
    latencies = []
    deadline = time.monotonic() + ATTACK_SECONDS
    while len(latencies) < PHONE_REQUESTS and time.monotonic() < deadline:
        latencies.append(phone_latency(port))
    stop.set()
    for s in sockets:
        s.close()
    served = [x for x in latencies if x is not None]
    print(json.dumps({
        "attack": attack, "hostile_connections": len(sockets),
        "phone_served": len(served), "phone_tries": len(latencies),
        "phone_max_ms": round(max(served) * 1000, 1) if served else None,
        "phone_median_ms": round(sorted(served)[len(served) // 2] * 1000, 1) if served else None,
    }))


if __name__ == "__main__":
    main()
