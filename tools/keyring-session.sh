# Sourced by scripts: a private D-Bus session bus (no service activation) and
# an unlocked gnome-keyring-daemon serving the Secret Service on it, both
# children of the calling shell and stopped by pid. Sets HOME, XDG_* and
# DBUS_SESSION_BUS_ADDRESS for the caller, so nothing touches a real keyring.
#   keyring_up || exit 1; trap keyring_down EXIT

keyring_up() {
  KR_DIR=$(mktemp -d /tmp/lodestar-keyring.XXXXXX)
  mkdir -p "$KR_DIR/home" "$KR_DIR/run"
  chmod 700 "$KR_DIR/run"
  cat >"$KR_DIR/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$KR_DIR/run/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
  export HOME="$KR_DIR/home" XDG_RUNTIME_DIR="$KR_DIR/run" XDG_DATA_HOME="$KR_DIR/home/.local/share"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$KR_DIR/run/bus"
  unset DISPLAY WAYLAND_DISPLAY
  dbus-daemon --config-file="$KR_DIR/bus.conf" --nofork --nopidfile </dev/null >"$KR_DIR/bus.log" 2>&1 &
  KR_BUS_PID=$!
  for _ in $(seq 100); do [ -S "$KR_DIR/run/bus" ] && break; sleep 0.05; done
  printf '%s' demo | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$KR_DIR/gk.log" 2>&1 &
  KR_GK_PID=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
      return 0
    fi
    sleep 0.05
  done
  echo "keyring: the Secret Service did not come up (see $KR_DIR/gk.log)" >&2
  keyring_down
  return 1
}

keyring_down() {
  if [ -n "${KR_GK_PID:-}" ]; then kill "$KR_GK_PID" 2>/dev/null; wait "$KR_GK_PID" 2>/dev/null; fi
  if [ -n "${KR_BUS_PID:-}" ]; then kill "$KR_BUS_PID" 2>/dev/null; wait "$KR_BUS_PID" 2>/dev/null; fi
  [ -n "${KR_DIR:-}" ] && rm -rf "$KR_DIR"
  unset KR_GK_PID KR_BUS_PID KR_DIR
  return 0
}
