#!/usr/bin/env bash
# Installs the Debian packages a make target needs.
# Usage: bootstrap.sh [base|demo|bench|asan|tsan|fuzz|systest|armhf|android|android-armhf]...
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail

# libceres-dev: the replay tool's --fit (the host build only; see tools/calibrate/CMakeLists.txt).
# libcli11-dev: the tools' command lines. libabsl-dev: the host platform's local time.
# nlohmann-json3-dev: the tools' JSON output (the checker's, the calibration's accuracy.json).
# zlib1g-dev: gzip'd traces. pybind11 and Debian's Python modules: the Python package and fleet runs.
want=(cmake g++ make pkg-config libtinyxml2-dev libgtest-dev libgmock-dev libceres-dev libcli11-dev libabsl-dev
      nlohmann-json3-dev zlib1g-dev)
want+=(pybind11-dev python3-dev python3-numpy python3-pandas python3-matplotlib python3-dask python3-distributed)
# What find_package(Ceres) loads: glog's CMake package needs libunwind-dev, which apt may
# replace with another libunwind when it installs glog.
want+=(libgoogle-glog-dev libgflags-dev libunwind-dev libeigen3-dev libsuitesparse-dev)
armhf=0
for profile in "$@"; do
  case "$profile" in
    base) ;;
    demo) want+=(gnuplot-nox python3) ;;
    bench) want+=(libbenchmark-dev strace python3) ;;
    asan|tsan|fuzz) want+=(clang libclang-rt-dev) ;;
    systest) want+=(python3 python3-pytest strace libxml2-utils blueprint-tools gnuplot-nox clang-format) ;;
    armhf) armhf=1
      # libc6:armhf brings /lib/ld-linux-armhf.so.3, the loader qemu-arm runs the tests with.
      want+=(crossbuild-essential-armhf qemu-user qemu-user-binfmt libc6:armhf libstdc++6:armhf
             libtinyxml2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libabsl-dev:armhf zlib1g-dev:armhf) ;;
    # The platform's own liblog and libbase as Debian builds them for Linux, and
    # bpfmt, which parses and formats Android.bp.
    android) want+=(android-liblog-dev android-libbase-dev blueprint-tools binutils
             m4 checkpolicy secilc setools python3-setools) ;;
    android-armhf) armhf=1
      want+=(android-liblog-dev:armhf android-libbase-dev:armhf) ;;
    *) echo "bootstrap: unknown profile $profile" >&2; exit 2 ;;
  esac
done

# Tests run under qemu-arm explicitly, but a test that re-executes itself (gtest's
# threadsafe death tests) needs the kernel to hand ARM executables to qemu. The
# registration does not survive a reboot, so it is checked on every run.
arm_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc conf=/usr/lib/binfmt.d/qemu-arm.conf
  [[ -e $dir/qemu-arm ]] && return 0
  if [[ $(id -u) -eq 0 && -f $conf ]]; then
    [[ -e $dir/register ]] || mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
    [[ -e $dir/register ]] && grep -v '^#' "$conf" | head -n 1 >"$dir/register" 2>/dev/null || true
  fi
  [[ -e $dir/qemu-arm ]] ||
    echo "bootstrap: ARM executables are not registered with binfmt_misc; death tests that re-execute themselves will fail" >&2
}

# dpkg-query prints one status per installed architecture of a name, so every name is
# asked with its architecture: PKG:armhf as listed, any other as the native one or "all".
native=$(dpkg --print-architecture)
installed() {
  local pattern=("$1") status
  [[ $1 == *:* ]] || pattern=("$1:$native" "$1:all")
  # Exits 1 when one of the patterns matches nothing.
  status=$(dpkg-query -W -f='${Status}\n' "${pattern[@]}" 2>/dev/null || true)
  grep -qx 'install ok installed' <<<"$status"
}
missing=()
for pkg in "${want[@]}"; do
  installed "$pkg" || [[ " ${missing[*]} " == *" $pkg "* ]] || missing+=("$pkg")
done
foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ' || true) "
if [[ $armhf -eq 1 && $foreign != *" armhf "* ]]; then
  need_arch=1
else
  need_arch=0
fi
if [[ ${#missing[@]} -eq 0 && $need_arch -eq 0 ]]; then
  if [[ $armhf -eq 1 ]]; then arm_binfmt; fi
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  prefix=""
  [[ $need_arch -eq 1 ]] && prefix="dpkg --add-architecture armhf && "
  echo "Missing packages. Run as root:" >&2
  echo "  ${prefix}apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
[[ $need_arch -eq 1 ]] && dpkg --add-architecture armhf
# Waits for another apt or dpkg that holds the lock instead of failing at once.
apt_lock=(-o DPkg::Lock::Timeout=600)
apt-get "${apt_lock[@]}" update -qq
apt-get "${apt_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [[ $armhf -eq 1 ]]; then arm_binfmt; fi
