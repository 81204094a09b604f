# Sourced by run.sh and test.sh: installs the Debian packages that are missing, and
# nothing when all are there.
KELDORA_PACKAGES=(
    cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
    qt6-base-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-serialport-dev python3-serial libserialport-dev
    xvfb xauth xdotool x11-apps imagemagick
    desktop-file-utils
    fonts-wqy-zenhei
    g++-mingw-w64-x86-64-posix googletest wine wine64 socat
)

keldora_install_missing() {
    local missing=() pkg
    for pkg in "${KELDORA_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"
    fi
}
