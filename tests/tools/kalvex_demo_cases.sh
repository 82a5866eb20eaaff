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

# A turn class of two rows over the street data: a turn between two streets where the first ends
# and the second starts, and one naming a street that does not exist. Turn rows name a shapefile
# class by its id, which comes from its name.
make_turns() {
  local pair h=2166136261 c
  pair=$(shpdump "$shp" | awk '/^Shape:/ { split($1, s, ":"); id = s[2]; n = 0; next }
    /^ +\(/ { gsub(/[(),]/, " "); if (++n == 1) { sx[id] = $1; sy[id] = $2 }; ex[id] = $1; ey[id] = $2 }
    END { for (p in ex) for (q in sx) if (p != q && ex[p] == sx[q] && ey[p] == sy[q]) { print p, q; exit } }')
  for c in s t r e e t s; do h=$(( ((h ^ $(printf '%d' "'$c")) * 16777619) & 0xFFFFFFFF )); done
  local fcid=$(( -(h % 999999999) - 1 )) first=${pair% *} second=${pair#* }
  (cd "$scratch/streets" && shpcreate turns arc &&
    dbfcreate turns -s Edge1End 1 -n Edge1FCID 10 0 -n Edge1FID 10 0 -n Edge1Pos 19 11 \
      -n Edge2FCID 10 0 -n Edge2FID 10 0 -n Edge2Pos 19 11 &&
    shpadd turns 1 2 3 4 && dbfadd turns Y "$fcid" "$first" 0.5 "$fcid" "$second" 0.5 &&
    shpadd turns 1 2 3 4 && dbfadd turns Y "$fcid" "$first" 0.5 "$fcid" 99999 0.5) >/dev/null
  cp "$scratch/streets/streets.prj" "$scratch/streets/turns.prj"
}

# A class of the given shape type with no features.
make_empty() {
  (cd "$scratch/streets" && shpcreate "$1" "$2" && dbfcreate "$1" -n id 5 0) >/dev/null
  cp "$scratch/streets/streets.prj" "$scratch/streets/$1.prj"
}

# What a failing case must say (on its FAILED line) and where the run goes.
expect_status=1 expected="" out="$scratch/out" args=()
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
  turns)  # a turn class: its good row becomes a turn in both workspaces, its bad row an error line
    make_turns
    args=(--edges "$shp" --turns "$scratch/streets/turns.shp")
    expect_status=0 ;;
  example-server)  # the built-in example into a database of its own on the test server
    [ -n "${KX_PG_SOCKET_DIR:-}" ] || { echo "no test server: KX_PG_SOCKET_DIR is not set"; exit 77; }
    db="kx_demo_$$_$RANDOM"
    psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "CREATE DATABASE $db TEMPLATE kx_template" >/dev/null ||
      fail "cannot make a test database"
    trap 'psql -h "$KX_PG_SOCKET_DIR" -U "$KX_PG_USER" -d postgres -qAtc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null; rm -rf "$scratch"' EXIT
    args=(--workspace "postgresql:host=$KX_PG_SOCKET_DIR user=$KX_PG_USER dbname=$db")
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
  missing-input)
    args=(--edges "$scratch/streets/nothere.shp") expected="$scratch/streets/nothere.shp" ;;
  cut-short-shp)
    truncate -s 12000 "$shp"
    args=(--edges "$shp") expected="$shp" ;;
  damaged-dbf)  # a .dbf that is not one: the class is named as damaged, not as missing
    head -c 2000 /dev/zero | tr '\0' 'x' > "${shp%.shp}.dbf"
    args=(--edges "$shp") expected="the shapefile cannot be opened: its .shp or .dbf file is damaged" ;;
  empty-lines)
    make_empty empty arc
    args=(--edges "$scratch/streets/empty.shp") expected="the line class is empty" ;;
  points-as-edges)
    make_points
    args=(--edges "$scratch/streets/points.shp") expected="it holds points, and lines are needed" ;;
  bad-name)
    for f in "$scratch"/streets/streets.*; do cp "$f" "$scratch/streets/it's.${f##*.}"; done
    args=(--edges "$scratch/streets/it's.shp") expected="The name is not allowed" ;;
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
    expected="stopped with Ctrl-C (0x80004004" ;;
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
  *)
    echo "unknown case $kind"
    exit 2 ;;
esac
[ -n "$out" ] && [ "$kind" != help ] && [[ $expected != kalvex_demo:* ]] &&
  ! printf '%s\n' "${args[@]}" | grep -qx -- --out && args+=(--out "$out")

sums_before=$(cd "$scratch/streets" && md5sum * | sort)
(cd "$scratch/cwd" && TMPDIR="$scratch/tmp" exec "$demo" "${args[@]}") > "$scratch/output" 2>&1 &
pid=$!
if [ "$kind" = interrupted ]; then
  for _ in $(seq 3000); do grep -q "^Loaded" "$scratch/output" && break; sleep 0.01; done
  kill -INT "$pid"
fi
wait "$pid"
status=$?
sums_after=$(cd "$scratch/streets" && md5sum * | sort)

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
  example-server)
    grep -q "^Connected to server database" "$scratch/output" || fail "the server database was not used"
    [ ! -e "$out/network.gpkg" ] && [ ! -e "$out/shapefiles" ] || fail "expected only the server database" ;;
  example-own-data)
    [ "$(md5sum "$scratch/first/network.gpkg")" = "$before" ] || fail "the input GeoPackage changed"
    [ -f "$out/network.gpkg" ] && [ ! -e "$out/shapefiles" ] || fail "expected only the GeoPackage"
    grep -q "^No shapefile folder is made: a Kalvex beside shapefiles takes one edge class" "$scratch/output" ||
      fail "no line says why the shapefile folder was not made"
    [ ! -e "$out/staging" ] || fail "the staging copy of the input was left behind"
    grep -q "copied 3 of 3 features of $scratch/streets/points.shp" "$scratch/output" || fail "the junctions were not copied" ;;
  turns)
    [[ $(tail -n 1 "$scratch/output") == *" turns=1" ]] || fail "the one good turn row is not counted"
    for log in "$out"/logs/*/BuildErrors.txt; do
      [ "$(grep -c "^SourceName: turns, ObjectID: [0-9]*, Cannot find edge element" "$log")" -eq 1 ] ||
        fail "$log does not have one line for the bad turn row"
    done ;;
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
  # Every build counts what the last line says, and so does the Kalvex found again after its reopen.
  [ "$(grep -c "^Built .*: $counts$" "$scratch/output")" -eq "$built" ] || fail "the builds' counts differ from: $last"
  [ "$(grep -c "^After the reopen: $counts; built at [0-9-]* [0-9:]* UTC$" "$scratch/output")" -eq "$built" ] ||
    fail "the counts read back after the reopen differ from the build's, or no build time was stored"
  [ "$(grep -c "^Forward star of junction [0-9]* .*: [1-9][0-9]* adjacent edges$" "$scratch/output")" -eq "$built" ] ||
    fail "no forward star"
  grep -qE "^  edge [0-9]+ (along|against) to junction [0-9]+: Length [0-9]+\.[0-9]+$" "$scratch/output" ||
    fail "no adjacent edge with its Length"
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
