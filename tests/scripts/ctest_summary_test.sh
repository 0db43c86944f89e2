#!/usr/bin/env bash
# Checks scripts/ctest_summary.sh on the output of real ctest runs: a small project of passing,
# failing and self-skipping tests is configured and run for each case, and the closing line is
# compared with what the case expects.
#   bash ctest_summary_test.sh <repository> <scratch folder> <cmake> <ctest>
set -uo pipefail

source_dir="$1" work="$2" cmake="$3" ctest="$4"
rm -rf "$work"
mkdir -p "$work"
failures=0

# check NAME EXPECTED_LINE EXPECTED_STATUS TESTS...: each of TESTS is "pass", "fail", "skip" (the
# exit code ctest reads as a skip), "gtest-skip" (GoogleTest's skip mark in the output, as
# gtest_discover_tests registers it) or "disabled" (listed as not run, yet never counted).
check() {
  local name="$1" expected="$2" expected_status="$3"
  shift 3
  local dir="$work/$name"
  mkdir -p "$dir"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(summary NONE)'
    echo 'enable_testing()'
    local i=0
    for kind in "$@"; do
      i=$((i + 1))
      case "$kind" in
        pass) echo "add_test(NAME t$i COMMAND true)" ;;
        fail) echo "add_test(NAME t$i COMMAND false)" ;;
        skip)
          echo "add_test(NAME t$i COMMAND sh -c \"exit 77\")"
          echo "set_tests_properties(t$i PROPERTIES SKIP_RETURN_CODE 77)"
          ;;
        gtest-skip)
          echo "add_test(NAME t$i COMMAND echo \"[  SKIPPED ] t$i\")"
          echo "set_tests_properties(t$i PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")"
          ;;
        disabled)
          echo "add_test(NAME t$i COMMAND true)"
          echo "set_tests_properties(t$i PROPERTIES DISABLED TRUE)"
          ;;
      esac
    done
  } >"$dir/CMakeLists.txt"
  "$cmake" -S "$dir" -B "$dir/build" >/dev/null || { echo "$name: cmake failed"; failures=$((failures + 1)); return; }
  (cd "$dir/build" && "$ctest") >"$dir/ctest.log" 2>&1
  local line status=0
  line="$(bash "$source_dir/scripts/ctest_summary.sh" "$dir/ctest.log")" || status=$?
  if [ "$line" != "$expected" ] || [ "$status" != "$expected_status" ]; then
    echo "$name: got \"$line\" (status $status), expected \"$expected\" (status $expected_status)"
    failures=$((failures + 1))
  fi
}

check all-pass "2 passed, 0 failed" 0 pass pass
check one-fails "1 passed, 1 failed" 0 pass fail
check skips-counted-apart "2 passed, 1 failed, 2 skipped" 0 pass pass skip gtest-skip fail disabled
check only-skips "0 passed, 0 failed, 1 skipped" 0 skip
check no-tests "0 passed, 0 failed (ctest ran no tests)" 1

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
