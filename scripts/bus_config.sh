#!/usr/bin/env bash
# Prints the configuration of a private session bus that listens at LISTEN
# and starts on demand only the services of SERVICE_DIR: nothing of the
# machine's (its keyring, its prompts, its settings service) joins it.
# Usage: bus_config.sh LISTEN SERVICE_DIR
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: bus_config.sh LISTEN SERVICE_DIR" >&2; exit 2; }
cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
