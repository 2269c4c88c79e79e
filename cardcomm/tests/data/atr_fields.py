#!/usr/bin/python3
"""Prints, for every ATR of a smart-card list, the fields that the kit reads from it, worked out
from the interface bytes that pyscard's ATR class finds. One line per ATR:

  ATR;status;FI;DI;N;WI;IFSC;BWI;CWI;T1offered;useT1;historical;tckOK

status: "structure" (the bytes do not form an ATR), "long" (more than 33 bytes), "unusable"
(well formed but with values the kit rejects) or "ok". Exit status 77 when pyscard is missing.
"""
import re
import sys

try:
    from smartcard.ATR import ATR
except ImportError:
    sys.exit(77)

FI_TABLE = [372, 372, 558, 744, 1116, 1488, 1860, 0, 0, 512, 768, 1024, 1536, 2048, 0, 0]
DI_TABLE = [0, 1, 2, 4, 8, 16, 32, 0, 12, 20, 0, 0, 0, 0, 0, 0]


def fields(data):
    try:
        atr = ATR(list(data))
    except Exception:
        return "structure", None
    tds = [td for td in atr.TD if td is not None]
    tck_required = any(td & 0x0F for td in tds)
    if len(data) != 2 + atr.getInterfaceBytesCount() + atr.K + (1 if tck_required else 0):
        return "structure", None
    if len(data) > 33:
        return "long", None

    f = dict(FI=1, DI=1, N=0, WI=10, IFSC=32, BWI=4, CWI=13, T1offered=0, useT1=0)
    if atr.TA[0] is not None:
        f["FI"], f["DI"] = atr.TA[0] >> 4, atr.TA[0] & 0x0F
    if atr.TC[0] is not None:
        f["N"] = atr.TC[0]
    groups = len(atr.TD)
    global_bytes = False
    if atr.TD[0] is not None:
        first = atr.TD[0] & 0x0F
        f["useT1"] = int(first != 0)
        f["T1offered"] = int(first != 0)
    for n in range(1, groups):
        if atr.TD[n] is not None:
            p = atr.TD[n] & 0x0F
            if p == 1:
                f["T1offered"] = 1
            if p == 15:
                global_bytes = True
    specific = groups > 1 and atr.TA[1] is not None
    if specific:
        f["useT1"] = int((atr.TA[1] & 0x0F) != 0)
    if groups > 1 and atr.TC[1] is not None:
        f["WI"] = atr.TC[1]
    unusable = False
    for n in range(2, groups):
        if atr.TD[n - 1] is not None and atr.TD[n - 1] & 0x0F == 1:
            if atr.TA[n] is not None:
                if atr.TA[n] in (0x00, 0xFF):
                    unusable = True
                f["IFSC"] = atr.TA[n]
            if atr.TB[n] is not None:
                f["BWI"], f["CWI"] = atr.TB[n] >> 4, atr.TB[n] & 0x0F
            if atr.TC[n] is not None and (atr.TC[n] > 1 or (atr.TC[n] == 1 and f["useT1"])):
                unusable = True
            break
    rate_needed = (specific and not atr.TA[1] & 0x10) or (global_bytes and f["N"] != 255)
    if rate_needed and (FI_TABLE[f["FI"]] == 0 or DI_TABLE[f["DI"]] == 0):
        unusable = True
    if unusable:
        return "unusable", None
    f["historical"] = "".join("%02X" % b for b in atr.historicalBytes)
    f["tckOK"] = int(not atr.hasChecksum or atr.checksumOK)
    return "ok", f


def main(path):
    seen = set()
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            text = line.strip()
            if not re.fullmatch(r"3[BF]( [0-9A-F]{2})+", text) or text in seen:
                continue
            seen.add(text)
            data = bytes(int(x, 16) for x in text.split())
            status, f = fields(data)
            hexatr = data.hex().upper()
            if f is None:
                print(f"{hexatr};{status}")
            else:
                print(";".join([hexatr, status] + [str(f[k]) for k in (
                    "FI", "DI", "N", "WI", "IFSC", "BWI", "CWI", "T1offered", "useT1",
                    "historical", "tckOK")]))


if __name__ == "__main__":
    main(sys.argv[1])
