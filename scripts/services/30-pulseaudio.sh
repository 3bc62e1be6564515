# A private PulseAudio server whose default sink is a null sink, so audio tests play into
# something they can record through its monitor. It gets its own home and runtime folders and
# never touches a user's sound server.
VORPELL_PULSE_SINK=vorpell_null
vorpell_start_pulseaudio() {
  local dir=$VORPELL_RUN_DIR/pulse
  mkdir -p "$dir/home" "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  # Run as root it only warns; it must not go away when idle, nor load the system's setup.
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime PULSE_RUNTIME_PATH=$dir/runtime \
    PULSE_STATE_PATH=$dir/state \
    pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes -n \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    -L "module-null-sink sink_name=$VORPELL_PULSE_SINK rate=48000 channels=2" \
    >"$VORPELL_RUN_DIR/pulseaudio.log" 2>&1 &
  vorpell_track $!
  PULSE_SERVER=unix:$dir/native
  export PULSE_SERVER VORPELL_PULSE_SINK
  # Clients look for a cookie under their home; the server accepts anyone on its socket.
  export PULSE_COOKIE=$dir/home/cookie
  : >"$PULSE_COOKIE"
  export SDL_AUDIODRIVER=pulseaudio
  vorpell_wait_until PulseAudio 15 pactl info
  pactl set-default-sink "$VORPELL_PULSE_SINK"
}
vorpell_start_pulseaudio
