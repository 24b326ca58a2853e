#!/usr/bin/env bash
# TARVO's one entry point: installs what is missing, builds, then runs.
#   ./tarvo.sh run [program options]   build and start the desktop program
#   ./tarvo.sh test                    build and run every test
#   ./tarvo.sh match [runner options]  build and run the headless match runner
#   ./tarvo.sh bench                   build and run the benchmarks
#   ./tarvo.sh build                   only install and build
#   ./tarvo.sh new-module NAME [DIR]   write a strategy module project to start from
#   ./tarvo.sh web [--port N] [--records DIR]  build and serve the browser viewer on localhost
#   ./tarvo.sh serve [server options]  build and run the league server on 127.0.0.1 (docs/league-server.md)
#   ./tarvo.sh export-html OUT.html RECORD      one HTML file with the viewer and the record
#   ./tarvo.sh fuzz [SECONDS]          fuzz the record reader with clang (default 60 s)
#   ./tarvo.sh package                 build, then make the Debian package (build/tarvo_*.deb)
#   ./tarvo.sh docs                    render README.md and docs/ as a static site (build/site)
# Environment: TARVO_BUILD_DIR (default build, or build-asan with
# TARVO_SANITIZE=1), TARVO_SANITIZE=1 for an ASan/UBSan build, TARVO_WERROR=1
# for warnings as errors.
set -euo pipefail

# The checkout's folder. The script stays in the caller's folder, so that
# relative module paths given to run and match mean what the caller meant.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

sanitize="${TARVO_SANITIZE:-0}"
if [ "$sanitize" = 1 ]; then
  build_dir="${TARVO_BUILD_DIR:-$here/build-asan}"
else
  build_dir="${TARVO_BUILD_DIR:-$here/build}"
fi

# Debian packages the build, the tests and the program need.
packages=(
  g++ cmake ninja-build pkg-config
  libzstd-dev zlib1g-dev libssl-dev
  libseccomp-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev libxcb1-dev
  fonts-liberation xvfb xauth
  # The browser viewer: the core compiled to WebAssembly, node for its
  # bundler, chromium for its tests.
  clang lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 libclang-rt-dev
  nodejs npm chromium
  # The tree's one format (.clang-format), checked in CI.
  clang-format
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-distributed python3-pandas
  # The Debian package and its check, the man pages, the pip-installable
  # Python package and its types, the documentation site.
  dpkg-dev lintian help2man groff-base python3-setuptools python3-pip python3-venv mypy mkdocs
  # The league server: web framework, store, password hashes, templates;
  # httpx for the framework's test client; util-linux's unshare for the
  # compiler's sandbox.
  python3-fastapi python3-uvicorn python3-sqlalchemy python3-argon2 python3-jinja2 python3-multipart
  python3-itsdangerous python3-httpx util-linux
  # The server's store on PostgreSQL, and the test that runs one.
  postgresql python3-psycopg2
  # The PPO example and its test.
  python3-torch
)

say() { printf 'tarvo: %s\n' "$*" >&2; }

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    # A node from elsewhere (one that brings its own npm) serves as well.
    if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      say "these Debian packages are missing and you are not root (no sudo either): ${missing[*]}"
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The viewer's npm packages, exactly as the lock file has them, whenever the
# lock file is newer than what is installed.
npm_packages() {
  local web="$here/web"
  if [ ! -f "$web/node_modules/.package-lock.json" ] ||
     [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
    say "installing the viewer's npm packages (npm ci)"
    (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
}

build() {
  install_missing
  npm_packages
  local args=(-G Ninja -S "$here" -B "$build_dir" -DTARVO_DISPLAY=ON)
  # TARVO_WERROR=1 (as CI sets it) turns every warning into an error.
  if [ "${TARVO_WERROR:-0}" = 1 ]; then
    args+=(-DTARVO_WERROR=ON)
  else
    args+=(-DTARVO_WERROR=OFF)
  fi
  if [ "$sanitize" = 1 ]; then
    args+=(-DTARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  else
    args+=(-DCMAKE_BUILD_TYPE=Release)
  fi
  # Configuring again is quick, and it puts back the settings above even in a
  # build folder that was configured by hand some other way.
  cmake "${args[@]}" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
}

cmd="${1:-}"
[ $# -gt 0 ] && shift
case "$cmd" in
  new-module)
    # Needs nothing built: the template project, named.
    [ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: ./tarvo.sh new-module NAME [DIR]" >&2; exit 2; }
    exec "$here/tools/new_module/new_module.sh" "$here/docs/module-template" "$@"
    ;;
  build)
    build
    ;;
  run)
    build
    exec "$build_dir/bin/tarvo" "$@"
    ;;
  match)
    build
    exec "$build_dir/bin/tarvo-match" "$@"
    ;;
  test)
    build
    if [ "$sanitize" = 1 ]; then
      # Leaks inside the windowing libraries are theirs; everything else is checked.
      export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
      export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    fi
    # A test that declares no time limit of its own gets ten minutes, so a hang
    # fails the run instead of holding it.
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)"
    ;;
  web)
    build
    exec /usr/bin/python3 "$here/web/serve.py" "$build_dir/web" "$@"
    ;;
  serve)
    build
    exec env PYTHONPATH="$here/server:$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 -m tarvo_server \
      --viewer "$build_dir/web" --header "$here/strategy-interface/tarvo_strategy.h" "$@"
    ;;
  export-html)
    build
    [ $# -eq 2 ] || { echo "usage: ./tarvo.sh export-html OUT.html RECORD" >&2; exit 2; }
    exec "$build_dir/bin/tarvo-match" --export-html "$@"
    ;;
  package)
    build
    [ "$sanitize" = 1 ] && { say "the package is made from the plain build, not the sanitizer build"; exit 2; }
    (cd "$build_dir" && cpack -G DEB -B "$build_dir" --config "$build_dir/CPackConfig.cmake" >/dev/null)
    rm -rf "$build_dir/_CPack_Packages"
    deb=$(ls "$build_dir"/tarvo_*.deb)
    lintian --fail-on error "$deb" || { say "lintian reports an error in $deb"; exit 1; }
    say "$deb"
    ;;
  docs)
    install_missing
    exec /usr/bin/python3 "$here/tools/docs_site.py" "$here" "$build_dir/site"
    ;;
  bench)
    build
    exec "$build_dir/bin/tarvo-bench" "$@"
    ;;
  fuzz)
    # libFuzzer over the record reader, in a clang build of its own, started
    # from the frozen records; a crash leaves its input in build-fuzz/.
    install_missing
    fuzz_dir="$here/build-fuzz"
    cmake -G Ninja -S "$here" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_DISPLAY=OFF \
      -DTARVO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$fuzz_dir" --target tarvo_record_fuzzer
    rm -rf "$fuzz_dir/corpus" && mkdir -p "$fuzz_dir/corpus"
    for f in "$here"/tests/record/frozen/*.tarvo; do
      { printf '\0'; cat "$f"; } > "$fuzz_dir/corpus/$(basename "$f")"
    done
    cd "$fuzz_dir"
    exec "$fuzz_dir/bin/tarvo_record_fuzzer" -max_total_time="${1:-60}" -timeout=10 -rss_limit_mb=2048 corpus
    ;;
  format|format-check)
    # Every C and C++ source git knows, in the tree's one style; format-check
    # changes nothing and fails on the first file that differs.
    install_missing
    cd "$here"
    mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -e '^tests/layering/upward/' -e node_modules)
    if [ "$cmd" = format ]; then
      exec clang-format -i "${sources[@]}"
    fi
    exec clang-format --dry-run --Werror "${sources[@]}"
    ;;
  *)
    echo "usage: ./tarvo.sh run|test|match|bench|fuzz|web|serve|export-html|package|docs|new-module|format|format-check|build [options]" >&2
    exit 2
    ;;
esac
