#!/usr/bin/env python3
"""Finds a curve modulo N = p*q whose point has a smooth order modulo p and an order
with a large prime factor modulo q, so one ECM curve run on it must return p.

Orders are found by baby-step giant-step over the Hasse interval, independently of the
C++ code. Prints A, B, x, y and both orders.
"""
import math
import random

p, q = 1073741789, 1073741827
N = p * q


def add(P, Q, m, A):
    if P is None:
        return Q
    if Q is None:
        return P
    if P[0] == Q[0] and (P[1] + Q[1]) % m == 0:
        return None
    if P == Q:
        lam = (3 * P[0] * P[0] + A) * pow(2 * P[1], -1, m) % m
    else:
        lam = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, m) % m
    x = (lam * lam - P[0] - Q[0]) % m
    return (x, (lam * (P[0] - x) - P[1]) % m)


def mul(k, P, m, A):
    R = None
    while k:
        if k & 1:
            R = add(R, P, m, A)
        P = add(P, P, m, A)
        k >>= 1
    return R


def neg(P, m):
    return None if P is None else (P[0], (-P[1]) % m)


def factor(n):
    f, d = {}, 2
    while d * d <= n:
        while n % d == 0:
            f[d] = f.get(d, 0) + 1
            n //= d
        d += 1
    if n > 1:
        f[n] = f.get(n, 0) + 1
    return f


def order(P, m, A):
    lo = m + 1 - 2 * math.isqrt(m) - 2
    w = 4 * math.isqrt(m) + 4
    s = math.isqrt(w) + 1
    baby = {}
    R = None
    for j in range(s):
        baby.setdefault(R, j)
        R = add(R, P, m, A)
    # Solve (lo + t) P = O for t in [0, w): t = i*s + j, so (lo + i*s) P = -j P.
    S = mul(s, P, m, A)
    G = mul(lo, P, m, A)
    for i in range(s + 1):
        key = neg(G, m)
        if key in baby:
            M = lo + i * s + baby[key]
            break
        G = add(G, S, m, A)
    else:
        raise RuntimeError("no order found")
    for r in factor(M):
        while M % r == 0 and mul(M // r, P, m, A) is None:
            M //= r
    return M


rng = random.Random(1)
while True:
    A, x, y = rng.randrange(N), rng.randrange(N), rng.randrange(N)
    B = (y * y - x ** 3 - A * x) % N
    if math.gcd((4 * A ** 3 + 27 * B * B) % N, N) != 1:
        continue
    op = order((x % p, y % p), p, A % p)
    if max(factor(op)) > 60:
        continue
    oq = order((x % q, y % q), q, A % q)
    if max(factor(oq)) < 10 ** 6:
        continue
    print(f"A = {A}\nB = {B}\nx = {x}\ny = {y}")
    print(f"order mod p = {op} = {factor(op)}\norder mod q = {oq} = {factor(oq)}")
    break
