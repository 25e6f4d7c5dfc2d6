# Cross build for 32-bit ARM (hard float) with Debian's cross toolchain and the
# armhf dev packages installed through multiarch (dpkg --add-architecture armhf).
# Test binaries and the daemon run under qemu-user; the default 32-bit time_t of
# the target is kept on purpose.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QUON_ARMHF_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${QUON_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUON_ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUON_ARMHF_TRIPLET})

# 64-bit file offsets and inode numbers, as bionic gives 32-bit Android code:
# without them glibc's readdir() fails with EOVERFLOW on ext4's 64-bit directory
# hashes. time_t stays 32 bits (no _TIME_BITS=64).
# -Wno-psabi: GCC's notes that the passing of some aggregates changed in GCC 7.1
# concern mixing objects built by older compilers, which this build never does.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")

# Multiarch keeps the target's headers and libraries under / itself, so there is
# no sysroot; only the armhf pkg-config files may answer.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${QUON_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# ctest and gtest discovery prefix every test binary with this; the system tests
# also use it to start the ARM daemon. No -L /usr/arm-linux-gnueabihf: its loader
# comes from the cross libc while libraries resolve to the multiarch libc6:armhf,
# and a mismatched pair crashes the child of every fork(). The multiarch loader
# at /lib/ld-linux-armhf.so.3 matches its own libc.
find_program(QUON_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUON_QEMU_ARM})
