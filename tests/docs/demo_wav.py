"""Checks the WAV that the demo wrote against what the demo says it did.

   demo_wav.py WAV CONSOLE

Pd runs in 64-sample blocks at 44100 Hz: "active 0" at 1.5 s (sample 66150)
reaches the block from 66112 on and fades over 68 blocks, so from 70464 on
the box is silent; "active 1" at 2.5 s (110250) starts the fade back in the
block from 110208 on. The last pluck (2.75 s) has died out by 2.97 s and its
first echo by 3.27 s: what follows 3.3 s is fed back alone. The peaks that
the patch printed must be those of the file.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import floatwav  # noqa: E402

RATE, FRAMES = 44100, 176400
FADE_OUT, SILENT_FROM, FADE_IN = 66112, 70464, 110208


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def peak(xs):
    return max(abs(x) for x in xs)


wav, console = sys.argv[1], sys.argv[2]
try:
    y = floatwav.floats(wav, RATE)
except (OSError, ValueError) as e:
    fail(str(e))
if len(y) != FRAMES:
    fail("%d frames, expected %d" % (len(y), FRAMES))
processing, bypassed, back = y[:FADE_OUT], y[SILENT_FROM:FADE_IN], y[FADE_IN:]
if peak(processing) < 0.1:
    fail("no sound before the bypass: peak %g" % peak(processing))
if any(x != 0 for x in bypassed):
    fail("the bypassed stretch %d..%d is not silent" % (SILENT_FROM, FADE_IN))
if y[FADE_IN] != 0 or peak(back) < 0.1:
    fail("the fade back does not start from silence and return to sound")
tail = y[int(3.3 * RATE):]
if peak(tail) < 0.01:
    fail("nothing fed back after the last echo: peak %g" % peak(tail))
# The fade out: a gain falling from 1 to 0 over the 68 blocks. The echoes go on
# under it, never louder than the box played before the fade, so each block's
# peak is at most the gain it starts with times that loudest sample; the block
# after the last is silent (the bypassed stretch above).
loudest = peak(processing)
for k, start in enumerate(range(FADE_OUT, SILENT_FROM, 64)):
    gain = (68 - k) / 68
    if peak(y[start:start + 64]) > gain * loudest:
        fail("fade block %d from sample %d: peak %g above its gain %g times %g"
             % (k, start, peak(y[start:start + 64]), gain, loudest))

printed = {}
for line in open(console):
    if line.strip().startswith("summary: peak "):
        label, value = line.strip()[len("summary: peak "):].rsplit(" ", 1)
        printed[label] = float(value)
expect = {"while processing (0 to 1.5 s)": peak(y[:66150]),
          "while bypassed (1.6 to 2.49 s)": peak(y[70560:70560 + 39200]),
          "after the return (2.5 to 4 s)": peak(y[110250:])}
for label, value in expect.items():
    if label not in printed:
        fail("the demo printed no peak " + label)
    if float("%g" % value) != printed[label]:
        fail("printed peak %s %g, the file holds %g" % (label, printed[label], value))
print("demo WAV: %d frames, peaks %s; bypass silent, echoes after the phrase (tail peak %g)"
      % (len(y), ", ".join("%g" % v for v in expect.values()), peak(tail)))
