#!/usr/bin/env python3
"""The Lumet card's random generator and its shrinking-generator sessions, modelled from the
rules of the kit (not from the card's code), for the expected bytes of LumetSessionTest.cpp.

- Card random generator: a 32-bit register shifted right, a bit shifted out XORs 0xA3000000 in;
  RAND steps it 32 times, a zero state counts as 1; StringSeed starts at 0 and for each byte XORs
  it into the low end and steps 8 times; LongSeed sets the state.
- Terminal random generator: seed = SHA-1(20 zero bytes || seed data), counter 0; each request
  of up to 20 bytes takes SHA-1(seed || counter + 1 as 4 bytes, least significant first).
- Shrinking generator: registers A (masked to 31 bits, 0 -> 1) and B (0 -> 1) from the key and
  the random shares RA, RC; both step as Galois registers; B's bit 1 selects A's bit; bytes most
  significant bit first; commands and answers share one stream.
- CRC-16: register shifted right, polynomial 0xCA00, from 0; sent big-endian.

Prints the test's expected wrapped commands and answers as C++ initialisers.
"""
import hashlib


def card_steps(state, n):
    for _ in range(n):
        out = state & 1
        state >>= 1
        if out:
            state ^= 0xA3000000
    return state


def card_rand(state):
    return card_steps(state or 1, 32)


def string_seed(text):
    state = 0
    for b in text:
        state = card_steps(state ^ b, 8)
    return state


class TerminalRandom:
    def __init__(self, seed):
        self.seed = hashlib.sha1(bytes(20) + seed).digest()
        self.counter = 0

    def get(self, n):
        self.counter += 1
        return hashlib.sha1(self.seed + self.counter.to_bytes(4, 'little')).digest()[:n]


def crc16(data, crc=0):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xCA00 if crc & 1 else crc >> 1
    return crc


class Shrinking:
    def __init__(self, key, ra, rc, poly_a, poly_b):
        a = int.from_bytes(key[0:4], 'big') ^ int.from_bytes(bytes([ra[0], ra[1], rc[0], rc[1]]), 'big')
        b = int.from_bytes(key[4:8], 'big') ^ int.from_bytes(bytes([rc[2], rc[3], ra[2], ra[3]]), 'big')
        a &= 0x7FFFFFFF
        self.a = a or 1
        self.b = b or 1
        self.pa, self.pb = poly_a, poly_b

    @staticmethod
    def step(reg, poly):
        out = reg & 1
        reg >>= 1
        if out:
            reg ^= poly
        return reg, out

    def bit(self):
        while True:
            self.a, oa = self.step(self.a, self.pa)
            self.b, ob = self.step(self.b, self.pb)
            if ob:
                return oa

    def crypt(self, data):
        out = bytearray()
        for d in data:
            k = 0
            for _ in range(8):
                k = k << 1 | self.bit()
            out.append(d ^ k)
        return bytes(out)


def wrap_command(sg, alg, apdu, trand):
    """The terminal's wrapping of a short command (header, [Lc data], [Le])."""
    apdu = bytearray(apdu)
    if alg == 0x12:
        if len(apdu) <= 5:
            apdu = apdu[:4] + b'\x00' + apdu[4:]
        lc = apdu[4]
        has_le = len(apdu) == lc + 6
        le = apdu[-1:] if has_le else b''
        body = bytes(apdu[:4]) + bytes([lc + 2]) + bytes(apdu[5:5 + lc]) + trand.get(2)
        crc = crc16(body + le)
        apdu = bytearray(body[:4] + bytes([lc + 4]) + body[5:] + crc.to_bytes(2, 'big') + le)
    if len(apdu) >= 6:
        lc = apdu[4]
        apdu[5:5 + lc] = sg.crypt(bytes(apdu[5:5 + lc]))
    return bytes(apdu)


def wrap_answer(sg, alg, data, sw, crand):
    """The card's answer: data (and with 0x12 the random bytes and the CRC) enciphered."""
    if not data and sw[0] != 0x61 and sw != b'\x90\x00':
        return sw
    if alg == 0x12:
        data = data + crand
        data = data + crc16(data + sw).to_bytes(2, 'big')
    return sg.crypt(data) + sw


def cpp(b):
    return '{' + ', '.join('0x%02X' % x for x in b) + '}'


def main():
    print('// RAND after LongSeed 0x12345678, twice:',
          hex(card_rand(0x12345678)), hex(card_rand(card_rand(0x12345678))))
    s = string_seed(b'abc')
    print('// StringSeed "abc":', hex(s), 'then RAND:', hex(card_rand(s)))
    print('// RAND of the state 0:', hex(card_rand(0)))

    poly_a, poly_b = 0x5B3C7A91, 0xA9D3E245
    key3 = bytes([0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE])
    key7 = bytes([0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78])
    trand = TerminalRandom(b'lumet')
    ok = b'\x90\x00'
    state = 0x12345678

    def start(key, ra, label):
        nonlocal state
        state = card_rand(state)
        rc = state.to_bytes(4, 'big')
        print('// session %s: RC' % label, cpp(rc))
        return Shrinking(key, ra, rc, poly_a, poly_b)

    def exchange(sg, alg, command, data, label):
        # The card's random bytes of 0x12 come from its generator, stepped once per answer.
        nonlocal state
        cmd = wrap_command(sg, alg, command, trand)
        card_random = b''
        if alg == 0x12:
            state = card_rand(state)
            card_random = state.to_bytes(4, 'big')[:2]
        print('// %s:' % label, cpp(cmd), cpp(wrap_answer(sg, alg, data, ok, card_random)))

    echo = bytes([0xC0, 0x14, 0x00, 0x00, 0x03]) + b'abc' + bytes([0x03])
    state_cmd = bytes([0xC0, 0x00, 0x00, 0x00, 0x00])
    data = bytes(range(0x20, 0x20 + 20))
    echo20 = bytes([0xC0, 0x14, 0x00, 0x00, 20]) + data + bytes([20])

    sg = start(key7, bytes([0xA1, 0xB2, 0xC3, 0xD4]), '0x12 with key 7')
    exchange(sg, 0x12, echo, b'abc', 'echo 0x12')
    # a wrong CRC: the last CRC byte flipped in the ciphertext; refused in plain
    cmd = bytearray(wrap_command(sg, 0x12, echo, trand))
    cmd[-2] ^= 0x01
    print('// echo 0x12 with its CRC spoiled:', cpp(cmd), '66C3')
    exchange(sg, 0x12, state_cmd, b'\x01', 'get state 0x12')
    exchange(sg, 0x12, echo20, data, 'echo of 20 0x12')
    print('// end 0x12:', cpp(wrap_command(sg, 0x12, bytes([0xC0, 0x12, 0x00, 0x00]), trand)), '9000 in plain')

    sg = start(key3, bytes([0x01, 0x02, 0x03, 0x04]), '0x11 with key 3')
    exchange(sg, 0x11, bytes([0xC0, 0x14, 0x00, 0x00, 0x04]) + b'WXYZ' + bytes([0x04]), b'WXYZ', 'echo 0x11')
    exchange(sg, 0x11, state_cmd, b'\x01', 'get state 0x11')
    exchange(sg, 0x11, bytes([0xC0, 0x08, 0x82, 0x00, 0x04]), bytes([2, 3, 0x10, 0x32]), 'read of the key table 0x11')
    print('// end 0x11: C0 12 00 00 unchanged')

    # All-zero key and shares: A = 1 and B = 1.
    sg = Shrinking(bytes(8), bytes(4), bytes(4), poly_a, poly_b)
    print('// zero key and shares: A', sg.a, 'B', sg.b)
    # On the card RC is never 0: a key equal to the shares (RA 0, the first RC 02 B5 FA 13 from
    # the state 0x12345678) gives the same registers.
    rc = card_rand(0x12345678).to_bytes(4, 'big')
    key5 = bytes([0, 0, rc[0], rc[1], rc[2], rc[3], 0, 0])
    sg = Shrinking(key5, bytes(4), rc, poly_a, poly_b)
    print('// key 5', cpp(key5), 'A', sg.a, 'B', sg.b)
    echo = bytes([0xC0, 0x14, 0x00, 0x00, 0x02]) + b'QR' + bytes([0x02])
    cmd = wrap_command(sg, 0x11, echo, trand)
    ans = wrap_answer(sg, 0x11, b'QR', ok, b'')
    print('// echo 0x11 from A = B = 1:', cpp(cmd), cpp(ans))


if __name__ == '__main__':
    main()
