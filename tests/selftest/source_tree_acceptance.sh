#!/bin/sh
# Shows that a suite checks the source tree it was configured with: the
# Psyche template as it stood when the suite was built, the skill files as
# they are when the test runs.
#
# A scratch suite is configured against a copy of the tree whose template
# lacks the routing phrase, with the parent build's settings (an initial
# cache). Only its native_kiv target is built, and the scratch build is kept
# between runs so that a second run rebuilds little.
#
# usage: source_tree_acceptance.sh SOURCE_DIR WORK_DIR BUILD_DIR SETTINGS KIV_BIN GENERATOR
set -eu

[ "$#" -eq 6 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR BUILD_DIR SETTINGS KIV_BIN GENERATOR" >&2; exit 2; }
source_dir=$1 work=$2 build=$3 settings=$4 kiv_bin=$5 generator=$6
tree=$work/tree
suite=$build/tests/native_kiv
template=$tree/src/psyche/psyche.md

die() {
  echo "source_tree_acceptance: $*" >&2
  exit 1
}

build_suite() {
  cmake --build "$build" --target native_kiv >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; die "building the scratch suite failed"; }
}

# run_suite TEST: sets $report and $status.
run_suite() {
  status=0
  report=$("$suite" --exact "$1" 2>&1) || status=$?
}

expect_pass() {
  run_suite "$1"
  [ "$status" -eq 0 ] || die "$1 should pass, exit status $status:
$report"
}

# expect_failure TEST MESSAGE: TEST fails with MESSAGE as a line of its report.
expect_failure() {
  run_suite "$1"
  [ "$status" -eq 1 ] || die "$1 should fail, exit status $status:
$report"
  printf '%s\n' "$report" | grep -qxF -- "$2" || die "$1 should fail with '$2':
$report"
}

routing_failure="psyche.md must teach 'YRT routes' phrasing (codex HIGH)"
signoff_failure="Option A locked: no name= attr allowed in signoff/SKILL.md (cycle-3 MEDIUM)"

rm -rf "$tree"
mkdir -p "$tree"
cp -R "$source_dir/src" "$source_dir/plugin" "$tree/"
sed 's/YRT routes/The tool routes/g' "$source_dir/src/psyche/psyche.md" >"$template"
! grep -q "YRT routes" "$template" || die "the routing phrase is still in $template"

mkdir -p "$build"
cmake -C "$settings" -S "$source_dir" -B "$build" -G "$generator" -DKIV_SOURCE_DIR="$tree" -DKIV_BIN="$kiv_bin" \
  >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; die "configuring the scratch suite failed"; }
build_suite

# The copy's template lacks the routing phrase; everything else holds.
expect_failure psyche_md_contains_25_3_absorption_section "$routing_failure"
expect_pass psyche_md_forbids_projects_write_tool_calls
expect_pass skill_files_have_no_project_context_name_attr

# A skill file edited in the copy counts at once, without a rebuild.
printf '\nSend <project-context name="kiv">notes</project-context>.\n' >>"$tree/plugin/yrt/skills/signoff/SKILL.md"
expect_failure skill_files_have_no_project_context_name_attr "$signoff_failure"

# The template counts only once the suite is rebuilt.
cp "$source_dir/src/psyche/psyche.md" "$template"
expect_failure psyche_md_contains_25_3_absorption_section "$routing_failure"
build_suite
expect_pass psyche_md_contains_25_3_absorption_section

echo "source_tree_acceptance: the scratch suite followed its copy of the tree"
