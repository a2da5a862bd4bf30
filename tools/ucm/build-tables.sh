#!/bin/sh
# Builds the converter package: .ucm sources from the stock ICU tables,
# compiled with makeconv, packaged with icupkg. The package's item names carry
# its base name, so it is built under that name in a scratch directory and
# moved into place whole.
#   build-tables.sh ucmgen makeconv icupkg tables.txt workdir out.dat
set -e
gen=$1 makeconv=$2 icupkg=$3 tables=$4 work=$5 out=$6
rm -rf "$work"
mkdir -p "$work/ucm" "$work/cnv" "$work/pkg" "$(dirname "$out")"
"$gen" "$tables" "$work/ucm"
"$makeconv" -q -d "$work/cnv" "$work"/ucm/*.ucm >/dev/null
name=$(basename "$out")
"$icupkg" -s "$work/cnv" -a "$work/ucm/cnvlist.txt" new "$work/pkg/$name"
mv -f "$work/pkg/$name" "$out"
