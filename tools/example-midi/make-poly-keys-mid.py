#!/usr/bin/env python3
"""Writes examples/poly-keys.mid: three bars at 120 BPM of chords with a melody on top, played by
examples/poly-keys.json. Deterministic (no randomness, no clock), standard library only, so the
committed file can be checked by running this again and comparing:

    python3 tools/example-midi/make-poly-keys-mid.py examples/poly-keys.mid
"""
import struct
import sys

TICKS_PER_QUARTER = 480
BPM = 120
VELOCITY_CHORD = 84
VELOCITY_MELODY = 104
GAP = 30  # ticks between a note's end and the next one, so repeated notes restart

# (start beat, length in beats, MIDI notes); two beats per chord, a quarter-note melody above.
CHORDS = [
    (0, 2, [48, 55, 60, 64]),   # C
    (2, 2, [45, 52, 57, 60]),   # Am
    (4, 2, [41, 53, 57, 60]),   # F
    (6, 2, [43, 55, 59, 62]),   # G
    (8, 2, [45, 52, 57, 64]),   # Am
    (10, 2, [48, 55, 60, 64]),  # C, held to the end of the third bar
]
MELODY = [(beat, 1, [note]) for beat, note in enumerate([72, 71, 69, 72, 77, 76, 74, 71, 72, 76, 79])]


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def note_events(parts, velocity):
    events = []
    for beat, length, notes in parts:
        start = beat * TICKS_PER_QUARTER
        end = (beat + length) * TICKS_PER_QUARTER - GAP
        for note in notes:
            events.append((end, 0, bytes([0x80, note, 0])))        # note-offs sort first at a tick
            events.append((start, 1, bytes([0x90, note, velocity])))
    return events


def track_bytes():
    tempo = 60_000_000 // BPM
    events = [
        (0, -3, b"\xff\x03" + variable_length(9) + b"poly keys"),
        (0, -2, b"\xff\x51\x03" + tempo.to_bytes(3, "big")),
        (0, -1, b"\xff\x58\x04\x04\x02\x18\x08"),                   # 4/4
    ]
    events += note_events(CHORDS, VELOCITY_CHORD) + note_events(MELODY, VELOCITY_MELODY)
    events.sort(key=lambda e: (e[0], e[1], e[2]))

    data = bytearray()
    now = 0
    for tick, _, message in events:
        data += variable_length(tick - now) + message
        now = tick
    data += variable_length(0) + b"\xff\x2f\x00"                    # end of track
    return bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-poly-keys-mid.py OUT.mid")
    track = track_bytes()
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER)
    with open(sys.argv[1], "wb") as out:
        out.write(header + b"MTrk" + struct.pack(">I", len(track)) + track)


if __name__ == "__main__":
    main()
