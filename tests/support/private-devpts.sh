#!/bin/sh
# Runs a command with a pseudo-terminal instance of its own: a new user and mount namespace
# with a fresh devpts mounted over /dev/pts and its ptmx over /dev/ptmx, so that every
# terminal the command makes is numbered from 0 and no other terminal on the machine can be
# reached by number. Exits 77, saying why, where the kernel refuses.
if ! command -v unshare >/dev/null 2>&1; then
    echo "private-devpts: unshare is not installed" >&2
    exit 77
fi
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "private-devpts: the kernel refuses a user and mount namespace" >&2
    exit 77
fi
exec unshare --user --map-root-user --mount sh -c '
    if ! mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts 2>/dev/null ||
       ! mount --bind /dev/pts/ptmx /dev/ptmx 2>/dev/null; then
        echo "private-devpts: the kernel refuses a devpts instance of our own" >&2
        exit 77
    fi
    exec "$@"' private-devpts "$@"
