# A private session bus, so tests never touch the user's own.
vorpell_start_dbus() {
  local address_file=$VORPELL_RUN_DIR/dbus.address
  : >"$address_file"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$address_file" \
    >"$VORPELL_RUN_DIR/dbus.log" 2>&1 &
  vorpell_track $!
  vorpell_wait_until "the session bus" 10 test -s "$address_file"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address_file")
  export DBUS_SESSION_BUS_ADDRESS
}
vorpell_start_dbus
