#!/usr/bin/env bash
# Writes a Pd patch to stdout: one shared source (signal, mix, delay time) and
# K copies of one way of building the feedback delay, run for SECONDS of logical
# time in batch mode and then quit.
#   make_patch.sh KIND K SECONDS
# KIND: empty        the shared source alone (the baseline to subtract)
#       ombra        [ombra_delay~], processing
#       ombra-bypass [ombra_delay~] switched off at load (steady bypass after the fade)
#       delread      [delwrite~] + [delread~] loop, control-rate delay
#       vd           [delwrite~] + [vd~] loop, signal-rate delay
#       block1       the [vd~] loop inside a [block~ 1] subpatch
# Every copy has feedback 0.5 through [*~] and builds its output as
# x - x*m + delayed*m from [*~], [-~] and [+~]; outlets are left unconnected.
# Environment: DELAY in samples (default 1000); HISTORY_MS, the length of each
# [delwrite~] (default 100); LEFT_INLET=open leaves the leftmost inlet of
# [ombra_delay~], which takes messages only, without a signal, as a user
# patches it (default: the source goes there too).
set -euo pipefail
kind=$1 k=$2 seconds=$3
delay_samples=${DELAY:-1000}
history_ms=${HISTORY_MS:-100}
left_inlet=${LEFT_INLET:-signal}
delay_ms=$(awk -v d="$delay_samples" 'BEGIN { printf "%.6f", d * 1000 / 44100 }')

n=0    # index of the next object on the current canvas
obj() { echo "#X obj 10 $((10 + n % 50 * 20)) $*;"; n=$((n + 1)); }
msg() { echo "#X msg 10 $((10 + n % 50 * 20)) $*;"; n=$((n + 1)); }
con() { echo "#X connect $1 $2 $3 $4;"; }

echo "#N canvas 0 0 800 600 12;"
obj loadbang
obj "t b b"
msg "\\; pd dsp 1"
obj "delay $((seconds * 1000))"
msg "\\; pd quit"
con 0 0 1 0
con 1 1 2 0
con 1 0 3 0
con 3 0 4 0
src=$n; obj "osc~ 220"
mix=$n; obj "sig~ 0.5"
dsamp=$n; obj "sig~ $delay_samples"
dms=$n; obj "sig~ $delay_ms"

# One [delwrite~]/reader loop with its mix, on the current canvas; $1 is the
# reader object text, $2 the reader's signal source (or empty), $3..$5 the
# objects that carry x, m and the delay.
loop() {
    local reader=$1 x=$2 m=$3 d=$4 name=$5
    local add=$n; obj "+~"
    obj "delwrite~ $name $history_ms"
    local rd=$n; obj "$reader"
    local fb=$n; obj "*~ 0.5"
    local xm=$n; obj "*~"
    local dry=$n; obj "-~"
    local wet=$n; obj "*~"
    local out=$n; obj "+~"
    con "$x" 0 "$add" 0
    con "$fb" 0 "$add" 1
    con "$add" 0 $((add + 1)) 0
    [ -n "$d" ] && con "$d" 0 "$rd" 0
    con "$rd" 0 "$fb" 0
    con "$x" 0 "$xm" 0
    con "$m" 0 "$xm" 1
    con "$x" 0 "$dry" 0
    con "$xm" 0 "$dry" 1
    con "$rd" 0 "$wet" 0
    con "$m" 0 "$wet" 1
    con "$dry" 0 "$out" 0
    con "$wet" 0 "$out" 1
    LOOP_OUT=$out
}

case $kind in
empty) ;;
ombra | ombra-bypass)
    if [ "$kind" = ombra ]; then setting="fb 0.5"; else setting="fb 0.5 \\, active 0"; fi
    lb=$n; obj loadbang
    set_msg=$n; msg "$setting"
    con "$lb" 0 "$set_msg" 0
    for ((i = 0; i < k; i++)); do
        box=$n; obj "ombra_delay~"
        con "$set_msg" 0 "$box" 0
        [ "$left_inlet" = open ] || con "$src" 0 "$box" 0
        con "$src" 0 "$box" 1
        con "$mix" 0 "$box" 2
        con "$dsamp" 0 "$box" 3
    done ;;
delread)
    for ((i = 0; i < k; i++)); do loop "delread~ d$i $delay_ms" "$src" "$mix" "" "d$i"; done ;;
vd)
    for ((i = 0; i < k; i++)); do loop "vd~ d$i" "$src" "$mix" "$dms" "d$i"; done ;;
block1)
    for ((i = 0; i < k; i++)); do
        outer=$n
        echo "#N canvas 0 0 400 400 loop$i 0;"
        saved=$n; n=0
        obj "block~ 1"
        xi=$n; obj "inlet~"
        mi=$n; obj "inlet~"
        di=$n; obj "inlet~"
        loop "vd~ d$i" "$xi" "$mi" "$di" "d$i"
        o=$n; obj "outlet~"
        con "$LOOP_OUT" 0 "$o" 0
        n=$saved
        echo "#X restore 10 $((10 + n % 50 * 20)) pd loop$i;"; n=$((n + 1))
        con "$src" 0 "$outer" 0
        con "$mix" 0 "$outer" 1
        con "$dms" 0 "$outer" 2
    done ;;
*) echo "unknown kind: $kind" >&2; exit 2 ;;
esac
