# A virtual X server; Xvfb picks a free display number and tells us which.
vorpell_start_xvfb() {
  local display_file=$VORPELL_RUN_DIR/xvfb.display
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" \
    >"$VORPELL_RUN_DIR/xvfb.log" 2>&1 &
  vorpell_track $!
  vorpell_wait_until Xvfb 10 test -s "$display_file"
  DISPLAY=:$(head -n 1 "$display_file")
  export DISPLAY
  vorpell_wait_until "the X display $DISPLAY" 10 xdpyinfo
}
vorpell_start_xvfb
