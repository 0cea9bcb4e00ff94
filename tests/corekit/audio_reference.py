# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# Independent reference for the half-band upsampler, in Python integers with
# 32-bit wrapping. It gave the impulse response pinned in audio_test.cpp:
#   python3 tests/corekit/audio_reference.py
def w(v):
    v &= 0xffffffff
    return v - (1 << 32) if v & 0x80000000 else v
def sh(v): return w(v) >> 14   # arithmetic shift of a 32-bit word
class Sec:
    def __init__(s, c, first): s.c, s.first, s.xp, s.yp = c, first, 0, 0
    def run(s, x):
        if s.first: d = sh(w(x - s.yp + 8192))
        else:
            d = sh(w(x - s.yp))
            if d < 0: d += 1
        y = w(s.xp + w(d * s.c)); s.xp, s.yp = x, y; return y
def branch(cs): return [Sec(cs[0], True), Sec(cs[1], False), Sec(cs[2], False)]
A, B = branch((821, 6110, 12382)), branch((3050, 9368, 15063))
def run(br, x):
    for s in br: x = s.run(x)
    return max(-32768, min(32767, x >> 14))
def up(samples):
    out = []
    for x in samples:
        s = w((x + 1) << 14)
        out += [run(A, s), run(B, s)]
    return out
print(up([1000] + [0] * 11))
