#!/usr/bin/env bash
# A short tour of zor on a temporary copy of examples/demo: reads through each
# kind of storage, writes back, lists, copies between repositories and shows
# the log. Exits non-zero as soon as a step does not do what it shows.
#   scripts/demo.sh [BUILD_DIR]   (default: build; scripts/dev.sh demo builds it)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
zor_binary="$build/tools/zor/zor"
runner=()
if [ -f "$build/bin/zor.exe" ]; then
    # The Windows build: zor.exe under wine, in the build tree's wine prefix.
    zor_binary="$build/bin/zor.exe"
    runner=("$root/tests/windows/wine_run.sh" "$build/wine-prefix")
fi
if [ ! -x "$zor_binary" ]; then
    echo "demo: $zor_binary is missing; build first (bash scripts/dev.sh demo)" >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zor-demo.XXXXXX")"
demo="$work/demo"
trap 'status=$?; rm -rf "$work"; if [ $status -ne 0 ]; then echo "demo: FAILED (status $status)" >&2; fi' EXIT
cp -R "$root/examples/demo" "$demo"
cd "$demo"

step_number=0
step() {
    step_number=$((step_number + 1))
    printf '\n== %d. %s\n' "$step_number" "$1"
}
# Shows a command as a newcomer would type it in the demo folder, then runs it.
# The command line goes to standard error, so that $(zor ...) captures only
# what zor itself prints.
zor() {
    {
        printf '$ zor'
        printf ' %q' "$@"
        printf '\n'
    } >&2
    "${runner[@]}" "$zor_binary" "$@"
}
show() {
    printf '$ %s\n' "$*"
    "$@"
}
fail() {
    echo "demo: $*" >&2
    exit 1
}
expect_same() {  # expect_same WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

echo "zor demo in a temporary copy of examples/demo: $demo"
echo "(ZOR.xml there declares DEFAULT = plain/, zipped/ (zip), vault/ (cipher, then zip),"
echo " SHARED = shared/, and VAULT = vault/ alone; the log goes to ZOR0.log)"

step "Make the cipher key that ZOR.xml names (Cipher/KeyFile = zor.key)"
zor keygen zor.key
show ls -l zor.key
# Windows keeps the key's owner-only access in its access list, which wine
# does not show as mode bits.
if [ ${#runner[@]} -eq 0 ]; then
    [ "$(stat -c %a zor.key)" = 600 ] || fail "the key file is not owner-only"
fi

step "Read a plain file: DEFAULT's first rule, the folder plain/"
out="$(zor cat "" hello.txt)"
echo "$out"
expect_same "plain read" "$(cat plain/hello.txt)" "$out"

step "Read a zipped file: not in plain/, so the second rule finds zipped/report.txt.zip"
out="$(zor cat "" report.txt)"
echo "$out"
expect_same "zip read" "$(unzip -p zipped/report.txt.zip report.txt)" "$out"

step "Store a file enciphered, then zipped (repository VAULT), and read it through DEFAULT"
secret="Dear diary: the key never leaves zor.key."
printf '%s\n' "$secret" >"$work/diary.txt"
zor put VAULT diary.txt "$work/diary.txt"
show ls vault
[ -f vault/diary.txt.kik.zip ] || fail "vault/diary.txt.kik.zip was not written"
if unzip -p vault/diary.txt.kik.zip | grep -q "Dear diary"; then
    fail "the stored file holds the plain text"
fi
echo "(the archive's entry diary.txt.kik holds only enciphered bytes)"
out="$(zor cat "" diary.txt)"
echo "$out"
expect_same "cipher-then-zip read" "$secret" "$out"

step "Write back: append to the zipped file; closing stores it into its archive again"
printf 'Appended by the demo.\n' | zor append "" report.txt
show unzip -p zipped/report.txt.zip report.txt
unzip -p zipped/report.txt.zip report.txt | tail -n 1 | grep -qx "Appended by the demo." ||
    fail "the appended line is not in zipped/report.txt.zip"

step "Create a new file: it goes to the first rule that takes it (plain/)"
printf 'A new note, stored in the background.\n' | zor put "" "new note.txt" --async
[ -f "plain/new note.txt" ] || fail "plain/new note.txt was not created"
zor info "" "new note.txt"

step "List the repositories (each name once, whatever its stored form)"
zor ls ""
listing="$(zor ls "")"
for name in hello.txt "read me.txt" report.txt prices.csv diary.txt "new note.txt"; do
    grep -qxF "$name" <<<"$listing" || fail "'$name' is missing from the listing of DEFAULT"
done
zor --json ls SHARED

step "Copy between repositories: a zipped file of DEFAULT becomes a plain file of SHARED"
zor cp "" SHARED report.txt
show ls shared
expect_same "copy" "$(unzip -p zipped/report.txt.zip report.txt)" "$(cat shared/report.txt)"
echo "A second copy under the same name is refused:"
if zor cp "" SHARED report.txt; then fail "a copy over an existing name was accepted"; fi
zor cp "" SHARED report.txt --overwrite

step "Move an enciphered file into SHARED under a new name (in the background)"
zor mv VAULT SHARED diary.txt --as "diary (plain).txt" --async
[ ! -e vault/diary.txt.kik.zip ] || fail "the moved file is still in vault/"
expect_same "move" "$secret" "$(cat "shared/diary (plain).txt")"

step "Errors name the function, its code and what it means; the exit status is 1"
if zor cat SHARED missing.txt; then fail "reading a missing file succeeded"; fi
if zor cat NOWHERE hello.txt; then fail "reading from an unknown repository succeeded"; fi

step "The log: one line per request and per result (ZOR0.log in the working directory)"
show tail -n 4 ZOR0.log
echo "The result lines of the whole tour:"
# Windows ends the log's lines with CR LF.
log_text="$(tr -d '\r' <ZOR0.log)"
grep -E ' result: -?[0-9]+$' <<<"$log_text" | grep -v '^C_VirtualDataAccessor' | tail -n 12
grep -q "ZOR_Copy result: 1" <<<"$log_text" || fail "the log lacks the copy's result line"
key_hex="$(od -An -v -tx1 zor.key | tr -d ' \n')"
if tr -d ' \n' <ZOR0.log | grep -qi "$key_hex"; then fail "the key appears in the log"; fi
echo "(the key itself is never logged)"

printf '\nThe tour worked: plain, zip and cipher-then-zip storage read and written back,\n'
printf 'listed, copied and moved between repositories. Try it yourself:\n'
printf '  %s --help\n' "$zor_binary"
