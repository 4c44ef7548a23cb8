#!/bin/sh
# Pictures of a real wizard window with its title bar, under a virtual
# display with a small window manager, at 100 % and 150 % scaling:
# BUILD/ui/screens/window-100.png and window-150.png.
# Exits 77 (skipped) where the virtual display or the window manager is missing.
set -eu
BUILD=${1:-build}
TESTS="$BUILD/ui/ui_tests"
for tool in xvfb-run openbox; do
  command -v "$tool" >/dev/null 2>&1 || { echo "window_shots: $tool is not installed; skipped"; exit 77; }
done
[ -x "$TESTS" ] || { echo "window_shots: $TESTS is not built" >&2; exit 1; }
shot() {
  xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 2
    KOVA_REAL_WINDOW=1 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR='"$scale"' "$0" --gtest_filter="RealWindow.*"
    rc=$?
    kill $wm 2>/dev/null || true
    exit $rc' "$TESTS"
}
# A window manager slow to start on a busy machine gets one more try.
for scale in 1 1.5; do
  shot || shot
done
