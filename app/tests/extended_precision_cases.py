#!/usr/bin/env python3
# Prints the table of extended_precision_test.cpp: a session (F.txt, presses
# captured into the slots, a fit) worked out in exact rational arithmetic,
# each operation rounded to the 64-bit significand of the extended format and
# each stored value to double, as the program computes; and, after each row,
# how many of its values come out otherwise when every operation is rounded
# to double instead (anchor x, anchor y, coefficients, CZ.txt, edits).
import math
from fractions import Fraction as F
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 200

def rnd(x, p):
    x = F(x)
    if x == 0: return x
    s = -1 if x < 0 else 1
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    # the exponent e with 2^(p-1) <= a / 2^e < 2^p; ties to even
    e -= p
    while a / F(2) ** e >= 2 ** p: e += 1
    while a / F(2) ** e < 2 ** (p - 1): e -= 1
    m = a / F(2) ** e
    q, r = divmod(m.numerator, m.denominator)
    rem = F(r, m.denominator)
    if rem > F(1, 2) or (rem == F(1, 2) and q % 2 == 1): q += 1
    return s * q * F(2) ** e

class M:
    def __init__(s, p): s.p = p
    def r(s, x): return rnd(x, s.p)
    def st(s, x): return rnd(x, 53)

def dec_to_double(text): return rnd(F(text), 53)

def scale_of(wl1, wln, maxflux, m):
    span = m.st(m.r(wln - wl1))
    step = 50
    if not (span > 100): step = 10
    if span >= 200: step = 50
    if span >= 600: step = 100
    if span >= 2000: step = 200
    fti = math.trunc(m.r(wl1 / step)); lti = math.trunc(m.r(wln / step)) + 1
    ftw = m.st(m.r(fti * step)); ltw = m.st(m.r(lti * step))
    spacing = 750 // (lti - fti)
    ftx = 40; ltx = 40 + (lti - fti) * spacing
    return dict(FirstTickX=ftx, AxisWidthPx=ltx - ftx, WavelengthSpan=m.st(m.r(ltw - ftw)),
                FirstTickWavelength=ftw, FullScale=maxflux)

def col_to_wl(sc, col, m):
    prod = m.r((col - sc['FirstTickX']) * sc['WavelengthSpan'])
    q = m.r(prod / sc['AxisWidthPx'])
    return m.st(m.r(q + sc['FirstTickWavelength']))

def row_to_value(sc, row, m):
    return m.st(m.r(m.r((410 - row) * sc['FullScale']) / 400))

def capture(sc, x, y, m):
    W = col_to_wl(sc, x, m)
    return W, m.st(m.r(W / 1000)), row_to_value(sc, y, m)

def fit(xs, ys, n, m):
    r = m.r; st = m.st
    if n == 1: return [ys[0], F(0), F(0), F(0)]
    if n == 2:
        x1, x2 = xs[:2]; y1, y2 = ys[:2]
        B = st(r(r(y2 - y1) / r(x2 - x1)))
        A = st(r(y1 - r(B * x1)))
        return [A, B, F(0), F(0)]
    if n == 3:
        x1, x2, x3 = xs[:3]; y1, y2, y3 = ys[:3]
        L1 = st(r(y1 / r(r(x1 - x2) * r(x1 - x3))))
        L2 = st(r(y2 / r(r(x2 - x1) * r(x2 - x3))))
        L3 = st(r(y3 / r(r(x3 - x1) * r(x3 - x2))))
        C = st(r(r(L1 + L2) + L3))
        B = st(-r(r(r(r(x2 + x3) * L1) + r(r(x1 + x3) * L2)) + r(r(x1 + x2) * L3)))
        A = st(r(r(r(r(x1 * x2) * L3) + r(r(x1 * x3) * L2)) + r(r(x2 * x3) * L1)))
        return [A, B, C, F(0)]
    x1, x2, x3, x4 = xs; y1, y2, y3, y4 = ys
    def den(a, b, c, d): return r(r(r(a - b) * r(a - c)) * r(a - d))
    L1 = st(r(y1 / den(x1, x2, x3, x4)))
    L2 = st(r(y2 / den(x2, x1, x3, x4)))
    L3 = st(r(y3 / den(x3, x1, x2, x4)))
    L4 = st(r(y4 / den(x4, x1, x2, x3)))
    D = st(r(r(r(L1 + L2) + L3) + L4))
    def s3(a, b, c): return r(r(a + b) + c)
    C = st(-r(r(r(r(s3(x2, x3, x4) * L1) + r(s3(x1, x3, x4) * L2)) + r(s3(x1, x2, x4) * L3)) + r(s3(x1, x2, x3) * L4)))
    # (x2*x3 + x2*x4 + x3*x4)*L1: the three products, summed left to right
    def q(a, b, c, d, e, f, L): return r(r(r(r(a * b) + r(c * d)) + r(e * f)) * L)
    B = st(r(r(r(q(x2, x3, x2, x4, x3, x4, L1) + q(x1, x3, x1, x4, x3, x4, L2)) + q(x1, x2, x1, x4, x2, x4, L3)) + q(x1, x2, x1, x3, x2, x3, L4)))
    def t(a, b, c, L): return r(r(r(a * b) * c) * L)
    A = st(r(r(r(t(-x2, x3, x4, L1) - t(x1, x3, x4, L2)) - t(x1, x2, x4, L3)) - t(x1, x2, x3, L4)))
    return [A, B, C, D]

def digits15(v):
    d = Decimal(v.numerator) / Decimal(v.denominator)
    if d == 0: return None
    exp = d.adjusted()
    qd = d.quantize(Decimal(1).scaleb(exp - 14), rounding=ROUND_HALF_UP)
    if qd.adjusted() != exp:
        exp = qd.adjusted(); qd = d.quantize(Decimal(1).scaleb(exp - 14), rounding=ROUND_HALF_UP)
    ds = str(abs(qd.scaleb(14 - exp)).to_integral_value())
    assert len(ds) == 15, ds
    return ds, exp

def file_number(v):
    sign = '-' if v < 0 else ' '
    r = digits15(v)
    if r is None: return ' 0.00000000000000E+0000'
    ds, exp = r
    return '%s%s.%sE%s%04d' % (sign, ds[0], ds[1:], '+' if exp >= 0 else '-', abs(exp))

def display_number(v):
    r = digits15(v)
    if r is None: return '0'
    ds, exp = r
    ds = ds.rstrip('0'); E = exp + 1
    neg = '-' if v < 0 else ''
    if -3 <= E <= 15:
        if E >= 1:
            ip = (ds[:E]).ljust(E, '0'); rest = ds[E:]
            return neg + ip + ('.' + rest if rest else '')
        return neg + '0.' + '0' * (-E) + ds
    return neg + ds[0] + ('.' + ds[1:] if len(ds) > 1 else '') + 'E' + ('-' if E - 1 < 0 else '') + str(abs(E - 1))

def hexf(v):
    return float(v).hex()

def run(case, p):
    m = M(p)
    lines, presses, n = case
    pts = [(dec_to_double(a), dec_to_double(b)) for a, b in lines]
    maxflux = max(b for a, b in pts)
    sc = scale_of(pts[0][0], pts[-1][0], maxflux, m)
    caps = [capture(sc, x, y, m) for x, y in presses]
    xs = [c[1] for c in caps]; ys = [c[2] for c in caps]
    coef = fit(xs, ys, n, m)
    cz = ''.join(file_number(c) + '\r\n' for c in coef)
    edits = [(display_number(c[0]), display_number(c[2])) for c in caps]
    return caps, coef, cz, edits


cases = [
 ("cubicWhereTheALineOfTheFileMoves", 0, [(452,268),(278,102),(597,267),(403,51)], 4),
 ("cubicWhereAnEditMoves", 2, [(485,188),(98,327),(763,165),(650,239)], 4),
 ("quadraticWhereAnEditAndTheALineMove", 2, [(286,78),(634,162),(484,79)], 3),
 ("lineWhereTheALineMoves", 1, [(319,142),(720,125)], 2),
]
files = [
 [("4000","1.37"),("5500","0.9"),("7000","1.1")],
 [("3650","0.8123"),("4200","2.71828"),("5210","1.5")],
 [("6000.5","10.3"),("6550","77.7"),("6870.25","31.4159")],
]

for name, fi, presses, n in cases:
    case = (files[fi], presses, n)
    e = run(case, 64); d = run(case, 53)
    text = ''.join('%s %s\\r\\n' % ab for ab in files[fi])
    print('    {"%s",' % name)
    print('     "%s",' % text)
    print('     %d,' % n)
    print('     {' + ', '.join('{%d, %d, %s, %s, "%s", "%s"}' % (x, y, hexf(c[1]), hexf(c[2]), ed[0], ed[1]) for (x, y), c, ed in zip(presses, e[0], e[3])) + '},')
    print('     {' + ', '.join(hexf(c) for c in e[1]) + '},')
    print('     "' + e[2].replace('\r\n', '\\r\\n') + '"},')
    # what differs in double
    print('    // double:', sum(a[1]!=b[1] for a,b in zip(e[0],d[0])), sum(a[2]!=b[2] for a,b in zip(e[0],d[0])), sum(a!=b for a,b in zip(e[1],d[1])), e[2]!=d[2], e[3]!=d[3])
