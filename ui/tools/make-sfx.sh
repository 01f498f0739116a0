#!/usr/bin/env bash
# Synthesises the studio's sound effects sfx001.mp3 .. sfx128.mp3 with sox.
#
#   make-sfx.sh OUT_DIR            all 128, in parallel
#   make-sfx.sh OUT_DIR N [N...]   only these numbers (1..128)
#
# Every sound comes from the table below, so the files are the same on every
# machine (sox -R keeps noise and pluck excitation repeatable). Each one is
# checked after encoding: shorter than 2 s and peaking below full scale, so a
# streamer can chain them without clipping.
set -euo pipefail

readonly RATE=44100
readonly KBPS=96
readonly MAX_SECONDS=1.95
# Headroom left by normalisation; MP3 encoding overshoots the source peak a little.
readonly PEAK_DB=-3

die() { echo "make-sfx: $*" >&2; exit 1; }
command -v sox >/dev/null || die "sox not found"

# Note name (C6, F#5, Bb4) or plain Hz to Hz, equal temperament from A4 = 440 Hz.
hz() {
  local n=$1
  [[ $n =~ ^[0-9.]+$ ]] && { echo "$n"; return; }
  [[ $n =~ ^([A-G])([#b]?)(-?[0-9])$ ]] || die "bad note $n"
  local -A base=([C]=-9 [D]=-7 [E]=-5 [F]=-4 [G]=-2 [A]=0 [B]=2)
  local s=${base[${BASH_REMATCH[1]}]}
  [[ ${BASH_REMATCH[2]} == "#" ]] && s=$((s + 1))
  [[ ${BASH_REMATCH[2]} == "b" ]] && s=$((s - 1))
  s=$((s + 12 * (BASH_REMATCH[3] - 4)))
  awk -v s="$s" 'BEGIN { printf "%.2f", 440 * 2 ^ (s / 12) }'
}

calc() { awk "BEGIN { printf \"%.4f\", $* }"; }

# The sound being built: a list of voices that render() mixes.
voices=()

# voice ONSET LEVEL SYNTH-ARGS... [-- EFFECTS...]
# One mono layer, delayed by ONSET seconds; its own envelope goes in EFFECTS.
voice() {
  local at=$1 level=$2; shift 2
  local synth=() fx=()
  while (($#)) && [[ $1 != -- ]]; do synth+=("$1"); shift; done
  (($#)) && shift
  fx=("$@")
  # Raw square and saw waves alias into a harsh hiss; soften them.
  [[ " ${synth[*]} " =~ " "(square|sawtooth)" " ]] && fx=(lowpass 6000 "${fx[@]}")
  voices+=("|sox -V1 -R -n -r $RATE -c 1 -p synth ${synth[*]} ${fx[*]} pad $at 0 vol $level")
}

# A struck bell: fundamental plus two inharmonic partials, each dying away.
bell() {
  local at=$1 f; f=$(hz "$2"); local len=${3:-1.1} level=${4:-1}
  voice "$at" "$level" "$len" sine "$f" -- fade l 0.002 "$len" "$(calc "$len - 0.003")"
  voice "$at" "$(calc "$level * 0.35")" "$(calc "$len * 0.6")" sine "$(calc "$f * 2.756")" \
    -- fade l 0.002 "$(calc "$len * 0.6")" "$(calc "$len * 0.6 - 0.003")"
  voice "$at" "$(calc "$level * 0.12")" "$(calc "$len * 0.3")" sine "$(calc "$f * 5.404")" \
    -- fade l 0.001 "$(calc "$len * 0.3")" "$(calc "$len * 0.3 - 0.002")"
}

# A short tone with a quick attack and a chosen decay.
tone() {
  local at=$1 wave=$2 f; f=$(hz "$3"); local len=$4 level=${5:-1}
  voice "$at" "$level" "$len" "$wave" "$f" -- fade t 0.004 "$len" "$(calc "$len * 0.7")"
}

# --- the sound families -------------------------------------------------------

# chime GAP NOTE...: bells struck GAP seconds apart.
chime() {
  local gap=$1; shift
  local i=0 n=$# len
  len=$(calc "1.3 - $gap * $n")
  for note in "$@"; do bell "$(calc "$gap * $i")" "$note" "$len"; i=$((i + 1)); done
}

# pop WAVE FROM TO LEN [COUNT GAP]: a pitch flick, optionally repeated.
pop() {
  local wave=$1 from=$2 to=$3 len=$4 count=${5:-1} gap=${6:-0.1} i
  for ((i = 0; i < count; i++)); do
    voice "$(calc "$gap * $i")" 1 "$len" "$wave" "$from/$to" -- fade h 0.002 "$len" "$(calc "$len * 0.8")"
  done
}

# whoosh COLOUR LEN LOW HIGH PEAK [reverse]: band-limited noise swelling to PEAK
# (a fraction of LEN) and fading out; a faint sweep gives it direction.
whoosh() {
  local colour=$1 len=$2 low=$3 high=$4 peak=$5 dir=${6:-}
  local in out
  in=$(calc "$len * $peak"); out=$(calc "$len - $in")
  voice 0 1 "$len" "$colour" -- sinc "$low-$high" fade h "$in" "$len" "$out" ${dir:+reverse}
  local a=$low b=$high
  [[ $dir == reverse ]] && { a=$high; b=$low; }
  voice 0 0.06 "$len" sine "$(calc "$a * 0.5 + 60")/$(calc "$b * 0.25 + 60")" -- fade h "$in" "$len" "$out"
}

# coin WAVE NOTE...: quick steps, the last one ringing.
coin() {
  local wave=$1; shift
  local i=0 n=$#
  for note in "$@"; do
    i=$((i + 1))
    if ((i < n)); then tone "$(calc "0.075 * ($i - 1)")" "$wave" "$note" 0.08 0.8
    else tone "$(calc "0.075 * ($i - 1)")" "$wave" "$note" 0.45 0.8; fi
  done
}

# coins WAVE COUNT GAP NOTE1 NOTE2: a cascade of two-step coins.
coins() {
  local wave=$1 count=$2 gap=$3 a=$4 b=$5 i
  for ((i = 0; i < count; i++)); do
    tone "$(calc "$gap * $i")" "$wave" "$a" 0.06 0.7
    tone "$(calc "$gap * $i + 0.06")" "$wave" "$b" 0.25 0.7
  done
}

kick() { voice "$1" "${2:-1}" 0.35 sine 160/42 -- fade l 0.002 0.35 0.3; }
snare() {
  voice "$1" "${2:-1}" 0.22 whitenoise -- highpass 1200 fade l 0.001 0.22 0.2
  voice "$1" "$(calc "${2:-1} * 0.6")" 0.12 triangle 190/150 -- fade l 0.001 0.12 0.1
}
tom() { voice "$1" "${3:-1}" 0.4 sine "$2/$(calc "$2 * 0.55")" -- fade l 0.002 0.4 0.36; }
hat() { voice "$1" "${2:-0.6}" "${3:-0.06}" whitenoise -- highpass 7000 fade l 0.001 "${3:-0.06}" "$(calc "${3:-0.06} - 0.002")"; }
clap() {
  local at=$1 i
  for i in 0 1 2; do
    voice "$(calc "$at + 0.012 * $i")" 0.8 0.12 whitenoise -- sinc 900-2600 fade l 0.001 0.12 0.11
  done
}

# drums PATTERN: a space-separated list of hit@time.
drums() {
  local hit kind at
  for hit in "$@"; do
    kind=${hit%@*}; at=${hit#*@}
    case $kind in
      kick) kick "$at" ;;
      snare) snare "$at" ;;
      tomhi) tom "$at" 260 ;;
      tommid) tom "$at" 190 ;;
      tomlo) tom "$at" 130 ;;
      hat) hat "$at" ;;
      openhat) hat "$at" 0.5 0.3 ;;
      cymbal) voice "$at" 0.7 1.3 whitenoise -- highpass 4500 fade l 0.002 1.3 1.25 ;;
      clap) clap "$at" ;;
      *) die "unknown drum $kind" ;;
    esac
  done
}

# roll COUNT GAP: a snare roll that swells.
roll() {
  local count=$1 gap=$2 i
  for ((i = 0; i < count; i++)); do snare "$(calc "$gap * $i")" "$(calc "0.35 + 0.65 * $i / $count")"; done
  drums "cymbal@$(calc "$gap * $count")"
}

# sweep WAVE FROM TO LEN [wobble]: a glide; wobble adds vibrato-like tremolo.
sweep() {
  local wave=$1 from=$2 to=$3 len=$4 extra=()
  [[ ${5:-} == wobble ]] && extra=(tremolo 14 40)
  voice 0 1 "$len" "$wave" "$from/$to" -- "${extra[@]}" fade h 0.02 "$len" "$(calc "$len * 0.35")"
  voice 0 0.25 "$len" sine "$(calc "$from * 2")/$(calc "$to * 2")" -- fade h 0.02 "$len" "$(calc "$len * 0.35")"
}

# steps WAVE GAP NOTE...: a stepped run (power-up, power-down).
steps() {
  local wave=$1 gap=$2; shift 2
  local i=0 n=$#
  for note in "$@"; do
    i=$((i + 1))
    if ((i < n)); then tone "$(calc "$gap * ($i - 1)")" "$wave" "$note" "$(calc "$gap * 1.2")" 0.7
    else tone "$(calc "$gap * ($i - 1)")" "$wave" "$note" 0.35 0.7; fi
  done
}

# bomb: a falling whistle ending in a low boom.
bomb() {
  local len=$1
  voice 0 0.7 "$len" sine 2200/500 -- fade h 0.05 "$len" 0.05
  voice "$len" 1 0.6 brownnoise -- lowpass 300 fade l 0.002 0.6 0.55
  kick "$len" 1
}

# chord WAVE STRUM LEN NOTE...: notes started STRUM seconds apart, ringing LEN.
chord() {
  local wave=$1 strum=$2 len=$3; shift 3
  local i=0 n=$#
  for note in "$@"; do
    if [[ $wave == pluck ]]; then
      voice "$(calc "$strum * $i")" "$(calc "1 / $n + 0.2")" "$len" pluck "$(hz "$note")" -- fade t 0.001 "$len" 0.2
    else
      voice "$(calc "$strum * $i")" "$(calc "1 / $n + 0.2")" "$len" "$wave" "$(hz "$note")" \
        -- fade t 0.01 "$len" "$(calc "$len * 0.6")"
    fi
    i=$((i + 1))
  done
}

# fanfare WAVE GAP CHORD...: chords in sequence, each written as NOTE+NOTE+NOTE.
fanfare() {
  local wave=$1 gap=$2; shift 2
  local i=0 n=$# c note len
  for c in "$@"; do
    i=$((i + 1))
    len=$gap; ((i == n)) && len=0.7
    for note in ${c//+/ }; do
      voice "$(calc "$gap * ($i - 1)")" 0.35 "$len" "$wave" "$(hz "$note")" -- fade t 0.01 "$len" "$(calc "$len * 0.5")"
    done
  done
}

# --- the table: one line per sound, sfx001 first ------------------------------
TABLE=(
  # chimes
  "chime 0 C6"
  "chime 0 E6"
  "chime 0 G5"
  "chime 0 A6"
  "chime 0.12 C6 G6"
  "chime 0.16 E6 C6"
  "chime 0.1 G5 C6 E6"
  "chime 0.1 E6 C6 G5"
  "chime 0.08 C6 E6 G6 C7"
  "chime 0.15 A5 E6"
  "chime 0.09 D6 F#6 A6"
  "chime 0.07 F6 A6 C7 F7"
  "chime 0.18 B5 G5"
  "chime 0.06 C7 G6 E6 C6"
  "chime 0.11 Eb6 G6 Bb6"
  "chime 0.09 A6 A6"
  # pops and clicks
  "pop sine 900 180 0.07"
  "pop sine 1400 300 0.05"
  "pop sine 300 1200 0.06"
  "pop triangle 700 150 0.08"
  "pop sine 2000 500 0.04"
  "pop square 800 200 0.05"
  "pop sine 500 1500 0.05 3 0.08"
  "pop sine 1200 250 0.05 2 0.09"
  "pop triangle 400 1600 0.09"
  "pop sine 250 900 0.1"
  "pop sine 3000 800 0.03 4 0.06"
  "pop triangle 1000 120 0.12"
  "pop sine 600 2400 0.04 5 0.05"
  "pop square 1600 400 0.03 2 0.12"
  "pop sine 180 720 0.12"
  "pop sine 1800 900 0.06 3 0.11"
  # whooshes
  "whoosh pinknoise 0.6 300 3000 0.5"
  "whoosh pinknoise 0.9 200 2000 0.6"
  "whoosh whitenoise 0.5 1000 6000 0.4"
  "whoosh brownnoise 1.0 80 1200 0.55"
  "whoosh pinknoise 0.7 400 4000 0.8 reverse"
  "whoosh whitenoise 0.4 2000 8000 0.3"
  "whoosh pinknoise 1.2 150 1500 0.5"
  "whoosh whitenoise 0.8 600 5000 0.7 reverse"
  "whoosh brownnoise 0.6 100 2500 0.35"
  "whoosh pinknoise 0.5 800 7000 0.45"
  "whoosh whitenoise 1.0 300 3500 0.6"
  "whoosh pinknoise 0.45 1500 9000 0.5 reverse"
  "whoosh brownnoise 1.3 60 900 0.65"
  "whoosh pinknoise 0.75 250 2800 0.25"
  "whoosh whitenoise 0.65 700 4500 0.75 reverse"
  "whoosh pinknoise 1.1 500 6000 0.55"
  # coins
  "coin square B5 E6"
  "coin square C6 G6"
  "coin sine B5 E6"
  "coin triangle E6 B6"
  "coin square G5 C6 E6"
  "coin sine A6 E7"
  "coin triangle C6 E6 G6 C7"
  "coin square D6 A6"
  "coins square 3 0.14 B5 E6"
  "coins sine 4 0.11 C6 G6"
  "coins triangle 5 0.09 E6 B6"
  "coin sine F6 C7"
  "coin square E6 G#6 B6"
  "coins square 2 0.2 G5 D6"
  "coin triangle Bb5 F6"
  "coins sine 6 0.08 A6 E7"
  # drums
  "drums kick@0"
  "drums snare@0"
  "drums tomhi@0"
  "drums tomlo@0"
  "drums hat@0 hat@0.1 openhat@0.2"
  "drums clap@0"
  "drums cymbal@0"
  "drums tomhi@0 tomlo@0.15 cymbal@0.3"
  "drums kick@0 hat@0.15 snare@0.3 hat@0.45"
  "drums kick@0 kick@0.18 snare@0.36"
  "drums tomhi@0 tommid@0.1 tomlo@0.2 kick@0.3"
  "drums clap@0 clap@0.25"
  "roll 10 0.06"
  "roll 16 0.045"
  "drums kick@0 snare@0 cymbal@0"
  "drums snare@0 snare@0.12 tommid@0.24 cymbal@0.36"
  # rising sweeps
  "sweep sine 200 1200 0.6"
  "sweep triangle 300 1800 0.8"
  "sweep square 150 900 0.5"
  "sweep sawtooth 100 800 0.7"
  "sweep sine 400 3200 1.0"
  "sweep sine 250 1000 0.9 wobble"
  "steps square 0.07 C5 E5 G5 C6"
  "steps triangle 0.06 C5 D5 E5 G5 A5 C6"
  "sweep triangle 120 480 1.2"
  "sweep sine 600 2400 0.4"
  "steps sine 0.08 G4 B4 D5 G5 B5"
  "sweep square 220 1760 1.0 wobble"
  "sweep sawtooth 80 640 1.1"
  "steps square 0.05 A4 C5 E5 A5 C6 E6 A6"
  "sweep sine 150 1500 1.4"
  "sweep triangle 500 2000 0.6 wobble"
  # falling sweeps
  "sweep sine 1200 200 0.6"
  "sweep triangle 1800 300 0.8"
  "sweep square 900 150 0.5"
  "sweep sawtooth 800 100 0.7"
  "sweep sine 3200 400 1.0"
  "sweep sine 1000 250 0.9 wobble"
  "steps square 0.07 C6 G5 E5 C5"
  "steps triangle 0.06 C6 A5 G5 E5 D5 C5"
  "bomb 0.9"
  "sweep sine 2400 600 0.4"
  "steps sine 0.09 B5 G5 D5 B4 G4"
  "sweep square 1760 220 1.0 wobble"
  "sweep sawtooth 640 80 1.1"
  "steps square 0.12 E4 Eb4 D4 Db4"
  "bomb 0.6"
  "sweep triangle 2000 500 0.6 wobble"
  # chords and jingles
  "chord pluck 0.03 1.4 C4 E4 G4 C5"
  "chord pluck 0.03 1.4 A3 C4 E4 A4"
  "chord pluck 0.05 1.5 G3 B3 D4 G4 B4"
  "chord sine 0 1.2 C5 E5 G5"
  "chord triangle 0 1.2 A4 C5 E5"
  "chord sawtooth 0.02 1.0 F4 A4 C5 F5"
  "chord sine 0.08 1.3 D5 F#5 A5 D6"
  "chord pluck 0.02 1.3 E3 B3 E4 G#4 B4 E5"
  "chord triangle 0.06 1.2 C5 F5 G5"
  "chord sine 0 1.4 G4 B4 D5 F5"
  "fanfare square 0.14 C5+E5+G5 C5+E5+G5 C5+F5+A5 D5+G5+B5"
  "fanfare triangle 0.16 G4+C5+E5 A4+C5+F5 B4+D5+G5 C5+E5+C6"
  "fanfare sine 0.2 E5+G5+B5 D5+F5+A5 C5+E5+G5"
  "fanfare square 0.12 C5+E5 D5+F5 E5+G5 F5+A5 G5+B5 C6+E6"
  "fanfare triangle 0.22 A4+C5+E5 F4+A4+C5 E4+G#4+B4"
  "chord pluck 0.09 1.5 C4 G4 C5 E5 G5 C6"
)
((${#TABLE[@]} == 128)) || die "the table has ${#TABLE[@]} rows, not 128"

render() {
  local n=$1 out=$2
  voices=()
  # shellcheck disable=SC2086 # a row is a command and its words
  eval "${TABLE[n - 1]}"
  local tmp="$out.part.mp3"
  local mix=()
  ((${#voices[@]} > 1)) && mix=(-m)
  sox -V1 -R "${mix[@]}" "${voices[@]}" -r "$RATE" -c 1 -C "$KBPS" --comment "" "$tmp" \
    highpass 30 gain -n "$PEAK_DB" trim 0 "$MAX_SECONDS"
  local secs peak
  secs=$(soxi -D "$tmp")
  peak=$(sox "$tmp" -n stat 2>&1 | awk '/^Maximum amplitude/ { m = $3 } /^Minimum amplitude/ { if (-$3 > m) m = -$3 } END { print m }')
  awk -v s="$secs" -v m="$MAX_SECONDS" 'BEGIN { exit !(s > 0.01 && s <= m + 0.06) }' || die "sfx$n lasts $secs s"
  awk -v p="$peak" 'BEGIN { exit !(p < 0.999) }' || die "sfx$n peaks at $peak"
  mv -f "$tmp" "$out"
}

(($# >= 1)) || die "usage: make-sfx.sh OUT_DIR [N...]"
out_dir=$1; shift
mkdir -p "$out_dir"
if (($# == 0)); then
  seq 1 128 | xargs -P "$(nproc)" -n 16 "$0" "$out_dir"
  exit
fi
for n in "$@"; do
  [[ $n =~ ^[0-9]+$ ]] && ((10#$n >= 1 && 10#$n <= 128)) || die "no sound number $n"
  render "$((10#$n))" "$out_dir/$(printf 'sfx%03d.mp3' "$((10#$n))")"
done
