#!/usr/bin/env bash
# Installs what building and testing the suite needs, when it is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v dot >/dev/null || need+=(graphviz)
# clang with its runtime (libFuzzer, sanitizers) for the fuzz targets of fuzz/.
command -v clang++ >/dev/null || need+=(clang)
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  v=$(clang++ --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  need+=("libclang-rt-${v:-14}-dev")
fi
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
# PETSc with OpenMPI for brevan_mpi and calmora_mpi (the rest of the suite builds without them).
command -v pkg-config >/dev/null || need+=(pkg-config)
{ command -v pkg-config >/dev/null && pkg-config --exists PETSc; } || need+=(petsc-dev)
command -v mpirun >/dev/null || need+=(openmpi-bin)
# The Python module mrm: Debian's interpreter with pybind11, numpy, scipy and
# pytest (matplotlib only draws the pictures of docs/python.md).
[ -x /usr/bin/python3 ] || need+=(python3)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
/usr/bin/python3 -c "import pybind11" 2>/dev/null || need+=(python3-pybind11)
/usr/bin/python3 -c "import numpy" 2>/dev/null || need+=(python3-numpy)
/usr/bin/python3 -c "import scipy" 2>/dev/null || need+=(python3-scipy)
/usr/bin/python3 -c "import pytest" 2>/dev/null || need+=(python3-pytest)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}"
  else
    echo "Missing packages: ${need[*]} (run as root, or: sudo apt-get install ${need[*]})" >&2
    exit 1
  fi
fi
