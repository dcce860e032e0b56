# The Debian packages, made by CPack's DEB generator from the install's components
# (scripts/package.sh configures a build for /usr and runs cpack -G DEB):
#   pavocals             the command, the five libraries and the PDF reader, the Python package,
#                        the viewer, the manual pages, the completions and the desktop's files
#   pavocals-dev         the headers, the libraries' development names, pavocals.pc, the CMake
#                        package
#   pavocals-gdal        the GDAL plugin, in GDAL's own plugin folder
#   pavocals-gdk-pixbuf  the gdk-pixbuf loader
# Each package's dependencies on other packages come from its binaries (dpkg-shlibdeps); only
# what no binary shows is written here: a package's need of the pavocals package itself, the
# module and the engine that the plugins load or link, and Python's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavocals)
set(CPACK_PACKAGE_VENDOR "pavocals")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "pavocals developers <pavocals@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CALS raster and tiled G4 images: a filter module, a command and its hosts")
# The whole tree is installed with DESTDIR, so that the rules that decide a folder when
# installing (the GDAL plugin's, the Python package's) see the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev gdal pixbuf)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages' own libraries, which no installed package holds yet, are found in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Debian ships binaries stripped (their symbols would go in a -dbgsym package).
set(CPACK_STRIP_FILES ON)
set(version_exact "${CPACK_PACKAGE_VERSION}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME pavocals)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "python3, python3-numpy, python3-pil, xdg-utils")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "pavocals-gdal, pavocals-gdk-pixbuf, python3-distributed")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "CALS raster and tiled G4 images: the pavocals command and its libraries
 A filter module that identifies, reads and writes bilevel CCITT Group 4 images
 in CALS raster Type 1, CALS raster Type 2 and tiled G4 files, with its kernel
 and G4 codec libraries, the conversion engine and its C face, and the pavocals
 command, which inspects and converts them to and from PBM, PNG, TIFF, PDF and
 JPEG. Also the Python package (with its Pillow plugin), the browser viewer
 that pavocals view serves, manual pages, bash and zsh completions, MIME types,
 a thumbnailer for file managers and a desktop entry.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME pavocals-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "pavocals (= ${version_exact})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "CALS raster and tiled G4 images: development files
 The headers of the filter module's records and exports, the kernel services,
 the G4 codec and the conversion engine's C face, with pavocals.pc, a CMake
 package and the libraries' development names.")

set(CPACK_DEBIAN_GDAL_PACKAGE_NAME pavocals-gdal)
set(CPACK_DEBIAN_GDAL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_GDAL_PACKAGE_DEPENDS "pavocals (= ${version_exact})")
set(CPACK_DEBIAN_GDAL_DESCRIPTION
  "CALS raster and tiled G4 images: GDAL driver plugin
 gdal_PAVOCALS.so lets every GDAL program and binding read and write CALS
 raster Type 1, CALS raster Type 2 and tiled G4 files through the pavocals
 module.")

set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME pavocals-gdk-pixbuf)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "pavocals (= ${version_exact})")
set(CPACK_DEBIAN_PIXBUF_DESCRIPTION
  "CALS raster and tiled G4 images: gdk-pixbuf loader
 A gdk-pixbuf loader, so that GTK image viewers, file choosers and file
 managers open CALS raster Type 1, CALS raster Type 2 and tiled G4 files. A
 view smaller than the drawing is decoded reduced, never at its full size.")

# Debian's scripts: the Python package's byte code removed with it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/prerm.in ${CMAKE_BINARY_DIR}/debian/runtime/prerm
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
# The libraries' cache is made again by libc-bin's trigger, not by a call in the scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/runtime/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package's copyright and changelog, as Debian keeps them.
string(TIMESTAMP pavocals_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component runtime dev gdal pixbuf)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(docs ${CMAKE_BINARY_DIR}/debian/${component})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${docs}/copyright COPYONLY)
  file(WRITE ${docs}/changelog
    "${package} (${version_exact}) unstable; urgency=medium\n\n"
    "  * Made by the project's build (cpack -G DEB).\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${pavocals_changelog_date}\n")
  execute_process(COMMAND gzip -9nf ${docs}/changelog)
  install(FILES ${docs}/copyright ${docs}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
