"""Sound packs for the runs under memory limits: one key's press and release after another, cut
from pink noise, so that every load decodes and resamples real audio. Slices are in frames, as the
schema with an "audio" header counts them.
"""

import json
import os
import subprocess

# 36 keys: the letters and the number row.
KEYS = [f"Key{chr(c)}" for c in range(ord("A"), ord("Z") + 1)] + [f"Num{d}" for d in range(10)]


def write_pack_config(folder, sound, seconds_per_key, rate, keys):
    """config.json for `sound` at `rate`: each key `seconds_per_key` long, its press the first half
    and its release the second."""
    os.makedirs(folder, exist_ok=True)
    frames = int(seconds_per_key * rate)
    defines = {key: [[i * frames, frames // 2]] for i, key in enumerate(keys)}
    releases = {key: [[i * frames + frames // 2, frames // 2]] for i, key in enumerate(keys)}
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"schemaVersion": 2, "audio": {"file": sound}, "defines": defines,
                   "releases": releases}, f)


def make_noise_pack(folder, seconds_per_key, rate=44100, ogg=False):
    """A 36-key pack of stereo pink noise at `rate`: "sound.wav", or "sound.ogg" when `ogg`."""
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, "sound.wav")
    subprocess.run(["sox", "-V1", "-n", "-r", str(rate), "-c", "2", "-b", "16", wav, "synth",
                    str(seconds_per_key * len(KEYS)), "pinknoise", "gain", "-12"], check=True)
    sound = "sound.wav"
    if ogg:
        sound = "sound.ogg"
        subprocess.run(["oggenc", "-Q", "-q", "3", "-o", os.path.join(folder, sound), wav],
                       check=True)
        os.remove(wav)
    write_pack_config(folder, sound, seconds_per_key, rate, KEYS)
