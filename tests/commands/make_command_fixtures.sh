#!/bin/sh
# Writes the fixtures of the command tests under $1:
#   packs/Typewriter, packs/Mismatch       pack folders (one loads, one declares a wrong rate)
#   server/packs/Typewriter.tar            the first as a download archive
#   server/previews/<id>/                  catalogue previews: config.json and sound.flac
set -eu
out=$1
mkdir -p "$out/packs/Typewriter" "$out/packs/Mismatch" "$out/server/packs"

# Every key a preview may type has a press and a release sound.
defines='"KeyT":[0,60],"KeyH":[70,60],"KeyE":[140,60],"Space":[210,60],"KeyQ":[280,60],"KeyU":[350,60],"KeyI":[420,60],"KeyC":[490,60],"KeyK":[560,60],"KeyB":[630,60],"KeyR":[700,60],"KeyN":[770,60]'
sox -n -r 44100 -c 1 "$out/packs/Typewriter/sound.ogg" synth 1.0 sine 440 gain -6
printf '{"name":"Typewriter","defines":{%s},"releases":{%s}}\n' "$defines" "$defines" \
  > "$out/packs/Typewriter/config.json"

sox -n -r 44100 -c 1 "$out/packs/Mismatch/sound.ogg" synth 0.5 sine 330 gain -6
printf '{"schemaVersion":2,"audio":{"file":"sound.ogg","sampleRate":22050},"defines":{"KeyA":[[0,100]]}}\n' \
  > "$out/packs/Mismatch/config.json"

tar -cf "$out/server/packs/Typewriter.tar" -C "$out/packs" Typewriter

preview() {  # id config
  mkdir -p "$out/server/previews/$1"
  sox -n -r 48000 -c 2 "$out/server/previews/$1/sound.flac" synth 1.0 sine 523 gain -6
  printf '%s\n' "$2" > "$out/server/previews/$1/config.json"
}
# Only some preview keys sound; "Nope" names no key; the fourth number 0 means no release.
preview soft-keys '{"defines":{"KeyT":[0,60,100,40],"KeyH":[200,60,300,0],"Space":[400,60],"Nope":[0,50]},"other":1}'
preview no-keys '{"defines":{"KeyT":[0,0,100,40],"Nope":[0,50],"KeyH":[5]}}'
