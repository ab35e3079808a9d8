#!/bin/sh
# ZeGfx25 is a shared library that its consumers bind at load time, exporting its
# interface and hiding its internals.
# usage: check_shared.sh <libZeGfx25.so> <consumer binary>
set -u
lib=$1
consumer=$2
fail=0
check() {
  if ! eval "$2"; then
    echo "FAIL: $1"
    fail=1
  fi
}
check "library file is libZeGfx25.so" '[ "$(basename "$lib")" = libZeGfx25.so ]'
check "ELF type is a shared object" 'readelf -h "$lib" | grep -q "Type:[[:space:]]*DYN"'
check "soname is libZeGfx25.so" 'readelf -d "$lib" | grep -q "SONAME.*\[libZeGfx25.so\]"'
check "consumer needs libZeGfx25.so" 'readelf -d "$consumer" | grep -q "NEEDED.*\[libZeGfx25.so\]"'
check "consumer does not carry its own copy" '! nm -C --defined-only "$consumer" | grep -q "CGfxCalc::GetPressureDecibel"'
exports=$(nm -DC --defined-only "$lib")
for sym in "CGfxCalc::GetPressureDecibel" "CGfxUtil::GetWaveType" "CGfxUtil::RemoveWaveSign" \
           "CGfxUtil::GetSymmetricSubsystem" "COctaveManagerEx::Serialize" \
           "CFreqInfo::classCFreqInfo" "vtable for CGfxCalc" "vtable for CGfxUtil" \
           "GfxSetMessageHandler"; do
  check "exports $sym" 'printf "%s\n" "$exports" | grep -qF "$sym"'
done
# Helpers inside the library stay hidden.
check "hides internal helpers" '! printf "%s\n" "$exports" | grep -q "IntPow\|WaveSuffixLength\|TempFile"'
# It links nothing of the program but the framework archive.
for need in $(readelf -d "$lib" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p'); do
  case $need in
    libqelso_archive.so|libstdc++.so*|libm.so*|libgcc_s.so*|libc.so*) ;;
    *) echo "FAIL: unexpected dependency $need"; fail=1 ;;
  esac
done
[ $fail -eq 0 ] && echo "libZeGfx25.so: shared, exported, bound dynamically"
exit $fail
