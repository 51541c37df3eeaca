#!/bin/bash
# mdsum.exe under wine against the POSIX mdsum, on one tree: every case must
# give the same standard output and exit status, and standard error must
# name the same files in the same order (the reasons are each system's own).
# Then names outside code pages 1252 and 1251 go through a list made on one
# system and checked on the other, both ways, and the plug-in path refuses a
# name that the ANSI code page cannot carry.
#   mdsum_parity.sh WINE MDSUM_EXE 'POSIX_MDSUM|...' REQUIRED(ON|OFF) SCRATCH
set -u
wine=$1 exe=$2 candidates=$3 required=$4 scratch=$5

posix=""
IFS='|' read -ra listed <<<"$candidates"
for candidate in "${listed[@]}"; do
    if [ -x "$candidate" ]; then posix=$candidate; break; fi
done
if [ -z "$posix" ]; then
    if [ "$required" = ON ]; then echo "no POSIX mdsum among: $candidates" >&2; exit 1; fi
    echo "SKIPPED: no POSIX mdsum built (build the dev preset first)"
    exit 0
fi

export LANG=C.UTF-8 LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1

# ---- the tree ---------------------------------------------------------------
printf abc > a
: > empty
seq 1 60000 > big                       # several reads of 128 KiB
printf 'two words' > 'sp ace'
mkdir sub
for i in $(seq 1 40); do seq "$i" 3000 > "f$i"; done
files=$(printf 'f%s ' $(seq 1 40))

"$posix" -a md5 a empty big 'sp ace' > good.md5
"$posix" --tag a big > tagged.md2
{
    "$posix" -a md5 a
    echo "0123456789abcdef0123456789abcdef  big"          # does not match
    echo "0123456789abcdef0123456789abcdef  nope"         # missing
    echo "garbage"
    echo "0123456789abcdef  a"                            # short digest
    echo "# a comment"
    echo
    "$posix" -a md5 --tag empty                           # tagged, MD5
    "$posix" -a md4 --tag a                               # tagged, another algorithm
    printf '%s\r\n' "$("$posix" -a md5 big)"              # CRLF line end
    "$posix" -a md5 sub 2>/dev/null || echo "0123456789abcdef0123456789abcdef  sub"
} > mixed.md5
"$posix" -a md5 nope-only 2>/dev/null; echo "0123456789abcdef0123456789abcdef  nope-only" > missing.md5
printf 'nothing here\n' > none.md5
# Tagged lines of every algorithm in one list, one of them wrong.
{
    "$posix" -a md2,md4,md5 a big
    "$posix" -a md4 --tag empty | sed 's/^MD4 (empty) = ./MD4 (empty) = 0/;s/= 00/= 01/'
    "$posix" -a md5 --tag 'sp ace'
} > multi.sums
# A tree for -r: nested directories, names whose byte order is not their
# case-folded order, a name outside ASCII, a link to a file, a link to a
# directory and a link back up (a loop once links are followed).
mkdir -p walk/sub/deeper walk/Zed walk/empty
printf x > walk/a; printf y > walk/B; printf z > walk/sub/b; seq 1 500 > walk/sub/deeper/c
printf w > 'walk/Zed/ü é'
ln -s a walk/link-to-a; ln -s sub walk/link-to-sub; ln -s .. walk/sub/up

# Lists as Windows writes them: UTF-8 with a byte-order mark, UTF-16LE with
# one and CRLF line ends (PowerShell 5.1's '>'), made here by script; and an
# untagged MD5 list whose name does not say MD5.
printf '\xef\xbb\xbf' > bom.md5; cat good.md5 >> bom.md5
{ printf '\xff\xfe'; sed 's/$/\r/' good.md5 | iconv -f UTF-8 -t UTF-16LE; } > wide.md5
cp good.md5 unnamed.txt

# ---- the cases: the same arguments for both tools ------------------------
# @PLUGIN@ stands for MD2.so and MD2.dll, each found beside its own mdsum.
cases=(
    "a empty big 'sp ace'"
    "-a md5 a empty big"
    "-a md4 --tag a big"
    "-a md2 -b a big"
    "-a md5 -t a"
    "-z -a md5 a empty"
    "-z --tag a"
    "-a md5 - < big"
    "-a md5 a nope sub big"
    "-a md5 nope 'Ωμέγα-gone' a"
    "-j 4 $files big a"
    "-j 3 -a md5 $files nope sub"
    "-j 0 -a md4 --tag $files"
    "-c good.md5 -a md5"
    "-c tagged.md2"
    "-a md5 -c mixed.md5"
    "-a md5 -c --quiet mixed.md5"
    "-a md5 -c --status mixed.md5"
    "-a md5 -c --warn mixed.md5"
    "-a md5 -c --strict good.md5"
    "-a md5 -c --strict mixed.md5"
    "-a md5 -c --ignore-missing missing.md5"
    "-a md5 -c --ignore-missing mixed.md5"
    "-a md5 -c --quiet --warn mixed.md5"
    "-a md5 -c -j 4 mixed.md5 good.md5"
    "-a md5 -c none.md5"
    "-a md5 -c nope.md5"
    "-a md5 -c < good.md5"
    "-r -a md5 walk"
    "-r -L walk"
    "-r -j 3 --tag walk/ a"
    "-r -a md4 -j 0 walk/sub nope walk/sub/deeper/c"
    "-r -c good.md5"
    "-c good.md5"
    "-c bom.md5"
    "-c --quiet wide.md5"
    "-c unnamed.txt"
    "-a md5 -c good.md5 --audit=walk"
    "-c --quiet wide.md5 --audit=walk --audit=sub --exclude=deeper --exclude='[a]'"
    "-r walk --exclude=sub/deeper --exclude='*ü*'"
    "-r -L walk --exclude=up"
    "-a md5 -o out.md5 a big"
    "-a md5 big a -o a"
    "-a md5 -c good.md5 -o good.md5"
    "--exclude=x a"
    "-u - a"
    "-a md2,md5 a big 'sp ace'"
    "-a md5 -a md4 -j 3 $files nope"
    "-a md4,md2 -z a empty"
    "-c multi.sums"
    "-a md5 -c -j 4 --quiet multi.sums mixed.md5"
    "-a md2,md5 -c good.md5"
    "--plugin @PLUGIN@ -a md2,md5 a"
    "--plugin @PLUGIN@ a big 'sp ace'"
    "--plugin @PLUGIN@ -j 3 $files"
    "--plugin @PLUGIN@ a empty nope sub"
    "--plugin @PLUGIN@ -c tagged.md2"
    "--plugin @PLUGIN@ -a md5 a"
    "--plugin no-such-plugin a"
    "-a sha1 a"
    "--bogus a"
    "--st a"
    "--tag=1 a"
    "-x a"
    "a -j"
    "-c --tag good.md5"
    "--version"
)

names() { sed -E 's/^(mdsum: [^:]*):.*/\1/' "$1"; }

for args in "${cases[@]}"; do
    eval "\"$posix\" ${args//@PLUGIN@/MD2.so}" > posix.out 2> posix.err
    posix_status=$?
    eval "\"$wine\" \"$exe\" ${args//@PLUGIN@/MD2.dll}" > win.out 2> win.err
    win_status=$?
    cmp -s posix.out win.out || { fail "mdsum $args: standard output differs"; diff <(od -c posix.out) <(od -c win.out) | head -20 >&2; }
    [ "$posix_status" = "$win_status" ] || fail "mdsum $args: exit status $posix_status on POSIX, $win_status on Windows"
    if ! diff <(names posix.err) <(names win.err) > /dev/null; then
        fail "mdsum $args: standard error names other files"
        diff posix.err win.err | head -20 >&2
    fi
done
echo "${#cases[@]} cases compared"

# Invoked by another name (a copy on Windows, the build's link on POSIX),
# mdsum takes that name's algorithm and gives that name in its messages.
if [ -x "$(dirname "$posix")/md4sum" ]; then
    cp "$exe" md4sum.exe
    for args in "a big" "--bogus a" "-a sha1 a"; do
        eval "\"$(dirname "$posix")/md4sum\" $args" > posix.out 2> posix.err
        posix_status=$?
        eval "\"$wine\" md4sum.exe $args" > win.out 2> win.err
        win_status=$?
        cmp -s posix.out win.out && cmp -s posix.err win.err && [ "$posix_status" = "$win_status" ] ||
            { fail "md4sum $args: output or status differs"; diff posix.err win.err | head -5 >&2; }
    done
else
    fail "no md4sum link beside $posix"
fi

# -o naming an input loses nothing: refused, the file as it was; the -o file
# inside a tree that -r walks is passed over.
[ "$(cat a)" = abc ] || fail "-o a: a was emptied"
"$posix" -a md5 -c good.md5 > /dev/null 2>&1 || fail "-o good.md5: the list was emptied"
for system in posix win; do
    echo 'old bytes' > walk/own.md5
    if [ $system = posix ]; then "$posix" -r -a md5 walk -o walk/own.md5 2> $system.err; else "$wine" "$exe" -r -a md5 walk -o walk/own.md5 2> $system.err; fi
    echo "status $?" >> $system.err
    mv walk/own.md5 own.$system
done
cmp -s own.posix own.win || fail "-o into the walked tree: the lists differ"
grep -q 'own.md5' own.win && fail "-o into the walked tree: mdsum.exe digested its own output"
diff <(names posix.err) <(names win.err) > /dev/null || fail "-o into the walked tree: standard error or status differs"
rm -f own.posix own.win

# The reader of the output goes away: mdsum ends quietly, with the status of
# a death by SIGPIPE.
line=$("$posix" -a md5 a)
for i in $(seq 1 30000); do echo "$line"; done > many.md5
"$posix" -a md5 -c many.md5 2> posix.err | head -c 10 > /dev/null
posix_status=${PIPESTATUS[0]}
"$wine" "$exe" -a md5 -c many.md5 2> win.err | head -c 10 > /dev/null
win_status=${PIPESTATUS[0]}
[ "$posix_status" = "$win_status" ] || fail "output to a closed pipe: exit status $posix_status on POSIX, $win_status on Windows"
[ ! -s win.err ] || fail "output to a closed pipe: mdsum.exe said: $(cat win.err)"


# ---- what the walk finds is the file, at any length ----------------------
# Files named like devices (as trees copied from Linux hold them) are the
# files when a walk finds them and when a list names them; an operand named
# so is the device, as Windows means it. A root under \\?\ is walked, and its list checks. A
# path longer than 260 characters and a tree 40 levels deep go through
# operands, -r and -c. Each run has a timeout: the device aux waits forever.
mkdir dev-names
for n in nul aux com1.txt plain; do printf 'the file %s' "$n" > "dev-names/$n"; done
printf 'a file named nul' > nul
timeout 60 "$wine" "$exe" -a md5 -r dev-names > win.out 2> win.err
status=$?
"$posix" -a md5 -r dev-names > posix.out
[ "$status" = 0 ] || fail "-r over names of devices: exit status $status: $(cat win.err)"
cmp -s posix.out win.out || { fail "-r over names of devices did not digest the files"; diff posix.out win.out | head -10 >&2; }
# A list names files: its dev-names/aux is the file, as the walk found it.
timeout 60 "$wine" "$exe" -a md5 -c posix.out > checked.out 2>&1 || fail "the walk's list of names of devices does not check: $(head -3 checked.out)"
[ "$(grep -c ': OK$' checked.out)" = 4 ] || fail "the walk's list of names of devices: not every file checked OK"
timeout 60 "$wine" "$exe" -a md5 nul > win.out 2>&1
[ "$(cat win.out)" = "d41d8cd98f00b204e9800998ecf8427e  nul" ] || fail "the operand nul is not the device: $(cat win.out)"

root="\\\\?\\Z:$(pwd | tr / '\\')\\dev-names"
timeout 60 "$wine" "$exe" -a md5 -r "$root" > win.out 2> win.err
status=$?
[ "$status" = 0 ] || fail "-r under \\\\?\\: exit status $status: $(head -3 win.err)"
# The same lines as POSIX's, the names joined with / from the root as given
# (each line escaped for the root's backslashes).
while IFS= read -r line; do
    line=${line#\\}
    line=${line//\\\\/\\}
    printf '%s\n' "${line/"$root"/dev-names}"
done < win.out > unprefixed.out
cmp -s posix.out unprefixed.out || { fail "-r under \\\\?\\ gave other lines than POSIX"; diff posix.out win.out | head -10 >&2; }
timeout 60 "$wine" "$exe" -a md5 -c win.out > checked.out 2>&1 || fail "the list of a walk under \\\\?\\ does not check: $(head -3 checked.out)"
[ "$(grep -c ': OK$' checked.out)" = 4 ] || fail "the list of a walk under \\\\?\\: not every file checked OK"

long_dir=$(printf 'd%.0s' $(seq 1 150))/$(printf 'e%.0s' $(seq 1 150))
mkdir -p "$long_dir"
printf 'far away' > "$long_dir/f"
deep=$(for i in $(seq -w 1 40); do printf 'level-%s/' "$i"; done)
mkdir -p "deep/$deep"
printf 'at the bottom' > "deep/${deep}f"
printf 'on the way' > "deep/level-01/level-02/g"
for args in "-a md5 $long_dir/f deep/${deep}f" "-a md5 -r ${long_dir%%/*} deep"; do
    eval "timeout 60 \"$wine\" \"$exe\" $args" > win.out 2> win.err
    status=$?
    eval "\"$posix\" $args" > posix.out
    [ "$status" = 0 ] && cmp -s posix.out win.out ||
        fail "long paths, mdsum $(echo "$args" | cut -c1-40)...: status $status, $(head -c 200 win.err)"
    timeout 60 "$wine" "$exe" -a md5 -c posix.out > win.out 2>&1 || fail "long paths: -c of the list failed: $(head -c 200 win.out)"
    [ "$(grep -c ': OK$' win.out)" = "$(wc -l < posix.out)" ] || fail "long paths: not every line of the list checked OK"
done

# ---- names beyond the ANSI code pages, through lists both ways ----------
# Greek and Japanese are in neither code page 1252 nor 1251; é is in 1252
# only, ж in 1251 only.
wide_names=('Ωμέγα.txt' '日本語.txt' 'café é.txt' 'жук.txt')
for n in "${wide_names[@]}"; do printf '%s\n' "$n" > "$n"; done

# No Windows shell expands wildcards: mdsum.exe does, as Windows programs
# do, where the POSIX shell has.
"$wine" "$exe" -a md5 'f1?' 'Ω*' > win.out 2>&1
"$posix" -a md5 f1? Ω* 2>&1 | cmp -s - win.out || fail "mdsum.exe did not expand f1? and Ω* as the shell does"

"$wine" "$exe" -a md5 "${wide_names[@]}" > made-on-windows.md5 || fail "mdsum.exe could not digest the wide names"
"$posix" -a md5 "${wide_names[@]}" > made-on-posix.md5
cmp -s made-on-windows.md5 made-on-posix.md5 || fail "the two lists of the wide names differ"
"$posix" -a md5 -c made-on-windows.md5 > checked-on-posix.out 2>&1 || fail "the list made on Windows does not check on POSIX"
"$wine" "$exe" -a md5 -c made-on-posix.md5 > checked-on-windows.out 2>&1 || fail "the list made on POSIX does not check on Windows"
cmp -s checked-on-posix.out checked-on-windows.out || fail "the wide names' check reports differ"
[ "$(grep -c ': OK$' checked-on-windows.out)" = "${#wide_names[@]}" ] || fail "not every wide name checked OK on Windows"

# Lists that Windows wrote, with wide names, updated by each system: the
# same bytes, in the list's own encoding and line ends; then each checks on
# the other system. -o writes UTF-8 whatever the console's code page.
for enc in bom wide; do
    head -n 2 made-on-posix.md5 > base.md5
    if [ $enc = bom ]; then
        { printf '\xef\xbb\xbf'; cat base.md5; } > "$enc-posix.md5"
    else
        { printf '\xff\xfe'; sed 's/$/\r/' base.md5 | iconv -f UTF-8 -t UTF-16LE; } > "$enc-posix.md5"
    fi
    cp "$enc-posix.md5" "$enc-win.md5"
    "$posix" -u "$enc-posix.md5" "${wide_names[@]}" a || fail "POSIX could not update the $enc list"
    "$wine" "$exe" -u "$enc-win.md5" "${wide_names[@]}" a || fail "mdsum.exe could not update the $enc list"
    cmp -s "$enc-posix.md5" "$enc-win.md5" || fail "the $enc list updated on Windows differs from POSIX's"
    "$wine" "$exe" -c "$enc-posix.md5" > win.out 2>&1 || fail "the $enc list updated on POSIX does not check on Windows"
    "$posix" -c "$enc-win.md5" > posix.out 2>&1 || fail "the $enc list updated on Windows does not check on POSIX"
    cmp -s posix.out win.out || fail "the $enc list's check reports differ"
done
"$wine" "$exe" -a md5 -o written-by-o.md5 "${wide_names[@]}" || fail "mdsum.exe -o failed"
cmp -s written-by-o.md5 made-on-posix.md5 || fail "mdsum.exe -o did not write the list that POSIX writes"

# A name that the ANSI code page (1252 under wine's en-US) cannot carry is a
# failure of that file through the plug-in; one that it can is digested.
"$wine" "$exe" --plugin MD2.dll 'Ωμέγα.txt' 'café é.txt' > plugin.out 2> plugin.err
status=$?
[ "$status" = 1 ] || fail "--plugin with an unrepresentable name: exit status $status, not 1"
grep -q ': name not representable in the ANSI code page$' plugin.err || fail "--plugin did not refuse the Greek name"
[ "$(wc -l < plugin.err)" = 1 ] || fail "--plugin reported more than the Greek name"
"$posix" 'café é.txt' | cmp -s - plugin.out || fail "--plugin did not give the service's digest of the name in code page 1252"

if [ "$failures" != 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "mdsum.exe matches $posix"
