#!/usr/bin/env bash
# Builds the Debian package from a Release tree of its own and checks what a user would get:
# the files in it and nothing else, its control fields, the menu entry, AppStream data and
# manual pages as their validators see them, lintian; then, as root with apt, installs it,
# runs the installed programs and removes it again.
#
#   tests/package/check-package.sh BUILD_DIR
#
# The Release tree is BUILD_DIR/package-build (configured here from this source tree).
# Every check runs even after one fails, so one run shows all that is wrong.
set -uo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)/package-build

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}

for tool in cmake dpkg-deb dpkg-shlibdeps file readelf gzip desktop-file-validate appstreamcli \
            lintian man python3 systemd-analyze systemd-sysusers; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh --test)" >&2; exit 1; }
done

# --- Build ---------------------------------------------------------------------------------
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DRICEVITORE_CHECK_STAGES=OFF --no-warn-unused-cli >/dev/null || { echo "FAIL: configure" >&2; exit 1; }
# A package left from an earlier run must not stand in for the one built now.
rm -f "$build_dir"/ricevitore_*.deb
cmake --build "$build_dir" -j"$(nproc)" --target package >"$build_dir/package.log" 2>&1 || {
  tail -40 "$build_dir/package.log" >&2
  echo "FAIL: building the package target" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[[ -n "$version" ]] || { echo "FAIL: no project version in the cache" >&2; exit 1; }

mapfile -t debs < <(find "$build_dir" -maxdepth 1 -name '*.deb' | sort)
if [[ ${#debs[@]} -ne 1 ]]; then
  echo "FAIL: expected one .deb in $build_dir, found ${#debs[@]}: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
if [[ "$(basename "$deb")" == "ricevitore_${version}_${arch}.deb" ]]; then
  pass "one package, $(basename "$deb")"
else
  fail "package file name $(basename "$deb"), expected ricevitore_${version}_${arch}.deb"
fi

# --- Contents ------------------------------------------------------------------------------
expected_files=(
  usr/bin/ricevitore
  usr/bin/ricevitore-transmitter-sim
  usr/share/applications/it.ricevitore.Ricevitore.desktop
  usr/share/icons/hicolor/scalable/apps/it.ricevitore.Ricevitore.svg
  usr/share/metainfo/it.ricevitore.Ricevitore.metainfo.xml
  usr/share/man/man1/ricevitore.1.gz
  usr/share/man/man1/ricevitore-transmitter-sim.1.gz
  usr/share/man/it/man1/ricevitore.1.gz
  usr/share/doc/ricevitore/copyright
  usr/share/doc/ricevitore/changelog.gz
  usr/lib/systemd/system/ricevitore@.service
  usr/lib/sysusers.d/ricevitore.conf
)
executables=(usr/bin/ricevitore usr/bin/ricevitore-transmitter-sim)

listing=$(dpkg-deb -c "$deb") || { echo "FAIL: dpkg-deb -c" >&2; exit 1; }
actual_files=$(awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' <<<"$listing" | sort)
wanted_files=$(printf '%s\n' "${expected_files[@]}" | sort)
if [[ "$actual_files" == "$wanted_files" ]]; then
  pass "the package holds exactly the ${#expected_files[@]} expected files"
else
  fail "files in the package differ from the expected ones (< expected, > in the package):"
  diff <(echo "$wanted_files") <(echo "$actual_files") >&2
fi

# Directories: only the parents of the expected files.
wanted_dirs=$(for f in "${expected_files[@]}"; do
                d=$(dirname "$f")
                while [[ "$d" != . ]]; do echo "$d/"; d=$(dirname "$d"); done
              done | sort -u)
actual_dirs=$(awk '$1 ~ /^d/ { sub("^\\./", "", $6); if ($6 != "") print $6 }' <<<"$listing" | sort)
if [[ "$actual_dirs" == "$wanted_dirs" ]]; then
  pass "no directory beyond those of the expected files"
else
  fail "directories in the package differ (< expected, > in the package):"
  diff <(echo "$wanted_dirs") <(echo "$actual_dirs") >&2
fi

# Owners and modes: root, 0755 for programs and directories, 0644 for the rest.
while read -r mode owner path; do
  path=${path#./}
  case "$mode" in
    d*) want=drwxr-xr-x ;;
    *) want=-rw-r--r--
       for e in "${executables[@]}"; do [[ "$path" == "$e" ]] && want=-rwxr-xr-x; done ;;
  esac
  [[ "$mode" == "$want" ]] || fail "$path has mode $mode, expected $want"
  [[ "$owner" == root/root ]] || fail "$path is owned by $owner"
done < <(awk '{ print $1, $2, $6 }' <<<"$listing")

# --- Control fields ------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == ricevitore ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" ]] || fail "Version is '$(field Version)', project is $version"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
for dep in libqt6serialport6 libqt6widgets6 libqt6core6 libqt6sql6 libqt6sql6-sqlite libpaho-mqtt1.3 \
           libqt6charts6 libqt6svg6 fonts-liberation libsystemd0; do
  grep -Eq "(^|, )${dep}( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done
recommends=$(field Recommends)
echo "Recommends: $recommends"
for dep in qt6-translations-l10n libqt6svg6; do
  grep -Eq "(^|, )${dep}( |,|$)" <<<"$recommends" || fail "Recommends lacks $dep"
done
for name in Maintainer Section Priority; do
  [[ -n "$(field "$name")" ]] || fail "no $name field"
done
# The project has no web home yet: no address may point at a domain that is not ours.
[[ -z "$(field Homepage)" ]] || fail "a Homepage field names a site the project does not have"
[[ "$(field Priority)" == optional ]] || fail "Priority is '$(field Priority)'"
description=$(field Description)
synopsis=$(head -n1 <<<"$description")
long_lines=$(tail -n +2 <<<"$description" | grep -c .)
if [[ -n "$synopsis" && ${#synopsis} -le 80 && $long_lines -ge 2 ]]; then
  pass "control fields; description: $synopsis"
else
  fail "Description needs a synopsis of at most 80 characters and a long description"
fi

# The service's user is made at the install, and the unit made known.
for script in postinst postrm; do
  body=$(dpkg-deb -I "$deb" "$script" 2>/dev/null) || { fail "no $script in the package"; continue; }
  [[ "$body" == *"daemon-reload"* ]] || fail "$script does not tell the service manager"
done
dpkg-deb -I "$deb" postinst 2>/dev/null | grep -q 'systemd-sysusers ricevitore.conf' ||
  fail "postinst does not make the service's user"

# --- The files, as extracted from the package ----------------------------------------------
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

for e in "${executables[@]}"; do
  info=$(file -b "$root/$e")
  [[ "$info" == *ELF* && "$info" == *", stripped"* ]] || fail "$e is not a stripped ELF program: $info"
  if readelf -d "$root/$e" | grep -Eq 'RPATH|RUNPATH'; then
    fail "$e carries an RPATH: $(readelf -d "$root/$e" | grep -E 'RPATH|RUNPATH')"
  fi
done
pass "programs stripped, without RPATH"

desktop=$root/usr/share/applications/it.ricevitore.Ricevitore.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z "$out" ]]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $out"
fi
# What the menu entry names must be in the package.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | head -n1)
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[[ -x "$root/usr/bin/$exec_name" ]] || fail "the menu entry runs '$exec_name', not in usr/bin"
[[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ]] ||
  fail "the menu entry's icon '$icon_name' is not in the package"

metainfo=$root/usr/share/metainfo/it.ricevitore.Ricevitore.metainfo.xml
if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  pass "appstreamcli validate --no-net"
else
  fail "appstreamcli validate --no-net: $out"
fi
python3 - "$metainfo" "$version" "$(basename "$desktop")" "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" <<'EOF' || fail "metainfo or icon content (above)"
import sys, xml.etree.ElementTree as ET
metainfo, version, desktop_id, icon = sys.argv[1:]
bad = []
component = ET.parse(metainfo).getroot()
if component.findtext('id') != desktop_id.removesuffix('.desktop'):
    bad.append(f"id {component.findtext('id')!r} is not the desktop file's {desktop_id!r}")
if component.findtext('launchable') != desktop_id:
    bad.append(f"launchable {component.findtext('launchable')!r}, desktop file is {desktop_id!r}")
releases = [r.get('version') for r in component.iter('release')]
if not releases or releases[0] != version:
    bad.append(f"newest release {releases[:1]} is not the project version {version}")
# No web address of a site the project does not have, nor a screenshot fetched from one.
for element in component.iter():
    text = (element.text or '').strip()
    if element.tag in ('url', 'screenshots') or text.startswith(('http://', 'https://')):
        bad.append(f"<{element.tag}> names a web address: {element.text!r}")
svg = ET.parse(icon).getroot()
if svg.tag != '{http://www.w3.org/2000/svg}svg' or not svg.get('viewBox'):
    bad.append("the icon is not an SVG with a viewBox")
for b in bad:
    print("FAIL:", b, file=sys.stderr)
sys.exit(1 if bad else 0)
EOF

for page in ricevitore ricevitore-transmitter-sim; do
  gz=$root/usr/share/man/man1/$page.1.gz
  gzip -t "$gz" || { fail "$page.1.gz is not gzip"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$gz" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "man --warnings $page.1: $warnings"
  zcat "$gz" | grep -q "^\.TH .*\"ricevitore $version\"" || fail "$page.1 does not carry version $version"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$gz" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$page.1 has no $section section"
  done
done
main_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/ricevitore.1.gz" 2>/dev/null)
for section in ENVIRONMENT FILES; do
  grep -q "^$section\$" <<<"$main_page" || fail "ricevitore.1 has no $section section"
done
# The desktop entry's action opens the settings: the program must know the option.
grep -q '^Exec=ricevitore --settings$' "$desktop" || fail "the menu entry has no Impostazioni action"
grep -q '^Actions=Impostazioni;Andamento;$' "$desktop" && grep -q '^\[Desktop Action Andamento\]$' "$desktop" &&
  grep -q '^Exec=ricevitore --andamento$' "$desktop" || fail "the menu entry has no Andamento action"
main_names=(--help --version --com1 --com2 --list-ports --record --mqtt --mqtt-ca
            --mqtt-topic --station --mqtt-store RICEVITORE_COM1 RICEVITORE_COM2
            --mqtt-discovery --config --reconnect --settings RICEVITORE_MQTT_PASSWORD dialout
            ricevitore.conf alarm_active --andamento Ctrl+T trend-span --service
            ricevitore@.service /etc/ricevitore CREDENTIALS_DIRECTORY STATE_DIRECTORY
            NOTIFY_SOCKET)
for option in "${main_names[@]}"; do
  grep -q -- "$option" <<<"$main_page" || fail "ricevitore.1 does not describe $option"
done
# The Italian page: clean for man, the version and the English page's date in its .TH, its
# headings in Italian (none left in English), every name the English page must describe, and
# the window's own texts as the program writes them.
it_gz=$root/usr/share/man/it/man1/ricevitore.1.gz
if gzip -t "$it_gz"; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$it_gz" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "man --warnings it/ricevitore.1: $warnings"
  it_th=$(zcat "$it_gz" | grep -m1 '^\.TH ')
  [[ "$it_th" == ".TH RICEVITORE 1 "*" \"ricevitore $version\" \"Comandi utente\"" ]] ||
    fail "it/ricevitore.1 has '.TH' line '$it_th', expected version $version and Comandi utente"
  en_date=$(zcat "$root/usr/share/man/man1/ricevitore.1.gz" | sed -n 's/^\.TH [^ ]* [^ ]* \([^ ]*\) .*/\1/p')
  [[ -n "$en_date" && "$it_th" == ".TH RICEVITORE 1 $en_date "* ]] ||
    fail "it/ricevitore.1 is not dated as ricevitore.1 ($en_date)"
  it_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$it_gz" 2>/dev/null)
  for section in NOME SINOSSI DESCRIZIONE OPZIONI AMBIENTE "STATO DI USCITA" FILE ESEMPI \
                 "VEDERE ANCHE"; do
    grep -q "^$section\$" <<<"$it_page" || fail "it/ricevitore.1 has no $section section"
  done
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" FILES EXAMPLES \
                 "SEE ALSO"; do
    grep -q "^$section\$" <<<"$it_page" && fail "it/ricevitore.1 has an English $section heading"
  done
  for option in "${main_names[@]}"; do
    grep -q -- "$option" <<<"$it_page" || fail "it/ricevitore.1 does not describe $option"
  done
  for label in '"Ricevi i dati"' '"Blocca\ \ la ricezione"' '.B Esci' 'Impostazioni…' \
               '"Riconnetti"' 'Andamento…' '"Ultimi dati"' 'Esporta…' '"Dato 1"'; do
    zcat "$it_gz" | grep -qF -- "$label" || fail "it/ricevitore.1 does not name $label"
  done
else
  fail "it/ricevitore.1.gz is not gzip"
fi
pass "manual pages"

# The template unit as the service manager reads it, installed: the package's files in a root
# with the system's own units beside them (the targets it names), an instance of it verified.
unit_root=$(mktemp -d)
trap 'rm -rf "$root" "$unit_root"' EXIT
cp -a "$root/." "$unit_root/"
cp -an /lib/systemd/system/. "$unit_root/usr/lib/systemd/system/" 2>/dev/null
if out=$(systemd-analyze verify --man=no --root="$unit_root" ricevitore@linea-1.service 2>&1) &&
   [[ -z "$out" ]]; then
  pass "systemd-analyze verify ricevitore@linea-1.service"
else
  fail "systemd-analyze verify: $out"
fi
unit=$root/usr/lib/systemd/system/ricevitore@.service
for line in 'Type=notify' 'ExecStart=/usr/bin/ricevitore --service --config /etc/ricevitore/%i.conf' \
            'Restart=on-failure' 'RestartPreventExitStatus=2' 'User=ricevitore' \
            'SupplementaryGroups=dialout' 'StateDirectory=ricevitore' 'LogsDirectory=ricevitore' \
            'LoadCredential=mqtt-password:ricevitore-%i.password' 'ProtectSystem=strict' \
            'ProtectHome=yes' 'PrivateTmp=yes' 'NoNewPrivileges=yes' 'DevicePolicy=closed' \
            'DeviceAllow=char-ttyS rw' 'DeviceAllow=char-ttyUSB rw' 'DeviceAllow=char-ttyACM rw' \
            'ReadWritePaths=-/run/lock'; do
  grep -qxF -- "$line" "$unit" || fail "the unit has no line '$line'"
done
grep -q '^WatchdogSec=' "$unit" || fail "the unit sets no watchdog"
# The rest of the hardening as the service manager weighs it: the unit's exposure as it is
# (5.5 of 10), which any line of it dropped raises.
if out=$(systemd-analyze security --offline=yes --root="$unit_root" --threshold=55 --no-pager \
           ricevitore@linea-1.service 2>&1); then
  pass "systemd-analyze security ricevitore@linea-1.service: $(grep -o 'exposure level.*' <<<"$out")"
else
  fail "systemd-analyze security: $(grep -o 'exposure level.*' <<<"$out"), above 5.5"
fi
if out=$(systemd-sysusers --dry-run "$root/usr/lib/sysusers.d/ricevitore.conf" 2>&1); then
  pass "systemd-sysusers --dry-run ricevitore.conf"
else
  fail "systemd-sysusers --dry-run: $out"
fi
grep -qx 'm ricevitore dialout' "$root/usr/lib/sysusers.d/ricevitore.conf" ||
  fail "the service's user is not in dialout"

copyright=$root/usr/share/doc/ricevitore/copyright
head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -q '^ Permission is hereby granted' "$copyright" || fail "copyright lacks the licence text"
zcat "$root/usr/share/doc/ricevitore/changelog.gz" | head -n1 | grep -q "^ricevitore ($version) " ||
  fail "changelog does not start with version $version"

# --- lintian -------------------------------------------------------------------------------
lintian_out=$(lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges')
echo "lintian:"
echo "${lintian_out:-  (nothing to report)}"
if grep -q '^E:' <<<"$lintian_out"; then
  fail "lintian reports errors"
else
  pass "lintian reports no error"
fi

# --- Install, run, remove ------------------------------------------------------------------

# Where systemd is the init: one instance started for real on the simulator's pty (a drop-in
# lets it at ptys, which the unit's device policy keeps out), ready, receiving, stopped with
# status 0; elsewhere said to be skipped.
start_instance() {
  local init
  init=$(ps -p 1 -o comm= 2>/dev/null)
  if [[ "$init" != systemd || ! -d /run/systemd/system ]]; then
    echo "skipped: the init here is '${init:-unknown}', not systemd: no instance started for real"
    return
  fi
  local name=pkgcheck link=/run/ricevitore-pkgcheck-com1 sim pty status
  local dropin=/run/systemd/system/ricevitore@$name.service.d
  /usr/bin/ricevitore-transmitter-sim --link "$link" >"$build_dir/sim.out" 2>&1 & sim=$!
  for _ in $(seq 50); do [[ -L "$link" ]] && break; sleep 0.1; done
  pty=$(head -n1 "$build_dir/sim.out")
  chmod 0666 "$pty"
  mkdir -p /etc/ricevitore "$dropin"
  printf 'com1=%s\n' "$link" >/etc/ricevitore/$name.conf
  printf '[Service]\nDeviceAllow=char-pts rw\n' >"$dropin/pty.conf"
  systemctl daemon-reload
  if timeout 60 systemctl start "ricevitore@$name"; then
    pass "systemctl start ricevitore@$name: ready"
    for _ in $(seq 60); do
      status=$(systemctl show -p StatusText --value "ricevitore@$name")
      [[ "$status" == *"in ricezione"* && "$status" != *" 0 trame"* ]] && break
      sleep 0.5
    done
    [[ "$status" == *"in ricezione"* && "$status" != *" 0 trame"* ]] ||
      fail "ricevitore@$name decodes nothing: '$status'"
    systemctl stop "ricevitore@$name"
    [[ "$(systemctl show -p ExecMainStatus --value "ricevitore@$name")" == 0 ]] ||
      fail "ricevitore@$name did not end with status 0"
  else
    fail "systemctl start ricevitore@$name: $(journalctl -u "ricevitore@$name" -n 20 --no-pager 2>&1)"
  fi
  kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null
  rm -rf "$dropin" /etc/ricevitore/$name.conf
  rmdir /etc/ricevitore 2>/dev/null
  systemctl daemon-reload
}
if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
  echo "skipped: installing the package needs root and apt-get"
elif dpkg-query -W -f='${Status}' ricevitore 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a ricevitore package is already installed here; it is left alone"
else
  export DEBIAN_FRONTEND=noninteractive
  trap 'apt-get purge -y -qq ricevitore >/dev/null 2>&1; rm -rf "$root" "$unit_root"' EXIT
  if apt-get install -y -qq "$deb" >"$build_dir/apt-install.log" 2>&1; then
    pass "apt-get install"
    installed=$(dpkg -L ricevitore | sort)
    for f in "${expected_files[@]}"; do
      [[ -f "/$f" ]] || fail "/$f missing after install"
    done
    sim_help=$(/usr/bin/ricevitore-transmitter-sim --help 2>&1) ||
      fail "ricevitore-transmitter-sim --help failed: $sim_help"
    grep -q -- --device <<<"$sim_help" || fail "ricevitore-transmitter-sim --help printed: $sim_help"
    [[ "$(man -w ricevitore 2>/dev/null)" == /usr/share/man/man1/ricevitore.1.gz ]] ||
      fail "man -w ricevitore finds '$(man -w ricevitore 2>&1)'"
    [[ "$(man -L it -w ricevitore 2>/dev/null)" == /usr/share/man/it/man1/ricevitore.1.gz ]] ||
      fail "man -L it -w ricevitore finds '$(man -L it -w ricevitore 2>&1)'"
    # The window must not open for --version, so a program that ignores the option shows up
    # here as a timeout.
    version_out=$(QT_QPA_PLATFORM=offscreen timeout 20 /usr/bin/ricevitore --version 2>&1)
    version_status=$?
    if [[ $version_status -eq 0 && "$version_out" == *"$version"* ]]; then
      pass "ricevitore --version: $version_out"
    else
      fail "ricevitore --version exited $version_status, printed '$version_out', expected $version"
    fi

    # The service's user, in the group of the serial ports.
    if getent passwd ricevitore >/dev/null && id -nG ricevitore | tr ' ' '\n' | grep -qx dialout; then
      pass "the user ricevitore, in dialout"
    else
      fail "no user ricevitore in dialout after install: $(id ricevitore 2>&1)"
    fi
    if out=$(systemd-analyze verify --man=no ricevitore@linea-1.service 2>&1) && [[ -z "$out" ]]; then
      pass "systemd-analyze verify of the installed unit"
    else
      fail "systemd-analyze verify of the installed unit: $out"
    fi
    start_instance

    if apt-get purge -y -qq ricevitore >"$build_dir/apt-purge.log" 2>&1; then
      pass "apt-get purge"
    else
      cat "$build_dir/apt-purge.log" >&2
      fail "apt-get purge"
    fi
    [[ ! -e /usr/bin/ricevitore ]] || fail "/usr/bin/ricevitore is still there after purge"
    status=$(dpkg-query -W -f='${db:Status-Status}' ricevitore 2>/dev/null)
    [[ -z "$status" || "$status" == not-installed ]] ||
      fail "dpkg still has ricevitore as '$status' after purge"
    while read -r path; do
      [[ -z "$path" || -d "$path" ]] && continue
      [[ ! -e "$path" ]] || fail "$path is left after purge"
    done <<<"$installed"
    [[ ! -e /usr/share/doc/ricevitore ]] || fail "/usr/share/doc/ricevitore is left after purge"
  else
    cat "$build_dir/apt-install.log" >&2
    fail "apt-get install $deb"
  fi
fi

if [[ $failures -eq 0 ]]; then
  echo "package checks passed"
  exit 0
fi
echo "$failures package check(s) failed" >&2
exit 1
