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
    g++-mingw-w64-x86-64-posix googletest wine wine64 socat ser2net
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
        # ser2net's package starts a service on its own configuration, which serves this
        # machine's serial ports: while it installs, no service may start (a policy that
        # refuses them all, put there only when there is none), and it is not enabled after.
        local policy=/usr/sbin/policy-rc.d placed=0
        if [[ " ${missing[*]} " == *" ser2net "* ]] && [ ! -e "$policy" ]; then
            printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
            "${sudo[@]}" chmod 755 "$policy"
            placed=1
        fi
        local status=0
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" || status=$?
        if ((placed)); then
            "${sudo[@]}" rm -f "$policy"
        fi
        if [[ " ${missing[*]} " == *" ser2net "* ]] && [ -d /run/systemd/system ]; then
            "${sudo[@]}" systemctl disable --quiet ser2net.service 2>/dev/null || true
        fi
        return "$status"
    fi
}
