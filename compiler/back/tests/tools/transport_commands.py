#!/usr/bin/env python3
# Works out the enciphered EEPROM-write commands of EepromWriteCommandsTest independently of the
# kit's own DES: python3-cryptography for the block cipher, CBC with ciphertext stealing written
# out here (the last partial block XORed into the chaining value, enciphered and written over
# the last 8 bytes), the per-command key and the key block step as the download defines them.
import warnings

warnings.filterwarnings("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def encipher(key, block):
    c = Cipher(TripleDES(bytes(key)), modes.ECB()).encryptor()  # an 8-byte key is single DES
    return c.update(bytes(block)) + c.finalize()


def cbc_cts(key, chain, data):
    data, chain = bytearray(data), bytearray(chain)
    whole = len(data) - len(data) % 8
    for i in range(0, whole, 8):
        block = encipher(key, bytes(a ^ b for a, b in zip(data[i:i + 8], chain)))
        data[i:i + 8] = block
        chain = bytearray(block)
    if len(data) % 8:
        for i in range(len(data) - whole):
            chain[i] ^= data[whole + i]
        chain = bytearray(encipher(key, chain))
        data[-8:] = chain
    return bytes(data), bytes(chain)


TABLE = [(i * 37 + 11) % 256 for i in range(272)]
MULTIPLIER, ADDEND = 0x65, 0x3B
chain = bytes(8)
for address, data in [(0x8030, [0x22] * 6), (0x8038, [0x11] * 8), (0x8036, [0x81, 0x7D])]:
    plain = bytes([0xC0, 0x06, address >> 8, address & 0xFF, len(data)]) + bytes(data) + bytes(3)
    offset = chain[2]
    key = [((TABLE[offset + i] * MULTIPLIER + ADDEND) & 0xFF) ^ ((offset + i) & 0xFF) for i in range(8)]
    command, chain = cbc_cts(key, chain, plain)
    chain = encipher(key, bytes(a ^ b for a, b in zip(key, chain)))
    print("0x%04X offset %3d: {%s}" % (address, offset, ", ".join("0x%02X" % b for b in command)))
