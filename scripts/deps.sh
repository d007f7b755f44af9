# Sourced by the other scripts: installs the Debian packages the build needs
# that are not there yet, with sudo when not root.
velmora_packages=(cmake ninja-build pkg-config g++ qt6-base-dev qt6-base-dev-tools libbenchmark-dev libxcb1-dev libxcb-xtest0-dev libwebp-dev xvfb xauth xdotool python3 desktop-file-utils appstream fonts-liberation
                  weston qt6-wayland openbox shared-mime-info)

velmora_install_deps() {
    local missing=()
    local package
    for package in "${velmora_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    # Another package manager at work (an unattended upgrade) is waited for.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# Runs a dpkg command, waiting while another package manager holds dpkg's
# lock (dpkg itself gives up at once), for at most `velmora_lock_wait` seconds.
velmora_lock_wait=300
velmora_dpkg_waiting() {
    local waited=0 output status
    while :; do
        status=0
        output=$("$@" 2>&1) || status=$?
        [ -n "$output" ] && printf '%s\n' "$output"
        [ "$status" -eq 0 ] && return 0
        if ! grep -qiE 'lock(ed)? .*by another process|database is locked' <<<"$output" \
            || [ "$waited" -ge "$velmora_lock_wait" ]; then
            return "$status"
        fi
        echo "dpkg's lock is held by another process; waited ${waited} s of ${velmora_lock_wait}" >&2
        sleep 2
        waited=$((waited + 2))
    done
}

velmora_configure() {
    local dir=$1
    shift
    cmake -S "$velmora_root" -B "$dir" -G Ninja "$@"
}

velmora_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
