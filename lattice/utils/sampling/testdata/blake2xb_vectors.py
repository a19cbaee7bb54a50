#!/usr/bin/env python3
"""Known-answer vectors for the keyed BLAKE2Xb stream, computed with a BLAKE2b written
here from its definition (compression function and parameter block).

The BLAKE2b below is first checked against hashlib.blake2b, for plain and keyed hashes
and for every parameter-block field the stream uses. The stream is then:
  root     = BLAKE2b(key; digest 64, key length, fanout 1, depth 1,
                     node offset 0, XOF length 2^32 - 1) of the empty message
  block i  = BLAKE2b(unkeyed; digest 64, key length 0, fanout 0, depth 0, leaf 64,
                     node offset i, XOF length 2^32 - 1, node depth 0, inner 64) of root
  stream   = block 0 || block 1 || ...
Output: C++ initializers for the test, one per key: the key, the first 320 bytes, and
the 64-byte blocks 1000 and 2^32 - 1 (the last one).
"""
import hashlib
import struct

MASK = (1 << 64) - 1
IV = [
    0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
    0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179,
]
SIGMA = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
    [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
    [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
    [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
    [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
    [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
    [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
    [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
    [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
]


def rotr(x, n):
    return ((x >> n) | (x << (64 - n))) & MASK


def compress(h, block, t, last):
    m = struct.unpack("<16Q", block)
    v = h[:] + IV[:]
    v[12] ^= t & MASK
    v[13] ^= (t >> 64) & MASK
    if last:
        v[14] ^= MASK

    def g(a, b, c, d, x, y):
        v[a] = (v[a] + v[b] + x) & MASK
        v[d] = rotr(v[d] ^ v[a], 32)
        v[c] = (v[c] + v[d]) & MASK
        v[b] = rotr(v[b] ^ v[c], 24)
        v[a] = (v[a] + v[b] + y) & MASK
        v[d] = rotr(v[d] ^ v[a], 16)
        v[c] = (v[c] + v[d]) & MASK
        v[b] = rotr(v[b] ^ v[c], 63)

    for r in range(12):
        s = SIGMA[r % 10]
        g(0, 4, 8, 12, m[s[0]], m[s[1]])
        g(1, 5, 9, 13, m[s[2]], m[s[3]])
        g(2, 6, 10, 14, m[s[4]], m[s[5]])
        g(3, 7, 11, 15, m[s[6]], m[s[7]])
        g(0, 5, 10, 15, m[s[8]], m[s[9]])
        g(1, 6, 11, 12, m[s[10]], m[s[11]])
        g(2, 7, 8, 13, m[s[12]], m[s[13]])
        g(3, 4, 9, 14, m[s[14]], m[s[15]])
    return [h[i] ^ v[i] ^ v[i + 8] for i in range(8)]


def param_block(digest, key_len=0, fanout=1, depth=1, leaf=0, node_offset=0, xof_len=0,
                node_depth=0, inner=0):
    p = struct.pack("<BBBBIIIBB", digest, key_len, fanout, depth, leaf, node_offset,
                    xof_len, node_depth, inner)
    return p + bytes(64 - len(p))  # reserved, salt and personalization are zero


def blake2b(data, param, key=b""):
    h = [IV[i] ^ w for i, w in enumerate(struct.unpack("<8Q", param))]
    if key:
        data = key + bytes(128 - len(key)) + data
    t = 0
    while len(data) > 128:
        t += 128
        h = compress(h, data[:128], t, False)
        data = data[128:]
    t += len(data)
    h = compress(h, data + bytes(128 - len(data)), t, True)
    return b"".join(struct.pack("<Q", w) for w in h)[: param[0]]


def check_against_hashlib():
    msgs = [b"", b"abc", bytes(range(128)), bytes(range(256)) * 3]
    keys = [b"", b"k", bytes(range(32)), bytes(range(64))]
    for m in msgs:
        for k in keys:
            for d in (1, 32, 64):
                want = hashlib.blake2b(m, digest_size=d, key=k).digest()
                assert blake2b(m, param_block(d, len(k)), k) == want, (m, k, d)
    # The tree fields, including a node offset whose high half is the XOF length
    # (hashlib refuses depth 0, which the output blocks use; the field is packed like
    # the others).
    cases = [
        dict(fanout=0, depth=1, leaf=64, node_offset=5 | (0xFFFFFFFF << 32), node_depth=0, inner=64),
        dict(fanout=1, depth=1, leaf=0, node_offset=0xFFFFFFFF << 32, node_depth=0, inner=0),
        dict(fanout=3, depth=7, leaf=1000, node_offset=0x0123456789ABCDEF, node_depth=9, inner=17),
    ]
    for c in cases:
        for k in (b"", bytes(range(40))):
            want = hashlib.blake2b(b"tree", digest_size=64, key=k, fanout=c["fanout"], depth=c["depth"],
                                   leaf_size=c["leaf"], node_offset=c["node_offset"],
                                   node_depth=c["node_depth"], inner_size=c["inner"]).digest()
            off = c["node_offset"]
            p = param_block(64, len(k), c["fanout"], c["depth"], c["leaf"], off & 0xFFFFFFFF,
                            off >> 32, c["node_depth"], c["inner"])
            assert blake2b(b"tree", p, k) == want, c


XOF_UNKNOWN = 0xFFFFFFFF


def root(key):
    return blake2b(b"", param_block(64, len(key), 1, 1, 0, 0, XOF_UNKNOWN), key)


def block(r, i):
    return blake2b(r, param_block(64, 0, 0, 0, 64, i, XOF_UNKNOWN, 0, 64))


def stream(key, n):
    r = root(key)
    out = b""
    i = 0
    while len(out) < n:
        out += block(r, i)
        i += 1
    return out[:n]


def cxx_hex(b, indent):
    h = b.hex()
    lines = [h[i:i + 96] for i in range(0, len(h), 96)] or [""]
    return ("\n" + " " * indent).join(f'"{l}"' for l in lines)


def main():
    check_against_hashlib()
    # The root also through hashlib, as a second opinion.
    for key in (b"", bytes(range(64))):
        r = hashlib.blake2b(b"", digest_size=64, key=key, fanout=1, depth=1,
                            node_offset=XOF_UNKNOWN << 32).digest()
        assert r == root(key)

    keys = [b"", b"\x00", bytes(range(32)), bytes(range(64)), b"lattice seed"]
    for key in keys:
        r = root(key)
        print("    {" + cxx_hex(key, 6) + ",")
        print("      " + cxx_hex(stream(key, 320), 6) + ",")
        print("      " + cxx_hex(block(r, 1000), 6) + ",")
        print("      " + cxx_hex(block(r, 0xFFFFFFFF), 6) + "},")


if __name__ == "__main__":
    main()
