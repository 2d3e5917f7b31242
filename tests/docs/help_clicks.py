#!/usr/bin/env python3
"""Every message box of the help patch, clicked in real Pd, and what each did.

    help_clicks.py patch HELP OUT.pd
        writes a patch that opens HELP as right-click > Help does, shows each
        of its canvases and runs the steps below one after the other in Pd's
        time: clicks on the help's message boxes (mouse and mouseup on their
        canvas, as Pd's GUI sends them), sends, and recordings of the help's
        echo array. Every message box of every canvas of HELP must be clicked
        by some step, and the box of each step must be there.
    help_clicks.py check CONSOLE
        judges Pd's console of that patch: each step printed exactly the lines
        it expects, and each recording holds what its clicks made.

A click needs Pd's mouse events on a canvas without GUI, which Pd 0.55 and
later no longer take: help_test.sh runs this in the releases before.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from help_layout import records  # noqa: E402

MAIN = 'ombra_delay~-help.pd'
NO_MC = 'multichannel: needs Pd 0.54 or later: this Pd has no multichannel signals'
# Ranges of the echo array (44100 Hz, delay 4410: the echoes come 4411 apart).
RANGES = {'dry': (0, 400), 'echo1': (4410, 400), 'after150ms': (7000, 37100),
          'at500ms': (21000, 2800)}


def click(canvas, text, *lines, nth=0):
    """The nth box (in the file's order) of that text on that canvas; the
    lines it must print ('check' lines and loader lines aside)."""
    return {'kind': 'click', 'box': (canvas, text, nth), 'lines': list(lines)}


def send(receiver, message, *lines):
    return {'kind': 'send', 'to': receiver, 'message': message, 'lines': list(lines)}


def record(during, checks):
    """The help's button (a burst into the box, a second recorded), the clicks
    `during` at their times within it (ms), then the ranges measured: each
    check is (range, relation) with the relation on its max and min."""
    return {'kind': 'record', 'during': during, 'checks': checks, 'lines': []}


STEPS = [
    # The control paths, by name and by whole path, with and without an id.
    click('paths', 'fb', 'plain: /ombra-delay/fb 0'),
    click('paths', '/ombra-delay/fb 0.25'),
    click('paths', 'fb', 'plain: /ombra-delay/fb 0.25'),
    click('paths', 'fb 0.25'),
    click('paths', 'ombra-delay/fb 0.25'),
    click('paths', 'bang', 'plain: vslider /ombra-delay/fb 0.25 0 0 1 0.001'),
    click('paths', 'active', 'plain: active 1'),
    click('paths', 'active 0'),
    click('paths', 'active', 'plain: active 0'),
    click('paths', 'fb', 'left: /left/ombra-delay/fb 0', nth=1),
    click('paths', '/left/ombra-delay/fb 0.5'),
    click('paths', 'left/ombra-delay/fb', 'left: /left/ombra-delay/fb 0.5'),
    click('paths', 'bang', 'left: vslider /left/ombra-delay/fb 0.5 0 0 1 0.001', nth=1),
    click('paths', 'fb 1 2', 'error: [ombra] ombra_delay~ left: bad control argument: fb'),
    click('paths', '/fb 0.9'),
    click('paths', 'fb', 'left: /left/ombra-delay/fb 0.5', nth=1),
    # The main window: the listing, DSP on, then what each box does to the sound.
    click(MAIN, 'bang', 'ombra: vslider /ombra-delay/fb 0.7 0 0 1 0.001'),
    click(MAIN, '\\; pd dsp 1', 'dsp: 1'),
    # clear: the line empty before the recording, and again at 150 ms: the
    # first echo (100 ms) equals the dry burst (mix 0.5), and then silence.
    click(MAIN, 'clear'),
    record([(150, click(MAIN, 'clear'))],
           [('dry', 'max > 0.1'), ('echo1', 'max == dry.max'), ('after150ms', 'max == 0 and min == 0')]),
    # mix 0: the dry signal alone, no echo; a second burst clicked at 500 ms.
    click(MAIN, '0'),
    record([(500, click(MAIN, '1 \\, 0 4'))],
           [('dry', 'max > 0.1'), ('echo1', 'max == 0 and min == 0'), ('at500ms', 'max > 0.1')]),
    # mix 0.5 again: the echo is back.
    click(MAIN, '0.5'),
    click(MAIN, 'clear'),
    record([], [('dry', 'max > 0.1'), ('echo1', 'max == dry.max')]),
    click(MAIN, '\\; pd dsp 0', 'dsp: 0'),
    # Without multichannel signals the example says so, by its button and by
    # its message, and its build message makes the stand-ins, silently.
    send('ombra-stereo-build', 'bang', NO_MC),
    click('multichannel', NO_MC.split(': ', 1)[1], NO_MC),
    click('stereo', None, *['loaded compat/snake~.pd'] * 3),
]


def canvases(source):
    """(canvas name, [(x, y, text)] of its message boxes) for each canvas."""
    stack, done = [], []
    for rec in records(source):
        kind = rec[0] + ' ' + rec[1]
        if kind == '#N canvas':
            stack.append((rec[6] if len(rec) > 7 else MAIN, []))
        elif kind == '#X restore':
            done.append(stack.pop())
        elif kind == '#X msg':
            text = ' '.join(rec[4:])
            text = re.sub(r',? ?, f \d+$', '', text)  # a saved width
            stack[-1][1].append((int(rec[2]), int(rec[3]), text))
    return done + stack


def find(boxes, canvas, text, nth):
    """The box of a step; a text of None is the canvas's only message box."""
    found = [b for b in boxes.get(canvas, []) if text is None or b[2] == text]
    if text is None and len(boxes.get(canvas, [])) != 1:
        sys.exit('%s has %d message boxes, not one' % (canvas, len(boxes.get(canvas, []))))
    if len(found) <= nth:
        sys.exit('no message box "%s" (number %d) on the canvas %s of the help' % (text, nth + 1, canvas))
    return found[nth]


def mouse(canvas, box):
    target = 'pd-' + canvas if canvas != MAIN else 'pd-' + MAIN
    x, y = box[0] + 4, box[1] + 6
    return '\\; %s mouse %d %d 1 0 \\; %s mouseup %d %d 1' % (target, x, y, target, x, y)


def write_patch(help_path, out):
    source = open(help_path, encoding='utf-8').read()
    boxes = {name: msgs for name, msgs in canvases(source)}
    clicked = set()

    def act(step):
        if step['kind'] == 'send':
            return '\\; %s %s' % (step['to'], step['message'])
        canvas, text, nth = step['box']
        box = find(boxes, canvas, text, nth)
        clicked.add((canvas, box))
        return mouse(canvas, box)

    objs, conns = [], []

    def obj(line):
        objs.append(line)
        return len(objs) - 1

    obj('#X obj 10 10 ombra_delay~;')
    lb = obj('#X obj 10 40 loadbang;')
    shown = ' '.join('\\; pd-%s vis 1' % name for name, msgs in boxes.items() if msgs)
    opened = obj('#X msg 10 70 \\; pd-click.pd done-popup 2 15 15 %s;' % shown)
    conns.append((lb, 0, opened, 0))
    watch = obj('#X obj 300 10 r pd;')
    route = obj('#X obj 300 40 route dsp;')
    pdsp = obj('#X obj 300 70 print dsp;')
    conns += [(watch, 0, route, 0), (route, 0, pdsp, 0)]
    step_r = obj('#X obj 400 10 r ombra-step;')
    step_p = obj('#X obj 400 40 print step;')
    conns.append((step_r, 0, step_p, 0))
    check_p = obj('#X obj 500 10 print check;')
    prev, measure = lb, 0
    for k, step in enumerate(STEPS):
        wait = 20
        msgs = ['\\; ombra-step %d' % k]
        timed = []
        if step['kind'] == 'record':
            msgs.append('\\; ombra-click bang')
            timed = step['during']
            wait = 1100
        else:
            msgs.append(act(step))
        d = obj('#X obj 10 100 delay %d;' % (20 if k == 0 else last_wait))
        m = obj('#X msg 10 130 %s;' % ' '.join(msgs))
        conns += [(prev, 0, d, 0), (d, 0, m, 0)]
        for at, inner in timed:
            td = obj('#X obj 100 100 delay %d;' % at)
            tm = obj('#X msg 100 130 %s;' % act(inner))
            conns += [(d, 0, td, 0), (td, 0, tm, 0)]
        if step['kind'] == 'record':
            # Measured after the recording, just before the next step.
            md = obj('#X obj 200 100 delay %d;' % (wait - 10))
            conns.append((d, 0, md, 0))
            for name, _ in step['checks']:
                onset, n = RANGES[name]
                for stat in ('max', 'min'):
                    a = obj('#X obj 200 160 array %s ombra-echoes %d %d;' % (stat, onset, n))
                    p = obj('#X obj 200 190 list prepend %d %s.%s;' % (k, name, stat))
                    t = obj('#X obj 200 220 list trim;')
                    conns += [(md, 0, a, 0), (a, 0, p, 0), (p, 0, t, 0), (t, 0, check_p, 0)]
                    measure += 1
        prev, last_wait = d, wait
    d = obj('#X obj 10 100 delay %d;' % last_wait)
    q = obj('#X msg 10 130 \\; pd quit;')
    conns += [(prev, 0, d, 0), (d, 0, q, 0)]
    missing = [(c, b) for c, msgs in boxes.items() for b in msgs if (c, b) not in clicked]
    if missing:
        sys.exit('message boxes no step clicks: ' + ', '.join('%s "%s"' % (c, b[2]) for c, b in missing))
    with open(out, 'w', encoding='utf-8') as f:
        f.write('#N canvas 0 0 700 500 12;\n')
        f.write('\n'.join(objs) + '\n')
        f.write(''.join('#X connect %d %d %d %d;\n' % c for c in conns))
    print('%d steps, %d message boxes on %d canvases, %d measurements' %
          (len(STEPS), len(clicked), len(boxes), measure))


def check(console):
    """Problems found in the console of the click patch."""
    per_step, values, step = {}, {}, None
    for line in open(console, encoding='utf-8', errors='replace').read().split('\n'):
        m = re.match(r'^step: (\d+)$', line)
        if m:
            step = int(m.group(1))
            per_step[step] = []
            continue
        m = re.match(r'^check: +(\d+) (\S+) (\S+)$', line)
        if m:
            values[(int(m.group(1)), m.group(2))] = float(m.group(3))
            continue
        if step is None:
            continue
        if re.match(r'^(ombra|plain|left|error|multichannel|dsp): ', line):
            per_step[step].append(line)
        elif re.match(r'^(verbose\(\d\): )?tried .*/compat/snake~\.pd and succeeded$', line):
            per_step[step].append('loaded compat/snake~.pd')
    problems = []
    for k, st in enumerate(STEPS):
        what = st.get('box') or (st.get('to'), st.get('message'))
        if k not in per_step:
            problems.append('step %d (%s) never ran' % (k, what))
            continue
        if per_step[k] != st['lines']:
            problems.append('step %d (%s) printed %s, expected %s' % (k, what, per_step[k], st['lines']))
        for name, relation in st.get('checks', []):
            env = {r: type('R', (), {'max': values.get((k, r + '.max')), 'min': values.get((k, r + '.min'))})
                   for r in RANGES}
            got = env[name]
            if got.max is None or got.min is None:
                problems.append('step %d: no measurement of %s' % (k, name))
                continue
            if not eval(relation, {}, dict(env, max=got.max, min=got.min)):
                problems.append('step %d: %s has max %g, min %g: not %s' % (k, name, got.max, got.min, relation))
    return problems


def main():
    if sys.argv[1] == 'patch':
        write_patch(sys.argv[2], sys.argv[3])
        return 0
    problems = check(sys.argv[2])
    for p in problems:
        print('FAIL: ' + p)
    if not problems:
        print('%d steps: every message box clicked gave what it shows' % len(STEPS))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
