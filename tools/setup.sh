# Sourced by run.sh and test.sh: installs the Debian packages that are missing, and
# nothing when all are there. run.sh needs only what builds and shows the console;
# test.sh adds the test, benchmark, fuzzing and Windows tool chains.
KELDORA_RUN_PACKAGES=(
    cmake ninja-build g++
    qt6-base-dev libgl-dev
    xvfb xauth xdotool x11-apps imagemagick
    fonts-wqy-zenhei fonts-liberation
)
KELDORA_TEST_PACKAGES=(
    pkg-config clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-serialport-dev python3-serial libserialport-dev
    desktop-file-utils dpkg-dev lintian libxml2-utils python3-junitparser locales
    g++-mingw-w64-x86-64-posix googletest wine wine64 socat
)

# Installs the run packages and any named in the arguments.
keldora_install_missing() {
    local missing=() pkg
    for pkg in "${KELDORA_RUN_PACKAGES[@]}" "$@"; do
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
