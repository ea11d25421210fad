#!/usr/bin/env bash
# Builds the Debian package from this source tree, checks its metadata with Debian's validators
# (desktop-file-validate, appstreamcli validate, lintian, and the manual page through man), then
# installs it on a fresh Debian 12 (bookworm) root made with debootstrap, and starts the program
# there from its desktop entry on a virtual screen, once in the light and once in the dark colours.
# Prints PASS/FAIL lines and exits non-zero on any failure. Needs root and the network, and takes
# minutes, so it is not part of the test command; --validate-only needs neither (root only to
# install missing validators).
#
#   scripts/check-package.sh [--reuse-root] [--keep] [--recommends] <screenshot folder>
#   scripts/check-package.sh --validate-only
#
#   --reuse-root     keep the debootstrapped base from an earlier run (each run still installs into
#                    a fresh copy of it, so the machine the package meets is always a clean one)
#   --keep           leave the copy the package was installed into, for a look around afterwards
#   --recommends     also install the package's Recommends (apt's default on a desktop); without it
#                    only Depends are installed, which shows they are enough on their own
#   --validate-only  build the package and run the validators only
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

usage() {
  sed -n '10,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
reuse=0 keep=0 recommends=--no-install-recommends shots='' validate_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --reuse-root) reuse=1 ;;
    --keep) keep=1 ;;
    --recommends) recommends= ;;
    --validate-only) validate_only=1 ;;
    -h | --help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) [ -z "$shots" ] || usage; shots=$1 ;;
  esac
  shift
done
if [ "$validate_only" -eq 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-package.sh must run as root: debootstrap, chroot and mount need it." >&2
    exit 2
  fi
  [ -n "$shots" ] || usage
  mkdir -p "$shots"
  shots=$(cd "$shots" && pwd)
fi

# Outside the repository: a root file system has device nodes and root-owned files that have no
# business in a source tree.
state=/var/tmp/qrxgui-pkgcheck
base=$state/bookworm-minbase
root=$state/root
mkdir -p "$state" "$state/apt-archives"
# Two runs at once would share the package build, the root and the mounts.
exec 9>"$state/lock"
flock -n 9 || { echo "Another check-package.sh run holds $state/lock." >&2; exit 2; }

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
note() { echo "---- $*"; }
elapsed() { echo $(($(date +%s) - $1)); }

# ---- The package ----
note "building the package in build/package"
build=$src/build/package
# The install step of cpack would otherwise build every target (tests, benchmarks) first.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target qrxgui qrx -j "$(nproc)"
rm -f "$build"/qrxgui_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/qrxgui_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "cpack made no qrxgui_*.deb in $build" >&2; exit 1; }
echo "package: $deb"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# ---- The package's metadata, by Debian's own validators ----
note "validating the package's metadata"
missing=()
command -v desktop-file-validate >/dev/null || missing+=(desktop-file-utils)
command -v appstreamcli >/dev/null || missing+=(appstream)
command -v lintian >/dev/null || missing+=(lintian)
command -v man >/dev/null || missing+=(man-db)
if [ ${#missing[@]} -gt 0 ]; then
  note "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
# Hints do not fail the validation; they are shown all the same.
if out=$(desktop-file-validate "$unpacked/usr/share/applications/qrxgui.desktop" 2>&1); then
  pass "desktop-file-validate qrxgui.desktop${out:+ (with: $out)}"
else
  fail "desktop-file-validate qrxgui.desktop: $out"
fi
# Offline: the screenshot's address is not fetched. Infos do not fail it (see below).
metainfo=("$unpacked"/usr/share/metainfo/*.metainfo.xml)
if out=$(appstreamcli validate --no-net --pedantic "${metainfo[@]}" 2>&1); then
  pass "appstreamcli validate $(basename "${metainfo[0]}") ($(tr '\n' ' ' <<<"$out" | sed 's/  */ /g'))"
else
  fail "appstreamcli validate: $out"
fi
if out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
  "$unpacked/usr/share/man/man1/qrxgui.1.gz" 2>&1 >/dev/null) && [ -z "$out" ]; then
  pass "man qrxgui.1 renders without warnings"
else
  fail "man qrxgui.1: $out"
fi
# Every tag lintian may still report is listed, with its reason, in lintian-expected.txt; any other
# tag fails. lintian refuses nothing as root but says it would rather not.
expected=$(sed -n 's/^\([a-z0-9][a-z0-9+.-]*\).*/\1/p' "$src/scripts/lintian-expected.txt" | sort -u)
report=$(lintian --tag-display-limit 0 --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
tags=$(awk '/^[EWIXPO]: / { print $3 }' <<<"$report" | sort -u)
unexpected=$(comm -23 <(echo "$tags") <(echo "$expected") | sed '/^$/d')
if [ -z "$unexpected" ]; then
  pass "lintian: no tags beyond scripts/lintian-expected.txt (reported: $(echo $tags))"
else
  fail "lintian: unexpected tags: $(echo $unexpected)"
  grep -F -f <(echo "$unexpected") <<<"$report" | sed 's/^/    /'
fi
if [ "$validate_only" -eq 1 ]; then
  if [ "$failures" -eq 0 ]; then echo "ALL PASSED"; else echo "$failures FAILED"; fi
  exit $((failures > 0))
fi
rm -rf "$unpacked"
trap - EXIT

# ---- A fresh Debian 12 ----
# The mirror this machine already uses (one-line or deb822 sources), else the main one.
find_mirror() {
  local f uri
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    uri=$(awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                             if ($(i + 1) == "bookworm") { print $i; exit } }' "$f")
    [[ $uri =~ ^https?:// ]] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
      { types = ""; uris = ""; suites = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i
          else if ($i ~ /^URIs:/) uris = $i
          else if ($i ~ /^Suites:/) suites = $i
          else if ($i ~ /^Enabled:[ \t]*no/) enabled = "no"
        }
        if (enabled == "yes" && types ~ /[ \t]deb([ \t]|$)/ && (suites " ") ~ /[ \t]bookworm[ \t]/) {
          sub(/^URIs:[ \t]*/, "", uris); split(uris, u, /[ \t]+/); print u[1]; exit
        } }' "$f")
    [[ $uri =~ ^https?:// ]] && { echo "$uri"; return; }
  done
  echo http://deb.debian.org/debian
}

if [ "$reuse" -eq 1 ] && [ -f "$base/.complete" ]; then
  note "reusing the bookworm base in $base"
else
  command -v debootstrap >/dev/null || {
    note "installing debootstrap"
    apt-get install -y debootstrap >/dev/null
  }
  mirror=$(find_mirror)
  note "debootstrap --variant=minbase bookworm from $mirror"
  rm -rf --one-file-system "$base" "$base.tmp"
  t0=$(date +%s)
  debootstrap --variant=minbase bookworm "$base.tmp" "$mirror" >"$state/debootstrap.log" 2>&1 ||
    { tail -30 "$state/debootstrap.log" >&2; exit 1; }
  touch "$base.tmp/.complete"
  mv "$base.tmp" "$base"
  echo "TIME fresh root (debootstrap): $(elapsed "$t0") s"
fi

# A clean copy for every run; anything still mounted inside an old copy is released first, so
# the removal cannot reach through a mount.
still_mounted() { awk -v r="$root/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; }
if still_mounted; then
  echo "Something is still mounted under $root; unmount it first." >&2
  exit 1
fi
rm -rf --one-file-system "$root"
cp -a "$base" "$root"

xvfb_pid=
cleanup() {
  local pid
  for pid in $(program_pids); do kill -KILL "$pid" 2>/dev/null || true; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || wait "$xvfb_pid" 2>/dev/null || true
  local m
  for m in "$root/var/cache/apt/archives" "$root/proc"; do
    mountpoint -q "$m" 2>/dev/null || continue
    umount "$m" || umount -l "$m" || echo "could not unmount $m" >&2
  done
  if [ "$keep" -eq 0 ] && ! still_mounted; then
    rm -rf --one-file-system "$root"
  fi
}
# The program's processes: those named qrxgui whose root is the copy, never one outside it.
program_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = qrxgui ] || continue
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
# Downloads are kept between runs, so a second run fetches nothing it already has.
mount --bind "$state/apt-archives" "$root/var/cache/apt/archives"

# Runs a command in the copy with a clean environment, as root or (with -u) as the test user.
in_root() {
  local userspec=()
  if [ "$1" = -u ]; then userspec=(--userspec=tester:tester); shift; fi
  chroot "${userspec[@]}" "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# A real install starts no services inside a build root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"

note "installing the package"
cp "$deb" "$root/tmp/"
t0=$(date +%s)
in_root apt-get update >"$state/apt.log" 2>&1 || { tail -20 "$state/apt.log" >&2; exit 1; }
if in_root apt-get install -y $recommends "/tmp/$(basename "$deb")" >>"$state/apt.log" 2>&1; then
  pass "apt-get install ${recommends:+$recommends }./$(basename "$deb") on a fresh bookworm"
else
  tail -20 "$state/apt.log"
  fail "apt-get install ./$(basename "$deb")"
  exit 1
fi
echo "TIME package install (apt-get update + install): $(elapsed "$t0") s"
echo "packages in the root: $(in_root dpkg-query -W -f='${Status}\n' | grep -c ' installed$')"

# The program finds the tool beside its own executable, wherever the link in bin points; the
# documented place is /usr/lib/qrxgui, which a multiarch libdir (lib/<triplet>) would move.
private=$(in_root readlink -f /usr/bin/qrxgui)
private=${private%/qrxgui}
if [ "$private" = /usr/lib/qrxgui ]; then pass "program and tool in /usr/lib/qrxgui"; else
  fail "program and tool in $private, not in /usr/lib/qrxgui"; fi
# Checked before the test tools come in, since their libraries could hide a missing one.
for f in "$private/qrxgui" "$private/qrx"; do
  if out=$(in_root ldd "$f" 2>&1) && ! grep -q 'not found' <<<"$out"; then
    pass "every shared library of $f resolves"
  else
    fail "shared libraries of $f:"; grep -v '=> /' <<<"$out" | grep -v 'linux-vdso\|ld-linux' || true
  fi
done
plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
for f in "$private/qrxgui" "$private/qrx" "$plugins/platforms/libqxcb.so" \
  "$plugins/iconengines/libqsvgicon.so" /usr/share/icons/hicolor/scalable/apps/qrxgui.svg \
  "$private/catalogs/qrx.json" "$private/catalogs/community.json"; do
  if in_root test -e "$f"; then pass "$f is there"; else fail "$f is missing"; fi
done

note "installing the test tools"
t0=$(date +%s)
# gtk-launch starts a program the way a desktop does: from its entry's Exec line.
if in_root apt-get install -y --no-install-recommends xvfb xauth x11-utils x11-apps libgtk-3-bin \
  desktop-file-utils >>"$state/apt.log" 2>&1; then :; else
  tail -20 "$state/apt.log"
  fail "installing the test tools"
  exit 1
fi
echo "TIME test tools install: $(elapsed "$t0") s"
# Hints do not fail the validation; they are shown all the same.
if out=$(in_root desktop-file-validate /usr/share/applications/qrxgui.desktop 2>&1); then
  pass "desktop-file-validate qrxgui.desktop${out:+ (with: $out)}"
else
  fail "desktop-file-validate qrxgui.desktop: $out"
fi

# An ordinary user: a root run would not notice files that only root may read or run.
in_root useradd --create-home --user-group tester

# ---- The program on a virtual screen ----
# X servers also listen on abstract sockets, which the chroot does not separate from this
# machine's, so the display number must be free here as well.
display=
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
for n in $(seq 170 199); do
  grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix && continue
  : >"$root/tmp/xauth"
  in_root xauth -q -f /tmp/xauth add ":$n" . "$cookie"
  # xauth writes the file for its owner only; the test user's programs must read it too.
  chmod 644 "$root/tmp/xauth"
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin Xvfb ":$n" -auth /tmp/xauth -nolisten tcp \
    -br -screen 0 1600x1000x24 >"$state/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -S "$root/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -S "$root/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then display=:$n; break; fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
[ -n "$display" ] || { cat "$state/xvfb.log" >&2; fail "starting Xvfb"; exit 1; }

x() { in_root -u DISPLAY="$display" XAUTHORITY=/tmp/xauth "$@"; }
# Window id of a mapped top-level window with this exact title.
window_id() {
  local id
  for id in $(x xwininfo -root -tree | awk -v t="\"$1\":" '$2 == t || index($0, " " t " ") { print $1 }'); do
    x xwininfo -id "$id" | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
# Mean brightness (0..1) of a window's area in a picture, to tell light from dark.
mean_brightness() { # picture, window id
  local g
  g=$(x xwininfo -id "$2" | awk '/Absolute upper-left X/ { X = $NF } /Absolute upper-left Y/ { Y = $NF }
      /Width:/ { W = $NF } /Height:/ { H = $NF } END { printf "%dx%d+%d+%d", W, H, X, Y }')
  convert "$1" -crop "$g" +repage -colorspace Gray -format '%[fx:mean]' info:
}

# On this virtual screen a picture of the root leaves the dialog's area black, although the dialog
# has painted (a picture of the dialog window alone shows it). So each window is taken on its own
# and laid over the root picture, lowest first.
take_picture() { # path without extension, window ids from the lowest to the highest
  local out=$1 id g args=()
  shift
  x xwd -root -silent -out /tmp/shot-root.xwd || return 1
  mv "$root/tmp/shot-root.xwd" "$out-root.xwd"
  if ! command -v convert >/dev/null; then
    mv "$out-root.xwd" "$out.xwd" # kept as is: no convert on this machine to make a PNG
    return 0
  fi
  for id in "$@"; do
    [ -n "$id" ] || continue
    x xwd -id "$id" -silent -out "/tmp/shot-$id.xwd" || return 1
    g=$(x xwininfo -id "$id" | awk '/Absolute upper-left X/ { X = $NF } /Absolute upper-left Y/ { Y = $NF }
        END { printf "+%d+%d", X, Y }')
    mv "$root/tmp/shot-$id.xwd" "$out-$id.xwd"
    args+=("$out-$id.xwd" -geometry "$g" -composite)
  done
  convert "$out-root.xwd" "${args[@]}" "$out.png" || return 1
  rm -f "$out"-*.xwd
}

declare -A brightness
run_once() { # label, GTK_THEME value
  local label=$1 theme=$2 home=/home/tester/$1 pid main dialog shot
  note "starting qrxgui from its desktop entry ($label, GTK_THEME=$theme)"
  # A fresh home and working folder: the program then greets with its first-start dialog.
  in_root -u sh -c "rm -rf $home /tmp/runtime-$label && mkdir -p $home/work && mkdir -m 700 /tmp/runtime-$label"
  if x HOME="$home" USER=tester XDG_RUNTIME_DIR="/tmp/runtime-$label" GTK_THEME="$theme" \
    sh -c 'cd "$1" && exec gtk-launch qrxgui' sh "$home/work" >"$shots/qrxgui-$label.log" 2>&1; then
    pass "$label: gtk-launch qrxgui"
  else
    fail "$label: gtk-launch qrxgui"
  fi
  pid=
  for _ in $(seq 100); do
    pid=$(program_pids | head -1)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { fail "$label: no qrxgui process appeared"; cat "$shots/qrxgui-$label.log"; return; }
  main='' dialog=''
  for _ in $(seq 60); do
    main=$(window_id "QRX Pakmora") && dialog=$(window_id "Getting started") && break
    sleep 0.5
  done
  if [ -n "$main" ]; then pass "$label: window \"QRX Pakmora\" is mapped ($main)"; else
    fail "$label: no mapped window \"QRX Pakmora\""; fi
  if [ -n "$dialog" ]; then pass "$label: window \"Getting started\" is mapped ($dialog)"; else
    fail "$label: no mapped window \"Getting started\""; fi
  if [ -n "$main" ]; then
    local cls icon
    cls=$(x xprop -id "$main" WM_CLASS)
    if [[ $cls == *'"qrxgui"'* ]]; then pass "$label: $cls"; else fail "$label: $cls"; fi
    # The icon is drawn from the SVG, which takes Qt's SVG icon engine.
    icon=$(x xprop -id "$main" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ' || true)
    if [ -n "$icon" ]; then pass "$label: _NET_WM_ICON set: $icon"; else fail "$label: no _NET_WM_ICON"; fi
  fi
  # Let the first paint settle before the picture.
  sleep 2
  shot=$shots/qrxgui-$label
  if take_picture "$shot" "$main" "$dialog"; then
    pass "$label: screenshot $(ls "$shot".png "$shot".xwd 2>/dev/null)"
    [ -z "$main" ] || [ ! -f "$shot.png" ] || brightness[$label]=$(mean_brightness "$shot.png" "$main")
  else
    fail "$label: xwd screenshot"
  fi
  # No window manager to ask the window to close, so the program gets the signal a session end
  # sends.
  kill -TERM "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "$label: qrxgui did not end within 5 s of SIGTERM"
  else
    pass "$label: qrxgui ended on SIGTERM"
  fi
  if [ -s "$shots/qrxgui-$label.log" ]; then
    echo "  program output ($shots/qrxgui-$label.log):"
    sed 's/^/    /' "$shots/qrxgui-$label.log" | head -20
  fi
}

run_once light Adwaita
run_once dark Adwaita:dark

if [ -n "${brightness[light]:-}" ] && [ -n "${brightness[dark]:-}" ]; then
  if awk -v l="${brightness[light]}" -v d="${brightness[dark]}" 'BEGIN { exit !(l > 0.5 && d < 0.35) }'; then
    pass "main window brightness light ${brightness[light]}, dark ${brightness[dark]}"
  else
    fail "main window brightness light ${brightness[light]}, dark ${brightness[dark]} (light > 0.5, dark < 0.35 expected)"
  fi
fi

[ "$keep" -eq 0 ] || echo "root kept in $root"
if [ "$failures" -eq 0 ]; then echo "ALL PASSED"; else echo "$failures FAILED"; fi
[ "$failures" -eq 0 ]
