# Sourced by the build scripts: how each build tree is configured, so that a
# developer's command and CI build the same tree with the same flags (and so
# share the compiler cache).

# Jobs for compiles and links: every core the process may use.
tarnwick_jobs() { echo "${TARNWICK_JOBS:-$(nproc)}"; }

# Suites CTest runs at once: many wait on sockets and child processes rather
# than on a core, so more than there are cores.
tarnwick_test_jobs() { echo "${TARNWICK_TEST_JOBS:-$(($(tarnwick_jobs) * 2))}"; }

# run_ctest DIR ARGS...: the suites of the tree DIR (those ARGS select, as
# -R PATTERN). A tree that holds none is a failure, not an empty success.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$(tarnwick_test_jobs)" --timeout 900 "$@")
}

# cmake_tree DIR ARGS...: configures DIR with Ninja when it is installed. A tree
# made earlier with another generator is configured afresh (CMake refuses to
# switch generators in place); its objects are rebuilt, mostly from the cache.
# A tree last configured with the same arguments is left as it is: its build
# runs CMake again by itself when a CMake file or a globbed folder changed.
cmake_tree() {
  local dir=$1
  shift
  local gen="Unix Makefiles" file=Makefile
  command -v ninja >/dev/null 2>&1 && gen=Ninja file=build.ninja
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$gen" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  local args stamp=$dir/CMakeFiles/tarnwick-configure-args
  args=$(printf '%s\n' "$gen" "$@")
  if [ -f "$dir/$file" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$args" ]; then
    return 0
  fi
  cmake -S . -B "$dir" -G "$gen" "$@" >/dev/null || return
  printf '%s\n' "$args" >"$stamp"
}

# cmake_build ARGS...: cmake --build ARGS. GCC 12 now and then stops with an
# internal compiler error while it writes a precompiled header (in
# gt_pch_save), which the same command does not repeat; such a build runs once
# more. Every other failure stands.
cmake_build() {
  local out rc=0
  out=$(mktemp)
  { cmake --build "$@" 2>&1 || echo $? >"$out.rc"; } | tee "$out"
  [ -f "$out.rc" ] && rc=$(cat "$out.rc")
  if [ "$rc" != 0 ] && grep -q "internal compiler error" "$out"; then
    echo "[build] the compiler failed inside itself, which it does not repeat: building once more"
    rc=0
    cmake --build "$@" || rc=$?
  fi
  rm -f "$out" "$out.rc"
  return "$rc"
}

# build/: the whole program, its tests and benchmarks, optimised as users and
# packagers build it (Release: -O3, NDEBUG, no debug info). It is also the tree
# in which our code must build without a warning, so the product is compiled
# as users build it, and the program the end-to-end suite drives, so it carries
# the suite's commands. Precompiled headers and the unity build apply to the
# test suites alone: most of the tree's compile time and none of what users run.
# The suites are compiled at -O1 here as in every tree (TARNWICK_TEST_OPTIMIZE's
# default, see CMakeLists.txt), the product at -O3: the level whose warnings
# matter is the product's, and that is the one checked.
# TARNWICK_WERROR, when set, makes the warnings errors or not; when unset the
# tree keeps what it was configured with (off at first), so that scripts/run
# after scripts/test does not recompile the tree for the flag alone. The build
# type is CMakeLists.txt's default unless TARNWICK_BUILD_TYPE names another
# (the empty value puts a tree once built another way back on the default).
# The suites and the benchmarks are part of the tree once their packages are
# installed (scripts/setup without --run): a machine set up to run the program
# alone has no GoogleTest, and would otherwise not even configure.
configure_main_tree() {
  local suites=OFF bench=OFF
  pkg-config --exists gtest gmock 2>/dev/null && suites=ON
  pkg-config --exists benchmark 2>/dev/null && bench=ON
  cmake_tree build -DCMAKE_BUILD_TYPE="${TARNWICK_BUILD_TYPE:-}" \
    ${TARNWICK_WERROR:+-DTARNWICK_WARNINGS_AS_ERRORS=$TARNWICK_WERROR} -DTARNWICK_PCH=TESTS -DTARNWICK_UNITY=TESTS \
    -DTARNWICK_TEST_OPTIMIZE=-O1 -DTARNWICK_E2E_HOOKS=ON \
    -DTARNWICK_BUILD_TESTS=$suites -DTARNWICK_BUILD_BENCH=$bench "$@"
}

# build-asan/: clang with ASan+UBSan: the core, its test suites and the libFuzzer
# targets in one tree. No user runs its code, so the product's libraries too are
# compiled a few files to a unit on precompiled headers. Line tables are all a sanitizer report needs from the
# debug information, at a fraction of full -g's cost. TARNWICK_WERROR, when set,
# makes clang's warnings errors here too (CI sets it); when unset the tree keeps
# what it was configured with, so scripts/fuzz and scripts/sanitize run on a CI
# tree do not rebuild it. Clang's precompiled-header flags name the tree's
# absolute path, which ccache hashes as it stands: entries made in another
# clone serve only the files compiled without one here (the fuzz targets).
configure_asan_tree() {
  # The tree was once built with GCC: a cache naming another compiler goes.
  if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build-asan/CMakeCache.txt; then
    rm -rf build-asan/CMakeCache.txt build-asan/CMakeFiles
  fi
  cmake_tree build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_FUZZ=ON -DTARNWICK_PCH=ON -DTARNWICK_UNITY=ALL \
    -DTARNWICK_BUILD_SHELL=OFF -DTARNWICK_BUILD_BENCH=OFF \
    ${TARNWICK_WERROR:+-DTARNWICK_WARNINGS_AS_ERRORS=$TARNWICK_WERROR} "$@"
}

# build-tsan/: GCC with TSan, the core and its test suites (not run by CI).
configure_tsan_tree() {
  cmake_tree build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DTARNWICK_SANITIZE=thread -DTARNWICK_BUILD_SHELL=OFF -DTARNWICK_BUILD_BENCH=OFF \
    -DTARNWICK_PCH=OFF -DTARNWICK_UNITY=OFF \
    -DTARNWICK_WARNINGS_AS_ERRORS=ON "$@"
}

# build_sanitizer_tree KIND [TARGET...]: configures and builds the tree of the
# sanitizer set KIND (address,undefined: build-asan/; thread: build-tsan/),
# everything or the targets given; scripts/sanitize, scripts/fuzz and CI all
# build it through here.
build_sanitizer_tree() {
  local kind=$1
  shift
  case "$kind" in
    address,undefined) configure_asan_tree || return ;;
    thread) configure_tsan_tree || return ;;
    *) echo "unknown sanitizer set: $kind" >&2; return 2 ;;
  esac
  cmake_build "$(sanitizer_tree "$kind")" -j"$(tarnwick_jobs)" ${1:+--target "$@"}
}

# sanitizer_tree KIND: the folder of KIND's tree.
sanitizer_tree() {
  case "$1" in
    address,undefined) echo build-asan ;;
    thread) echo build-tsan ;;
  esac
}
