#!/bin/sh
# Runs the main job on the demo installation. The wizard is not built yet, so
# for now this shows what exists.
set -eu
build=${1:-build}
echo "demo: the setup wizard is not built yet; showing the platform layer's tests."
"$build"/platform/platform_tests --gtest_brief=1
