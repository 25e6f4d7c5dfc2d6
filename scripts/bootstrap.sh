#!/usr/bin/env bash
# Installs the Debian packages a make target needs. Usage: bootstrap.sh [base|demo|bench|asan|fuzz|armhf]...
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail

want=(cmake g++ make pkg-config libtinyxml2-dev libgtest-dev libgmock-dev)
armhf=0
for profile in "$@"; do
  case "$profile" in
    base) ;;
    demo) want+=(gnuplot-nox python3) ;;
    bench) want+=(libbenchmark-dev strace) ;;
    asan|tsan|fuzz) want+=(clang libclang-rt-dev) ;;
    systest) want+=(python3) ;;
    armhf) armhf=1
      # libc6:armhf brings /lib/ld-linux-armhf.so.3, the loader qemu-arm runs the tests with.
      want+=(crossbuild-essential-armhf qemu-user libc6:armhf libstdc++6:armhf
             libtinyxml2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf) ;;
    *) echo "bootstrap: unknown profile $profile" >&2; exit 2 ;;
  esac
done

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
[[ ${#missing[@]} -eq 0 && $need_arch -eq 0 ]] && exit 0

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
