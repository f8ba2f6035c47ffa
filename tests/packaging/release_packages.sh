#!/usr/bin/env bash
# Makes the release packages of a build (a .deb and a .tar.gz) into a
# temporary folder, checks what they hold, and runs the command-line host
# from the unpacked archive on a copy of the demo directory.
set -euo pipefail
build_dir="$1"
demo_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build_dir" && cpack -G "DEB;TGZ" -B "$work/packages") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }

deb="$(find "$work/packages" -maxdepth 1 -name 'zor_*.deb')"
tgz="$(find "$work/packages" -maxdepth 1 -name 'zor-*.tar.gz')"
[ -n "$deb" ] && [ -n "$tgz" ] || { echo "a package is missing"; ls "$work/packages"; exit 1; }

for listing in "$(dpkg-deb -c "$deb")" "$(tar -tzf "$tgz")"; do
    for wanted in 'bin/zor$' 'include/zor\.h$' 'lib/libzor\.so\.0( -> .*)?$' \
        'lib/libzor\.so\.[0-9]+\.[0-9]+\.[0-9]+$' 'lib/libsealwrap\.so' 'lib/pkgconfig/zor\.pc$' \
        'lib/cmake/zor/zorConfig\.cmake$'; do
        grep -qE "$wanted" <<<"$listing" || { echo "a package lacks $wanted"; exit 1; }
    done
done
dpkg-deb -f "$deb" Depends | grep -q libpocofoundation || { echo "the .deb names no dependencies"; exit 1; }

# The archive works wherever it is unpacked: the tool finds its libraries
# beside it.
mkdir "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
zor="$(find "$work/unpacked" -path '*/bin/zor' -type f)"
cp -R "$demo_dir" "$work/demo"
[ "$(env -u LD_LIBRARY_PATH "$zor" -C "$work/demo" cat "" report.txt)" = \
  "$(unzip -p "$work/demo/zipped/report.txt.zip" report.txt)" ]
echo "packages: $(basename "$deb") and $(basename "$tgz") hold the library, header, tool and package files"
