# 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu), against the arm64 packages
# installed beside the build machine's own (multiarch: libraries under /usr/lib/aarch64-linux-gnu,
# headers shared); the tests run under qemu's user-mode emulator. scripts/cross_aarch64.sh sets it
# all up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# pkg-config reads the arm64 packages' files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
