# Shared by the scripts: the Debian packages the project needs, and its two builds.
# shellcheck shell=bash

PAVOCALS_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-dev libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev clang libclang-rt-14-dev libgdal-dev gdal-bin
  python3-gdal python3-pil python3-numpy python3-pytest python3-dask python3-distributed
  python3-setuptools python3-wheel python3-pip python3-venv
  libqpdf-dev qpdf img2pdf liblcms2-dev ghostscript mupdf-tools poppler-utils libtiff-tools netpbm
  libxml2-utils emscripten chromium libboost-dev man-db bash-completion zsh
  ocrmypdf tesseract-ocr-eng python3-pikepdf nginx curl
  dpkg-dev lintian shared-mime-info xdg-utils libfile-mimeinfo-perl desktop-file-utils
  libgdk-pixbuf-2.0-dev python3-gi gir1.2-gdkpixbuf-2.0)
# The Windows build (scripts/windows.sh) and its run under Wine (scripts/test_windows.sh), which
# install them themselves: Wine alone is some 700 MB.
PAVOCALS_MINGW_PACKAGES=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools)
PAVOCALS_WINE_PACKAGES=(wine wine64)

ensure_packages() {
  local missing=()
  for p in "${PAVOCALS_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# PAVOCALS_JOBS caps the parallel jobs where several builds share one machine.
jobs() { echo "${PAVOCALS_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# configure DIR [cmake options...]: configure the project into DIR. Options left out take their
# defaults again, so that one script's choices never linger in the cache for another.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DPAVOCALS_WERROR=ON -DPAVOCALS_TESTS=ON -DPAVOCALS_BENCH=ON \
    -DPAVOCALS_CLI=ON -DPAVOCALS_SANITIZE=OFF -DPAVOCALS_TSAN=OFF -DPAVOCALS_FUZZ=OFF "$@" >/dev/null
}

# build DIR [cmake options...]: configure and build the whole project into DIR.
build() {
  configure "$@"
  cmake --build "$1" -j "$(jobs)"
}
