#!/bin/sh
# Fails when a plug-in needs more than the C library: the device's daemon loads it
# into a process without a C++ runtime. Sanitizer builds may add their runtimes.
# Usage: check-links-only-libc.sh PLUGIN [allowed-symbol-prefix...]
set -eu
plugin=$1
shift
status=0
needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
    # The dynamic linker is the C library's own; on ARM it holds the stack
    # protector's guard that hardened builds use.
    libc.so.*|ld-linux*.so.*) ;;
    libasan.so.*|libubsan.so.*) [ "${SANITIZE:-OFF}" = ON ] || { echo "$plugin needs $lib"; status=1; } ;;
    *) echo "$plugin needs $lib, but may link only the C library"; status=1 ;;
    esac
done
# Every undefined symbol must come from the C library or from the loading daemon.
# (Sanitizer runtimes interpose the C library's symbols, so only the plain build
# can tell them apart.)
[ "${SANITIZE:-OFF}" = OFF ] || exit $status
for sym in $(nm -D --undefined-only "$plugin" | awk '{print $2}'); do
    case $sym in
    *@GLIBC_*) ;;
    __gmon_start__|_ITM_*|__cxa_finalize*) ;;
    *)
        ok=0
        for prefix in "$@"; do
            case $sym in "$prefix"*) ok=1 ;; esac
        done
        [ $ok = 1 ] || { echo "$plugin uses $sym, which is neither the C library's nor the daemon's"; status=1; }
        ;;
    esac
done
exit $status
