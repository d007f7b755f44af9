#!/usr/bin/env bash
# Installs a build into a scratch root and checks what a desktop sees there:
# the program, its desktop entry, icons and metainfo, all under one
# application id, and both files accepted by their validators.
#
# Usage: tst_install.sh <build dir> [root to install into, kept afterwards]
# Exits 77 (skipped) when everything checked passed but a validator is missing.
# With VELMORA_QT_IMAGE_FORMATS naming tests/qtimageformats, the desktop
# entry's MimeType is checked against every format Qt reads here.
set -uo pipefail

build=${1:?usage: tst_install.sh <build dir> [root]}
cmake=${CMAKE_COMMAND:-cmake}
app_id=org.velmora.Velmora

if [ $# -ge 2 ]; then
    root=$2
    rm -rf "$root"
    mkdir -p "$root"
else
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$root.log" 2>&1; then
    cat "$root.log"
    rm -f "$root.log"
    echo "FAIL: cmake --install"
    exit 1
fi
rm -f "$root.log"

echo "Installed into $root:"
(cd "$root" && find . | LC_ALL=C sort)
echo

prefix=$root/usr
desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml

[ -x "$prefix/bin/velmora" ] || fail "usr/bin/velmora missing or not executable"
bin_files=$(ls -A "$prefix/bin" 2>/dev/null | tr '\n' ' ')
[ "$bin_files" = "velmora " ] || fail "usr/bin holds '$bin_files', want only velmora"
# The tests' drawing hold lives in their own build of the program: the
# installed one does not even name its variables.
if [ -f "$prefix/bin/velmora" ] && grep -a -q VELMORA_HOLD "$prefix/bin/velmora"; then
    fail "usr/bin/velmora names the tests' hold variables (VELMORA_HOLD_*)"
fi
[ -f "$desktop" ] || fail "desktop entry missing: share/applications/$app_id.desktop"
[ -f "$metainfo" ] || fail "metainfo missing: share/metainfo/$app_id.metainfo.xml"

# The value of a key in the [Desktop Entry] group.
entry() {
    awk -F= -v key="$1" '
        /^\[/ { group = $0 }
        group == "[Desktop Entry]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }
    ' "$desktop"
}

if [ -f "$desktop" ]; then
    for pair in "Type=Application" "Name=Velmora" "Exec=velmora %f" "Icon=$app_id" \
                "Categories=Graphics;" "Terminal=false"; do
        key=${pair%%=*}
        want=${pair#*=}
        got=$(entry "$key")
        [ "$got" = "$want" ] || fail "desktop entry: $key is '$got', want '$want'"
    done
    [ -n "$(entry Comment)" ] || fail "desktop entry: no Comment"
    # A file manager offers the program for the types MimeType names: every
    # format Qt reads here, by Qt's type and by the type the desktop's MIME
    # database gives a file of its suffix, and nothing else.
    mime_types=$(entry MimeType)
    case $mime_types in
        *";") ;;
        *) fail "desktop entry: MimeType '$mime_types' does not end in ';'" ;;
    esac
    listed=" $(tr ';' ' ' <<<"$mime_types") "
    for type in image/bmp image/jpeg image/gif image/png; do
        [[ $listed == *" $type "* ]] || fail "desktop entry: MimeType lacks $type"
    done
    if [ -n "${VELMORA_QT_IMAGE_FORMATS:-}" ]; then
        if formats=$("$VELMORA_QT_IMAGE_FORMATS") && [ -n "$formats" ]; then
            globs=/usr/share/mime/globs2
            [ -r "$globs" ] || echo "note: no $globs, types of file names not checked"
            expected=" "
            while read -r format qt_types; do
                want=$qt_types
                [ -r "$globs" ] && want+=" $(awk -F: -v glob="*.$format" '$3 == glob { print $2 }' "$globs" | tr '\n' ' ')"
                want=$(tr ' ' '\n' <<<"$want" | sort -u | tr '\n' ' ')
                [ -n "${want// /}" ] || fail "Qt reads $format, which has no MIME type here"
                for type in $want; do
                    [[ $listed == *" $type "* ]] || fail "desktop entry: MimeType lacks $type, for $format"
                    expected+="$type "
                done
            done <<<"$formats"
            for type in $listed; do
                [[ $expected == *" $type "* ]] || fail "desktop entry: MimeType names $type, which no format read here has"
            done
            echo "MimeType: $(wc -w <<<"$listed") types for the $(wc -l <<<"$formats") formats Qt reads"
        else
            fail "$VELMORA_QT_IMAGE_FORMATS gave no formats"
        fi
    else
        echo "note: VELMORA_QT_IMAGE_FORMATS not set, MimeType not compared with Qt's formats"
    fi
    # What Exec names must be the program this install put in bin.
    exec_name=$(entry Exec)
    exec_name=${exec_name%% *}
    [ -x "$prefix/bin/$exec_name" ] || fail "desktop entry: Exec '$exec_name' is not in usr/bin"
fi

# PNG signature, then the IHDR width and height (big-endian) at bytes 16-23.
png_size() {
    local signature
    signature=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
    [ "$signature" = "89504e470d0a1a0a" ] || return 1
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

for size in 16 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    if [ ! -f "$icon" ]; then
        fail "icon missing: share/icons/hicolor/${size}x${size}/apps/$app_id.png"
        continue
    fi
    got=$(png_size "$icon") || { fail "icon ${size}x${size} is not a PNG"; continue; }
    [ "$got" = "${size}x${size}" ] || fail "icon in ${size}x${size} is $got"
    echo "icon ${size}x${size}: PNG $got"
done

if [ -f "$metainfo" ]; then
    grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo: id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
        || fail "metainfo: launchable does not name $app_id.desktop"
    # Software centres show the newest release; it must be the version we package.
    package_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" 2>/dev/null)
    release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
    if [ -n "$package_version" ]; then
        [ "$release" = "$package_version" ] || fail "metainfo: newest release $release, package version $package_version"
    fi
fi

skipped=()
echo
if command -v desktop-file-validate >/dev/null; then
    echo "desktop-file-validate $app_id.desktop:"
    if output=$(desktop-file-validate "$desktop" 2>&1); then
        [ -z "$output" ] && echo "  (no complaints)" || echo "$output"
    else
        echo "$output"
        fail "desktop-file-validate"
    fi
else
    skipped+=(desktop-file-validate)
fi
if command -v appstreamcli >/dev/null; then
    echo "appstreamcli validate --no-net $app_id.metainfo.xml:"
    appstreamcli validate --no-net "$metainfo" 2>&1 || fail "appstreamcli validate"
else
    skipped+=(appstreamcli)
fi

echo
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
if [ ${#skipped[@]} -gt 0 ]; then
    echo "Everything checked passed, but not validated: ${skipped[*]} not installed"
    exit 77
fi
echo "Install layout and validation passed"
