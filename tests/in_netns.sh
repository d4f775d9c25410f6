#!/bin/sh
# Runs a command in a private network namespace with only its own loopback up, so that end-to-end tests, which
# use the service's fixed ports, run side by side without colliding with each other or with anything else.
# Needs root (or unprivileged user namespaces: then the caller's user is mapped to root inside).
set -e
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
