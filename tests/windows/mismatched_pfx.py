#!/usr/bin/env python3
"""Writes a PKCS#12 file that holds the certificate of one file beside the
key of another, which openssl refuses to make:
    mismatched_pfx.py CERTIFICATE_FROM.pfx KEY_FROM.pfx OUT.pfx
Both inputs as `openssl pkcs12 -export -keypbe NONE -certpbe NONE -nomac`
writes them: PFX { version, ContentInfo { data, [0] OCTET STRING {
SEQUENCE { the certificates' ContentInfo, the key's } } } }."""
import sys


def header(der):
    length, size = der[1], 2
    if length & 0x80:
        count = length & 0x7F
        length, size = int.from_bytes(der[2:2 + count], "big"), 2 + count
    return size, length


def inner(der):
    size, length = header(der)
    return der[size:size + length]


def elements(der):
    items = []
    while der:
        size, length = header(der)
        items.append(der[:size + length])
        der = der[size + length:]
    return items


def encode(tag, body):
    if len(body) < 0x80:
        return bytes([tag, len(body)]) + body
    octets = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + body


def parts(path):
    with open(path, "rb") as file:
        version, auth = elements(inner(file.read()))[:2]
    oid, explicit = elements(inner(auth))
    return version, oid, elements(inner(inner(inner(explicit))))


version, oid, (certificates, _) = parts(sys.argv[1])
_, _, (_, key) = parts(sys.argv[2])
safe = encode(0x30, certificates + key)
auth = encode(0x30, oid + encode(0xA0, encode(0x04, safe)))
with open(sys.argv[3], "wb") as out:
    out.write(encode(0x30, version + auth))
