#!/usr/bin/env python3
"""Writes multichannelN.pd and multichannelN.audio: boxes fed by [snake~ in N]
(for the signal, and for the mix and the delay either per channel, shared, or
of 3 channels that wrap), each channel recorded beside a single-channel box
fed the same channel; the .audio has each pair compared exactly.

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
    for ci, (cname, mix_ch, dly_ch) in enumerate(configs):
        yy = row + ci * 260
        def source(kind, ch):  # the multichannel signal for one inlet of the box, and what channel c reads
            if ch == 1:
                s = shared_mix if kind == 'mix' else shared_dly
                return s, (lambda c: s)
            srcs = mix if kind == 'mix' else dly
            sn = obj(f'snake~ in {ch}', x0, yy + (20 if kind == 'mix' else 40))
            for k in range(ch): con(srcs[k], 0, sn, k)
            return sn, (lambda c: srcs[c % ch])
        sin = obj(f'snake~ in {N}', x0, yy)
        for k in range(N): con(sig[k], 0, sin, k)
        msrc, mfor = source('mix', mix_ch)
        dsrc, dfor = source('dly', dly_ch)
        box = obj('ombra_delay~', x0, yy + 70)
        con(sin, 0, box, 1); con(msrc, 0, box, 2); con(dsrc, 0, box, 3)
        r = obj('r ctl', x0 + 150, yy + 40); con(r, 0, box, 0)
        out = obj(f'snake~ out {N}', x0, yy + 110); con(box, 1, out, 0)
        if ci == 0:
            ra = obj('r ask', x0 + 250, yy + 40); con(ra, 0, box, 0)
            pm = obj('print multi', x0 + 250, yy + 110); con(box, 0, pm, 0)
        rr = obj('r rec', x0 + 400, yy + 40)
        for c in range(N):
            t = obj(f'tabwrite~ {cname}{c}', x0 + c * 110, yy + 150); con(out, c, t, 0); con(rr, 0, t, 0)
        for c in range(N):
            b = obj('ombra_delay~', x0 + c * 110, yy + 190)
            con(sig[c], 0, b, 1); con(mfor(c), 0, b, 2); con(dfor(c), 0, b, 3); con(r, 0, b, 0)
            t = obj(f'tabwrite~ {cname}one{c}', x0 + c * 110, yy + 220); con(b, 1, t, 0); con(rr, 0, t, 0)
            if ci == 0 and c == 0:
                ra1 = obj('r ask', x0 + 330, yy + 40); con(ra1, 0, b, 0)
                p1 = obj('print one', x0 + 330, yy + 110); con(b, 0, p1, 0)
        names += [f'{cname}{c}' for c in range(N)] + [f'{cname}one{c}' for c in range(N)]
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
        f.write(f'# Channels of {path.split("/")[-1].replace(".pd", ".wav")}: for each box, its {N} channels, then the\n')
        f.write(f'# {N} single-channel boxes fed the same channels; each must equal its box channel.\n')
        f.write(f'wav {path.split("/")[-1].replace(".pd", ".wav")}\nframes {frames}\n')
        k = 0
        for cname, mix_ch, dly_ch in configs:
            f.write(f'# {cname}: mix of {mix_ch} channel(s), delay of {dly_ch}\n')
            for c in range(N):
                f.write(f'ch {k + c} equal other={k + N + c}\n')
            for c in range(N):
                f.write(f'ch {k + N + c} nonzero min=20000\n')
            k += 2 * N
N = int(sys.argv[1]); path = sys.argv[2]
configs = [('per', N, N), ('shared', 1, 1)]
if N > 2: configs.append(('wrap', 3, 1))
patch(N, configs, 32768, path)
