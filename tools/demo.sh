#!/bin/sh
# make demo: an upgrade of a simulated appliance, shown as it runs; a second
# upgrade whose flash write fails and is rolled back; and a third whose power
# is cut in the middle of a partition write, followed by a second run of the
# same package that restores the old flash from b@ckup and then completes.
# The three appliances are removed at the end, however the demo ends, unless
# VEXO_DEMO_KEEP=1 is set.
set -u
build=$(cd "${1:-build}" && pwd)
base=$(mktemp -d "${TMPDIR:-/tmp}/vexo-demo-XXXXXX")
work=/volume1/upd@te
keep=${VEXO_DEMO_KEEP:-0}
pid=""

# An interrupted demo first stops the updater it started, so nothing writes
# into the appliances while they are removed.
finish() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    [ "$keep" = 1 ] || rm -rf "$base"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# run_upgrade ROOT: starts the updater from the package directory and shows
# each phase and percentage the progress file takes; leaves the code in $rc.
run_upgrade() {
    root=$1
    cp "$build/updater" "$root$work/updater"
    # Only this run's progress: an earlier run's last line is not shown again.
    rm -f "$root/tmp/update.progress"
    ( cd / && VEXO_ROOT="$root" VEXO_PLATFORM=sim exec "$root$work/updater" ) &
    pid=$!
    last=""
    while :; do
        now=$(cat "$root/tmp/update.progress" 2>/dev/null | tr -d ' \n')
        if [ -n "$now" ] && [ "$now" != "$last" ]; then
            echo "  progress  $now"
            last=$now
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.005
    done
    wait "$pid"
    rc=$?
    pid=""
    now=$(cat "$root/tmp/update.progress" 2>/dev/null | tr -d ' \n')
    [ "$now" = "$last" ] || echo "  progress  $now"
    echo "  result code: $rc"
    echo "  upgrade log ($root/var/log/vexoupdate.log):"
    sed 's/^/    /' "$root/var/log/vexoupdate.log"
}

# same_bytes A B [N]: the first N bytes (all of A) of both files are equal.
same_bytes() {
    n=${3:-$(stat -c %s "$1")}
    cmp -s -n "$n" "$1" "$2"
}

# label ROOT mtdN: "/dev/mtdN (its FIS name)".
label() {
    name=$(sed -n 's/^name=//p' "$1/.sim/flash/$2" 2>/dev/null)
    echo "/dev/$2${name:+ ($name)}"
}

# dump ROOT mtdN FILE: the bytes of a simulated flash device, read through
# the simulation (the device nodes are windows on one chip).
dump() {
    VEXO_ROOT="$1" VEXO_PLATFORM=sim VEXO_SIM_DIR="$1/.sim" \
        "$build/vexo_simdd" if="$1/dev/$2" of="$3" bs=65536 2>/dev/null
}

# snapshot ROOT DIR: every device's bytes into DIR.
snapshot() {
    mkdir -p "$2"
    for d in "$1"/dev/mtd*; do dump "$1" "$(basename "$d")" "$2/$(basename "$d")"; done
}

# holds_images ROOT: the rewritten partitions hold exactly the package's images.
holds_images() {
    for pair in zImage:1 rd.bin:2; do
        img=${pair%%:*}; dev=mtd${pair##*:}
        dump "$1" "$dev" "$1/.dump"
        if same_bytes "$1$work/$img" "$1/.dump"; then
            echo "    $(label "$1" "$dev") holds exactly $img"
        else
            echo "    $(label "$1" "$dev") DIFFERS from $img"; status=1
        fi
    done
}

lay_out() {
    "$build/mkappliance" "$1" --installed 2.0.3.495 --package 2.0.3.500 \
        --image zImage=@0xC8000 --image rd.bin=@0x200000 >/dev/null || exit 1
}

cat <<'EOF2'
How to read what follows:
  progress  X:N:   the progress file the updater keeps for the user interface:
                   phase A analyses the package, P backs up and rewrites the
                   flash, C migrates the configuration, R is ready to reboot;
                   N is the percentage of the phase. A negative N in the last
                   line is the run's result code, negated.
  result code      0   the upgrade is complete
                   20  rewriting the flash failed; the old flash was put back
                   137 the process was killed by the simulated power cut
                       (128 + SIGKILL); the next run finishes the job

EOF2

echo "== Upgrade 2.0.3.495 -> 2.0.3.500 of a simulated appliance (new zImage and rd.bin)"
ok="$base/ok"
lay_out "$ok"
run_upgrade "$ok"
status=0
[ "$rc" -eq 0 ] || status=1
echo "  rewritten partitions:"
holds_images "$ok"
[ -d "$ok$work/b@ckup" ] && { echo "    b@ckup was left behind"; status=1; }

echo
echo "== The same upgrade with a write fault on /dev/mtd2: three tries fail, the flash is rolled back"
bad="$base/rollback"
lay_out "$bad"
snapshot "$bad" "$bad/.before"
cp "$bad/.sim/flash/chip" "$bad/.before/chip"
echo "flash.mtd2.write#3" > "$bad/.sim/faults"
run_upgrade "$bad"
[ "$rc" -eq 20 ] || status=1
echo "  checked after the rollback: every partition, the FIS directory among them,"
echo "  and the whole flash chip, bit for bit against a copy taken before the run:"
snapshot "$bad" "$bad/.after"
for d in "$bad"/.before/mtd*; do
    name=$(basename "$d")
    if cmp -s "$d" "$bad/.after/$name"; then
        echo "    $(label "$bad" "$name") is as before the upgrade"
    else
        echo "    $(label "$bad" "$name") DIFFERS from before the upgrade"; status=1
    fi
done
if cmp -s "$bad/.before/chip" "$bad/.sim/flash/chip"; then
    echo "    the whole chip is as before the upgrade"
else
    echo "    the whole chip DIFFERS from before the upgrade"; status=1
fi
[ -d "$bad$work/b@ckup" ] && { echo "    b@ckup was left behind"; status=1; }

echo
echo "== The same upgrade with the power cut 1 MiB into the write of /dev/mtd2"
cut="$base/powercut"
lay_out "$cut"
snapshot "$cut" "$cut/.before"
echo "flash.mtd2.powercut:1048576" > "$cut/.sim/faults"
run_upgrade "$cut"
[ "$rc" -ne 0 ] || status=1
if [ -f "$cut$work/b@ckup/manifest" ]; then
    echo "  b@ckup holds the old flash, its manifest written last:"
    sed 's/^/    /' "$cut$work/b@ckup/manifest"
else
    echo "  b@ckup is MISSING"; status=1
fi
echo
echo "== Power back: the same package is run again"
: > "$cut/.sim/faults"
run_upgrade "$cut"
[ "$rc" -eq 0 ] || status=1
echo "  from the system log:"
grep -E "interrupted upgrade|old flash is restored" "$cut/var/log/syslog.sim" | sed 's/^/    /'
echo "  rewritten partitions:"
holds_images "$cut"
[ -d "$cut$work/b@ckup" ] && { echo "    b@ckup was left behind"; status=1; }

echo
if [ "$keep" = 1 ]; then
    where="appliances kept under $base"
else
    where="appliances removed; VEXO_DEMO_KEEP=1 make demo keeps them"
fi
if [ "$status" -eq 0 ]; then
    echo "demo: every upgrade behaved as expected ($where)"
else
    echo "demo: something went wrong ($where)"
fi
exit "$status"
