#!/bin/sh
# tools/setup against fakes of sudo, apt-get, dpkg-query and id on PATH, run as a user who
# is not root: apt-get gets DEBIAN_FRONTEND through sudo, which starts it with an empty
# environment; standard error holds one line a step and none of apt's; standard output
# only the path --print-iwad asks for; a failing step names the log, which holds apt's
# output, and shows its last line.
# Usage: setup_steps.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1
work=$2/setup-steps
rm -rf "$work"
mkdir -p "$work/bin" "$work/tmp" "$work/iwad"
fakes=$work/bin
failures=0

fail() {
    echo "setup_steps: $*" >&2
    failures=$((failures + 1))
}

cat >"$fakes/id" <<'FAKE'
#!/bin/sh
echo 1000
FAKE
# sudo as it is set up by default: the command gets none of the caller's environment.
cat >"$fakes/sudo" <<FAKE
#!/bin/sh
echo "sudo \$*" >>"$work/calls"
exec env -i PATH="$fakes:/usr/bin:/bin" "\$@"
FAKE
# Each call is recorded with the DEBIAN_FRONTEND it got; a file fail-COMMAND makes that
# command fail after its output.
cat >"$fakes/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \${DEBIAN_FRONTEND-unset} \$*" >>"$work/calls"
i=0
while [ \$i -lt 500 ]; do
    echo "Unpacking fake-package-\$i ..."
    i=\$((i + 1))
done
echo "debconf: a noise line on stderr" >&2
if [ -f "$work/fail-\$1" ]; then
    echo "E: the \$1 of the fake failed" >&2
    exit 100
fi
FAKE
# Nothing is installed unless the file all-installed is there.
cat >"$fakes/dpkg-query" <<FAKE
#!/bin/sh
[ -f "$work/all-installed" ] && printf 'install ok installed'
exit 0
FAKE
chmod +x "$fakes"/*

# Runs tools/setup with ARGS, into the files out, err and status.
run_setup() {
    rm -f "$work/calls"
    status=0
    PATH="$fakes:$PATH" TMPDIR="$work/tmp" "$source_dir/tools/setup" "$@" \
        >"$work/out" 2>"$work/err" || status=$?
}

expect_lines() {
    what=$1
    file=$2
    shift 2
    printf '%s\n' "$@" >"$work/expected"
    if ! cmp -s "$work/expected" "$file"; then
        fail "$what: expected"
        cat "$work/expected" >&2
        echo "  got" >&2
        cat "$file" >&2
    fi
}

# Runs tools/setup with ARGS, which it must refuse before it runs anything: LINE alone on
# standard error, status 2. Were it to go on, its first step fails, so nothing is unpacked.
expect_refused() {
    line=$1
    shift
    touch "$work/fail-update"
    run_setup "$@"
    rm "$work/fail-update"
    [ "$status" -eq 2 ] || fail "tools/setup $* ended with $status, not 2"
    expect_lines "standard error of tools/setup $*" "$work/err" "$line"
    if [ -s "$work/out" ] || [ -f "$work/calls" ]; then
        fail "tools/setup $* went on: $(cat "$work/out" "$work/calls" 2>/dev/null)"
    fi
}

expect_refused "tools/setup: --iwad-dir needs a folder" --iwad-dir ""
expect_refused "tools/setup: --iwad-dir needs a folder" --iwad-dir

# make and g++, then debian/control's Build-Depends but the package build's and the tests'.
packages="make g++ cmake libpulse-dev libasound2-dev libsoxr-dev"

# Both steps run, each one line; the path alone on standard output; the log removed.
: >"$work/iwad/freedoom2.wad"
run_setup --iwad-dir "$work/iwad" --print-iwad
[ "$status" -eq 0 ] || fail "a run of working steps ended with $status"
expect_lines "standard output" "$work/out" "$work/iwad/freedoom2.wad"
expect_lines "standard error" "$work/err" \
    "tools/setup: updating the package lists ..." \
    "tools/setup: installing $packages ..."
expect_lines "apt-get's calls" "$work/calls" \
    "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q" \
    "apt-get noninteractive update -q" \
    "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $packages" \
    "apt-get noninteractive install -y -q --no-install-recommends $packages"
[ -z "$(ls "$work/tmp")" ] || fail "a run that succeeded left $(ls "$work/tmp")"

# Finds the one log left in tmp/ by a failing run of STEP (an apt-get COMMAND), and checks that it holds
# apt's output and that its last line was shown.
expect_log_named() {
    step=$1
    command=$2
    [ "$status" -ne 0 ] || fail "a failing $step ended with 0"
    [ -s "$work/out" ] && fail "a failing $step wrote on standard output: $(cat "$work/out")"
    set -- "$work"/tmp/klaxmoor-setup.*
    if [ $# -ne 1 ] || [ ! -f "$1" ]; then
        fail "a failing $step left no one log in tmp/: $*"
        return
    fi
    grep -qF "tools/setup: $step failed; the whole log is $1," "$work/err" ||
        fail "a failing $step did not name its log $1: $(cat "$work/err")"
    grep -q "Unpacking fake-package-499" "$1" || fail "the log of a failing $step lacks apt's output"
    # Before the failure, only the steps' lines; after it, the log's last lines and no more.
    sed '/failed; the whole log is/,$d' "$work/err" | grep -v '^tools/setup: ' >"$work/before" || true
    [ -s "$work/before" ] && fail "a failing $step let through: $(cat "$work/before")"
    sed '1,/failed; the whole log is/d' "$work/err" >"$work/shown"
    tail -n "$(wc -l <"$work/shown")" "$1" | cmp -s - "$work/shown" ||
        fail "a failing $step showed lines that do not end its log: $(cat "$work/shown")"
    tail -n 1 "$work/shown" | grep -qx "E: the $command of the fake failed" ||
        fail "a failing $step did not show the log's last line: $(cat "$work/err")"
    rm -f "$1"
}

touch "$work/fail-install"
run_setup --iwad-dir "$work/iwad" --print-iwad
expect_log_named "installing $packages" install
rm "$work/fail-install"

# Everything installed, no freedoom2.wad yet, and no download works: the lists are fetched
# once and the download tried again, which fails and names the log; no unpacking folder
# is left.
touch "$work/all-installed" "$work/fail-download"
rm "$work/iwad/freedoom2.wad"
run_setup --iwad-dir "$work/iwad" --print-iwad
expect_log_named "downloading the freedoom package again" download
[ -z "$(ls -A "$work/iwad")" ] || fail "a failed download left $(ls -A "$work/iwad")"
[ "$(grep -c '^apt-get .* download' "$work/calls")" -eq 2 ] ||
    fail "the download was not tried twice: $(cat "$work/calls")"

# The build packages are the Build-Depends of debian/control, whatever it says: run from a
# tree whose control names others (on lines of their own, with versions, architectures,
# alternatives and profiles), setup installs those, and the nocheck profile's only with
# --tests. clang++ is a fake whose version names the sanitizer runtime's package.
rm -f "$work/all-installed"
mkdir -p "$work/tree/tools" "$work/tree/debian"
cp "$source_dir/tools/setup" "$work/tree/tools/"
cat >"$work/tree/debian/control" <<'CONTROL'
Source: klaxmoor
Build-Depends: debhelper-compat (= 13), cmake (>= 3.25),
               libfirst-dev [amd64 arm64] | libsecond-dev,
               libgtest-dev <!nocheck>,
               mandoc <!nocheck>
Build-Depends-Indep: not-this-one
Standards-Version: 4.6.2
CONTROL
cat >"$fakes/clang++" <<'FAKE'
#!/bin/sh
echo "Debian clang version 14.0.6"
FAKE
chmod +x "$fakes/clang++"
: >"$work/iwad/freedoom2.wad"
run_setup_tree() {
    rm -f "$work/calls"
    status=0
    PATH="$fakes:$PATH" TMPDIR="$work/tmp" "$work/tree/tools/setup" "$@" --iwad-dir "$work/iwad" \
        >"$work/out" 2>"$work/err" || status=$?
}
run_setup_tree
[ "$status" -eq 0 ] || fail "a run from the other tree ended with $status: $(cat "$work/err")"
expect_lines "the other tree's build packages" "$work/err" \
    "tools/setup: updating the package lists ..." \
    "tools/setup: installing make g++ cmake libfirst-dev ..."
run_setup_tree --tests
[ "$status" -eq 0 ] || fail "a run with --tests from the other tree ended with $status: $(cat "$work/err")"
installing=$(grep '^tools/setup: installing ' "$work/err" | head -n 1)
case "$installing" in
"tools/setup: installing make g++ cmake libfirst-dev "*" libgtest-dev "*) ;;
*) fail "--tests from the other tree: $installing" ;;
esac
# Named in the list of --tests and in Build-Depends alike, a package is installed once.
for package in libgtest-dev mandoc; do
    [ "$(echo "$installing" | tr ' ' '\n' | grep -cx "$package")" -eq 1 ] ||
        fail "--tests does not install $package once: $installing"
done
echo "$installing" | grep -q "not-this-one" && fail "--tests installs Build-Depends-Indep: $installing"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
