#!/bin/sh
# make demo: an upgrade of a simulated appliance, shown as it runs, then a
# second upgrade whose flash rewrite fails and is rolled back.
set -u
build=$(cd "${1:-build}" && pwd)
base=$(mktemp -d "${TMPDIR:-/tmp}/vexo-demo-XXXXXX")
work=/volume1/upd@te

# run_upgrade ROOT: starts the updater from the package directory and shows
# each phase and percentage the progress file takes; leaves the code in $rc.
run_upgrade() {
    root=$1
    cp "$build/updater" "$root$work/updater"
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

# dump ROOT DEVICE FILE: copies a device's bytes out of the simulated chip
# (its node under ROOT/dev is only a placeholder) with the appliance's dd.
dump() {
    VEXO_ROOT="$1" VEXO_PLATFORM=sim VEXO_SIM_DIR="$1/.sim" \
        "$build/vexo_simdd" if="$1$2" of="$3" bs=65536 2>/dev/null
}

lay_out() {
    "$build/mkappliance" "$1" --installed 2.0.3.495 --package 2.0.3.500 \
        --image zImage=@0xC8000 --image rd.bin=@0x200000 >/dev/null || exit 1
}

echo "== Upgrade 2.0.3.495 -> 2.0.3.500 of a simulated appliance (new zImage and rd.bin)"
ok="$base/ok"
lay_out "$ok"
run_upgrade "$ok"
status=0
[ "$rc" -eq 0 ] || status=1
echo "  rewritten partitions:"
for pair in zImage:1 rd.bin:2; do
    img=${pair%%:*}; dev=/dev/mtd${pair##*:}
    dump "$ok" "$dev" "$base/ok.$img" || status=1
    if same_bytes "$ok$work/$img" "$base/ok.$img"; then
        echo "    $dev holds exactly $img"
    else
        echo "    $dev DIFFERS from $img"; status=1
    fi
done
[ -d "$ok$work/b@ckup" ] && { echo "    b@ckup was left behind"; status=1; }

echo
echo "== The same upgrade with /dev/mtd2 failing its first three erases: three tries fail, the flash is rolled back"
bad="$base/rollback"
lay_out "$bad"
mkdir -p "$base/before" "$base/after"
for d in "$bad"/dev/mtd*; do dump "$bad" "/dev/${d##*/}" "$base/before/${d##*/}" || status=1; done
printf 'flash.mtd2.erase=1\nflash.mtd2.erase=2\nflash.mtd2.erase=3\n' > "$bad/.sim/faults"
run_upgrade "$bad"
[ "$rc" -ne 0 ] || status=1
echo "  flash after the rollback:"
for d in "$bad"/dev/mtd*; do
    name=$(basename "$d")
    dump "$bad" "/dev/$name" "$base/after/$name" || status=1
    if same_bytes "$base/before/$name" "$base/after/$name"; then
        echo "    /dev/$name is as before the upgrade"
    else
        echo "    /dev/$name DIFFERS from before the upgrade"; status=1
    fi
done

echo
if [ "$status" -eq 0 ]; then
    echo "demo: both upgrades behaved as expected (appliances kept under $base)"
else
    echo "demo: something went wrong (appliances kept under $base)"
fi
exit "$status"
