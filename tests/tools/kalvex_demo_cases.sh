#!/bin/bash
# Runs the demo as a user would, on the built-in example and on a small case of each error, and
# checks what it says, what it leaves behind and that its input is untouched.
# Usage: kalvex_demo_cases.sh CASE DEMO STREETS_FOLDER
set -u
kind=$1 demo=$2 streets=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/cwd" "$scratch/tmp"
cp -r "$streets" "$scratch/streets"
shp="$scratch/streets/streets.shp"

fail() {
  echo "FAIL ($kind): $*"
  echo "--- output:"
  cat "$scratch/output"
  exit 1
}

# A point class of three street ends, in the streets' reference.
make_points() {
  (cd "$scratch/streets" && shpcreate points point && dbfcreate points -n id 5 0 &&
    for xy in "1 2" "3 4" "5 6"; do shpadd points $xy && dbfadd points 1; done) >/dev/null
  cp "$scratch/streets/streets.prj" "$scratch/streets/points.prj"
}

# A turn class of three rows over the street data: a turn between two streets where the first ends
# and the second starts, one naming a street that does not exist, and one naming two streets that
# do not meet. Turn rows name a shapefile class by its id, which comes from its name. $1 is the
# dbfcreate type of Edge1End (-s: text, -n: a number).
make_turns() {
  local ends h=2166136261 c end=Y end_field=(-s Edge1End 1)
  [ "${1:--s}" = -n ] && end=1 end_field=(-n Edge1End 1 0)
  ends=$(shpdump "$shp" | awk '/^Shape:/ { split($1, s, ":"); id = s[2]; n = 0; next }
    /^ +\(/ { gsub(/[(),]/, " "); if (++n == 1) { sx[id] = $1; sy[id] = $2 }; ex[id] = $1; ey[id] = $2 }
    END { for (p in ex) for (q in sx) if (p != q && ex[p] == sx[q] && ey[p] == sy[q]) {
            for (r in ex) if (r != p && sx[r] != sx[p] && sx[r] != ex[p] && ex[r] != sx[p] && ex[r] != ex[p]) {
              print p, q, r; exit } } }')
  for c in s t r e e t s; do h=$(( ((h ^ $(printf '%d' "'$c")) * 16777619) & 0xFFFFFFFF )); done
  local fcid=$(( -(h % 999999999) - 1 )) first second apart
  read -r first second apart <<< "$ends"
  (cd "$scratch/streets" && shpcreate turns arc &&
    dbfcreate turns "${end_field[@]}" -n Edge1FCID 10 0 -n Edge1FID 10 0 -n Edge1Pos 19 11 \
      -n Edge2FCID 10 0 -n Edge2FID 10 0 -n Edge2Pos 19 11 &&
    shpadd turns 1 2 3 4 && dbfadd turns $end "$fcid" "$first" 0.5 "$fcid" "$second" 0.5 &&
    shpadd turns 1 2 3 4 && dbfadd turns $end "$fcid" "$first" 0.5 "$fcid" 99999 0.5 &&
    shpadd turns 1 2 3 4 && dbfadd turns $end "$fcid" "$first" 0.5 "$fcid" "$apart" 0.5) >/dev/null
  cp "$scratch/streets/streets.prj" "$scratch/streets/turns.prj"
}

# A Length cost that takes a second or more over the streets (a long string searched per edge), so a
# signal surely meets the build while it writes the attributes; each edge's run stays within the
# script engine's step budget, which a search is charged against by the characters it reads.
slow_cost="[Shape] + 0 * ($(printf 'InStr(Space(4000000), "x") + %.0s' 1 2)0)"

# A database of its own on the test server, $db, dropped at exit; the case skips without a server.
make_server_db() {
  [ -n "${KX_PG_SOCKET_DIR:-}" ] || { echo "no test server: KX_PG_SOCKET_DIR is not set"; exit 77; }
  db="kx_demo_$$_$RANDOM"
  psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "CREATE DATABASE $db TEMPLATE kx_template" >/dev/null ||
    fail "cannot make a test database"
  trap 'psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null; rm -rf "$scratch"' EXIT
}

# The tables of the server test database $1.
server_tables() {
  psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$1" -qAtc \
    "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' ORDER BY 1"
}

# Three lines in longitude and latitude that meet at (0, 0): east along the equator, north along
# the meridian and west, with a text field Label.
wgs84='GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]'
make_geographic_lines() {
  (cd "$scratch/streets" && shpcreate lonlat arc && dbfcreate lonlat -s Label 10 &&
    for xy in "1 0" "0 1" "-1 0"; do shpadd lonlat 0 0 $xy && dbfadd lonlat "to $xy"; done) >/dev/null
  echo "$wgs84" > "$scratch/streets/lonlat.prj"
}

# A class of the given shape type with no features.
make_empty() {
  (cd "$scratch/streets" && shpcreate "$1" "$2" && dbfcreate "$1" -n id 5 0) >/dev/null
  cp "$scratch/streets/streets.prj" "$scratch/streets/$1.prj"
}

# What a failing case must say (on its FAILED line) and where the run goes; the signal sent to the
# run once its output has a line matching signal_at, and the ulimit it runs under.
counts="junctions=220 edges=293 turns=0"
expect_status=1 expected="" out="$scratch/out" args=() signal="" signal_at="^Loaded" limit=""
case $kind in
  example)  # no options: the built-in example, into a new folder under the current directory
    expect_status=0 out="" ;;
  example-own-data)  # a GeoPackage layer made by a first run, with junctions, both connectivity options:
    # junctions go only into the GeoPackage
    "$demo" --out "$scratch/first" --workspace gpkg > "$scratch/output" 2>&1 || fail "the first run failed"
    make_points
    before=$(md5sum "$scratch/first/network.gpkg")
    args=(--edges "$scratch/first/network.gpkg:streets" --junctions "$scratch/streets/points.shp"
          --connectivity any --cost "[Shape] / 5280")
    expect_status=0 ;;
  junctions-beside-shapefiles)
    make_points
    args=(--edges "$shp" --junctions "$scratch/streets/points.shp" --workspace shapefile)
    expected="kalvex_demo: --workspace shapefile takes one --edges and no --junctions" ;;
  export-network)  # the built network as plain junction and edge layers in both workspaces
    args=(--export-network) expect_status=0 ;;
  turns)  # a turn class: its good row becomes a turn in both workspaces, each bad row an error line
    make_turns
    args=(--edges "$shp" --turns "$scratch/streets/turns.shp")
    expect_status=0 ;;
  turns-numeric-end)  # Edge1End must be text: the class and the field are named
    make_turns -n
    args=(--edges "$shp" --turns "$scratch/streets/turns.shp")
    expected="The turn class turns is not one: its field Edge1End is" ;;
  example-server)  # the built-in example into a database of its own on the test server
    make_server_db
    args=(--workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
    expect_status=0 ;;
  hostile-name-server)  # an edge class whose name reads as SQL: one quoted name on the server, and
    # nothing in it runs (a table "roads" is there for the SQL to reach, and stays as it was)
    [ -n "${KX_PG_SOCKET_DIR:-}" ] || { echo "no test server: KX_PG_SOCKET_DIR is not set"; exit 77; }
    db="kx_demo_$$_$RANDOM"
    psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "CREATE DATABASE $db TEMPLATE kx_template" >/dev/null ||
      fail "cannot make a test database"
    trap 'psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null; rm -rf "$scratch"' EXIT
    psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$db" -qAtc 'CREATE TABLE roads ("FID" integer, seen integer);
      INSERT INTO roads VALUES (1, 0);
      CREATE FUNCTION seen() RETURNS boolean LANGUAGE sql AS $$UPDATE roads SET seen = 1; SELECT false$$' >/dev/null ||
      fail "cannot make the table roads"
    hostile="roads WHERE pg_sleep(1) IS NULL OR seen()"
    for f in "$scratch"/streets/streets.*; do cp "$f" "$scratch/streets/$hostile.${f##*.}"; done
    args=(--edges "$scratch/streets/$hostile.shp" --workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
    expect_status=0 ;;
  help)
    args=(--help) expect_status=0 ;;
  unknown-option)
    args=(--edge "$shp") expected="kalvex_demo: unknown option --edge" ;;
  bad-option-value)
    args=(--workspace both) expected="kalvex_demo: --workspace takes gpkg, shapefile or postgresql:CONNECTION, not both" ;;
  password-in-connection)  # refused before any connection, and the password shows nowhere
    args=(--workspace "postgresql:host=/nowhere dbname=kx user=kx password=hunter2")
    expected="kalvex_demo: --workspace postgresql: takes no password" ;;
  misspelt-password-key)  # a misspelt key is named, and its value shows nowhere
    args=(--workspace "postgresql:host=/nowhere dbname=kx user=kx passwd=hunter2")
    expected="not passwd" ;;
  missing-input)
    args=(--edges "$scratch/streets/nothere.shp") expected="$scratch/streets/nothere.shp" ;;
  cut-short-shp)
    truncate -s 12000 "$shp"
    args=(--edges "$shp") expected="$shp" ;;
  damaged-dbf)  # a .dbf that is not one: the class is named as damaged, not as missing
    head -c 2000 /dev/zero | tr '\0' 'x' > "${shp%.shp}.dbf"
    args=(--edges "$shp") expected="the shapefile cannot be opened: its .shp or .dbf file is damaged" ;;
  huge-prj)  # a .prj past the limit of a spatial reference's definition: refused before anything is copied
    head -c 70000 /dev/zero | tr '\0' ' ' >> "${shp%.shp}.prj"
    args=(--edges "$shp") expected="past the limit of 65536 bytes" ;;
  empty-lines)
    make_empty empty arc
    args=(--edges "$scratch/streets/empty.shp") expected="the line class is empty" ;;
  points-as-edges)
    make_points
    args=(--edges "$scratch/streets/points.shp") expected="it holds points, and lines are needed" ;;
  bad-name)
    for f in "$scratch"/streets/streets.*; do cp "$f" "$scratch/streets/it's.${f##*.}"; done
    args=(--edges "$scratch/streets/it's.shp") expected="The name is not allowed" ;;
  hostile-names|hostile-names-server)  # each class name is checked by every output workspace's rules before
    # anything is made: a refusal names the input, the name and the rule and leaves nothing; a name every
    # workspace takes builds a network
    long=$(printf 'a%.0s' $(seq 64)) cases=() listed="" db=""
    if [ "$kind" = hostile-names ]; then
      cases=("a.b|holds a dot" "x.shp|holds a dot" " lead|begins with a blank" "trail |ends with a blank"
             "KX_Kalvexs|system's own tables" "N_1_Desc|logical networks" "gpkg_x|GeoPackage's own" "q\"x|holds a quote"
             "$long|" "ÄÖÜ|")
    else
      [ -n "${KX_PG_SOCKET_DIR:-}" ] || { echo "no test server: KX_PG_SOCKET_DIR is not set"; exit 77; }
      db="kx_demo_$$_$RANDOM"
      sql() { psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$1" -qAtc "$2"; }
      sql postgres "CREATE DATABASE $db TEMPLATE kx_template" >/dev/null || fail "cannot make a test database"
      trap 'sql postgres "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null; rm -rf "$scratch"' EXIT
      cases=("a.b|holds a dot" " lead|begins with a blank" "KX_Kalvexs|system's own tables" "N_1_Desc|logical networks"
             "$long|longer than 63 bytes" "$(printf 'b%.0s' $(seq 46))|longer than 63 bytes" "pg_x|server's own" "ÄÖÜ|")
      args=(--workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
    fi
    mkdir "$scratch/names"
    for row in "${cases[@]}"; do
      name=${row%|*} rule=${row##*|} out="$scratch/out-names"
      for f in "$scratch"/streets/streets.*; do cp "$f" "$scratch/names/$name.${f##*.}"; done
      [ -n "$db" ] && listed=$(sql "$db" "SELECT tablename FROM pg_tables ORDER BY 1")
      (cd "$scratch/cwd" && TMPDIR="$scratch/tmp" exec "$demo" --edges "$scratch/names/$name.shp" "${args[@]}" --out "$out") \
        > "$scratch/output" 2>&1
      status=$?
      [ -z "$(ls -A "$scratch/tmp")" ] || fail "[$name] left files in TMPDIR"
      [ -z "$(ls -A "$scratch/cwd")" ] || fail "[$name] left files in the current directory"
      if [ -z "$rule" ]; then
        [ "$status" -eq 0 ] || fail "[$name] exit $status, expected 0"
        [[ $(tail -n 1 "$scratch/output") =~ ^junctions=[0-9]+\ edges=293\ turns=0$ ]] || fail "[$name] no network was built"
        echo "[$name] built: $(tail -n 1 "$scratch/output")"
        rm -rf "$out"
        continue
      fi
      [ "$status" -eq 1 ] || fail "[$name] exit $status, expected 1"
      grep "^FAILED" "$scratch/output" | grep -F -- "$scratch/names/$name.shp" | grep -F -- "named \"$name" |
        grep -qF -- "$rule" || fail "[$name] no message naming the input, the name and: $rule"
      [ ! -e "$out" ] || fail "[$name] the failed run left $out: $(ls -A "$out")"
      [ -z "$db" ] || [ "$(sql "$db" "SELECT tablename FROM pg_tables ORDER BY 1")" = "$listed" ] ||
        fail "[$name] the failed run wrote into the server database"
      grep "^FAILED" "$scratch/output"
    done
    exit 0 ;;
  same-name-twice)
    mkdir "$scratch/other" && cp "$scratch"/streets/* "$scratch/other/"
    args=(--edges "$shp" --edges "$scratch/other/streets.shp") expected="exists already" ;;
  output-not-empty)
    mkdir "$out" && echo keep > "$out/mine.txt"
    args=(--out "$out") expected="it exists and is not empty" ;;
  output-parent-missing)
    out="$scratch/no/such"
    args=(--out "$out") expected="$out" ;;
  bad-cost)  # into an empty folder of the user's: it stays, emptied
    mkdir "$out"
    args=(--out "$out" --cost "[NoSuchField]") expected="Field: NoSuchField (0x80042288: A field named in the expression" ;;
  interrupted)  # Ctrl-C as soon as the module is loaded: the job stops before it copies anything
    args=(--verbose) signal=INT expected="stopped with Ctrl-C (0x80004004" ;;
  terminated|hung-up)  # SIGTERM or SIGHUP while the build writes the GeoPackage: nothing of it stays
    [ "$kind" = terminated ] && signal=TERM || signal=HUP
    signal_at="^  Updating attributes"
    args=(--workspace gpkg --cost "$slow_cost") expected="stopped by SIG$signal (0x80004004" ;;
  killed)  # kill -9 while the build writes beside shapefiles: what stays is marked unfinished
    args=(--edges "$shp" --workspace shapefile --cost "$slow_cost" --out "$out")
    (cd "$scratch/cwd" && TMPDIR="$scratch/tmp" exec "$demo" "${args[@]}") > "$scratch/output" 2>&1 &
    pid=$!
    for _ in $(seq 3000); do grep -q "^  Updating attributes" "$scratch/output" && break; sleep 0.01; done
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    [ $? -eq 137 ] || fail "the job was not killed during its build"
    [ -f "$out/unfinished/shapefiles/streets.shp" ] || fail "the partial shapefile folder is not under unfinished/"
    [ ! -e "$out/shapefiles" ] || fail "the partial shapefile folder looks whole at $out/shapefiles"
    "$demo" --out "$out" > "$scratch/output" 2>&1 && fail "a second run took the unfinished folder"
    grep -q "^FAILED to use the output folder $out: .* left it unfinished" "$scratch/output" ||
      fail "a second run does not say the folder is unfinished"
    [ -e "$out/unfinished/shapefiles/streets.shp" ] || fail "the second run changed the unfinished folder"
    exit 0 ;;
  two-jobs-one-out)  # two jobs started together on one --out: one builds, the other says the folder is taken
    (cd "$scratch/cwd" && TMPDIR="$scratch/tmp" exec "$demo" --workspace gpkg --out "$out") > "$scratch/one" 2>&1 &
    one=$!
    (cd "$scratch/cwd" && TMPDIR="$scratch/tmp" exec "$demo" --workspace gpkg --out "$out") > "$scratch/two" 2>&1 &
    two=$!
    wait $one; first=$?
    wait $two; second=$?
    cat "$scratch/one" "$scratch/two" > "$scratch/output"
    [ $((first + second)) -eq 1 ] || fail "exits $first and $second: expected one success and one failure"
    grep -E "^FAILED to (use|make) the output folder $out: (another job is writing into it|it exists and is not empty)" \
      "$scratch/output" || fail "the losing job does not say the folder is taken"
    ! grep -q "^FAILED.*: Success$" "$scratch/output" || fail "a failure is reported as Success"
    [ -f "$out/network.gpkg" ] && [ ! -e "$out/unfinished" ] || fail "the winning job's output is not whole"
    exit 0 ;;
  cost-script-fails)  # the script's own reason reaches the message
    args=(--workspace gpkg --cost "[Shape] / 0") expected="OID = 1, EID = 96: Division by zero" ;;
  file-size-limit)  # ulimit -f: the write fails, is named as such, and nothing half-written stays
    limit="-f 100" expected="a file reached the file size limit of 102400 bytes (ulimit -f)" ;;
  disk-full)  # an output folder on a device that fills up
    mkdir "$scratch/small"
    mount -t tmpfs -o size=4m tmpfs "$scratch/small" 2>/dev/null || { echo "cannot mount a tmpfs here"; exit 77; }
    trap 'umount "$scratch/small"; rm -rf "$scratch"' EXIT
    head -c 3800000 /dev/zero > "$scratch/small/filler"
    out="$scratch/small/out" expected="no space left on the device" ;;
  out-of-memory)  # under memory limits from too small to enough: every run that loaded the module
    # builds, or says it ran out of memory, exits 1 and leaves nothing
    ! grep -q __asan_init "$demo" || { echo "the sanitizer build cannot run under a memory limit"; exit 77; }
    short=0
    for kib in $(seq 30000 2000 70000); do
      rm -rf "$out"
      { (ulimit -v "$kib" && cd "$scratch/cwd" && TMPDIR="$scratch/tmp" exec "$demo" --verbose --out "$out") > "$scratch/output" 2>&1; } 2>/dev/null
      status=$?
      grep -q "^Loaded" "$scratch/output" || continue
      [ $status -eq 0 ] && continue
      [ $status -eq 1 ] || fail "exit $status under $kib KiB"
      grep -E "^FAILED" "$scratch/output" | grep -qi "out of memory" || fail "under $kib KiB the failure does not say out of memory"
      [ ! -e "$out" ] || fail "under $kib KiB the failed run left $out: $(ls -A "$out")"
      short=$((short + 1))
    done
    [ $short -gt 0 ] || fail "no limit made the job run out of memory"
    grep -E "^junctions=" "$scratch/output" || fail "the largest limit did not let the job build"
    exit 0 ;;
  non-utf8-path)  # a folder whose name is not UTF-8: refused as such, not reported as missing
    bad=$'\xff'
    mkdir "$scratch/streets/$bad" && cp "$scratch"/streets/streets.* "$scratch/streets/$bad/"
    args=(--edges "$scratch/streets/$bad/streets.shp") expected="is not valid UTF-8" ;;
  null-shape)  # a GeoPackage line whose shape is NULL stays NULL in each copy
    command -v ogrinfo >/dev/null || { echo "no ogrinfo to make a NULL shape"; exit 77; }
    "$demo" --out "$scratch/first" --workspace gpkg > "$scratch/output" 2>&1 || fail "the first run failed"
    ogrinfo -q "$scratch/first/network.gpkg" -sql "UPDATE streets SET Shape = NULL WHERE fid = 5" >/dev/null 2>&1
    [ "$(sqlite3 "$scratch/first/network.gpkg" "SELECT count(*) FROM streets WHERE Shape IS NULL")" -eq 1 ] ||
      fail "cannot make the NULL shape"
    args=(--edges "$scratch/first/network.gpkg:streets") expect_status=0 ;;
  server-failed-job)  # on the server a failed job takes back all it made, a killed one too, and the
    # next run builds in the same database
    make_server_db
    server=(--workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
    # What any connection makes: the catalog tables, empty.
    "$demo" "${server[@]}" --out "$scratch/probe" --cost "[NoSuchField]" > "$scratch/output" 2>&1
    before=$(server_tables "$db")
    "$demo" "${server[@]}" --out "$out" --cost "[Shape] / 0" > "$scratch/output" 2>&1 && fail "the failing job succeeded"
    grep -q "^FAILED to build the network in .*Division by zero" "$scratch/output" || fail "the build did not fail"
    [ "$(server_tables "$db")" = "$before" ] || fail "the failed job left: $(comm -13 <(echo "$before") <(server_tables "$db"))"
    "$demo" "${server[@]}" --out "$out" --cost "$slow_cost" > "$scratch/output" 2>&1 &
    pid=$!
    for _ in $(seq 3000); do grep -q "^  Updating attributes" "$scratch/output" && break; sleep 0.01; done
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    for _ in $(seq 100); do [ "$(server_tables "$db")" = "$before" ] && break; sleep 0.1; done
    [ "$(server_tables "$db")" = "$before" ] || fail "the killed job left: $(comm -13 <(echo "$before") <(server_tables "$db"))"
    for t in KX_ObjectClasses KX_Kalvexs KX_FeatureDatasets; do
      [ "$(psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$db" -qAtc "SELECT count(*) FROM \"$t\"")" -eq 0 ] ||
        fail "the catalog table $t still lists what a failed job made"
    done
    rm -rf "$out"
    "$demo" "${server[@]}" --out "$out" > "$scratch/output" 2>&1 || fail "the next run failed"
    tail -n 1 "$scratch/output" | grep -q "^junctions=220 edges=293 " || fail "the next run did not build"
    exit 0 ;;
  dbf-counts-fewer)  # the .dbf's header counts 200 records of the 293 shapes: refused, not 200 edges
    printf '\xc8\x00\x00\x00' | dd of="${shp%.shp}.dbf" bs=1 seek=4 conv=notrunc status=none
    args=(--edges "$shp") expected="${shp%.shp}.dbf: its header counts 200 records, and the .shx 293" ;;
  dbf-counts-billions)  # a count of 2^31 - 1 records: refused at once, without a line per record
    printf '\xff\xff\xff\x7f' | dd of="${shp%.shp}.dbf" bs=1 seek=4 conv=notrunc status=none
    args=(--edges "$shp") expected="${shp%.shp}.dbf: its header counts 2147483647 records, and the .shx 293" ;;
  shp-no-parts)  # record 5 says it has no parts: its points would be read 4 bytes off
    at=$(( $(od -An -tu1 -j $((100 + 8 * 5)) -N4 "${shp%.shp}.shx" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }') * 2 + 44 ))
    printf '\x00\x00\x00\x00' | dd of="$shp" bs=1 seek="$at" conv=notrunc status=none
    args=(--edges "$shp") expected="$shp: record 5 cannot be read: its line of 2 points has 0 parts" ;;
  shx-offset-zero)  # an index entry that points into the header: refused, not a line dropped
    printf '\x00\x00\x00\x00' | dd of="${shp%.shp}.shx" bs=1 seek=$((100 + 8 * 7)) conv=notrunc status=none
    args=(--edges "$shp") expected="${shp%.shp}.shx: its record 7 starts at byte 0 of the .shp" ;;
  shx-missing)
    rm "${shp%.shp}.shx"
    args=(--edges "$shp") expected="${shp%.shp}.shx: the file is missing" ;;
  null-lines)  # a line class whose every shape is null builds no empty network
    (cd "$scratch/streets" && shpcreate nulls arc && dbfcreate nulls -n id 5 0 &&
      for id in 1 2 3; do shpadd nulls && dbfadd nulls "$id"; done) >/dev/null
    args=(--edges "$scratch/streets/nulls.shp") expected="$scratch/streets/nulls.shp: every one of its 3 lines is null or empty" ;;
  server-keeps-reference)  # a Web Mercator input keeps its spatial reference on the server, the
    # system junction class too: no geometry column of SRID 0
    command -v ogr2ogr >/dev/null || { echo "no ogr2ogr to reproject the streets"; exit 77; }
    make_server_db
    ogr2ogr -q -t_srs EPSG:3857 "$scratch/streets/mercator.shp" "$shp" || fail "cannot reproject the streets"
    args=(--edges "$scratch/streets/mercator.shp" --workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
    expect_status=0 ;;
  reader-holds-gpkg)  # another program reads the GeoPackage while the job writes it, each read
    # holding the file for half a second: the job waits for it and builds
    command -v sqlite3 >/dev/null || { echo "no sqlite3 to read the GeoPackage"; exit 77; }
    args=(--workspace gpkg --cost "$slow_cost")
    (file="$out/unfinished/network.gpkg"
      for _ in $(seq 3000); do [ -f "$file" ] && break; sleep 0.01; done
      while [ -f "$file" ]; do
        printf 'BEGIN;\nSELECT count(*) FROM sqlite_master;\n.shell sleep 0.5\nCOMMIT;\n' | sqlite3 "$file" >/dev/null 2>&1
        echo held >> "$scratch/holds"
      done) &
    expect_status=0 ;;
  verbosity)  # the registration only with --verbose; --quiet prints the counts lines alone
    for row in "|" "--verbose|^35 of 35 classes created$" "--quiet|"; do
      flag=${row%%|*} shown=${row#*|}
      rm -rf "$out"
      "$demo" $flag --out "$out" > "$scratch/output" 2>&1 || fail "[$flag] exit $?"
      if [ -n "$shown" ]; then
        grep -q "$shown" "$scratch/output" && grep -q "^Registration written under" "$scratch/output" ||
          fail "[$flag] no class listing or registration"
      else
        ! grep -qE "^(Loaded|DllRegisterServer|Registration written|ulvoVantrel)" "$scratch/output" ||
          fail "[${flag:-no option}] the registration is printed"
      fi
      if [ "$flag" = --quiet ]; then
        [ "$(cat "$scratch/output")" = "$(printf '%s\n' "gpkg: $counts" "shapefile: $counts" "$counts")" ] ||
          fail "[--quiet] more than the counts lines"
      else
        grep -q "^Built streets_Network in the GeoPackage" "$scratch/output" || fail "[${flag:-no option}] no GIS steps"
      fi
    done
    "$demo" --verbose --quiet > "$scratch/output" 2>&1 && fail "--verbose with --quiet was taken"
    grep -q "^kalvex_demo: --verbose and --quiet exclude each other$" "$scratch/output" || fail "--verbose with --quiet not refused"
    exit 0 ;;
  counts-differ)  # turn rows that name their streets by an id only the shapefile copy has: the two
    # workspaces count different turns, each has its counts line, and the job says so and fails
    "$demo" --out "$scratch/first" --workspace gpkg > "$scratch/output" 2>&1 || fail "the first run failed"
    make_turns
    "$demo" --edges "$scratch/first/network.gpkg:streets" --turns "$scratch/streets/turns.shp" --out "$out" \
      > "$scratch/output" 2>&1 && fail "differing networks gave exit 0"
    grep -qE "^gpkg: junctions=220 edges=293 turns=0$" "$scratch/output" &&
      grep -qE "^shapefile: junctions=220 edges=293 turns=1$" "$scratch/output" || fail "no counts line per workspace"
    grep -q "^FAILED: the workspaces' networks differ" "$scratch/output" || fail "the difference is not named"
    ! grep -q "^junctions=" "$scratch/output" || fail "a last counts line claims agreement"
    cat "$scratch/output" | tail -n 4
    exit 0 ;;
  messages)  # each mistake in the input is named, with the class it is in, before anything is copied
    make_points
    mkdir "$scratch/lonlat"
    cp "$scratch"/streets/points.* "$scratch/lonlat/" && echo "$wgs84" > "$scratch/lonlat/points.prj"
    make_geographic_lines
    rows=(
      "--junctions $shp|FAILED to open the junction class $shp: it holds lines, and points are needed"
      "--junctions $scratch/lonlat/points.shp|FAILED to use the junction class $scratch/lonlat/points.shp: it is in GCS_WGS_1984, the edge class $shp in NAD_1983_StatePlane_Arizona_Central_FIPS_0202_Feet"
      "--cost [Label] --edges $scratch/streets/lonlat.shp|FAILED to use --cost [Label] over the edge class $scratch/streets/lonlat.shp: its field Label holds text, and a cost must be numeric"
      "--cost [Shape]_+|with --cost [Shape] +: Attribute: Length, Source: streets (along), Evaluator: Field, Expected expression"
    )
    for row in "${rows[@]}"; do
      read -ra given <<< "${row%%|*}"
      given=("${given[@]//_/ }")
      [[ " ${given[*]} " == *" --edges "* ]] || given+=(--edges "$shp")
      rm -rf "$out"
      (cd "$scratch/cwd" && exec "$demo" "${given[@]}" --out "$out") > "$scratch/output" 2>&1 && fail "[${given[*]}] exit 0"
      grep -qF -- "${row#*|}" "$scratch/output" || fail "[${given[*]}] no message: ${row#*|}"
      ! grep -q "FT_" "$scratch/output" || fail "[${given[*]}] an internal source name is printed"
      [[ ${given[*]} == *"[Shape] +"* ]] || ! grep -q "copied" "$scratch/output" || fail "[${given[*]}] copied before the check"
      [ ! -e "$out" ] || fail "[${given[*]}] the failed run left $out"
      grep "^FAILED" "$scratch/output"
    done
    exit 0 ;;
  tolerance)  # two line ends 0.0003 feet apart: apart under the default snapping tolerance (0.0002) and
    # under a smaller --tolerance, one junction under a larger one, in both workspaces; the build says which
    (cd "$scratch/streets" && shpcreate gap arc && dbfcreate gap -n id 5 0 &&
      shpadd gap 0 0 100 0 && dbfadd gap 1 && shpadd gap 100.0003 0 200 0 && dbfadd gap 2) >/dev/null
    cp "$scratch/streets/streets.prj" "$scratch/streets/gap.prj"
    for row in "|0.0002|4" "--tolerance 0.0001|0.0001|4" "--tolerance 0.001|0.001|3" "--tolerance 1e-3|0.001|3"; do
      read -ra given <<< "${row%%|*}"
      rest=${row#*|} shown=${rest%|*} junctions=${rest#*|}
      rm -rf "$out"
      "$demo" --edges "$scratch/streets/gap.shp" "${given[@]}" --out "$out" > "$scratch/output" 2>&1 || fail "[${given[*]}] exit $?"
      for where in GeoPackage "shapefile folder"; do
        grep -q "^Snapping tolerance in the $where: $shown feet " "$scratch/output" ||
          fail "[${given[*]}] the $where does not say it snaps at $shown"
      done
      [ "$(tail -n 1 "$scratch/output")" = "junctions=$junctions edges=2 turns=0" ] ||
        fail "[${given[*]}] expected $junctions junctions: $(tail -n 1 "$scratch/output")"
    done
    [ "$(sqlite3 "$out/network.gpkg" "SELECT xy_tolerance FROM KX_FeatureDatasets WHERE Name = 'Transport'")" = 0.001 ] ||
      fail "the feature dataset does not keep the XY tolerance"
    for bad in 0 -1 abc 1e999; do
      "$demo" --tolerance "$bad" > "$scratch/output" 2>&1 && fail "--tolerance $bad was taken"
      grep -q "^kalvex_demo: --tolerance takes a distance above 0 in the data's units, not $bad$" "$scratch/output" ||
        fail "--tolerance $bad is not refused in words"
    done
    exit 0 ;;
  name)  # --name names the feature dataset, the network and the copies
    args=(--name Roads --workspace gpkg) expect_status=0 ;;
  name-server)  # a second network in one server database needs --name: the clash names what exists and
    # the option; a database without PostGIS is refused with the statement that adds it, and left as it was
    make_server_db
    server=(--workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
    "$demo" "${server[@]}" --out "$scratch/first" > "$scratch/output" 2>&1 || fail "the first run failed"
    "$demo" "${server[@]}" --out "$out" > "$scratch/output" 2>&1 && fail "a second network of the same name was made"
    grep -q "^FAILED to create the feature dataset in .*: a feature dataset named Transport exists there already.*--name NAME" \
      "$scratch/output" || fail "the clash does not name what exists and --name"
    [ ! -e "$out" ] || fail "the failed run left $out"
    "$demo" "${server[@]}" --name Second --out "$out" > "$scratch/output" 2>&1 || fail "a second network under --name failed"
    grep -q "^Reopened .* and found Kalvex Second_Network by name$" "$scratch/output" &&
      [ "$(tail -n 1 "$scratch/output")" = "$counts" ] || fail "the second network was not built under its name"
    bare="${db}_bare"
    psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "CREATE DATABASE $bare TEMPLATE template0" >/dev/null
    rm -rf "$out"
    "$demo" --workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$bare" --out "$out" > "$scratch/output" 2>&1 &&
      fail "a database without PostGIS was used"
    extensions=$(psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$bare" -qAtc "SELECT count(*) FROM pg_extension WHERE extname = 'postgis'")
    tables=$(server_tables "$bare")
    psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "DROP DATABASE $bare WITH (FORCE)" >/dev/null
    grep -q "^FAILED to use the server database .*: it has no PostGIS.*CREATE EXTENSION postgis;$" "$scratch/output" ||
      fail "the refusal does not give the statement that adds PostGIS"
    [ "$extensions" -eq 0 ] && [ -z "$tables" ] || fail "the refused database was changed"
    grep "^FAILED" "$scratch/output"
    exit 0 ;;
  geographic-length)  # on longitude and latitude the Length is geodesic, in meters, and the unit is printed
    make_geographic_lines
    args=(--edges "$scratch/streets/lonlat.shp") expect_status=0 ;;
  run-demo-script)  # run_demo.sh installs only the job's packages, and skips the install and the build
    # when nothing is missing or changed; the package tools and CMake are stand-ins that log their calls
    src=$(cd "$(dirname "$0")/../.." && pwd)
    root="$scratch/root" bin="$scratch/bin" log="$scratch/calls"
    mkdir -p "$root/scripts" "$root/tools" "$bin"
    cp "$src/scripts/run_demo.sh" "$src/scripts/install_packages.sh" "$root/scripts/"
    echo "int main() {}" > "$root/tools/main.cpp"
    printf '#!/bin/sh\necho "$(basename "$0") $*" >> "%s"\n' "$log" > "$bin/log-call"
    for tool in apt-get sudo; do cp "$bin/log-call" "$bin/$tool"; done
    # cmake -B makes the build folder, cmake --build the job: a script that prints its arguments.
    cat > "$bin/cmake" <<EOF
#!/bin/bash
echo "cmake \$*" >> "$log"
if [ "\$1" = --build ]; then
  mkdir -p "\$2/tools" && printf '#!/bin/sh\\necho demo "\$@"\\n' > "\$2/tools/kalvex_demo" && chmod +x "\$2/tools/kalvex_demo"
else
  while [ \$# -gt 0 ]; do [ "\$1" = -B ] && mkdir -p "\$2"; shift; done
fi
EOF
    # dpkg-query knows only what $scratch/installed lists.
    printf '#!/bin/sh\nshift 2\nfor p; do grep -qx "$p" "%s" && echo "$p install ok installed"; done; exit 0\n' \
      "$scratch/installed" > "$bin/dpkg-query"
    chmod +x "$bin"/*
    : > "$scratch/installed"
    # The sources dated back a minute, and the last build half a minute (below), so that what is
    # written later is newer than that build whatever the clock's grain.
    find "$root" -exec touch -d "@$(( $(date +%s) - 60 ))" {} +
    (cd "$root" && git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -qm t) || fail "no git"
    run() { : > "$log"; PATH="$bin:$PATH" bash "$root/scripts/run_demo.sh" "$@" > "$scratch/output" 2>&1 || fail "exit $?"; }
    run --help
    grep -q "^demo --help$" "$scratch/output" || fail "the job was not run with its options"
    installed=$(grep "^apt-get install" "$log")
    for p in cmake g++ libsqlite3-dev libproj-dev libshp-dev libpugixml-dev libpq-dev; do
      [[ " $installed " == *" $p "* ]] || fail "the demo does not install $p: $installed"
    done
    for p in postgresql postgresql-15-postgis-3 clang-14 googletest libgtest-dev libbenchmark-dev; do
      [[ " $installed " != *" $p "* ]] || fail "the demo installs $p, which only the tests need"
    done
    grep -q "^cmake -S .*-DKX_TESTS=OFF" "$log" && grep -q "^cmake --build" "$log" || fail "the first run did not build"
    echo "$installed" | tr ' ' '\n' | sed -n '/^-qq$/,$p' | tail -n +2 > "$scratch/installed"
    run --help
    [ ! -s "$log" ] || fail "a run with nothing missing or changed installed or built: $(cat "$log")"
    touch -d "@$(( $(date +%s) - 30 ))" "$root/build-demo/.built-sources"
    mkdir "$root/my-network" && echo x > "$root/my-network/out.txt"
    run
    [ ! -s "$log" ] || fail "an output folder in the tree made the job build again"
    echo "// changed" >> "$root/tools/main.cpp"
    run
    grep -q "^cmake --build" "$log" && ! grep -q "^apt-get" "$log" || fail "a changed source did not build, or installed again"
    run
    [ ! -s "$log" ] || fail "the build after the change did not count as up to date"
    exit 0 ;;
  *)
    echo "unknown case $kind"
    exit 2 ;;
esac
[ -n "$out" ] && [ "$kind" != help ] && [[ $expected != kalvex_demo:* ]] &&
  ! printf '%s\n' "${args[@]}" | grep -qx -- --out && args+=(--out "$out")

sums_before=$(cd "$scratch/streets" && md5sum -- * | sort)
(cd "$scratch/cwd" && { [ -z "$limit" ] || ulimit $limit; } && TMPDIR="$scratch/tmp" exec "$demo" "${args[@]}") \
  > "$scratch/output" 2>&1 &
pid=$!
if [ -n "$signal" ]; then
  for _ in $(seq 3000); do grep -q "$signal_at" "$scratch/output" && break; sleep 0.01; done
  kill -"$signal" "$pid"
fi
wait "$pid"
status=$?
sums_after=$(cd "$scratch/streets" && md5sum -- * | sort)

[ "$status" -eq "$expect_status" ] || fail "exit $status, expected $expect_status"
[ "$sums_before" = "$sums_after" ] || fail "the input folder changed"
[ -z "$(ls -A "$scratch/tmp")" ] || fail "files were left in TMPDIR: $(ls -A "$scratch/tmp")"

if [ "$expect_status" -ne 0 ]; then
  grep -E "^(FAILED|kalvex_demo:)" "$scratch/output" | grep -qF -- "$expected" || fail "no message naming $expected"
  [ -z "$(ls -A "$scratch/cwd")" ] || fail "the failed run left $(ls -A "$scratch/cwd") in the current directory"
  case $kind in
    output-not-empty) [ "$(ls -A "$out")" = mine.txt ] || fail "the user's folder changed: $(ls -A "$out")" ;;
    bad-cost) [ -d "$out" ] && [ -z "$(ls -A "$out")" ] || fail "the user's empty folder was not left empty" ;;
    *) [ ! -e "$out" ] || fail "the failed run left $out: $(ls -A "$out")" ;;
  esac
  ! grep -q hunter2 "$scratch/output" || fail "the password was printed"
  grep -E "^(FAILED|kalvex_demo:)" "$scratch/output"
  exit 0
fi

case $kind in
  help)
    grep -q -- "--edges PATH" "$scratch/output" || fail "no usage text"
    [ -z "$(ls -A "$scratch/cwd")" ] || fail "--help made $(ls -A "$scratch/cwd")"
    exit 0 ;;
  example)
    made=$(ls -A "$scratch/cwd")
    [[ $made == kalvex-demo-* ]] && [ "$(echo "$made" | wc -l)" -eq 1 ] || fail "expected one new folder, got: $made"
    out="$scratch/cwd/$made"
    grep -qF "Output folder: $out" "$scratch/output" || fail "the output folder's path is not printed"
    [ -f "$out/network.gpkg" ] && [ -f "$out/shapefiles/streets.shp" ] || fail "a workspace is missing in $out"
    [ "$(grep -c "copied 293 of 293 features" "$scratch/output")" -eq 2 ] || fail "not every street was copied"
    if command -v ogrinfo >/dev/null; then
      ogrinfo -ro -so "$out/network.gpkg" streets | grep -q "Feature Count: 293" || fail "ogrinfo cannot read the GeoPackage"
      ogrinfo -ro -so "$out/shapefiles" streets | grep -q "Feature Count: 293" || fail "ogrinfo cannot read the shapefiles"
    fi ;;
  server-keeps-reference)
    # Both classes (the copy and the system junctions), each with a reference the server knows as Mercator.
    kept=$(psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$db" -qAtc "SELECT count(*) FROM geometry_columns g
      JOIN spatial_ref_sys s USING (srid) WHERE g.srid <> 0 AND s.srtext LIKE '%Mercator%'")
    [ "$kept" = 2 ] || fail "a geometry column lost the input's spatial reference: $(psql -h "$KX_PG_SOCKET_DIR" \
      -U "$KX_PG_USER" -d "$db" -qAtc "SELECT f_table_name, srid FROM geometry_columns")" ;;
  reader-holds-gpkg)
    [ -s "$scratch/holds" ] || fail "the reader never held the GeoPackage"
    echo "the reader held the GeoPackage $(wc -l < "$scratch/holds") times" ;;
  example-server)
    grep -q "^Connected to server database" "$scratch/output" || fail "the server database was not used"
    [ ! -e "$out/network.gpkg" ] && [ ! -e "$out/shapefiles" ] || fail "expected only the server database" ;;
  hostile-name-server)
    grep -q "^Connected to server database" "$scratch/output" || fail "the server database was not used"
    grep -qF "copied 293 of 293 features of $scratch/streets/$hostile.shp as $hostile" "$scratch/output" ||
      fail "the class was not copied under its own name"
    [ "$(psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d "$db" -qAtc "SELECT seen FROM roads")" = 0 ] ||
      fail "the SQL in the class's name ran on the server"
    ! grep -qE "^  edge [0-9]+ .*: Length 0\.000$" "$scratch/output" ||
      fail "edges were left without their Length" ;;
  example-own-data)
    [ "$(md5sum "$scratch/first/network.gpkg")" = "$before" ] || fail "the input GeoPackage changed"
    [ -f "$out/network.gpkg" ] && [ ! -e "$out/shapefiles" ] || fail "expected only the GeoPackage"
    grep -q "^No shapefile folder is made: a Kalvex beside shapefiles takes one edge class" "$scratch/output" ||
      fail "no line says why the shapefile folder was not made"
    [ ! -e "$out/staging" ] || fail "the staging copy of the input was left behind"
    grep -q "copied 3 of 3 features of $scratch/streets/points.shp" "$scratch/output" || fail "the junctions were not copied" ;;
  null-shape)
    [ "$(sqlite3 "$out/network.gpkg" "SELECT count(*) FROM streets WHERE Shape IS NULL")" -eq 1 ] ||
      fail "the GeoPackage copy does not keep the NULL shape as NULL"
    shpdump "$out/shapefiles/streets.shp" | grep -q "^Shape:4 (NullShape)" ||
      fail "the shapefile copy does not keep the NULL shape as a null shape"
    [[ $(tail -n 1 "$scratch/output") == *" edges=292 "* ]] || fail "the NULL shape became an edge" ;;
  turns)
    for where in GeoPackage "shapefile folder"; do
      grep -q "^Built streets_Network in the $where: [0-9]* junctions, [0-9]* edges, 1 turns$" "$scratch/output" ||
        fail "the good turn row is not the one turn in the $where"
    done
    [ "$(ls "$out"/logs/*/BuildErrors.txt | wc -l)" -eq 2 ] || fail "not both builds wrote BuildErrors.txt"
    for log in "$out"/logs/*/BuildErrors.txt; do
      [ "$(grep -c "^SourceName: turns, ObjectID: [0-9]*, Cannot find edge element" "$log")" -eq 1 ] ||
        fail "$log does not have one line for the row naming a missing street"
      [ "$(grep -c "^SourceName: turns, ObjectID: [0-9]*, Cannot find at junction" "$log")" -eq 1 ] ||
        fail "$log does not have one line for the row naming streets that do not meet"
    done
    # The job prints each build's rejections by the input's feature ids: the same in both workspaces,
    # and those of the shapefile copy, which numbers its rows as the input shapefile does.
    [ "$(grep -c "^Rejected by the build: 2 features of turns" "$scratch/output")" -eq 2 ] ||
      fail "the rejected turn rows are not counted for each build"
    shown=$(grep -A2 "^Rejected by the build: 2 features of turns" "$scratch/output" | grep "^  feature" | sort)
    [ "$(echo "$shown" | uniq | wc -l)" -eq 2 ] && [ "$(echo "$shown" | wc -l)" -eq 4 ] ||
      fail "the two workspaces name the rejected rows differently: $shown"
    sed -E 's/^SourceName: turns, ObjectID: ([0-9]+), (.*)$/  feature \1: \2/' "$out/logs/shapefiles/BuildErrors.txt" |
      sort | diff - <(echo "$shown" | uniq) >/dev/null || fail "the rejections do not carry the input's feature ids" ;;
  name)
    "$demo" --name "a.b" --out "$scratch/bad-name" > "$scratch/bad" 2>&1 && fail "--name a.b was taken"
    grep -q "^FAILED to use --name a.b for the feature dataset and the network in the GeoPackage: .*named \"a.b\"" "$scratch/bad" &&
      [ ! -e "$scratch/bad-name" ] || fail "a --name the workspace refuses is not named, or left output: $(cat "$scratch/bad")"
    grep -q "^Created GeoPackage .* with feature dataset Roads$" "$scratch/output" &&
      grep -q "^Built Roads_Network in the GeoPackage: " "$scratch/output" &&
      grep -q "copied 293 of 293 features of .* as Roads_streets$" "$scratch/output" ||
      fail "the feature dataset, the network or the copy is not named after --name" ;;
  geographic-length)
    grep -q "^Length: \[Shape\], in meters, measured on the ellipsoid (geodesic): the data is geographic$" "$scratch/output" ||
      fail "the Length's unit is not printed"
    # One degree along the equator and along the meridian on the WGS 84 ellipsoid.
    grep -qE "^  edge [0-9]+ \(lonlat feature [0-9]+\) along .*: Length 111319\.49[0-9]$" "$scratch/output" &&
      grep -qE "^  edge [0-9]+ \(lonlat feature [0-9]+\) along .*: Length 110574\.38[0-9]$" "$scratch/output" ||
      fail "the lengths are not geodesic meters" ;;
  export-network)
    grep -q "^Exported the network to the GeoPackage: 220 junctions in streets_Network_export_junctions, 293 edges" \
      "$scratch/output" && grep -q "^Exported the network to the shapefile folder: 220 junctions" "$scratch/output" ||
      fail "the export is not reported for both workspaces"
    command -v ogrinfo >/dev/null || { echo "no ogrinfo to read the export"; exit 0; }
    sql() { ogrinfo -ro "$1" -sql "$2" 2>/dev/null | sed -n 's/^  [^=]* = //p'; }
    j=streets_Network_export_junctions e=streets_Network_export_edges
    # Each edge runs from its from-junction's point to its to-junction's along its source street's
    # line, with the Length the network gives it; each junction's source feature exists.
    [ "$(sql "$out/network.gpkg" "SELECT count(*) FROM $e x JOIN $j a ON a.EID = x.FromJunc JOIN $j b ON b.EID = x.ToJunc
          JOIN streets s ON s.fid = x.SourceOID WHERE x.SourceName = 'streets' AND x.FromPos = 0 AND x.ToPos = 1
          AND ST_Distance(ST_StartPoint(x.Shape), a.Shape) < 0.001 AND ST_Distance(ST_EndPoint(x.Shape), b.Shape) < 0.001
          AND ST_Equals(x.Shape, s.Shape) AND x.Length > 0")" -eq 293 ] || fail "the exported edges do not match the network"
    [ "$(sql "$out/network.gpkg" "SELECT count(DISTINCT x.EID) FROM $j x JOIN streets_Network_Junctions s ON s.OBJECTID = x.SourceOID
          WHERE x.SourceName = 'streets_Network_Junctions' AND ST_Equals(x.Shape, s.SHAPE)")" -eq 220 ] ||
      fail "the exported junctions do not match the network's junction class"
    for layer in $j $e; do
      ogrinfo -ro -so "$out/shapefiles" $layer | grep -q "Feature Count: $([ $layer = $j ] && echo 220 || echo 293)" ||
        fail "the shapefile folder has no $layer"
    done
    fl=$(grep -m1 "^  edge .* against to junction" "$scratch/output")
    [[ $fl =~ ^\ \ edge\ ([0-9]+)\ .*to\ junction\ ([0-9]+) ]] &&
      [ "$(sql "$out/network.gpkg" "SELECT count(*) FROM $e WHERE EID = ${BASH_REMATCH[1]} AND FromJunc = ${BASH_REMATCH[2]}")" -eq 1 ] ||
      fail "the forward star printed does not match the export: $fl" ;;
esac
grep -q "Validation in .*: valid" "$scratch/output" || fail "the definition was not validated"
made=$(grep -c "^Created Kalvex .* through its extension" "$scratch/output")
found=$(grep -c "^Reopened .* and found Kalvex .* by name" "$scratch/output")
[ "$made" -ge 1 ] && [ "$found" -eq "$made" ] || fail "$made Kalvexes created, $found found by name after a reopen"
last=$(tail -n 1 "$scratch/output")
built=$(grep -c "^Built .*: [0-9]* junctions, [0-9]* edges, [0-9]* turns$" "$scratch/output")
if grep -q "the network build is not available" "$scratch/output"; then
  [ "$built" -eq 0 ] || fail "a build is claimed beside one said not to be available"
  [[ $last != junctions=* ]] || fail "the last line claims counts of a network not built"
else
  [ "$built" -eq "$made" ] || fail "$made Kalvexes created, $built built"
  [[ $last =~ ^junctions=([0-9]+)\ edges=([0-9]+)\ turns=([0-9]+)$ ]] || fail "the last line is not the counts: $last"
  counts="${BASH_REMATCH[1]} junctions, ${BASH_REMATCH[2]} edges, ${BASH_REMATCH[3]} turns"
  [ "$(grep -cE "^(gpkg|shapefile|server): $last$" "$scratch/output")" -eq "$built" ] ||
    fail "not one counts line per workspace built"
  # Every build counts what the last line says, and so does the Kalvex found again after its reopen.
  [ "$(grep -c "^Built .*: $counts$" "$scratch/output")" -eq "$built" ] || fail "the builds' counts differ from: $last"
  [ "$(grep -c "^After the reopen: $counts; built at [0-9-]* [0-9:]* UTC$" "$scratch/output")" -eq "$built" ] ||
    fail "the counts read back after the reopen differ from the build's, or no build time was stored"
  # Every element printed is named by its source class and feature id beside its element id.
  [ "$(grep -c "^Forward star of junction [0-9]* (.* feature [0-9]*) at .*: [1-9][0-9]* adjacent edges$" \
        "$scratch/output")" -eq "$built" ] || fail "no forward star"
  grep -qE "^  edge [0-9]+ \(.+ feature [0-9]+\) (along|against) to junction [0-9]+ \(.+ feature [0-9]+\): Length [0-9]+\.[0-9]+$" \
    "$scratch/output" || fail "no adjacent edge with its source feature and Length"
  [ "$(grep -c "^Queried the whole network: the forward stars of [0-9]* junctions" "$scratch/output")" -eq "$built" ] ||
    fail "the whole network was not queried"
  [ "$(grep -c "^Build time: [0-9.]* s$" "$scratch/output")" -eq "$built" ] || fail "no build time"
  for log in Build.txt BuildErrors.txt Attributes.txt; do
    paths=$(grep -oE "^  $log +/[^ ]+" "$scratch/output" | awk '{print $2}')
    [ "$(echo "$paths" | grep -c .)" -eq "$built" ] || fail "the path of $log is not printed for every build"
    for path in $paths; do
      [[ $path == "$out"/logs/* ]] && [ -f "$path" ] || fail "$log is not at $path in the output folder"
    done
  done
fi
tail -n 3 "$scratch/output"
