#!/usr/bin/env python3
"""Every window of a patch fits a laptop screen.

Reads a .pd file and, for each canvas that opens as a window (the main one
and every subpatch), checks that its saved size is at most 1000 x 600 (the
size of vanilla's help windows: on a 1366 x 768 screen with a desktop panel
it leaves room for Pd's title and menu bars), that it opens, bars included,
on such a screen, and that every box, comment, GUI object and graph inside
lies within that size, so that nothing needs scrolling.

Extents are computed as Pd 0.53 draws a patch in its font size 12 at zoom 1
(DejaVu Sans Mono, 7 x 15 pixels a character): a box wraps its text at its
saved width (", f N") or else at 60 characters, breaking at the last space
that fits.

    help_layout.py PATCH [MAX_W MAX_H]
"""
import re
import sys

CHAR_W, LINE_H = 7, 15
SCREEN_W, SCREEN_H = 1366, 768
TITLE_AND_MENU_H = 62
PANEL_H = 48  # a desktop's panel (a task bar or a top bar)
DEFAULT_WIDTH = 60


def records(source):
    """The patch's records, each a list of atoms, escapes kept."""
    for rec in re.split(r'(?<!\\);\s*\n', source):
        rec = rec.strip()
        if rec:
            yield rec.split()


def display_text(atoms):
    """The text Pd shows for a box's atoms: escaped commas and semicolons
    follow the atom before them; a semicolon ends a line."""
    out = ''
    for atom in atoms:
        if atom in ('\\,', '\\;'):
            out += atom[1] + ('\n' if atom == '\\;' else '')
        else:
            out += ('' if out == '' or out.endswith('\n') else ' ') + atom.replace('\\', '')
    return out


def wrap(text, width):
    lines = []
    for para in text.split('\n'):
        while len(para) > width:
            cut = para.rfind(' ', 0, width + 1)
            if cut <= 0:
                lines.append(para[:width])
                para = para[width:]
            else:
                lines.append(para[:cut])
                para = para[cut + 1:]
        lines.append(para)
    return lines


def text_extent(atoms, boxed):
    """(width, height) of a box (boxed) or a comment showing these atoms."""
    width = None
    # A saved width is written after the text as ", f N", its comma unescaped.
    if len(atoms) >= 3 and atoms[-2] == 'f' and atoms[-1].isdigit() and atoms[-3].endswith(','):
        width = int(atoms[-1])
        atoms = atoms[:-3] + ([atoms[-3][:-1]] if atoms[-3] != ',' else [])
    lines = wrap(display_text(atoms), width or DEFAULT_WIDTH)
    longest = max(len(line) for line in lines)
    # A box is drawn at its saved width; a comment shows only its text.
    chars = width if width and boxed else longest
    pad = 4 if boxed else 2
    return chars * CHAR_W + pad, len(lines) * LINE_H + (5 if boxed else 4)


def label_extent(x, y, label, lx, ly, size):
    """Box of an iemgui label drawn at (x + lx, y + ly), centred vertically."""
    if label in ('empty', '-'):
        return None
    cw = CHAR_W if int(size) <= 12 else 8
    x0, y0 = x + int(lx), y + int(ly) - 8
    return x0, y0, x0 + len(label) * cw, y0 + 16


def gui_extent(x, y, cls, a):
    """Boxes (x0, y0, x1, y1) that an iemgui object covers, its label included."""
    # the size fields, then the index of the label (followed by its x, y
    # offsets, the font and the font size)
    layouts = {'tgl': ((0, 0), 4), 'bng': ((0, 0), 6), 'hsl': ((0, 1), 8), 'vsl': ((0, 1), 8),
               'cnv': ((1, 2), 5)}
    if cls not in layouts:
        return None
    (iw, ih), il = layouts[cls]
    body = (int(a[iw]), int(a[ih]))
    label = (a[il], a[il + 1], a[il + 2], a[il + 4])
    boxes = [(x, y, x + body[0], y + body[1])]
    lab = label_extent(x, y, *label)
    if lab:
        boxes.append(lab)
    return boxes


class Canvas:
    def __init__(self, name, x, y, w, h):
        self.name, self.x, self.y, self.w, self.h = name, x, y, w, h
        self.items = []  # (description, x0, y0, x1, y1)
        self.graph = None  # (w, h) when drawn on its parent as a graph


def canvases(source):
    """Every canvas of the patch, with the extents of what it holds."""
    stack, done = [], []
    for rec in records(source):
        kind = rec[0] + ' ' + rec[1]
        if kind == '#N canvas':
            name = rec[6] if len(rec) > 7 else '(main)'
            stack.append(Canvas(name, *map(int, rec[2:6])))
            continue
        if not stack:
            continue
        cv = stack[-1]
        if kind == '#X coords' and len(rec) > 8 and rec[8] != '0':
            cv.graph = (int(rec[6]), int(rec[7]))
        elif kind == '#X restore':
            done.append(stack.pop())
            x, y = int(rec[2]), int(rec[3])
            parent = stack[-1] if stack else None
            if parent is None:
                continue
            if cv.graph:
                parent.items.append(('graph ' + cv.name, x, y, x + cv.graph[0], y + cv.graph[1]))
            else:
                w, h = text_extent(rec[4:], True)
                parent.items.append((' '.join(rec[4:]), x, y, x + w, y + h))
        elif kind in ('#X obj', '#X msg', '#X text', '#X floatatom', '#X symbolatom'):
            x, y, rest = int(rec[2]), int(rec[3]), rec[4:]
            what = ' '.join(rest)[:40]
            if kind in ('#X floatatom', '#X symbolatom'):
                cv.items.append((kind, x, y, x + int(rest[0]) * CHAR_W + 4, y + LINE_H + 5))
                continue
            boxes = gui_extent(x, y, rest[0], rest[1:]) if kind == '#X obj' and rest else None
            if boxes:
                cv.items += [(what, *b) for b in boxes]
            else:
                w, h = text_extent(rest, kind != '#X text')
                cv.items.append((what, x, y, x + w, y + h))
    return done + stack


def problems(source, max_w=1000, max_h=600):
    out = []
    for cv in canvases(source):
        if cv.name == '(subpatch)':
            continue  # a graph's own window shows only its array
        where = 'canvas %s' % cv.name
        if cv.w > max_w or cv.h > max_h:
            out.append('%s is %d x %d, more than %d x %d' % (where, cv.w, cv.h, max_w, max_h))
        if cv.x < 0 or cv.y < 0 or cv.x + cv.w > SCREEN_W or cv.y + cv.h + TITLE_AND_MENU_H + PANEL_H > SCREEN_H:
            out.append('%s at %d %d does not open on a %d x %d screen' % (where, cv.x, cv.y, SCREEN_W, SCREEN_H))
        for what, x0, y0, x1, y1 in cv.items:
            if x0 < 0 or y0 < 0 or x1 > cv.w or y1 > cv.h:
                out.append('%s: "%s" covers %d %d .. %d %d, outside %d x %d' % (where, what, x0, y0, x1, y1, cv.w, cv.h))
    return out


def main():
    source = open(sys.argv[1], encoding='utf-8').read()
    limits = [int(v) for v in sys.argv[2:4]] or [1000, 600]
    found = problems(source, *limits)
    for p in found:
        print('FAIL: ' + p)
    if found:
        return 1
    for cv in canvases(source):
        if cv.name != '(subpatch)':
            right = max((i[3] for i in cv.items), default=0)
            bottom = max((i[4] for i in cv.items), default=0)
            print('%s: window %d x %d, contents to %d x %d' % (cv.name, cv.w, cv.h, right, bottom))
    return 0


if __name__ == '__main__':
    sys.exit(main())
