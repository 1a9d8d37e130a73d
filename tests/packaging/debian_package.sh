#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks what it holds and what it declares,
# unpacks it into a fresh root and runs the installed programs from there:
#   korvo --version, kvox check on the installed sample, and one participant played offscreen
#   through a copy of the installed sample.
# Every shared object those runs load must come from the root itself or from a package that the
# declared dependencies bring (directly or through their own dependencies), so that
# "apt install ./korvo-evaluation_*.deb" is all a fresh machine needs.
#
#   debian_package.sh BINARY_DIR ROBOT_PLUGIN_DIR WORK_DIR
# Exit status 77 (the test is skipped) only when Debian's packaging tools are missing.
set -euo pipefail

binary_dir=$1
robot_dir=$2
work=$3

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-query apt-get; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: $tool is missing (Debian's packaging tools are needed to build and check the package)"
    exit 77
  fi
done

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

# 1. The package.
cpack -G DEB --config "$binary_dir/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
shopt -s nullglob
packages=("$work"/out/korvo-evaluation_*.deb)
[ ${#packages[@]} -eq 1 ] || fail "expected one korvo-evaluation_*.deb, found: ${packages[*]:-none}"
deb=${packages[0]}
echo "package: $(basename "$deb")"

# 2. What it holds.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$work/contents"
for file in \
    /usr/bin/korvo /usr/bin/kvox \
    /usr/lib/korvo/plugins/libEvaluationPerspective.so \
    /usr/lib/korvo/libkorvo-core.so /usr/lib/korvo/libkorvo-gui.so /usr/lib/korvo/libkorvo-python.so \
    /usr/share/korvo-evaluation/sample-study.kvox \
    /usr/share/applications/korvo-evaluation.desktop \
    /usr/share/icons/hicolor/128x128/apps/korvo-evaluation.png \
    /usr/share/man/man1/korvo.1.gz /usr/share/man/man1/kvox.1.gz \
    /usr/lib/systemd/user/korvo-station.service \
    /usr/share/korvo-evaluation/autostart/korvo-station.desktop \
    /usr/share/korvo-evaluation/station.conf; do
  grep -qx "$file" "$work/contents" || fail "the package does not hold $file"
done
# Nothing of the build or the tests.
if grep -E 'test|/include/|\.a$' "$work/contents"; then
  fail "the package holds test or development files (above)"
fi

# 3. Its dependencies: Debian package names that apt can satisfy here.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for name in libqt5widgets5 libqt5xmlpatterns5 libquazip1-qt5-1 libpython3.11 libigraph3 qttranslations5-l10n; do
  grep -qE "(^|, )$name( |,|$)" <<< "$depends" || fail "Depends does not name $name"
done
apt-get install --simulate --no-install-recommends "$deb" > "$work/apt.log" 2>&1 \
  || { cat "$work/apt.log"; fail "apt-get cannot satisfy the package's dependencies"; }
grep -q '^Inst korvo-evaluation ' "$work/apt.log" || { cat "$work/apt.log"; fail "apt-get would not install the package"; }

# Every package that the declared dependencies bring, as far as they are installed here.
declare -A closure=()
queue=()
add_alternatives() { # a Depends field
  local field=$1 entry alternative name
  IFS=',' read -ra entries <<< "$field"
  for entry in "${entries[@]}"; do
    IFS='|' read -ra alternatives <<< "$entry"
    for alternative in "${alternatives[@]}"; do
      name=$(sed -E 's/\(.*\)//; s/:[a-z0-9]+//; s/[[:space:]]//g' <<< "$alternative")
      if [ -n "$name" ]; then queue+=("$name"); fi
    done
  done
}
add_alternatives "$depends"
dpkg-query -W -f='${Package} ${Provides}\n' > "$work/provides"
while [ ${#queue[@]} -gt 0 ]; do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${closure[$name]:-}" ] && continue
  closure[$name]=1
  if fields=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$name" 2> /dev/null); then
    add_alternatives "$fields"
  else
    # A virtual package: whatever installed package provides it.
    for provider in $(awk -v n="$name" '{for (i = 2; i <= NF; ++i) { p = $i; gsub(/[(,].*/, "", p); if (p == n) print $1 }}' "$work/provides"); do
      queue+=("$provider")
    done
  fi
done
echo "the dependencies bring ${#closure[@]} packages"

# 4. A fresh root.
root=$work/root
dpkg-deb -x "$deb" "$root"
korvo=$root/usr/bin/korvo
kvox=$root/usr/bin/kvox
unset KORVO_PLUGIN_PATH LD_LIBRARY_PATH
export QT_QPA_PLATFORM=offscreen
# The installed programs record every shared object they load.
traced() {
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/loaded "$@"
}

version=$(traced "$korvo" --version) || fail "korvo --version failed"
[ "$version" = "korvo 4.5" ] || fail "korvo --version printed: $version"

traced "$korvo" --list-plugins > "$work/plugins.txt" 2> "$work/plugins.err" || fail "korvo --list-plugins failed"
grep -qE '^Perspective +Evaluation$' "$work/plugins.txt" || { cat "$work/plugins.txt" "$work/plugins.err"; fail "the installed korvo does not find the Evaluation perspective"; }
if grep -q "cannot load" "$work/plugins.err"; then cat "$work/plugins.err"; fail "the installed korvo cannot load a plug-in"; fi

sample=$root/usr/share/korvo-evaluation/sample-study.kvox
traced "$kvox" check "$sample" > "$work/check.txt" 2>&1 || { cat "$work/check.txt"; fail "kvox check on the installed sample failed"; }
grep -q 'no problem found' "$work/check.txt" || { cat "$work/check.txt"; fail "kvox check found problems in the installed sample"; }

# One participant, played by the robot plug-in, through a copy of the installed sample.
cp "$sample" "$work/study.kvox"
KORVO_PLUGIN_PATH=$robot_dir KORVO_TEST_ROBOT_LOG=$work/robot.log \
  timeout 300 env LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loaded" "$korvo" "$work/study.kvox" > "$work/run.log" 2>&1 \
  || { cat "$work/run.log" "$work/robot.log" 2> /dev/null; fail "the run of the installed korvo did not end with status 0"; }
grep -q ' end-frame$' "$work/robot.log" || { cat "$work/robot.log"; fail "the run never reached the end frame"; }
# The interface starts in French: the plug-in's catalogue, and Qt's own for the name prompt.
grep -q "start-frame fullscreen=0 label=Langue de l'interface :" "$work/robot.log" \
  || { cat "$work/robot.log"; fail "the start frame is not in French"; }
grep -q ' name P[0-9]* cancel=Annuler$' "$work/robot.log" \
  || { cat "$work/robot.log"; fail "Qt's French catalogue was not found"; }
participant=$(grep -o ' name P[0-9]*' "$work/robot.log" | cut -c7-)
traced "$kvox" results "$work/study.kvox" -o "$work/results.csv" > "$work/results.log" 2>&1 \
  || { cat "$work/results.log"; fail "kvox results failed"; }
grep -q "^1 participant: $participant\$" "$work/results.log" || { cat "$work/results.log"; fail "kvox results does not list $participant"; }
[ "$(grep -c "^$participant," "$work/results.csv")" -eq 5 ] || { cat "$work/results.csv"; fail "the results do not hold five answers"; }

# 5. Where every loaded shared object came from.
ldd "$korvo" "$kvox" "$root"/usr/lib/korvo/plugins/*.so | awk '$2 == "=>" {print $3}' | sort -u > "$work/program-needs"
grep -h 'calling init: ' "$work"/loaded.* | sed 's/.*calling init: //' | sort -u > "$work/objects"
[ -s "$work/objects" ] || fail "no shared object was recorded"
# The test's own plug-in and what only it needs (QtTest) are no concern of the package.
ldd "$robot_dir"/*.so | awk '$2 == "=>" {print $3}' > "$work/robot-needs"
outside=()
for object in $(cat "$work/objects"); do
  case $object in
    "$root"/* | "$robot_dir"/*) continue ;;
  esac
  if grep -qxF "$object" "$work/robot-needs" && ! grep -qxF "$object" "$work/program-needs"; then
    continue
  fi
  outside+=("$object")
done
missing=()
for object in "${outside[@]}"; do
  real=$(realpath "$object")
  owner=""
  for candidate in "$object" "$real" "${real#/usr}" "/usr$real"; do
    owner=$(dpkg-query -S "$candidate" 2> /dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then
    missing+=("$object (in no package)")
  elif [ -z "${closure[$owner]:-}" ]; then
    missing+=("$object (from $owner, which the dependencies do not bring)")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  printf '  %s\n' "${missing[@]}" >&2
  fail "shared objects loaded from outside the declared dependencies"
fi
echo "checked ${#outside[@]} system libraries, all from the $(basename "$deb") dependencies"
rm -rf "$work"
