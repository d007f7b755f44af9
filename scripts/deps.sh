# Sourced by the other scripts: installs the Debian packages the build needs
# that are not there yet, with sudo when not root.
velmora_packages=(cmake ninja-build pkg-config g++ qt6-base-dev qt6-base-dev-tools libbenchmark-dev libxcb1-dev libxcb-xtest0-dev xvfb xauth xdotool python3 desktop-file-utils appstream)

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
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

velmora_configure() {
    local dir=$1
    shift
    cmake -S "$velmora_root" -B "$dir" -G Ninja "$@"
}

velmora_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
