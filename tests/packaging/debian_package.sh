#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks what it holds and what it declares,
# and that apt can install it. Then makes a fresh root of what a minimal Debian 12 holds plus
# what apt would install with the package (the files of those packages, copied from this
# system), unpacks the package into it and runs the installed programs there with chroot:
#   korvo --version, --list-plugins, kvox check on the installed sample, one participant played
#   offscreen through a copy of the installed sample, kvox results over it.
# So "apt install ./korvo-evaluation_*.deb" is all a fresh machine needs. Where chroot is not
# allowed (not root, no user namespaces), the programs run from the unpacked root here instead,
# and every shared object they load must come from the root or from those packages.
#
#   debian_package.sh BINARY_DIR ROBOT_PLUGIN_DIR WORK_DIR
# Exit status 77 (the test is skipped) only when Debian's packaging tools (or desktop-file-utils)
# are missing.
set -euo pipefail

binary_dir=$1
robot_dir=$2
work=$3

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-query apt-get desktop-file-validate; do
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
# The root is a copy of a system: never left behind, the logs are.
trap 'rm -rf "$work/root"' EXIT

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
    /usr/lib/libkorvo-core.so /usr/lib/libkorvo-gui.so /usr/lib/libkorvo-python.so \
    /usr/libexec/korvo/korvo-script-worker \
    /usr/share/korvo-evaluation/sample-study.kvox \
    /usr/share/applications/korvo-evaluation.desktop \
    /usr/share/icons/hicolor/128x128/apps/korvo-evaluation.png \
    /usr/share/man/man1/korvo.1.gz /usr/share/man/man1/kvox.1.gz \
    /usr/lib/systemd/user/korvo-station.service \
    /usr/share/korvo-evaluation/autostart/korvo-station.desktop \
    /usr/share/korvo-evaluation/station.conf \
    /usr/share/kvox/kvox_report.py /usr/share/kvox/kvox_report_fr.ts; do
  grep -qx "$file" "$work/contents" || fail "the package does not hold $file"
done
dpkg-deb --fsys-tarfile "$deb" | tar -C "$work" -xf - ./usr/share/applications ./usr/share/korvo-evaluation/autostart
for entry in "$work"/usr/share/applications/*.desktop "$work"/usr/share/korvo-evaluation/autostart/*.desktop; do
  desktop-file-validate "$entry" > "$work/desktop.log" 2>&1 && ! [ -s "$work/desktop.log" ] \
    || { cat "$work/desktop.log"; fail "$(basename "$entry") is not a valid desktop entry"; }
done
# Nothing of the build or the tests.
if grep -E 'test|/include/|\.a$' "$work/contents"; then
  fail "the package holds test or development files (above)"
fi

# 3. Its dependencies: Debian package names that apt can satisfy here.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for name in libqt5widgets5 libqt5xmlpatterns5 libquazip1-qt5-1 libpython3.11 libseccomp2 libigraph3 libcgraph6 qttranslations5-l10n; do
  grep -qE "(^|, )$name( |,|$)" <<< "$depends" || fail "Depends does not name $name"
done
apt-get install --simulate --no-install-recommends "$deb" > "$work/apt.log" 2>&1 \
  || { cat "$work/apt.log"; fail "apt-get cannot satisfy the package's dependencies"; }
grep -q '^Inst korvo-evaluation ' "$work/apt.log" || { cat "$work/apt.log"; fail "apt-get would not install the package"; }

# What a minimal Debian 12 has (the Essential and required packages) and what apt would add for
# the package: the declared dependencies and theirs, as far as they are installed here.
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
queue+=($(dpkg-query -W -f='${db:Status-Status} ${Package} ${Essential} ${Priority}\n' \
          | awk '$1 == "installed" && ($3 == "yes" || $NF == "required") {print $2}'))
dpkg-query -W -f='${Package} ${Provides}\n' > "$work/provides"
while [ ${#queue[@]} -gt 0 ]; do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${closure[$name]:-}" ] && continue
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2> /dev/null)" = installed ]; then
    closure[$name]=1
    add_alternatives "$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$name")"
  else
    closure[$name]=0
    # A virtual package: whatever installed package provides it.
    for provider in $(awk -v n="$name" '{for (i = 2; i <= NF; ++i) { p = $i; gsub(/[(,].*/, "", p); if (p == n) print $1 }}' "$work/provides"); do
      queue+=("$provider")
    done
  fi
done
installed=()
for name in "${!closure[@]}"; do
  if [ "${closure[$name]}" = 1 ]; then installed+=("$name"); fi
done
echo "a fresh machine with the package has ${#installed[@]} packages"

# 4. A fresh root of those packages' files (copied from this system) and the package.
root=$work/root
mkdir -p "$root/usr/bin" "$root/usr/lib" "$root/usr/lib64" "$root/usr/sbin" "$root/tmp/t" "$root/tmp/robot" \
         "$root/tmp/robot-libs" "$root/etc"
for dir in bin lib lib64 sbin; do
  if [ -L "/$dir" ]; then ln -s "usr/$dir" "$root/$dir"; fi
done
dpkg-query -L "${installed[@]}" 2> /dev/null | sort -u | while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    if [ ! -d "$path" ] || [ -L "$path" ]; then printf '%s\n' "${path#/}"; fi
  fi
done > "$work/files"
tar -C / --no-recursion -cf - -T "$work/files" | tar -C "$root" --keep-directory-symlink -xf -
# Links that maintainer scripts make (alternatives, such as libblas.so.3) and the loader's cache.
cp -a /etc/alternatives "$root/etc/"
for name in $(update-alternatives --get-selections | awk '{print $1}'); do
  update-alternatives --query "$name" | awk '/^Link: / {print $2} /^ / {print $2}'
done | while read -r link; do
  # Only where the root has the folder: the others belong to packages it does not hold.
  if [ -L "$link" ] && [ -d "$root$(dirname "$link")" ]; then cp -P "$link" "$root$link"; fi
done
ldconfig -r "$root" 2> /dev/null || true
dpkg-deb -x "$deb" "$root"
cp "$robot_dir"/*.so "$root/tmp/robot/"
# The test's plug-in needs QtTest, which no lab machine needs.
ldd "$robot_dir"/*.so | awk '$2 == "=>" && $1 ~ /Qt5Test/ {print $3}' | xargs -r cp -L -t "$root/tmp/robot-libs/"
cp "$root/usr/share/korvo-evaluation/sample-study.kvox" "$root/tmp/t/study.kvox"

# Inside the root with chroot (as root, or as root of a user namespace); where neither is
# allowed, the unpacked programs run here and every shared object they load is checked to come
# from the root or from those packages.
clean_env=(env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp TMPDIR=/tmp XDG_RUNTIME_DIR=/tmp QT_QPA_PLATFORM=offscreen)
# The loader finds the programs' own libraries through /proc ($ORIGIN), and the script worker
# starts with /dev/null: a private /proc is mounted, the system's /dev bound in.
mkdir -p "$root/proc" "$root/dev"
private_mounts=(--mount --pid --fork --mount-proc="$root/proc")
enter='mount --rbind /dev "$0/dev" && exec chroot "$0" "$@"'
if command -v unshare > /dev/null \
   && "${clean_env[@]}" unshare "${private_mounts[@]}" sh -c "$enter" "$root" /usr/bin/true 2> /dev/null; then
  jail=(unshare "${private_mounts[@]}" sh -c "$enter" "$root")
  inside=""
elif command -v unshare > /dev/null \
     && "${clean_env[@]}" unshare --user --map-root-user "${private_mounts[@]}" sh -c "$enter" "$root" /usr/bin/true 2> /dev/null; then
  jail=(unshare --user --map-root-user "${private_mounts[@]}" sh -c "$enter" "$root")
  inside=""
else
  jail=(env LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loaded")
  inside=$root
fi
echo "running the installed programs with: ${jail[*]}"
installed_run() {
  "${clean_env[@]}" "$@" "${jail[@]}" "${run[@]}"
}

run=("$inside/usr/bin/korvo" --version)
version=$(installed_run) || fail "korvo --version failed"
[ "$version" = "korvo 4.5" ] || fail "korvo --version printed: $version"

run=("$inside/usr/bin/korvo" --list-plugins)
installed_run > "$work/plugins.txt" 2> "$work/plugins.err" || { cat "$work/plugins.err"; fail "korvo --list-plugins failed"; }
grep -qE '^Perspective +Evaluation$' "$work/plugins.txt" || { cat "$work/plugins.txt" "$work/plugins.err"; fail "the installed korvo does not find the Evaluation perspective"; }
if grep -q "cannot load" "$work/plugins.err"; then cat "$work/plugins.err"; fail "the installed korvo cannot load a plug-in"; fi

run=("$inside/usr/bin/kvox" check "$inside/usr/share/korvo-evaluation/sample-study.kvox")
installed_run > "$work/check.txt" 2>&1 || { cat "$work/check.txt"; fail "kvox check on the installed sample failed"; }
grep -q 'no problem found' "$work/check.txt" || { cat "$work/check.txt"; fail "kvox check found problems in the installed sample"; }

# One participant, played by the robot plug-in, through a copy of the installed sample.
t=$root/tmp/t
run=("$inside/usr/bin/korvo" "$inside/tmp/t/study.kvox")
installed_run KORVO_PLUGIN_PATH="$inside/tmp/robot" LD_LIBRARY_PATH="$inside/tmp/robot-libs" \
              KORVO_TEST_ROBOT_LOG="$inside/tmp/t/robot.log" timeout 300 > "$work/run.log" 2>&1 \
  || { cat "$work/run.log" "$t/robot.log" 2> /dev/null; fail "the run of the installed korvo did not end with status 0"; }
grep -q ' end-frame$' "$t/robot.log" || { cat "$t/robot.log"; fail "the run never reached the end frame"; }
# The interface starts in French: the plug-in's catalogue, and Qt's own for the name prompt.
grep -q "start-frame fullscreen=0 label=Langue de l'interface :" "$t/robot.log" \
  || { cat "$t/robot.log"; fail "the start frame is not in French"; }
grep -q ' name P[0-9]* cancel=Annuler$' "$t/robot.log" \
  || { cat "$t/robot.log"; fail "Qt's French catalogue was not found"; }
participant=$(grep -o ' name P[0-9]*' "$t/robot.log" | cut -c7-)
run=("$inside/usr/bin/kvox" results "$inside/tmp/t/study.kvox" -o "$inside/tmp/t/results.csv")
installed_run > "$work/results.log" 2>&1 || { cat "$work/results.log"; fail "kvox results failed"; }
grep -q "^1 participant: $participant\$" "$work/results.log" || { cat "$work/results.log"; fail "kvox results does not list $participant"; }
[ "$(grep -c "^$participant," "$t/results.csv")" -eq 5 ] || { cat "$t/results.csv"; fail "the results do not hold five answers"; }

if [ -z "$inside" ]; then
  echo "the installed programs ran in a root of ${#installed[@]} packages and the package"
  rm -rf "$work"
  exit 0
fi

# 5. Not in a root: where every loaded shared object came from.
grep -h 'calling init: ' "$work"/loaded.* | sed 's/.*calling init: //' | sort -u > "$work/objects"
[ -s "$work/objects" ] || fail "no shared object was recorded"
missing=()
for object in $(cat "$work/objects"); do
  case $object in
    "$root"/*) continue ;;
  esac
  real=$(realpath "$object")
  owner=""
  for candidate in "$object" "$real" "${real#/usr}" "/usr$real"; do
    owner=$(dpkg-query -S "$candidate" 2> /dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then
    missing+=("$object (in no package)")
  elif [ "${closure[$owner]:-0}" != 1 ]; then
    missing+=("$object (from $owner, which the dependencies do not bring)")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  printf '  %s\n' "${missing[@]}" >&2
  fail "shared objects loaded from outside the declared dependencies"
fi
echo "checked $(wc -l < "$work/objects") shared objects: all from the root or the dependencies"
rm -rf "$work"
