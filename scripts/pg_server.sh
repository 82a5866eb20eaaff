#!/usr/bin/env bash
# A private PostgreSQL server for one test run: a scratch cluster owned by an unprivileged user,
# listening only on a Unix socket in its scratch folder, with a random password that reaches the
# clients only through the standard password file. Source it, then call kx_pg_start; kx_pg_stop
# runs at exit (also on failure) once kx_pg_start has set the trap.
# Exports KX_PG_SOCKET_DIR, KX_PG_USER and PGPASSFILE for the tests.

kx_pg_bin() {
  local dir
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
  [ -n "$dir" ] || { echo "no PostgreSQL server installed" >&2; return 1; }
  echo "$dir"
}

kx_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$KX_PG_OWNER" -- "$@"
  else
    "$@"
  fi
}

kx_pg_stop() {
  [ -n "${KX_PG_SCRATCH:-}" ] || return 0
  if [ -f "$KX_PG_SCRATCH/data/postmaster.pid" ]; then
    kx_pg_as_owner "$KX_PG_BIN/pg_ctl" -D "$KX_PG_SCRATCH/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$KX_PG_SCRATCH"
  KX_PG_SCRATCH=""
}

kx_pg_start() {
  KX_PG_BIN="$(kx_pg_bin)" || return 1
  # initdb refuses root: the cluster belongs to an unprivileged account.
  if [ "$(id -u)" -eq 0 ]; then
    KX_PG_OWNER=kxpg
    id "$KX_PG_OWNER" >/dev/null 2>&1 || useradd -r -M -s /usr/sbin/nologin "$KX_PG_OWNER"
  else
    KX_PG_OWNER="$(id -un)"
  fi
  KX_PG_SCRATCH="$(mktemp -d /tmp/kx-pg-XXXXXX)"
  trap kx_pg_stop EXIT
  chmod 700 "$KX_PG_SCRATCH"
  mkdir "$KX_PG_SCRATCH/socket"
  local password
  password="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  (umask 077; printf '%s\n' "$password" > "$KX_PG_SCRATCH/pwfile")
  [ "$(id -u)" -eq 0 ] && chown -R "$KX_PG_OWNER" "$KX_PG_SCRATCH"
  kx_pg_as_owner "$KX_PG_BIN/initdb" -D "$KX_PG_SCRATCH/data" -U "$KX_PG_OWNER" --auth=scram-sha-256 \
    --pwfile="$KX_PG_SCRATCH/pwfile" -E UTF8 --locale=C.UTF-8 >"$KX_PG_SCRATCH/initdb.log" 2>&1 ||
    { cat "$KX_PG_SCRATCH/initdb.log" >&2; return 1; }
  rm -f "$KX_PG_SCRATCH/pwfile"
  kx_pg_as_owner "$KX_PG_BIN/pg_ctl" -D "$KX_PG_SCRATCH/data" -l "$KX_PG_SCRATCH/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$KX_PG_SCRATCH/socket' -c max_connections=200 -c fsync=off" \
    start >/dev/null || { cat "$KX_PG_SCRATCH/server.log" >&2; return 1; }
  # The password file: mode 600 and owned by whoever runs the clients, as libpq requires.
  (umask 077; printf '*:*:*:%s:%s\n' "$KX_PG_OWNER" "$password" > "$KX_PG_SCRATCH/pgpass")
  chown "$(id -u)" "$KX_PG_SCRATCH/pgpass"
  export PGPASSFILE="$KX_PG_SCRATCH/pgpass"
  export KX_PG_SOCKET_DIR="$KX_PG_SCRATCH/socket"
  export KX_PG_USER="$KX_PG_OWNER"
  [ "$(id -u)" -eq 0 ] && chmod 711 "$KX_PG_SCRATCH"
  "$KX_PG_BIN/psql" -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "SELECT 1" >/dev/null ||
    { echo "the test server does not answer" >&2; return 1; }
  # Test databases are made from a template that has the spatial types already.
  "$KX_PG_BIN/psql" -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "CREATE DATABASE kx_template" >/dev/null &&
    "$KX_PG_BIN/psql" -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d kx_template -qAtc "CREATE EXTENSION postgis" >/dev/null ||
    { echo "PostGIS is missing on the test server" >&2; return 1; }
  echo "PostgreSQL test server at $KX_PG_SOCKET_DIR"
}
