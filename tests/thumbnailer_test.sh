#!/usr/bin/env bash
# thumbnailer_test.sh -- the installed thumbnailer as a file manager runs it: cmake --install
# into a prefix whose name needs quoting, then its Exec line split into words as a shell
# would and each field code replaced (%s the size, %i the file, %o the PNG to write, %u the
# file as a file:// URI), on meshes and model files of awkward names, and on files it cannot
# show: those end with status 1 and leave nothing where the PNG was to go.
#   thumbnailer_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$work/it's a \$HOME %s"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
file="$prefix/share/thumbnailers/flatspin.thumbnailer"
[ -s "$file" ] || fail "no share/thumbnailers/flatspin.thumbnailer"
[ "$(head -1 "$file")" = "[Thumbnailer Entry]" ] || fail "not a thumbnailer entry: $(head -1 "$file")"
tryexec=$(sed -n 's/^TryExec=//p' "$file" | sed 's/\\\\/\\/g')
[ "$tryexec" = "$prefix/bin/flatspin-record" ] || fail "TryExec is $tryexec"

# Every MIME type named is one the shared MIME database knows, and covers the usual formats.
mimes=$(sed -n 's/^MimeType=//p' "$file")
for t in model/stl model/obj model/3mf model/gltf-binary model/gltf+json image/x-3ds; do
  [[ ";$mimes" == *";$t;"* ]] || fail "MimeType lacks $t: $mimes"
done
db=/usr/share/mime/packages/freedesktop.org.xml
if [ -r "$db" ]; then
  IFS=';' read -r -a types <<<"$mimes"
  for t in "${types[@]}"; do
    grep -qF -e "<mime-type type=\"$t\"" -e "<alias type=\"$t\"" "$db" || fail "$t is no type of the MIME database"
  done
fi

# The Exec line as the value is read (\\ is one backslash), split into words as a shell
# splits them (xargs reads the same quotes), then each word's field codes replaced.
exec_line=$(sed -n 's/^Exec=//p' "$file" | sed 's/\\\\/\\/g')
words=()
while IFS= read -r -d '' w; do words+=("$w"); done < <(printf '%s\n' "$exec_line" | xargs printf '%s\0')
expand() {  # WORD SIZE IN OUT URI
  local w=$1 r=""
  while [ -n "$w" ]; do
    case ${w:0:2} in
    %%) r+=%; w=${w:2} ;;
    %s) r+=$2; w=${w:2} ;;
    %i) r+=$3; w=${w:2} ;;
    %o) r+=$4; w=${w:2} ;;
    %u) r+=$5; w=${w:2} ;;
    *) r+=${w:0:1}; w=${w:1} ;;
    esac
  done
  printf '%s' "$r"
}
uri_of() {  # a path as a file:// URI, every byte but [A-Za-z0-9/._~-] percent-escaped
  local p=$1 out="file://" c i
  for ((i = 0; i < ${#p}; i++)); do
    c=${p:i:1}
    case $c in
    [A-Za-z0-9/._~-]) out+=$c ;;
    *) out+=$(printf '%s' "$c" | od -An -tx1 | tr -d ' \n' | sed 's/\(..\)/%\1/g' | tr a-f A-F) ;;
    esac
  done
  printf '%s' "$out"
}
# Runs the thumbnailer on IN for a PNG at OUT of SIZE; the input as %i, or as %u when the
# Exec word is replaced by the URI form (via=uri).
thumb() {  # SIZE IN OUT VIA
  local args=() w
  for w in "${words[@]}"; do
    [ "$4" = uri ] && w=${w//%i/%u}
    args+=("$(expand "$w" "$1" "$2" "$3" "$(uri_of "$2")")")
  done
  LC_ALL=C.UTF-8 "${args[@]}" </dev/null 2>"$work/err"
}
png_size() {  # the width and height of a PNG, from its IHDR chunk
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'
}

in="$work/in dir"
mkdir -p "$in" "$work/out"
# A tetrahedron in four formats, under names a shell would split or quote.
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n' >"$in/a 'quoted' mesh.obj"
printf 'solid t\n' >"$in/ascii é.stl"
tri() { printf ' facet normal 0 0 0\n  outer loop\n   vertex %s\n   vertex %s\n   vertex %s\n  endloop\n endfacet\n' "$@"; }
{
  tri "0 0 0" "0 1 0" "1 0 0"; tri "0 0 0" "1 0 0" "0 0 1"; tri "0 0 0" "0 0 1" "0 1 0"; tri "1 0 0" "0 1 0" "0 0 1"
  printf 'endsolid t\n'
} >>"$in/ascii é.stl"
perl -e 'print "\0" x 80, pack("V", 4);
  for my $t ([0,0,0, 0,1,0, 1,0,0], [0,0,0, 1,0,0, 0,0,1], [0,0,0, 0,0,1, 0,1,0], [1,0,0, 0,1,0, 0,0,1]) {
    print pack("f<12v", 0, 0, 0, @$t, 0) }' >"$in/-binary.STL"
cp "$build/models/knot.bin" "$in/knot model.bin"
for via in path uri; do
  for f in "$in/a 'quoted' mesh.obj" "$in/ascii é.stl" "$in/-binary.STL" "$in/knot model.bin"; do
    for s in 128 256; do
      out="$work/out/$via $s.png"
      thumb "$s" "$f" "$out" "$via" || fail "thumbnail of $f ($via, $s): status $?: $(cat "$work/err")"
      [ "$(png_size "$out")" = "${s}x$s" ] || fail "thumbnail of $f is $(png_size "$out"), not ${s}x$s"
      rm "$out"
    done
  done
done

# What it cannot show: status 1, no PNG and nothing else left in the output's folder.
printf '' >"$in/empty.stl"
printf 'no mesh at all\n' >"$in/junk.obj"
head -c 200 "$in/-binary.STL" >"$in/cut.stl"
printf '\1\2\3\4' >"$in/bad.bin"
mkdir "$in/folder.obj"
for f in "$in/empty.stl" "$in/junk.obj" "$in/cut.stl" "$in/bad.bin" "$in/folder.obj" "$in/missing.stl"; do
  for via in path uri; do
    set +e
    thumb 128 "$f" "$work/out/t.png" "$via"
    st=$?
    set -e
    [ "$st" = 1 ] || fail "$f ($via): status $st, not 1: $(cat "$work/err")"
    [ -s "$work/err" ] || fail "$f ($via): no message"
    [ -z "$(ls -A "$work/out")" ] || fail "$f ($via) left $(ls -A "$work/out")"
  done
done
echo "thumbnailer ok"
