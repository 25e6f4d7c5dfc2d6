#!/usr/bin/env bash
# Installs the Debian packages a make target needs.
# Usage: bootstrap.sh [base|demo|bench|asan|tsan|fuzz|systest|armhf|android|android-armhf]...
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail

# libceres-dev: the replay tool's --fit (the host build only; see tools/calibrate/CMakeLists.txt), with what
# its CMake package finds: glog's, which finds libunwind's. libcli11-dev: the tools' command lines.
want=(cmake g++ make pkg-config libtinyxml2-dev libgtest-dev libgmock-dev libceres-dev libgoogle-glog-dev
      libgflags-dev libunwind-dev libcli11-dev zlib1g-dev pybind11-dev python3-dev python3-numpy python3-pandas
      python3-matplotlib python3-dask python3-distributed)
armhf=0
for profile in "$@"; do
  case "$profile" in
    base) ;;
    demo) want+=(gnuplot-nox python3) ;;
    bench) want+=(libbenchmark-dev strace python3) ;;
    asan|tsan|fuzz) want+=(clang libclang-rt-dev) ;;
    systest) want+=(python3 strace libxml2-utils blueprint-tools python3-pytest) ;;
    armhf) armhf=1
      # libc6:armhf brings /lib/ld-linux-armhf.so.3, the loader qemu-arm runs the tests with.
      want+=(crossbuild-essential-armhf qemu-user qemu-user-binfmt libc6:armhf libstdc++6:armhf
             libtinyxml2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf zlib1g-dev:armhf) ;;
    # The platform's own liblog and libbase as Debian builds them for Linux, and
    # bpfmt, which parses and formats Android.bp.
    android) want+=(android-liblog-dev android-libbase-dev blueprint-tools binutils) ;;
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

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if [[ $armhf -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [[ $armhf -eq 1 ]]; then arm_binfmt; fi
