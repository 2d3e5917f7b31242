#!/usr/bin/env python3
"""Writes the patches of the inputs without channels, and their .audio:

    make_zerochan.py DIR

zerochan.pd: boxes fed by [zerochan~] (an outlet of 0 channels) on their
signal inlet, on all three, on the mix, and on the delay of a box of two
channels; zerodummy.pd: a box of two channels whose delay comes from
[zerochan~ dummy] (Pd's dummy signal). Pd lets a patch use its one dummy signal
only once without complaining, hence a patch of its own. zerodummies.pd: the
boxes of zerochan.pd, every input without channels fed from one [zerochan~
dummy], whose outlet Pd counts once: Pd 0.57 refuses an outlet of 0 channels
(zerochan.pd then feeds one channel of zeros), but not the dummy signal. The boxes fed without
a signal must be silent; each box fed a mix or a delay without channels must
equal, channel by channel, a box fed [sig~ 0] there. Every box runs through
a fade out, steady bypass and a fade in.
"""
import os
import sys

FRAMES = 16384


class Patch:
    def __init__(self):
        self.objs, self.conns, self.names, self.checks = [], [], [], []

    def obj(self, text, x, y, kind='obj'):
        self.objs.append(f'#X {kind} {x} {y} {text};')
        return len(self.objs) - 1

    def con(self, a, o, b, i):
        self.conns.append(f'#X connect {a} {o} {b} {i};')

    def record(self, source, outlet, name, x, y):
        t = self.obj(f'tabwrite~ {name}', x, y)
        self.con(source, outlet, t, 0)
        self.con(self.rec, 0, t, 0)
        self.names.append(name)
        return len(self.names) - 1

    def box(self, signal, mix, delay, x, y):
        b = self.obj('ombra_delay~', x, y)
        self.con(self.ctl, 0, b, 0)
        for inlet, source in ((1, signal), (2, mix), (3, delay)):
            self.con(source, 0, b, inlet)
        return b

    def start(self):
        lb = self.obj('loadbang', 10, 10)
        tb = self.obj('t b b', 10, 40)
        self.con(lb, 0, tb, 0)
        go = self.obj(r'\; ctl fb 0.6 \; pd dsp 1', 200, 40, 'msg')
        self.con(tb, 1, go, 0)
        s = self.obj('s rec', 100, 70)
        self.con(tb, 0, s, 0)
        # A fade out from 100 ms, steady bypass, a fade in from 250 ms.
        y = 100
        for ms, message in ((100, 'ctl active 0'), (250, 'ctl active 1')):
            d = self.obj(f'delay {ms}', 10, y)
            self.con(lb, 0, d, 0)
            m = self.obj(r'\; ' + message, 120, y, 'msg')
            self.con(d, 0, m, 0)
            y += 30
        self.done = self.obj('delay 500', 10, y)
        self.con(lb, 0, self.done, 0)
        self.ctl = self.obj('r ctl', 400, 100)
        self.rec = self.obj('r rec', 500, 100)
        self.noise = [self.obj('noise~', 10, 250), self.obj('noise~', 100, 250)]
        self.phasor = self.obj('phasor~ 2.5', 190, 250)
        self.delay = self.obj('sig~ 100', 290, 250)
        self.zero = self.obj('sig~ 0', 370, 250)
        self.one = self.obj('sig~ 1', 440, 250)

    # A box of two channels (from [snake~ in 2] on its signal inlet) and the
    # two single-channel boxes fed the same with [sig~ 0] for its delay.
    def wide_with_delay(self, delay, y):
        sn = self.obj('snake~ in 2', 10, y)
        for c in range(2):
            self.con(self.noise[c], 0, sn, c)
        b = self.box(sn, self.phasor, delay, 10, y + 60)
        out = self.obj('snake~ out 2', 10, y + 90)
        self.con(b, 1, out, 0)
        for c in range(2):
            k = self.record(out, c, f'wide{c}', 10 + 150 * c, y + 120)
            ref = self.box(self.noise[c], self.phasor, self.zero, 310 + 150 * c, y + 60)
            r = self.record(ref, 1, f'wideref{c}', 310 + 150 * c, y + 120)
            self.checks.append((k, r))

    def write(self, path, wav, comment):
        y = 200
        wm = self.obj(f'write -bytes 4 {wav} ' + ' '.join(self.names), 600, y, 'msg')
        sf = self.obj('soundfiler', 600, y + 30)
        self.con(wm, 0, sf, 0)
        pr = self.obj('print written', 600, y + 60)
        self.con(sf, 0, pr, 0)
        q = self.obj(r'\; pd quit', 750, y + 30, 'msg')
        # The write first, then quit: [t b b] fires right to left.
        t = self.obj('t b b', 750, y)
        self.con(self.done, 0, t, 0)
        self.con(t, 1, wm, 0)
        self.con(t, 0, q, 0)
        for k, n in enumerate(self.names):
            self.obj(f'table {n} {FRAMES}', 900 + (k % 4) * 150, 10 + 30 * (k // 4))
        with open(path + '.pd', 'w') as f:
            f.write('#N canvas 0 50 1500 900 12;\n' + '\n'.join(self.objs + self.conns) + '\n')
        with open(path + '.audio', 'w') as f:
            f.write(f'# {os.path.basename(path)}.pd, made by make_zerochan.py: {comment}\n')
            f.write(f'wav {wav}\nframes {FRAMES}\n')
            for k, what in self.silent:
                f.write(f'ch {k} zero  # {what}\n')
            for k, r in self.checks:
                f.write(f'ch {k} equal other={r}  # {self.names[k]} as {self.names[r]}\n')
                f.write(f'ch {r} nonzero min=10000\n')


# without(x, y): the source of one input without channels placed at x, y.
def zerochan(path, without, wav, comment):
    p = Patch()
    p.start()
    p.silent = []
    y = 320
    zc = without(p, 10, y)
    k = p.record(p.box(zc, p.one, p.delay, 10, y + 30), 1, 'nosignal', 10, y + 60)
    p.silent.append((k, 'no channels on the signal inlet'))
    zs = [without(p, 200 + 60 * i, y) for i in range(3)]
    k = p.record(p.box(*zs, 200, y + 30), 1, 'noinput', 200, y + 60)
    p.silent.append((k, 'no channels on any inlet'))
    y += 120
    zm = without(p, 10, y)
    k = p.record(p.box(p.noise[0], zm, p.delay, 10, y + 30), 1, 'nomix', 10, y + 60)
    r = p.record(p.box(p.noise[0], p.zero, p.delay, 200, y + 30), 1, 'nomixref', 200, y + 60)
    p.checks.append((k, r))
    zd = without(p, 10, y + 120)
    p.wide_with_delay(zd, y + 120)
    p.write(path, wav, comment)


def zerodummy(path):
    p = Patch()
    p.start()
    p.silent = []
    p.wide_with_delay(p.obj('zerochan~ dummy', 100, 320), 320)
    p.write(path, 'zerodummy.wav', "Pd's dummy signal")


def one_dummy():
    made = []

    def source(p, x, y):
        if not made:
            made.append(p.obj('zerochan~ dummy', x, y))
        return made[0]
    return source


out = sys.argv[1]
zerochan(os.path.join(out, 'zerochan'), lambda p, x, y: p.obj('zerochan~', x, y),
         'zerochan.wav', 'outlets of 0 channels')
zerochan(os.path.join(out, 'zerodummies'), one_dummy(), 'zerodummies.wav',
         "Pd's dummy signal from one object on every input without channels")
zerodummy(os.path.join(out, 'zerodummy'))
