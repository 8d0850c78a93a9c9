#!/usr/bin/env bash
# The package stage: builds the Debian package with CPack, unpacks it into a scratch root
# (dpkg -x, nothing is installed on the machine), and uses it from there as an integrator
# would: the installed ffdhost reads the bundled recording, examples/host.c is built against
# the installed header and vivuruv.pc and its output checked, and a CMake project finds the
# package with find_package(vivuruv). Exits non-zero on any failure.
#
# Everything lands in build/package (or $VIVURUV_PACKAGE_BUILD): build/ (Release, prefix
# /usr, tests and benchmarks off), the .deb, root/ (the unpacked package), host/, cmake-host/.
set -uo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
source scripts/setup.sh
set +e

out=${VIVURUV_PACKAGE_BUILD:-$root_dir/build/package}
started=$(date +%s)
fail() {
    echo "package stage: FAILED: $*" >&2
    exit 1
}
step() {
    echo "==> package stage: $* (at $(($(date +%s) - started)) s)"
}

ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" || fail "packages are missing"

step "build"
mkdir -p "$out"
cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVIVURUV_BUILD_TESTS=OFF -DVIVURUV_BUILD_BENCH=OFF >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log"; fail "configure"; }
cmake --build "$out/build" --parallel "$(nproc)" || fail "build"

step "cpack -G DEB"
rm -f "$out"/build/*.deb
(cd "$out/build" && cpack -G DEB >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/build/vivuruv_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
for lib in libavformat libavcodec libswresample libavutil; do
    grep -q "$lib[0-9]" <<<"$depends" || fail "the package does not depend on $lib"
done

step "dpkg -x into a scratch root"
root="$out/root"
rm -rf "$root"
dpkg -x "$deb" "$root" || fail "dpkg -x"
pc=$(find "$root" -name vivuruv.pc | head -n 1)
[ -n "$pc" ] || fail "no vivuruv.pc in the package"
export PKG_CONFIG_PATH="" PKG_CONFIG_LIBDIR=$(dirname "$pc")
driver=$(pkg-config --variable=driver vivuruv)
[ -f "$driver" ] || fail "vivuruv.pc names a driver that is not there: $driver"
# No installed binary may look into the build tree or the sources.
for elf in "$root"/usr/bin/* "$(dirname "$driver")"/lib*.so.*.*; do
    runpath=$(readelf -d "$elf" | grep -E 'R(UN)?PATH' || true)
    if grep -qF -e "$root_dir" <<<"$runpath"; then
        fail "$elf has a run path into the build: $runpath"
    fi
done

step "the installed ffdhost"
# It finds the installed driver on its own, and says which one it loaded and its version.
unset VIVURUV_DRIVER
version=$("$root/usr/bin/ffdhost" --version) || fail "ffdhost --version: $version"
echo "$version"
grep -qx "ffdhost $(pkg-config --modversion vivuruv)" <<<"$version" ||
    fail "ffdhost --version does not give the package's version"
loaded=$(sed -n 's/^driver: //p' <<<"$version")
[ "$loaded" -ef "$driver" ] || fail "the installed ffdhost loads $loaded, not $driver"
sample="$root/usr/share/vivuruv/dictation.wma"
info=$("$root/usr/bin/ffdhost" info "$sample") || fail "ffdhost info: $info"
echo "$info"
length=$(sed -n 's/^length: *\([0-9]*\) bytes.*/\1/p' <<<"$info")
[ -n "$length" ] && [ "$length" -gt 0 ] || fail "ffdhost info gave no length"

step "examples/host.c against the installed header and vivuruv.pc"
mkdir -p "$out/host"
# shellcheck disable=SC2046
cc -std=c11 -pedantic-errors -Wall -Wextra -Werror $(pkg-config --cflags vivuruv) \
    examples/host.c -o "$out/host/host" || fail "examples/host.c does not build"
output=$("$out/host/host" "$sample" "$driver") || fail "examples/host.c: $output"
echo "$output"
expect() {
    grep -qxE -- "$1" <<<"$output" || fail "examples/host.c printed no line matching '$1'"
}
expect "format: PCM 1 channel, 16 bits, [0-9]+ Hz, block 2 bytes"
expect "length: $length bytes, [0-9]+ ms; file size $(stat -c %s "$sample") bytes"
expect "read: $length bytes in [0-9]+ blocks"
expect "seek: $((length / 2 + 1)) -> $(((length / 2 + 1) / 2 * 2)), then [0-9]+ bytes read"
expect "close: ok"

step "find_package(vivuruv)"
project="$out/cmake-host"
rm -rf "$project"
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(cmake_host C)
find_package(vivuruv 1.0 REQUIRED CONFIG)
add_executable(host $root_dir/examples/host.c)
target_link_libraries(host PRIVATE vivuruv::ffd \${CMAKE_DL_LIBS})
file(GENERATE OUTPUT driver.txt CONTENT "\$<TARGET_FILE:vivuruv::vivuruv>")
CMAKE
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
    >"$project/configure.log" 2>&1 || { cat "$project/configure.log"; fail "find_package"; }
cmake --build "$project/build" >/dev/null || fail "the find_package host does not build"
[ "$(cat "$project/build/driver.txt")" -ef "$driver" ] ||
    fail "vivuruv::vivuruv names $(cat "$project/build/driver.txt"), not $driver"
"$project/build/host" "$sample" "$(cat "$project/build/driver.txt")" >/dev/null ||
    fail "the find_package host fails"

echo "package stage took $(($(date +%s) - started)) s"
