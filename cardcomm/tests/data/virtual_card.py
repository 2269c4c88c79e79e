#!/usr/bin/env python3
"""A small virtual card behind pcsc-lite's virtual reader, with a pcscd of its own.

Started by the test inside fresh mount and network namespaces (unshare), so that the daemon's
socket folder and its TCP port are private: /run/pcscd is bound to RUNDIR (where the test finds
pcscd.comm), and the virtual reader listens on the namespace's own loopback.

The card speaks the virtual reader's protocol: every message is a 2-byte big-endian length and
its bytes; one-byte messages are power off (0), power on (1), reset (2) and "send the ATR" (4),
anything longer is a command, answered by one message.

Commands on standard input: "remove" (the card leaves the reader), "insert ATR-HEX" (a card
with that ATR comes), "quit" or end of input (stop the daemon and end). Lines on standard
output: "ready", "removed", "inserted". Each command the card receives is logged as hex to LOG.

Usage: virtual_card.py RUNDIR CONFDIR PORT ATR-HEX LOG
"""
import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time

RUNDIR, CONFDIR, PORT, ATR, LOG = sys.argv[1:6]
PORT = int(PORT)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def private_folders():
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    os.makedirs("/run/pcscd")
    subprocess.run(["mount", "--bind", RUNDIR, "/run/pcscd"], check=True)


def loopback_up():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    request = struct.pack("16sH14s", b"lo", 0, b"")
    flags = struct.unpack("16sH14s", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
    fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", flags | 1, b""))  # SIOCSIFFLAGS, IFF_UP
    s.close()


def die_with_parent():
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Card:
    def __init__(self, atr):
        self.atr = bytes.fromhex(atr)
        self.pending = b""

    def answer(self, apdu):
        """The card's answer to one command, as the reader passes it (TPDU under T=0)."""
        ins = apdu[1]
        if len(apdu) == 4:
            return b"\x90\x00"
        le = apdu[4]
        data = apdu[5:5 + apdu[4]] if len(apdu) > 5 else b""
        if ins == 0xA4:  # select: two bytes of answer
            return self.respond(b"\xAB\xCD", len(apdu) > 5 + len(data))
        if ins == 0x10:  # echo
            return self.respond(data, len(apdu) > 5 + len(data))
        if ins == 0xB0:  # read binary: four bytes, asks for the right Le
            if le != 4:
                return b"\x6C\x04"
            return b"\x01\x02\x03\x04\x90\x00"
        if ins == 0xC0:  # get response
            out, self.pending = self.pending[:le], b""
            return out + b"\x90\x00"
        return b"\x6D\x00"

    def respond(self, out, has_le):
        if has_le:  # the whole APDU (T=1): answer at once
            return out + b"\x90\x00"
        self.pending = out  # a case-3 TPDU (T=0): the answer waits for GET RESPONSE
        return bytes([0x61, len(out)])


def receive_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("reader went away")
        data += chunk
    return data


def connect(deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def main():
    private_folders()
    loopback_up()
    log = open(LOG, "a", buffering=1)
    with open(os.path.join(RUNDIR, "..", "pcscd.log"), "w") as daemon_log:
        daemon = subprocess.Popen(["pcscd", "-f", "-c", CONFDIR], stdout=daemon_log,
                                  stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    card = Card(ATR)
    sock = None
    try:
        sock = connect(time.monotonic() + 10)
        sock.settimeout(None)
        say("ready")
        while True:
            waiting = [sys.stdin] + ([sock] if sock else [])
            readable, _, _ = select.select(waiting, [], [])
            if sys.stdin in readable:
                line = sys.stdin.readline()
                words = line.split()
                if not words or words[0] == "quit":
                    break
                if words[0] == "remove" and sock:
                    sock.close()
                    sock = None
                    say("removed")
                elif words[0] == "insert" and not sock:
                    card = Card(words[1])
                    sock = connect(time.monotonic() + 10)
                    sock.settimeout(None)
                    say("inserted")
                continue
            try:
                length = struct.unpack(">H", receive_exact(sock, 2))[0]
                message = receive_exact(sock, length)
            except ConnectionError:
                sock.close()
                sock = None
                continue
            if length == 1:
                if message[0] == 4:
                    sock.sendall(struct.pack(">H", len(card.atr)) + card.atr)
                continue
            log.write(message.hex().upper() + "\n")
            out = card.answer(message)
            sock.sendall(struct.pack(">H", len(out)) + out)
    finally:
        if sock:
            sock.close()
        daemon.terminate()
        try:
            daemon.wait(5)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


if __name__ == "__main__":
    main()
