#!/usr/bin/env python3
"""Writes multichannelN.pd and multichannelN.audio: boxes fed by [snake~ in N]
(for the signal, and for the mix and the delay either per channel, shared, or
of 3 channels that wrap; or the delay alone of N channels; or N channels on
the leftmost inlet only, which must not widen the box), each channel recorded
beside a single-channel box fed the same channel; the .audio has each pair
compared exactly, and the channels a box must not have are silent.

    make_patch.py N multichannelN.pd
"""
import sys

def patch(N, configs, frames, path):
    objs = []; conns = []
    def obj(text, x, y, kind='obj'):
        objs.append(f'#X {kind} {x} {y} {text};'); return len(objs) - 1
    def con(a, o, b, i): conns.append(f'#X connect {a} {o} {b} {i};')
    lb = obj('loadbang', 10, 10)
    tb = obj('t b b', 10, 40); con(lb, 0, tb, 0)
    start = obj(r'\; ctl fb 0.6 \; pd dsp 1', 200, 40, 'msg'); con(tb, 1, start, 0)
    rec = obj('s rec', 100, 70); con(tb, 0, rec, 0)
    # events: (ms, message)
    events = [(100, 'ctl fb 0.3'), (200, 'ctl active 0'), (350, 'ctl active 1'), (420, 'ctl active 0'),
              (480, 'ctl active 1'), (560, 'ask bang \\; ask active')]
    y = 100
    for ms, m in events:
        d = obj(f'delay {ms}', 10, y); con(lb, 0, d, 0)
        mm = obj(r'\; ' + m, 120, y, 'msg'); con(d, 0, mm, 0); y += 30
    names = []
    x0 = 10; y0 = 400
    # per-channel sources: signal (noise), mix (phasor), delay (phasor * 400)
    sig = []; mix = []; dly = []
    for c in range(N):
        x = x0 + c * 90
        sig.append(obj('noise~', x, y0))
        mix.append(obj(f'phasor~ {1.5 + 0.75 * c}', x, y0 + 30))
        p = obj(f'phasor~ {3 + c}', x, y0 + 60); m = obj('*~ 400', x, y0 + 90); con(p, 0, m, 0); dly.append(m)
    shared_mix = obj('phasor~ 2.5', x0 + N * 90, y0 + 30)
    shared_dly = obj('sig~ 250.7', x0 + N * 90, y0 + 60)
    row = y0 + 150
    for ci, (cname, sig_ch, mix_ch, dly_ch, left_ch) in enumerate(configs):
        yy = row + ci * 260
        def source(kind, ch, dy):  # the signal for one inlet of the box, and what channel c reads
            srcs = {'sig': sig, 'mix': mix, 'dly': dly}[kind]
            if ch == 1:
                s = {'sig': sig[0], 'mix': shared_mix, 'dly': shared_dly}[kind]
                return s, (lambda c: s)
            sn = obj(f'snake~ in {ch}', x0, yy + dy)
            for k in range(ch): con(srcs[k], 0, sn, k)
            return sn, (lambda c: srcs[c % ch])
        width = max(sig_ch, mix_ch, dly_ch)  # the box's channels: its signal inlets' widest
        ssrc, sfor = source('sig', sig_ch, 0)
        msrc, mfor = source('mix', mix_ch, 20)
        dsrc, dfor = source('dly', dly_ch, 40)
        box = obj('ombra_delay~', x0, yy + 70)
        con(ssrc, 0, box, 1); con(msrc, 0, box, 2); con(dsrc, 0, box, 3)
        if left_ch > 1:  # only clocks the chain
            left = obj(f'snake~ in {left_ch}', x0 + 500, yy + 40)
            for k in range(left_ch): con(sig[k], 0, left, k)
            con(left, 0, box, 0)
        r = obj('r ctl', x0 + 150, yy + 40); con(r, 0, box, 0)
        out = obj(f'snake~ out {N}', x0, yy + 110); con(box, 1, out, 0)
        if ci == 0:
            ra = obj('r ask', x0 + 250, yy + 40); con(ra, 0, box, 0)
            pm = obj('print multi', x0 + 250, yy + 110); con(box, 0, pm, 0)
        rr = obj('r rec', x0 + 400, yy + 40)
        # The box's channels, and the first of those it must not have.
        recorded = min(N, width + 1)
        for c in range(recorded):
            t = obj(f'tabwrite~ {cname}{c}', x0 + c * 110, yy + 150); con(out, c, t, 0); con(rr, 0, t, 0)
        for c in range(width):
            b = obj('ombra_delay~', x0 + c * 110, yy + 190)
            con(sfor(c), 0, b, 1); con(mfor(c), 0, b, 2); con(dfor(c), 0, b, 3); con(r, 0, b, 0)
            t = obj(f'tabwrite~ {cname}one{c}', x0 + c * 110, yy + 220); con(b, 1, t, 0); con(rr, 0, t, 0)
            if ci == 0 and c == 0:
                ra1 = obj('r ask', x0 + 330, yy + 40); con(ra1, 0, b, 0)
                p1 = obj('print one', x0 + 330, yy + 110); con(b, 0, p1, 0)
        names += [f'{cname}{c}' for c in range(recorded)] + [f'{cname}one{c}' for c in range(width)]
    w = obj('delay 800', 10, 330); con(lb, 0, w, 0)
    wm = obj('write -bytes 4 ' + path.replace('.pd', '.wav').split('/')[-1] + ' ' + ' '.join(names), 100, 330, 'msg')
    sf = obj('soundfiler', 100, 360); con(wm, 0, sf, 0)
    pr = obj('print written', 200, 360); con(sf, 0, pr, 0)
    q = obj(r'\; pd quit', 10, 390, 'msg')
    # the write first, then quit: [t b b] fires right to left
    t2 = obj('t b b', 10, 360); con(w, 0, t2, 0); con(t2, 1, wm, 0); con(t2, 0, q, 0)
    for k, n in enumerate(names):
        obj(f'table {n} {frames}', 10 + (k % 8) * 150, row + len(configs) * 260 + 30 * (k // 8))
    with open(path, 'w') as f:
        f.write('#N canvas 0 50 1200 900 12;\n' + '\n'.join(objs + conns) + '\n')
    with open(path.replace('.pd', '.audio'), 'w') as f:
        f.write(f'# Channels of {path.split("/")[-1].replace(".pd", ".wav")}: for each box, its channels (and the first\n')
        f.write(f'# one it must not have, silent), then single-channel boxes fed the same channels;\n')
        f.write(f'# each must equal its box channel.\n')
        f.write(f'wav {path.split("/")[-1].replace(".pd", ".wav")}\nframes {frames}\n')
        k = 0
        for cname, sig_ch, mix_ch, dly_ch, left_ch in configs:
            width = max(sig_ch, mix_ch, dly_ch)
            f.write(f'# {cname}: signal of {sig_ch} channel(s), mix of {mix_ch}, delay of {dly_ch}'
                    + (f', leftmost inlet of {left_ch}' if left_ch > 1 else '') + '\n')
            recorded = min(N, width + 1)
            for c in range(recorded):
                f.write(f'ch {k + c} equal other={k + recorded + c}\n' if c < width else f'ch {k + c} zero\n')
            for c in range(width):
                f.write(f'ch {k + recorded + c} nonzero min=20000\n')
            k += recorded + width
N = int(sys.argv[1]); path = sys.argv[2]
# (name, channels of the signal, the mix, the delay, the leftmost inlet)
configs = [('per', N, N, N, 1), ('shared', N, 1, 1, 1)]
if N > 2: configs.append(('wrap', N, 3, 1, 1))
# (a WAV holds at most 64 channels: the delay has 4 of the 8)
configs += [('fromdelay', 1, 1, min(N, 4), 1), ('leftmost', 1, 1, 1, N)]
patch(N, configs, 32768, path)
