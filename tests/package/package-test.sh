#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack and checks it: its
# files, its dependencies, the desktop entry and metainfo validators, lintian
# without errors, and the installed program, run from the unpacked package,
# drawing the same screenshot as the build tree's.
# Usage: package-test.sh BUILD_DIR LV2_BUNDLE_REL HAS_PLUGIN
set -u
build=$1 bundle=$2 has_plugin=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/qrvl-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A package of the tree as it is built, in a folder of the test's own.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack did not build the package"
  exit 1
fi
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "no .deb in $work/out"; exit 1; }
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expect=(
  /usr/bin/tessaway-quorvel
  /usr/bin/quorvel-plugin-view
  /usr/lib/tessaway-quorvel/libqrvlnp.so
  /usr/lib/tessaway-quorvel/nowplaying.pl
  /usr/share/applications/audio.qrvl.premium.app.desktop
  /usr/share/icons/hicolor/scalable/apps/audio.qrvl.premium.app.svg
  /usr/share/metainfo/audio.qrvl.premium.app.metainfo.xml
  /usr/share/doc/tessaway-quorvel/copyright
  /usr/share/doc/tessaway-quorvel/changelog.gz
)
# The LV2 bundle, once this tree builds the plugin.
if [ "$has_plugin" = 1 ] || [ -d "$build/plugin/tessaway-quorvel.lv2" ]; then
  expect+=("/usr/$bundle/manifest.ttl")
else
  echo "no plugin in this build: the LV2 bundle is not required"
fi
for f in "${expect[@]}"; do
  grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
# Nothing of the build or test tree.
if grep -E '/(tests?|bench|_deps)/|/include/' "$work/files"; then fail "build or test files in the package"; fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libgtk-4-1 libpipewire-0.3-0 libavformat libcurl4 pipewire wireplumber perl-base "$(sed -n \
    's/^set(QRVL_VIEW_FONT_PACKAGE "\(.*\)")/\1/p' "$(dirname "$0")/../../cmake/Packaging.cmake")"; do
  case ", $depends," in *", $d"*) ;; *) fail "Depends lacks $d" ;; esac
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/audio.qrvl.premium.app.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/audio.qrvl.premium.app.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
# Warnings are allowed; errors are not.
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
[ $status -eq 0 ] || fail "lintian found errors"
grep -q '^E:' "$work/lintian.log" && fail "lintian errors"

# The installed program, straight from the unpacked package, in screenshot
# mode: the same picture as the build tree's program draws.
for which in installed built; do
  exe="$root/usr/bin/tessaway-quorvel"
  [ $which = built ] && exe="$build/app/tessaway-quorvel"
  home="$work/home-$which"
  mkdir -p "$home"
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" QRVL_SNAPSHOT="$work/$which.png" \
    timeout 30 "$exe" >"$work/$which.out" 2>&1 || { cat "$work/$which.out" >&2; fail "the $which program failed"; }
  [ -s "$work/$which.png" ] || fail "the $which program wrote no screenshot"
done
if [ -s "$work/installed.png" ] && [ -s "$work/built.png" ]; then
  size=$(identify -format '%wx%h' "$work/installed.png")
  echo "installed program's screenshot: $size"
  differ=$(compare -metric AE "$work/installed.png" "$work/built.png" null: 2>&1)
  [ "$differ" = 0 ] || fail "the installed program draws differently ($differ pixels)"
fi
grep -q " app: started" "$work/home-installed/Library/Logs/Quorvel.log" || fail "the installed program wrote no log"

# The now-playing helper loads from where the package puts it (without a
# session bus it says so in its own words).
helper=$(env -i timeout 10 /usr/bin/perl "$root/usr/lib/tessaway-quorvel/nowplaying.pl" \
  "$root/usr/lib/tessaway-quorvel/libqrvlnp.so" run 2>&1)
[ "$helper" = "err nomr" ] || fail "the packaged helper did not run: $helper"

[ $failures -eq 0 ] && echo "package checks passed"
exit $((failures > 0))
