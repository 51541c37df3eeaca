#!/usr/bin/env bash
# Builds the packages (`cmake --workflow --preset package` and
# `package-win32`) and checks what a user gets:
#   - lintian on both DEBs: no error and no warning;
#   - the DEBs' layout, the installed headers, stripping (build id kept) and
#     hardening, read from the ELF files themselves;
#   - the TGZ: the DEBs' layout, and mdsum finding the plug-in once the tree
#     is unpacked and moved elsewhere;
#   - the ZIP: its files, CRLF texts, the SHA-256 sums of MD2.dll (inside and
#     beside it) and of mdsum.exe, the DLL's resource language,
#     characteristics and time stamp;
#   - install both DEBs, use them, purge them, and find nothing of them left
#     (needs root or sudo without a password, and neither package installed;
#     skipped otherwise, with one line that says so, but never when CI is set);
#   - two builds of the tree in two other directories: byte-identical
#     binaries and packages.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

fail() { echo "check-packages: $*" >&2; exit 1; }
say() { echo "check-packages: $*"; }
for tool in lintian dpkg-deb readelf i686-w64-mingw32-objdump wrestool python3 pkg-config git; do
    command -v $tool >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/check-packages.XXXXXX)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
cmake --workflow --preset package >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "the package workflow failed"; }
cmake --workflow --preset package-win32 >"$work/package-win32.log" 2>&1 ||
    { cat "$work/package-win32.log"; fail "the package-win32 workflow failed"; }

cache() { sed -n "s/^$1:[A-Z]*=//p" build/release/CMakeCache.txt; }
version=$(sed -n 's/^project(velkin_md2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# Libraries go to the multiarch directory, under /usr and in the TGZ alike.
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(cache CMAKE_INSTALL_LIBDIR)" = "lib/$ma" ] || fail "the release build installs libraries to $(cache CMAKE_INSTALL_LIBDIR), not lib/$ma"
arch=$(dpkg --print-architecture)
pkgs=build/release/packages
user_deb=$pkgs/velkin-md2_${version}_$arch.deb
dev_deb=$pkgs/libcryptoapi-dev_${version}_$arch.deb
tgz=$pkgs/velkin_md2-$version-Linux.tar.gz
zip=build/package-win32/packages/MD2-$version-win32.zip
for f in "$user_deb" "$dev_deb" "$tgz" "$zip"; do [ -f "$f" ] || fail "no $f"; done

# ---- lintian --------------------------------------------------------------------
# (lintian's note that it runs as root is not about the packages.)
if ! out=$(lintian --fail-on error,warning "$user_deb" "$dev_deb" 2>&1); then
    echo "$out" >&2
    fail "lintian reports errors or warnings"
fi
out=$(grep -v '^running with root privileges is not recommended!$' <<<"$out" || true)
[ -z "$out" ] || { echo "$out" >&2; fail "lintian reports something"; }
say "lintian: no error, no warning on $(basename "$user_deb") and $(basename "$dev_deb")"

# ---- the DEBs' files ---------------------------------------------------------------
# files ROOT: the regular files under ROOT, one relative path a line, sorted.
files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
# has LIST PATH...: fails unless the list holds every path.
has() {
    local list=$1 path
    shift
    for path in "$@"; do grep -qxF "$path" <<<"$list" || fail "missing $path"; done
}
dpkg-deb -x "$user_deb" "$work/user"
dpkg-deb -x "$dev_deb" "$work/dev"
user_files=$(files "$work/user")
dev_files=$(files "$work/dev")
plugin=usr/lib/$ma/velkin-md2/MD2.so
has "$user_files" usr/bin/mdsum $plugin usr/share/man/man1/mdsum.1.gz \
    usr/share/bash-completion/completions/mdsum \
    usr/share/doc/velkin-md2/copyright usr/share/doc/velkin-md2/changelog.gz
# mdsum's other names: relative links to it, its manual page and its completion.
for name in md2sum md4sum; do
    for link in usr/bin/$name:mdsum usr/share/man/man1/$name.1.gz:mdsum.1.gz \
                usr/share/bash-completion/completions/$name:mdsum; do
        [ "$(readlink "$work/user/${link%%:*}")" = "${link#*:}" ] || fail "${link%%:*} is no link to ${link#*:}"
    done
done
[ ! -e "$work/user/usr/bin/md5sum" ] || fail "the user package holds md5sum, which is coreutils' name"
has "$dev_files" usr/lib/$ma/libcryptoapi.a usr/lib/$ma/libmd_engines.a usr/lib/$ma/libmd_platform_posix.a \
    usr/lib/$ma/pkgconfig/cryptoapi.pc usr/lib/$ma/cmake/CryptoAPI/CryptoAPIConfig.cmake \
    usr/share/doc/libcryptoapi-dev/copyright usr/share/doc/libcryptoapi-dev/changelog.gz
! grep -v '^usr/share/doc/' <<<"$user_files" | grep -qE '\.(h|a|pc)$' || fail "the user package holds development files"
! grep -qE '^usr/(bin|share/man)/' <<<"$dev_files" || fail "the -dev package holds programs or manual pages"

# The headers: exactly those the build installs (the service's public
# headers and what they include), each named in README.md.
installed_headers=$(grep '^usr/include/' <<<"$dev_files" | sed 's|^usr/include/velkin_md2/||')
wanted_headers=$(cache MD2_INSTALLED_HEADERS | tr ';' '\n' | LC_ALL=C sort)
[ -n "$wanted_headers" ] || fail "the release build names no installed headers"
[ "$installed_headers" = "$wanted_headers" ] ||
    fail "the -dev package's headers are"$'\n'"$installed_headers"$'\n'"not"$'\n'"$wanted_headers"
readme_install=$(sed -n '/^## Installing and packaging/,/^## /p' README.md)
while read -r header; do
    grep -qF "$header" <<<"$readme_install" || fail "README.md's installing section does not name $header"
done <<<"$installed_headers"

# ---- stripping and hardening, from the ELF files ----------------------------------
for f in usr/bin/mdsum $plugin; do
    elf=$work/user/$f
    sections=$(readelf -SW "$elf")
    ! grep -qE ' \.(symtab|comment|debug_[a-z_]+) ' <<<"$sections" || fail "$f is not stripped"
    grep -q ' \.note\.gnu\.build-id ' <<<"$sections" || fail "$f lost its build id"
    grep -qE 'Type: +DYN' <<<"$(readelf -hW "$elf")" || fail "$f is not position-independent"
    grep -q 'GNU_RELRO' <<<"$(readelf -lW "$elf")" || fail "$f has no RELRO segment"
    grep -qE '\((FLAGS|FLAGS_1)\) .*\bNOW\b' <<<"$(readelf -dW "$elf")" || fail "$f is not linked with -z now"
    imports=$(readelf --dyn-syms -W "$elf" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    grep -qx '__stack_chk_fail' <<<"$imports" || fail "$f has no stack protector"
done
# A build id names the binary it was stripped from.
build_id() { readelf -nW "$1" | sed -n 's/.*Build ID: //p'; }
for pair in "usr/bin/mdsum bin/mdsum" "$plugin bin/MD2.so"; do
    set -- $pair
    [ "$(build_id "$work/user/$1")" = "$(build_id "build/release/$2")" ] || fail "$1 has another build id than build/release/$2"
done
# Fortified libc calls: mdsum calls the checking variants where the sizes are
# known. (The plug-in's copies go into buffers whose size only its caller
# knows, so there is nothing in it for fortification to check.)
grep -qE '^__[a-z0-9_]+_chk$' <<<"$(readelf --dyn-syms -W "$work/user/usr/bin/mdsum" |
    awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | grep -vx '__stack_chk_fail')" ||
    fail "mdsum imports no fortified (__*_chk) function: no _FORTIFY_SOURCE"
for lib in "$work"/dev/usr/lib/$ma/*.a; do
    ! readelf -SW "$lib" | grep -qE ' \.(comment|debug_[a-z_]+) ' || fail "$(basename "$lib") carries debug information"
done
say "DEBs: layout, headers, stripping (build ids kept), PIE, RELRO, BIND_NOW, stack protector, fortification"

# ---- the TGZ: the same layout, relocatable ---------------------------------------
mkdir -p "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
top=$work/unpacked/velkin_md2-$version-Linux
[ -d "$top" ] || fail "the TGZ has no velkin_md2-$version-Linux/"
[ "$(files "$top")" = "$(printf '%s\n%s\n' "$user_files" "$dev_files" | sed 's|^usr/||' | LC_ALL=C sort)" ] ||
    fail "the TGZ's files are not the DEBs' files"
moved="$work/moved elsewhere/tree"
mkdir -p "$(dirname "$moved")"
mv "$top" "$moved"
printf abc >"$work/abc"
out=$("$moved/bin/mdsum" --plugin MD2.so "$work/abc")
[ "$out" = "da853b0d3f88d99b30283a69e6ded6bb  $work/abc" ] || fail "the unpacked mdsum --plugin MD2.so printed: $out"
say "TGZ: the DEBs' layout; mdsum --plugin MD2.so finds the plug-in once the tree is moved"

# ---- the ZIP and MD2.dll ----------------------------------------------------------
python3 - "$zip" "build/package-win32/packages/MD2.dll.sha256" "MD2-$version-win32" <<'EOF'
import hashlib, sys, zipfile
path, beside, top = sys.argv[1:]
def fail(why):
    sys.exit(f"check-packages: {path}: {why}")
z = zipfile.ZipFile(path)
names = sorted(z.namelist())
want = sorted(f"{top}/{n}" for n in ("MD2.dll", "MD2.dll.sha256", "mdsum.exe", "mdsum.exe.sha256", "README.txt", "LICENSE.txt"))
if names != want:
    fail(f"holds {names}, not {want}")
for name in ("README.txt", "LICENSE.txt"):
    text = z.read(f"{top}/{name}")
    if not text.endswith(b"\r\n") or text.count(b"\n") != text.count(b"\r\n") or text.count(b"\r") != text.count(b"\r\n"):
        fail(f"{name} has other line ends than CRLF")
    if any(b > 0x7E or (b < 0x20 and b not in (0x0A, 0x0D)) for b in text):
        fail(f"{name} is not plain ASCII text")
dll = z.read(f"{top}/MD2.dll")
line = f"{hashlib.sha256(dll).hexdigest()}  MD2.dll\n".encode()
if z.read(f"{top}/MD2.dll.sha256") != line:
    fail("MD2.dll.sha256 inside is not the DLL's sum")
if open(beside, "rb").read() != line:
    fail(f"{beside} is not the DLL's sum")
exe = z.read(f"{top}/mdsum.exe")
if exe[:2] != b"MZ":
    fail("mdsum.exe is not a Windows program")
if z.read(f"{top}/mdsum.exe.sha256") != f"{hashlib.sha256(exe).hexdigest()}  mdsum.exe\n".encode():
    fail("mdsum.exe.sha256 inside is not mdsum.exe's sum")
open(sys.argv[1] + ".dll", "wb").write(dll)
EOF
dll=$zip.dll
pe=$(i686-w64-mingw32-objdump -p "$dll")
for flag in DYNAMIC_BASE NX_COMPAT NO_SEH; do
    grep -qE "^[[:space:]]+$flag\$" <<<"$pe" || fail "MD2.dll lacks $flag"
done
grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$pe" || fail "MD2.dll has a time stamp"
# NO_SEH holds: nothing registers a handler, which on i686 means a store to
# fs:[0]; the only use of fs is reading the TEB's own address (fs:[0x18]),
# and the DLL imports none of the system's SEH helpers.
fs=$(i686-w64-mingw32-objdump -d "$dll" | grep -oE '%fs:[^,]*' | sort -u)
[ -z "$fs" ] || [ "$fs" = "%fs:0x18" ] || fail "MD2.dll addresses $fs: it may register an exception handler"
! grep -qE '\b(RtlUnwind|_except_handler[0-9]*|__C_specific_handler)\b' <<<"$pe" || fail "MD2.dll imports SEH helpers"
# The version resource: filed under language 0x0419, its string table
# 041904E3 (0x0419, code page 1251), its translation 0x0419, 1251.
languages=$(sed -n '/Language Table/,/Leaf/s/.*Entry: ID: \(0x[0-9a-f]*\).*/\1/p' <<<"$pe" | sort -u)
[ "$languages" = 0x000419 ] || fail "MD2.dll's resources are in languages: $languages"
resources=$(wrestool -l "$dll")
grep -q -- '--type=16 .*--language=1049 \[type=version' <<<"$resources" || fail "MD2.dll has no version resource in language 1049"
! grep -v -- '--language=1049 ' <<<"$resources" || fail "MD2.dll has resources in other languages than 1049"
wrestool -x --raw --type=version "$dll" >"$work/version.res"
python3 - "$work/version.res" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
def utf16(text):
    return (text + "\0").encode("utf-16-le")
# StringFileInfo holds one StringTable, whose key is language and code page.
at = data.find(utf16("StringFileInfo"))
if at < 0 or data.count(utf16("StringFileInfo")) != 1:
    sys.exit("check-packages: MD2.dll's version resource has no single StringFileInfo")
at += len(utf16("StringFileInfo"))
at += -at % 4
if data[at + 6:at + 6 + len(utf16("041904E3"))] != utf16("041904E3"):
    sys.exit("check-packages: MD2.dll's string table is not 041904E3 (0x0419, code page 1251)")
# The Translation entry: one language and code page (value length 4).
at = data.find(utf16("Translation"))
if at < 0:
    sys.exit("check-packages: MD2.dll's version resource has no translation")
(value_length,) = struct.unpack("<H", data[at - 4:at - 2])
at += len(utf16("Translation"))
at += -at % 4
if value_length != 4 or data[at:at + 4] != struct.pack("<HH", 0x0419, 1251):
    sys.exit(f"check-packages: MD2.dll's translation is {data[at:at + value_length].hex()}, not 0x0419, 1251")
EOF
say "ZIP: MD2.dll, mdsum.exe, README.txt and LICENSE.txt (CRLF), both programs' SHA-256 sums; MD2.dll: language 0x0419 throughout, DYNAMIC_BASE NX_COMPAT NO_SEH, no time stamp"

# ---- install, use, purge ------------------------------------------------------------
# It needs root (or sudo without a password) and a machine without the
# packages, which it would replace. Elsewhere it is skipped with one line,
# which scripts/check.sh carries into its summary; CI, as root on a clean
# machine, runs it always.
skip_cycle() {
    [ -z "${CI:-}" ] || fail "$2"
    say "skipped: package install cycle ($1): installing both DEBs, using them and purging them was not checked; $2"
}
as_root=()
cycle=yes
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        as_root=(sudo -n)
    else
        skip_cycle "not root" "the install cycle needs root or sudo without a password"
        cycle=
    fi
fi
for p in velkin-md2 libcryptoapi-dev; do
    state=$(dpkg-query -W -f='${db:Status-Status}' $p 2>/dev/null || true)
    if [ -n "$cycle" ] && [ -n "$state" ] && [ "$state" != not-installed ]; then
        skip_cycle "$p is installed" "$p is installed already, and the install cycle would replace it"
        cycle=
    fi
done
if [ -n "$cycle" ]; then
    purge() { "${as_root[@]}" dpkg -P velkin-md2 libcryptoapi-dev >/dev/null 2>&1 || true; }
    trap 'purge; cleanup' EXIT
    "${as_root[@]}" dpkg -i "$user_deb" "$dev_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
    dpkg-query -L velkin-md2 libcryptoapi-dev | grep '^/.' | LC_ALL=C sort -u >"$work/owned"
    out=$(/usr/bin/mdsum --plugin MD2.so "$work/abc")
    [ "$out" = "da853b0d3f88d99b30283a69e6ded6bb  $work/abc" ] || fail "/usr/bin/mdsum --plugin MD2.so printed: $out"
    # A program built against the installed -dev package, through its CMake
    # package and through pkg-config; every installed header compiles alone.
    expected=$'da853b0d3f88d99b30283a69e6ded6bb\na448017aaf21d8525fc10ae87aa6729d\n900150983cd24fb0d6963f7d28e17f72\n0 900150983cd24fb0d6963f7d28e17f72\nMD2 da853b0d3f88d99b30283a69e6ded6bb\nMD4 a448017aaf21d8525fc10ae87aa6729d\nMD5 900150983cd24fb0d6963f7d28e17f72\nsuccess 900150983cd24fb0d6963f7d28e17f72'
    cmake -S tests/install -B "$work/consumer" -G Ninja -DHEADER_ROOT=/usr/include/velkin_md2 -DEXAMPLES_DIR="$src/examples" >"$work/consumer.log" 2>&1 &&
        cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the consumer did not build against /usr"; }
    [ "$("$work/consumer/consumer" "$work/abc")" = "$expected" ] || fail "the consumer (CMake package) printed other digests"
    # shellcheck disable=SC2046
    c++ -std=c++20 tests/install/Consumer.cpp $(pkg-config --cflags --libs cryptoapi) -o "$work/consumer-pc" ||
        fail "the consumer did not build with pkg-config cryptoapi"
    [ "$("$work/consumer-pc" "$work/abc")" = "$expected" ] || fail "the consumer (pkg-config) printed other digests"
    "${as_root[@]}" dpkg -P velkin-md2 libcryptoapi-dev >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P failed"; }
    trap cleanup EXIT
    # Left on disk: only directories that other packages own too.
    while read -r path; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
            continue
        fi
        fail "$path is left after dpkg -P"
    done <"$work/owned"
    say "installed both DEBs; /usr/bin/mdsum --plugin MD2.so and a program built against libcryptoapi-dev work; purged, nothing left"
fi

# ---- two builds, two directories, the same bytes -----------------------------------
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || fail "no source date: set SOURCE_DATE_EPOCH"
for tree in "$work/one/src" "$work/second build/velkin_md2-source"; do
    mkdir -p "$tree"
    git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$tree"
    (cd "$tree" && export SOURCE_DATE_EPOCH=$epoch &&
        cmake --workflow --preset package && cmake --workflow --preset package-win32) >"$work/repro.log" 2>&1 ||
        { cat "$work/repro.log"; fail "building in $tree failed"; }
done
one=$work/one/src/build
two="$work/second build/velkin_md2-source/build"
for f in release/bin/mdsum release/bin/MD2.so package-win32/bin/MD2.dll package-win32/bin/mdsum.exe \
         "${user_deb#build/}" "${dev_deb#build/}" "${tgz#build/}" "${zip#build/}" package-win32/packages/MD2.dll.sha256; do
    cmp -s "$one/$f" "$two/$f" || fail "$f differs between two builds"
    printf '  %s  %s\n' "$(sha256sum <"$one/$f" | cut -c1-16)" "$f"
done
say "two builds in two directories (SOURCE_DATE_EPOCH=$epoch): every binary and package above is byte-identical"
